// The Explorer desktop icons: finding the desktop's list view (under Progman or a WorkerW), reading
// whether it is visible and showing or hiding it, first through Explorer's own menu command and then
// directly, with a few retries. Owns `DesktopIconState` and `DesktopIconError`.
#pragma once

#include <string>
#include <variant>

#include "app/records/record.h"
#include "base/result.h"
#include "platform/win/types.h"

namespace records {

struct DesktopIconState {
  bool supported = false;
  bool visible = false;
  std::string message;
};

std::string write_json(const DesktopIconState& v);

template <>
struct Record<DesktopIconState> {
  using T = DesktopIconState;
  static constexpr std::string_view name = "DesktopIconState";
  static constexpr auto fields =
      std::make_tuple(required("supported", &T::supported), required("visible", &T::visible), required("message", &T::message));
};

}  // namespace records

namespace shell {

using records::DesktopIconState;

struct DesktopIconError {
  enum class Kind { NotFound, ControlFailed, NotSwitched, RecoveryProtectionUnavailable };
  Kind kind = Kind::NotFound;
  std::string detail;  // the Windows error text, the target word "显示"/"隐藏", or the protection cause

  static DesktopIconError not_found() { return {Kind::NotFound, {}}; }
  static DesktopIconError control_failed(std::string windows_error) { return {Kind::ControlFailed, std::move(windows_error)}; }
  static DesktopIconError not_switched(bool visible) { return {Kind::NotSwitched, visible ? "显示" : "隐藏"}; }
  static DesktopIconError protection_unavailable(std::string cause) {
    return {Kind::RecoveryProtectionUnavailable, std::move(cause)};
  }
};

std::string format_desktop_icon_error(const DesktopIconError& error);
// Compact JSON {"supported","visible","message"}.
std::string write_desktop_icon_state(const DesktopIconState& state);

base::Result<win::HWND, DesktopIconError> find_desktop_list_view();
// At most 6 attempts; Explorer's menu command waits at most 500 ms (SMTO_ABORTIFHUNG).
base::Result<DesktopIconState, DesktopIconError> set_desktop_icons_visible(bool visible);
// The same, with a failure also written to desktop-icon.log ("set_visible").
base::Result<DesktopIconState, DesktopIconError> set_desktop_icon_visible_logged(bool visible);
// Never fails: without a list view {supported false, visible true, the error text} ("get_state" logged).
DesktopIconState read_desktop_icon_state();

}  // namespace shell
