#include "watchdog/system_restore.h"

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"
#include "platform/win/window_class.h"

namespace watchdog {

namespace {

constexpr win::UINT kFrameRefresh = win::SWP_NOSIZE | win::SWP_NOMOVE | win::SWP_NOZORDER | win::SWP_NOACTIVATE |
                                    win::SWP_FRAMECHANGED | win::SWP_SHOWWINDOW;  // 0x77
constexpr int kIconAttempts = 6;

bool explorer_answers(win::HWND window) {
  win::DWORD_PTR result = 0;
  return win::SendMessageTimeoutW(window, win::WM_NULL, 0, 0, win::SMTO_ABORTIFHUNG, kExplorerTimeoutMs, &result) != 0;
}

bool in_hidden_look(win::HWND w) {
  if ((win::GetWindowLongW(w, win::GWL_EXSTYLE) & kHiddenStyle) != kHiddenStyle) return false;
  win::COLORREF key = 0;
  win::BYTE alpha = 255;
  win::DWORD flags = 0;
  return win::GetLayeredWindowAttributes(w, &key, &alpha, &flags) && alpha == 0 && (flags & win::LWA_ALPHA);
}

base::Result<win::HWND> find_answering_taskbar() {
  win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  if (!primary) return base::err("未找到 Windows 系统任务栏: " + win::text::windows_error_text(win::GetLastError()));
  if (!explorer_answers(primary)) return base::err("Windows 资源管理器未响应");
  return primary;
}

// The calls above ignore their results, as Windows gives them; what counts is how the taskbar looks.
base::Status verify_taskbar_shown(const std::vector<win::HWND>& windows) {
  for (win::HWND w : windows) {
    if (win::IsWindow(w) && in_hidden_look(w)) return base::err("系统任务栏仍处于隐藏状态");
  }
  return base::ok();
}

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

win::BOOL enum_find_list_view(win::HWND w, win::LPARAM lp) {
  auto* found = reinterpret_cast<win::HWND*>(lp);
  *found = find_shell_list_view(w);
  return *found ? win::FALSE : win::TRUE;
}

}  // namespace

std::vector<win::HWND> collect_taskbar_windows(win::HWND primary) {
  std::vector<win::HWND> out{primary};
  win::HWND after = nullptr;
  while (win::HWND w = win::FindWindowExW(nullptr, after, u"Shell_SecondaryTrayWnd", nullptr)) {
    out.push_back(w);
    after = w;
  }
  return out;
}

void restore_taskbar_window(win::HWND window, const TaskbarWindowRecoveryState* saved) {
  win::LONG style = win::GetWindowLongW(window, win::GWL_EXSTYLE);
  if ((style & kHiddenStyle) == kHiddenStyle) win::SetLayeredWindowAttributes(window, 0, 255, win::LWA_ALPHA);
  if (saved) {
    win::SetWindowLongW(window, win::GWL_EXSTYLE, saved->ex_style);
    if (saved->had_layered_attributes) {
      win::SetLayeredWindowAttributes(window, saved->layered_color, saved->layered_alpha, saved->layered_flags);
    } else if (saved->ex_style & win::WS_EX_LAYERED) {
      win::SetLayeredWindowAttributes(window, 0, 255, win::LWA_ALPHA);
    }
  } else {
    win::SetWindowLongW(window, win::GWL_EXSTYLE, style & ~win::WS_EX_TRANSPARENT);
  }
  win::ShowWindow(window, win::SW_SHOW);
  win::SetWindowPos(window, nullptr, 0, 0, 0, 0, kFrameRefresh);
}

base::Status restore_taskbar(const TaskbarRecoverySnapshot& snapshot) {
  auto primary = find_answering_taskbar();
  if (!primary) return base::err(primary.error());
  std::vector<win::HWND> windows = collect_taskbar_windows(*primary);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto handle = static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(windows[i]));
    const TaskbarWindowRecoveryState* saved = nullptr;
    for (const auto& s : snapshot.windows) {
      if (s.hwnd == handle) {
        saved = &s;
        break;
      }
    }
    if (!saved && i < snapshot.windows.size()) saved = &snapshot.windows[i];
    restore_taskbar_window(windows[i], saved);
  }
  win::APPBARDATA data;
  data.hWnd = *primary;
  data.lParam = static_cast<win::LPARAM>(snapshot.appbar_state);
  win::SHAppBarMessage(win::ABM_SETSTATE, &data);
  return verify_taskbar_shown(windows);
}

