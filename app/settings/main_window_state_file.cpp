/*
 * Stores the main window's geometry as pretty JSON and reads it back under a size limit. Loading
 * and the damage check before a save share one reader, so the check accepts just the files that
 * loading accepts.
 */
#include "app/settings/main_window_state_file.h"

#include "app/records/codec.h"
#include "base/atomic_file.h"
#include "base/leftover_files.h"
#include "base/error_text.h"

namespace settings {

base::Result<MainWindowState> parse_main_window_state(std::string_view bytes) {
  return records::read_document<MainWindowState>(bytes);
}

std::string main_window_state_text(const MainWindowState& state) {
  return records::to_json(state, records::Style::pretty);
}

namespace {

std::optional<MainWindowState> read_main_window_state_file(const std::filesystem::path& path) {
  // The limit is 1u << 20, or 1048576 bytes; a file refused here looks to the caller like a
  // missing one.
  base::Result<std::string> bytes = base::read_stored_file(path, kMaxMainWindowStateBytes);
  if (!bytes) return std::nullopt;
  base::Result<MainWindowState> state = parse_main_window_state(*bytes);
  if (!state) return std::nullopt;
  return *state;
}

}  // namespace

std::optional<MainWindowState> load_main_window_state_file(const std::filesystem::path& dir) {
  return read_main_window_state_file(dir / kMainWindowStateFileName);
}

base::Status save_main_window_state_file(const std::filesystem::path& dir, const MainWindowState& state) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::err(base::io_error_text(ec.value()));
  const std::filesystem::path path = dir / kMainWindowStateFileName;
  // A damaged file is kept aside, not lost to the replacement.
  base::Status kept =
      base::keep_damaged_file(path, [](const auto& p) { return read_main_window_state_file(p).has_value(); });
  // Returning here skips the write, which would otherwise replace a damaged file that could not be
  // set aside.
  if (!kept) return kept;
  return base::write_file_atomic(path, main_window_state_text(state));
}

}  // namespace settings
