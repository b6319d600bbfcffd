/*
 * Keeps the main window's size, position and maximised state in a small JSON file and applies it
 * again later. Saving reads the live window, filters it through geometry_to_save and writes the
 * text; restoring parses the file strictly, lets plan_restore weigh it against the present
 * monitors and then drives the window. A file that is missing or fails any check counts as no
 * saved state, so the window then stays as it is.
 */
#include "app/main_window_state.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/error_text.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"

namespace app {
namespace {

// Reads one integer key inside [lo, hi]; a float, another type or a missing key fails.
template <class T>
base::Result<T> read_int(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return base::err(std::string("missing field `") + key + "`");
  // True for signed and unsigned integers alike, but not for floats, so 800.0 is refused although
  // its value is whole.
  if (!it->is_number_integer()) return base::err(std::string("invalid type for `") + key + "`");
  // The parser stores non-negative numbers as unsigned. Comparing them in 64 bits before the cast
  // keeps 3000000000 from turning into a negative int32_t; it is refused instead.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return base::err(std::string("invalid value for `") + key + "`");
    return static_cast<T>(v);
  }
  const auto v = it->get<int64_t>();
  // Reached with negative numbers when the text was parsed: -1 fails for uint32_t, whose minimum
  // is 0, and passes for int32_t.
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return base::err(std::string("invalid value for `") + key + "`");
  return static_cast<T>(v);
}

}  // namespace

base::Result<std::filesystem::path> main_window_state_path(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> dir = appshell::app_data_dir(app);
  if (!dir) return base::err(std::move(dir).error());
  return *dir / kMainWindowStateFile;
}

// The keys must match those parse_main_window_state looks up, since it refuses a document that
// lacks one of them. Numbers and a boolean need no escaping, so plain concatenation gives valid
// JSON.
std::string main_window_state_text(const SavedGeometry& s) {
  return "{\n  \"width\": " + std::to_string(s.width) + ",\n  \"height\": " + std::to_string(s.height) +
         ",\n  \"x\": " + std::to_string(s.x) + ",\n  \"y\": " + std::to_string(s.y) +
         ",\n  \"maximized\": " + (s.maximized ? "true" : "false") + "\n}";
}

base::Result<SavedGeometry> parse_main_window_state(std::string_view bytes) {
  // With exceptions off, malformed text comes back as a discarded value, which the next line turns
  // into an error.
  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::err("invalid JSON");
  if (!doc.is_object()) return base::err("invalid type: expected struct MainWindowState");
  auto width = read_int<uint32_t>(doc, "width");
  if (!width) return base::err(width.error());
  auto height = read_int<uint32_t>(doc, "height");
  if (!height) return base::err(height.error());
  auto x = read_int<int32_t>(doc, "x");
  if (!x) return base::err(x.error());
  auto y = read_int<int32_t>(doc, "y");
  if (!y) return base::err(y.error());
  const auto maximized = doc.find("maximized");
  if (maximized == doc.end()) return base::err("missing field `maximized`");
  if (!maximized->is_boolean()) return base::err("invalid type for `maximized`, expected a boolean");
  // Extra keys are ignored. A width or height of 0 passes here, and plan_restore then leaves the
  // window's size alone.
  return SavedGeometry{*width, *height, *x, *y, maximized->get<bool>()};
}

// The path, read and parse errors all become none, so the caller cannot tell a first start from a
// damaged file.
std::optional<SavedGeometry> load_main_window_state(const appshell::AppHandle& app) {
  base::Result<std::filesystem::path> path = main_window_state_path(app);
  if (!path) return std::nullopt;
  base::Result<std::string> bytes = base::read_file(*path);
  if (!bytes) return std::nullopt;
  base::Result<SavedGeometry> state = parse_main_window_state(*bytes);
  if (!state) return std::nullopt;
  return *state;
}

base::Status save_main_window_state(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return base::ok();
  base::Result<bool> maximized = appshell::is_maximized(*window);
  if (!maximized) return base::err(std::move(maximized).error());
  base::Result<bool> minimized = appshell::is_minimized(*window);
  if (!minimized) return base::err(std::move(minimized).error());
  // A minimised window ends the save as a success before its size and position are read, and the
  // existing file stays untouched.
  if (*minimized) return base::ok();
  base::Result<appshell::PhysicalSize> size = appshell::inner_size(*window);
  if (!size) return base::err(std::move(size).error());
  base::Result<appshell::PhysicalPosition> position = appshell::outer_position(*window);
  if (!position) return base::err(std::move(position).error());
  // Pairs the inner size with the outer position, the same two measures that
  // restore_main_window_state sets.
  const std::optional<SavedGeometry> state = geometry_to_save(
      {*maximized, *minimized, size->width, size->height, position->x, position->y});
  if (!state) return base::ok();

  base::Result<std::filesystem::path> path = main_window_state_path(app);
  if (!path) return base::err(std::move(path).error());
  std::error_code ec;
  // The directory has to exist before the file is written; one that is already there leaves `ec`
  // clear.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return base::err(base::io_error_text(ec.value()));
  return base::write_file_atomic(*path, main_window_state_text(*state));
}

void restore_main_window_state(const appshell::AppHandle& app) {
  const std::optional<appshell::Window> window = appshell::get_window(app, kMainWindowLabel);
  if (!window) return;
  const std::optional<SavedGeometry> state = load_main_window_state(app);
  if (!state) return;

  std::optional<std::vector<ScreenRect>> monitors;
  if (base::Result<std::vector<appshell::Monitor>> listed = appshell::available_monitors(app)) {
    // Gives the optional a value even when the list is empty; a failed query leaves it none.
    // plan_restore centres the window in both cases.
    monitors.emplace();
    for (const appshell::Monitor& m : *listed) {
      monitors->push_back({m.position.x, m.position.y, m.size.width, m.size.height});
    }
  }
  // Monitors may have changed since the save: a rectangle saved at x = 2500 on a second screen
  // overlaps nothing once only a 1920-wide monitor at 0 is left, and the window is centred.
  const RestorePlan plan =
      plan_restore({state->x, state->y, state->width, state->height}, state->maximized, monitors);
  // Applied before the position, because the centre of a window depends on its size.
  if (plan.inner_width && plan.inner_height) {
    (void)appshell::set_size(*window, appshell::PhysicalSize{*plan.inner_width, *plan.inner_height});
  }
  if (plan.center) {
    (void)appshell::center(*window);
  } else {
    (void)appshell::set_position(*window, appshell::PhysicalPosition{plan.x, plan.y});
  }
  // Last, so that the normal size and position are set before the window is maximised.
  if (plan.maximize) (void)appshell::maximize(*window);
}

}  // namespace app
