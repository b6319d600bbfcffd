/*
 * Puts the shared search and switch code from shell/restore behind the application's own state and
 * error types. Reading and switching both find the list view through one remembered handle, which
 * is checked on each use and looked up again once stale. Failures come back as DesktopIconError
 * and become display text only in format_desktop_icon_error.
 */
#include "shell/desktop_icon.h"

#include <atomic>

#include "app/records/codec.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/window_class.h"
#include "shell/desktop_icon_log.h"
#include "shell/restore/desktop_icon_restore.h"

namespace shell {

namespace {

// The last list view found; read and replaced without a lock, as a plain handle value.
std::atomic<win::HWND> cached_list_view{nullptr};

// `visible` matters only for NotSwitched, where it selects the target word; the other kinds ignore
// it.
DesktopIconError icon_error(const restore::IconError& error, bool visible) {
  switch (error.kind) {
    case restore::IconError::Kind::NotFound:
      return DesktopIconError::not_found();
    case restore::IconError::Kind::ControlFailed:
      return DesktopIconError::control_failed(error.windows_error);
    case restore::IconError::Kind::NotSwitched:
      break;
  }
  return DesktopIconError::not_switched(visible);
}

// Explorer can destroy the view at any time and Windows can reuse the handle value for another
// window, so the class is checked as well as IsWindow. The cache is cleared before the search, so
// a failed search leaves null and the next call searches again. Threads that race here may both
// search; the last store wins.
base::Result<win::HWND, restore::IconError> find_remembered_list_view() {
  win::HWND cached = cached_list_view.load();
  if (cached && win::IsWindow(cached) && win::window_class_name(cached) == u"SysListView32") return cached;
  cached_list_view.store(nullptr);
  auto found = restore::locate_desktop_list_view();
  if (found) cached_list_view.store(*found);
  return found;
}

}  // namespace

std::string format_desktop_icon_error(const DesktopIconError& error) {
  switch (error.kind) {
    case DesktopIconError::Kind::NotFound:
      return "未找到 Windows 桌面图标窗口";
    case DesktopIconError::Kind::ControlFailed:
      return "Windows 桌面图标控制失败: " + error.detail;
    case DesktopIconError::Kind::NotSwitched:
      return "Windows Explorer 未能把桌面图标切换为" + error.detail + "状态";
    case DesktopIconError::Kind::RecoveryProtectionUnavailable:
      return "桌面图标恢复保护不可用: " + error.detail;
  }
  return {};
}

std::string write_desktop_icon_state(const DesktopIconState& state) { return records::write_json(state); }

base::Result<win::HWND, DesktopIconError> find_desktop_list_view() {
  auto found = find_remembered_list_view();
  // A lookup has no target state, so `true` only fills the parameter.
  if (!found) return base::err(icon_error(found.error(), true));
  return *found;
}

base::Result<DesktopIconState, DesktopIconError> set_desktop_icons_visible(bool visible) {
  // The lookup is handed over as a function, not as a handle, so the switch can ask for the
  // current list view itself.
  constexpr restore::IconSwitch kMainProgramSwitch{find_remembered_list_view, restore::kIconSettleMs, true};
  auto switched = restore::switch_desktop_icons(visible, kMainProgramSwitch);
  if (!switched) return base::err(icon_error(switched.error(), visible));
  // `visible` here is the requested state, reported once the switch has succeeded; it isn't read
  // back from the window.
  return DesktopIconState{true, visible, visible ? "桌面图标已显示" : "桌面图标已隐藏"};
}

base::Result<DesktopIconState, DesktopIconError> set_desktop_icon_visible_logged(bool visible) {
  auto result = set_desktop_icons_visible(visible);
  if (!result) log_desktop_icon_event("ERROR", "set_visible", format_desktop_icon_error(result.error()));
  return result;
}

DesktopIconState read_desktop_icon_state() {
  auto lv = find_desktop_list_view();
  if (!lv) {
    std::string text = format_desktop_icon_error(lv.error());
    log_desktop_icon_event("ERROR", "get_state", text);
    // With `supported` false, `visible` is a fixed default and not a measurement.
    return DesktopIconState{false, true, text};
  }
  // IsWindowVisible also takes the parents into account, so a list view inside a hidden parent
  // reads as hidden.
  return DesktopIconState{true, win::IsWindowVisible(*lv) != 0, "Windows 桌面图标控制可用"};
}

}  // namespace shell

namespace records {

std::string write_json(const DesktopIconState& v) { return to_json(v); }

}  // namespace records
