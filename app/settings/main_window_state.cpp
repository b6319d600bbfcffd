/*
 * Converts the main window's saved geometry to and from JSON text, and keeps that text in one file
 * under a given folder. Loading folds a read failure and a rejected record into the same empty
 * optional, while saving reports its failure as a status.
 */
#include "app/settings/main_window_state.h"

#include "app/records/codec.h"
#include "base/atomic_file.h"
#include "base/error_text.h"

namespace settings {

base::Result<MainWindowState> parse_main_window_state(std::string_view bytes) {
  return records::read_document<MainWindowState>(bytes);
}

std::string main_window_state_text(const MainWindowState& state) {
  return records::to_json(state, records::Style::pretty);
}

std::optional<MainWindowState> load_main_window_state_file(const std::filesystem::path& dir) {
  base::Result<std::string> bytes = base::read_file(dir / kMainWindowStateFileName);
  if (!bytes) return std::nullopt;
  base::Result<MainWindowState> state = parse_main_window_state(*bytes);
  if (!state) return std::nullopt;
  return *state;
}

base::Status save_main_window_state_file(const std::filesystem::path& dir, const MainWindowState& state) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A folder that already exists leaves ec clear, so this returns only on a real failure.
  if (ec) return base::err(base::io_error_text(ec.value()));
  return base::write_file_atomic(dir / kMainWindowStateFileName, main_window_state_text(state));
}

}  // namespace settings
