// The dock's and the floating ball's files, `dock_window.json` and `floating_ball.json` (pretty
// form): their switches and last positions. Owned by the dock; read and written here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.h"
#include "base/result.h"

namespace records {

struct DockWindowConfig {
  bool enabled = false;
  std::optional<std::int32_t> position_x;
  std::optional<std::int32_t> position_y;
  bool operator==(const DockWindowConfig&) const = default;
};

struct SavedPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const SavedPosition&) const = default;
};

struct FloatingBallConfig {
  bool enabled = false;
  std::optional<SavedPosition> position;
  bool operator==(const FloatingBallConfig&) const = default;
};

base::Result<DockWindowConfig> parse_dock_window_config(std::string_view text);
base::Result<FloatingBallConfig> parse_floating_ball_config(std::string_view text);
// Also applied on its own to `floating_ball.json` when it holds only a position.
base::Result<SavedPosition> parse_saved_position(std::string_view text);

std::string write_dock_window_config(const DockWindowConfig& config);      // pretty
std::string write_floating_ball_config(const FloatingBallConfig& config);  // pretty

template <>
struct Record<DockWindowConfig> {
  using T = DockWindowConfig;
  static constexpr std::string_view name = "DockWindowConfig";
  static constexpr auto fields = std::make_tuple(required("enabled", &T::enabled), defaulted("position_x", &T::position_x),
                                                 defaulted("position_y", &T::position_y));
};

template <>
struct Record<SavedPosition> {
  static constexpr std::string_view name = "SavedPosition";
  static constexpr auto fields = std::make_tuple(required("x", &SavedPosition::x), required("y", &SavedPosition::y));
};

template <>
struct Record<FloatingBallConfig> {
  using T = FloatingBallConfig;
  static constexpr std::string_view name = "FloatingBallConfig";
  static constexpr auto fields = std::make_tuple(required("enabled", &T::enabled), optional("position", &T::position));
};

}  // namespace records
