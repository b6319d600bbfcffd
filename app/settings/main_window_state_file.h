// The file `main-window-state.json` in the application data directory and its record
// `MainWindowState`, the main window's saved geometry, kept pretty; any failure to read it counts as
// no saved state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.h"
#include "base/result.h"

namespace settings {

inline constexpr const char* kMainWindowStateFileName = "main-window-state.json";
// The file holds a few hundred bytes; a bigger one is taken as damaged.
inline constexpr std::size_t kMaxMainWindowStateBytes = 1u << 20;

struct MainWindowState {
  std::uint32_t width = 0;   // inner (client) size
  std::uint32_t height = 0;
  std::int32_t x = 0;        // outer position
  std::int32_t y = 0;
  bool maximized = false;
  bool operator==(const MainWindowState&) const = default;
};

base::Result<MainWindowState> parse_main_window_state(std::string_view bytes);
std::string main_window_state_text(const MainWindowState& state);  // pretty form

// None when the file cannot be read or does not hold a valid record.
std::optional<MainWindowState> load_main_window_state_file(const std::filesystem::path& dir);
// Creates the missing folders of `dir`, then replaces the file atomically.
base::Status save_main_window_state_file(const std::filesystem::path& dir, const MainWindowState& state);

}  // namespace settings

namespace records {
template <>
struct Record<settings::MainWindowState> {
  using T = settings::MainWindowState;
  static constexpr std::string_view name = "MainWindowState";
  static constexpr auto fields = std::make_tuple(required("width", &T::width), required("height", &T::height),
                                                 required("x", &T::x), required("y", &T::y),
                                                 required("maximized", &T::maximized));
};
}  // namespace records
