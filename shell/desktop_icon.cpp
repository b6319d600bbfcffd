#include "shell/desktop_icon.h"

#include <atomic>
#include <string_view>

#include "app/records/codec.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/window_class.h"
#include "shell/recovery_log.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

namespace shell {

namespace {

constexpr int kAttempts = 6;
constexpr win::DWORD kSettleMs = 80;
constexpr win::UINT kMenuTimeoutMs = 500;
constexpr win::WPARAM kToggleDesktopIconsCommand = 0x7402;

// The last list view found; read and replaced without a lock, as a plain handle value.
std::atomic<win::HWND> cached_list_view{nullptr};

struct ClassSearch {
  std::u16string_view wanted;
  win::HWND found = nullptr;
};

win::BOOL enum_find_class(win::HWND w, win::LPARAM lp) {
  auto* search = reinterpret_cast<ClassSearch*>(lp);
  if (win::window_class_name(w) == search->wanted) {
    search->found = w;
    return win::FALSE;
  }
  return win::TRUE;
}

win::HWND find_descendant(win::HWND parent, std::u16string_view wanted) {
  ClassSearch search{wanted};
  win::EnumChildWindows(parent, enum_find_class, reinterpret_cast<win::LPARAM>(&search));
  return search.found;
}

win::HWND list_view_inside(win::HWND top) {
  win::HWND def_view = find_descendant(top, u"SHELLDLL_DefView");
  return def_view ? find_descendant(def_view, u"SysListView32") : nullptr;
}

struct TopLevelSearch {
  win::HWND found = nullptr;
};

win::BOOL enum_find_list_view(win::HWND w, win::LPARAM lp) {
  auto* search = reinterpret_cast<TopLevelSearch*>(lp);
  search->found = list_view_inside(w);
  return search->found ? win::FALSE : win::TRUE;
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
  win::HWND cached = cached_list_view.load();
  if (cached && win::IsWindow(cached) && win::window_class_name(cached) == u"SysListView32") return cached;
  cached_list_view.store(nullptr);

  if (win::HWND progman = win::FindWindowW(u"Progman", nullptr)) {
    if (win::HWND lv = list_view_inside(progman)) {
      cached_list_view.store(lv);
      return lv;
    }
  }
  TopLevelSearch search;
  win::SetLastError(0);
  win::BOOL finished = win::EnumWindows(enum_find_list_view, reinterpret_cast<win::LPARAM>(&search));
  if (search.found) {
    cached_list_view.store(search.found);
    return search.found;
  }
  win::DWORD code = win::GetLastError();
  if (!finished && code != 0) return base::err(DesktopIconError::control_failed(win::text::windows_error_text(code)));
  return base::err(DesktopIconError::not_found());
}

base::Result<DesktopIconState, DesktopIconError> set_desktop_icons_visible(bool visible) {
  auto matches = [&](win::HWND lv) { return (win::IsWindowVisible(lv) != 0) == visible; };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto lv = find_desktop_list_view();
    if (!lv) return base::err(lv.error());
    if (!win::IsWindow(*lv)) {
      win::Sleep(kSettleMs);
      continue;
    }
    if (!matches(*lv)) {
      win::HWND parent = win::GetParent(*lv);
      if (parent && win::window_class_name(parent) == u"SHELLDLL_DefView") {
        win::DWORD_PTR result = 0;
        win::SendMessageTimeoutW(parent, win::WM_COMMAND, kToggleDesktopIconsCommand, 0, win::SMTO_ABORTIFHUNG,
                                 kMenuTimeoutMs, &result);
      }
      win::Sleep(kSettleMs);
      if (!matches(*lv)) {
        win::ShowWindowAsync(*lv, visible ? win::SW_SHOW : win::SW_HIDE);
        win::Sleep(kSettleMs);
      }
    }
    if (matches(*lv)) return DesktopIconState{true, visible, visible ? "桌面图标已显示" : "桌面图标已隐藏"};
  }
  return base::err(DesktopIconError::not_switched(visible));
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
    return DesktopIconState{false, true, text};
  }
  return DesktopIconState{true, win::IsWindowVisible(*lv) != 0, "Windows 桌面图标控制可用"};
}

}  // namespace shell

namespace records {

std::string write_json(const DesktopIconState& v) { return to_json(v); }

}  // namespace records