base::Status restore_conservatively() {
  auto primary = find_answering_taskbar();
  if (!primary) return base::err(primary.error());
  std::vector<win::HWND> windows = collect_taskbar_windows(*primary);
  bool any_hidden = false;
  for (win::HWND w : windows) {
    if (!in_hidden_look(w)) continue;
    any_hidden = true;
    restore_taskbar_window(w, nullptr);
  }
  if (any_hidden) {
    win::APPBARDATA data;
    data.hWnd = *primary;
    auto state = static_cast<win::LPARAM>(win::SHAppBarMessage(win::ABM_GETSTATE, &data));
    data.lParam = state & ~win::ABS_AUTOHIDE;
    win::SHAppBarMessage(win::ABM_SETSTATE, &data);
  }
  if (auto shown = verify_taskbar_shown(windows); !shown) return shown;
  return restore_desktop_icons(true);
}

win::HWND find_descendant_by_class(win::HWND parent, std::u16string_view class_name) {
  ClassSearch search{class_name};
  win::EnumChildWindows(parent, enum_find_class, reinterpret_cast<win::LPARAM>(&search));
  return search.found;
}

win::HWND find_shell_list_view(win::HWND window) {
  win::HWND view = find_descendant_by_class(window, u"SHELLDLL_DefView");
  return view ? find_descendant_by_class(view, u"SysListView32") : nullptr;
}

base::Result<win::HWND> locate_desktop_list_view() {
  if (win::HWND progman = win::FindWindowW(u"Progman", nullptr)) {
    if (win::HWND lv = find_shell_list_view(progman)) return lv;
  }
  win::HWND found = nullptr;
  win::SetLastError(0);
  win::BOOL finished = win::EnumWindows(enum_find_list_view, reinterpret_cast<win::LPARAM>(&found));
  if (found) return found;
  win::DWORD code = win::GetLastError();
  if (!finished && code != 0) return base::err(win::text::windows_error_text(code));
  return base::err("未找到 Windows 桌面图标窗口");
}

base::Status toggle_desktop_icons_by_menu(win::HWND list_view) {
  win::HWND parent = win::GetParent(list_view);
  if (!parent) return base::err(win::text::windows_error_text(win::GetLastError()));
  if (win::window_class_name(parent) != u"SHELLDLL_DefView") return base::err("未找到 Windows 桌面视图窗口");
  win::DWORD_PTR result = 0;
  if (!win::SendMessageTimeoutW(parent, win::WM_COMMAND, 0x7402, 0, win::SMTO_ABORTIFHUNG, 500, &result)) {
    return base::err("Explorer 未响应桌面图标菜单命令");
  }
  return base::ok();
}

base::Status restore_desktop_icons(bool visible) {
  int fallback = visible ? win::SW_SHOW : win::SW_HIDE;
  auto matches = [&](win::HWND lv) { return (win::IsWindowVisible(lv) != 0) == visible; };
  for (int attempt = 0; attempt < kIconAttempts; ++attempt) {
    auto lv = locate_desktop_list_view();
    if (!lv) return base::err(lv.error());
    if (!win::IsWindow(*lv)) {
      win::Sleep(30);
      continue;
    }
    if (!matches(*lv)) {
      toggle_desktop_icons_by_menu(*lv);
      win::Sleep(80);
    }
    // A hung Explorer would hold the direct call; the caller retries later instead.
    if (!matches(*lv) && explorer_answers(*lv)) {
      win::ShowWindow(*lv, fallback);
      win::Sleep(80);
    }
    if (matches(*lv)) return base::ok();
  }
  return base::err("Windows Explorer 未能恢复桌面图标状态");
}

void release_app_bars_of_ended_windows(const std::vector<std::int64_t>& windows) {
  for (std::int64_t value : windows) {
    auto hwnd = reinterpret_cast<win::HWND>(static_cast<win::LONG_PTR>(value));
    if (!hwnd || win::IsWindow(hwnd)) continue;
    win::APPBARDATA data;
    data.cbSize = 48;
    data.hWnd = hwnd;
    win::SHAppBarMessage(win::ABM_REMOVE, &data);
  }
}

}  // namespace watchdog
