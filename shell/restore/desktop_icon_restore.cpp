/*
 * Finds the list view that holds the Explorer desktop icons and brings it to a wanted visibility.
 * switch_desktop_icons asks the caller's find for the window on each attempt and compares what is
 * really visible with what is wanted. Only on a difference does it send the menu command, and only
 * if that did not help does it show or hide the window directly. The command carries no wanted
 * state, so the comparison has to come first.
 */
#include "shell/restore/desktop_icon_restore.h"

#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "platform/win/window_class.h"
#include "shell/restore/taskbar_restore.h"

namespace shell::restore {

namespace {

// The "SysListView32" inside the window's "SHELLDLL_DefView", or none.
win::HWND find_shell_list_view(win::HWND window);

constexpr int kAttempts = 6;
constexpr win::UINT kMenuTimeoutMs = 500;
constexpr win::UINT kExplorerTimeoutMs = 1000;
constexpr win::WPARAM kToggleDesktopIconsCommand = 0x7402;

struct ClassSearch {
  std::u16string_view wanted;
  win::HWND found = nullptr;
};

// FALSE ends the enumeration at the first match. EnumChildWindows also descends into children of
// children, so the depth of the wanted window does not matter.
win::BOOL enum_find_class(win::HWND w, win::LPARAM lp) {
  auto* search = reinterpret_cast<ClassSearch*>(lp);
  if (win::window_class_name(w) == search->wanted) {
    search->found = w;
    return win::FALSE;
  }
  return win::TRUE;
}

// Each window overwrites the result, so stopping at the first hit is what keeps a later window
// from resetting it to null.
win::BOOL enum_find_list_view(win::HWND w, win::LPARAM lp) {
  auto* found = reinterpret_cast<win::HWND*>(lp);
  *found = find_shell_list_view(w);
  return *found ? win::FALSE : win::TRUE;
}

// The first descendant of that class (exact, case-sensitive), or none.
win::HWND find_descendant_by_class(win::HWND parent, std::u16string_view class_name) {
  ClassSearch search{class_name};
  win::EnumChildWindows(parent, enum_find_class, reinterpret_cast<win::LPARAM>(&search));
  return search.found;
}

// The two-step search keeps a SysListView32 elsewhere in the window from being taken for the
// desktop's.
win::HWND find_shell_list_view(win::HWND window) {
  win::HWND view = find_descendant_by_class(window, u"SHELLDLL_DefView");
  return view ? find_descendant_by_class(view, u"SysListView32") : nullptr;
}

}  // namespace

base::Result<win::HWND, IconError> locate_desktop_list_view() {
  if (win::HWND progman = win::FindWindowW(u"Progman", nullptr)) {
    if (win::HWND lv = find_shell_list_view(progman)) return lv;
  }
  win::HWND found = nullptr;
  // Cleared so that the code read below is not left over from an earlier call; a FALSE return with
  // code 0 ends as NotFound.
  win::SetLastError(0);
  win::BOOL finished = win::EnumWindows(enum_find_list_view, reinterpret_cast<win::LPARAM>(&found));
  if (found) return found;
  win::DWORD code = win::GetLastError();
  if (!finished && code != 0) return base::err(IconError{IconError::Kind::ControlFailed, win::text::windows_error_text(code)});
  return base::err(IconError{IconError::Kind::NotFound, {}});
}

base::Status toggle_desktop_icons_by_menu(win::HWND list_view) {
  win::HWND parent = win::GetParent(list_view);
  if (!parent) return base::err(win::text::last_windows_error_text());
  if (win::window_class_name(parent) != u"SHELLDLL_DefView") return base::err("未找到 Windows 桌面视图窗口");
  win::DWORD_PTR result = 0;
  if (!win::SendMessageTimeoutW(parent, win::WM_COMMAND, kToggleDesktopIconsCommand, 0, win::SMTO_ABORTIFHUNG,
                                kMenuTimeoutMs, &result)) {
    return base::err("Explorer 未响应桌面图标菜单命令");
  }
  return base::ok();
}

// Returns without any command when the state already matches, and gives up at once when find
// fails. An attempt that goes through both steps settles for 2 × 80 = 160 ms, so six of them wait
// 960 ms besides the message timeouts.
base::Result<void, IconError> switch_desktop_icons(bool visible, const IconSwitch& how) {
  // IsWindowVisible also looks at the parents, so a list view under a hidden parent counts as
  // hidden.
  auto matches = [&](win::HWND lv) { return (win::IsWindowVisible(lv) != 0) == visible; };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto lv = how.find();
    if (!lv) return base::err(lv.error());
    // The window can vanish after the lookup; this uses up an attempt, and six in a row end as
    // NotSwitched.
    if (!win::IsWindow(*lv)) {
      win::Sleep(how.gone_wait_ms);
      continue;
    }
    if (!matches(*lv)) {
      (void)toggle_desktop_icons_by_menu(*lv);  // failing, it leaves the direct show to do the work
      win::Sleep(kIconSettleMs);
      if (!matches(*lv)) {
        int command = visible ? win::SW_SHOW : win::SW_HIDE;
        if (how.show_async) {
          win::ShowWindowAsync(*lv, command);
          win::Sleep(kIconSettleMs);
        } else if (explorer_answers(*lv, kExplorerTimeoutMs)) {
          // ShowWindow on another process's window can block while its thread hangs, hence the
          // probe first; without an answer the attempt ends with no direct change.
          win::ShowWindow(*lv, command);
          win::Sleep(kIconSettleMs);
        }
      }
    }
    if (matches(*lv)) return {};
  }
  return base::err(IconError{IconError::Kind::NotSwitched, {}});
}

}  // namespace shell::restore
