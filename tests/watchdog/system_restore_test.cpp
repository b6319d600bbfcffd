// The watchdog's own restore routines on the session, case by case: which saved state each taskbar
// window gets, a session without Explorer, the desktop list view wherever it lies.
#include "watchdog/system_restore.h"

#include <gtest/gtest.h>

#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "shell/desktop_icon.h"
#include "shell/restore/desktop_icon_restore.h"
#include "shell/taskbar.h"
#include "tests/watchdog/fault_fixture.h"

namespace {

using watchdog::TaskbarRecoverySnapshot;
using watchdog::TaskbarWindowRecoveryState;
using watchdog_test::desktop_look;
using watchdog_test::taskbar_windows;

constexpr win::LONG kHidden = shell::restore::kTaskbarHiddenStyle;

class SystemRestore : public shell_test::SimSession {
 protected:
  static std::int64_t handle(win::HWND w) { return static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(w)); }
  static win::LONG ex_style(win::HWND w) { return win::GetWindowLongW(w, win::GWL_EXSTYLE); }
  static win::BYTE alpha(win::HWND w) {
    win::COLORREF key = 0;
    win::BYTE a = 255;
    win::DWORD flags = 0;
    return win::GetLayeredWindowAttributes(w, &key, &a, &flags) ? a : 255;
  }
  // A saved state no window of the session has, with a style of its own to recognise it by.
  static TaskbarWindowRecoveryState saved(std::int64_t hwnd, win::LONG style) {
    TaskbarWindowRecoveryState s;
    s.hwnd = hwnd;
    s.ex_style = style;
    return s;
  }
  // Every taskbar window in the look the main program hides them in; the styles it had before.
  static std::vector<win::LONG> hide_taskbars() {
    std::vector<win::LONG> before;
    for (win::HWND w : taskbar_windows()) before.push_back(ex_style(w));
    EXPECT_TRUE(shell::apply_taskbar_visibility(false).has_value());
    for (win::HWND w : taskbar_windows()) EXPECT_EQ(ex_style(w) & kHidden, kHidden);
    return before;
  }
  static void expect_unsaved_restore(win::HWND w) {
    // No saved state: the hidden look's bits gone whole (no layered look left at alpha 255), shown.
    EXPECT_EQ(ex_style(w) & kHidden, 0);
    EXPECT_EQ(alpha(w), 255);
    EXPECT_TRUE(win::IsWindowVisible(w));
  }
};

}  // namespace

TEST_F(SystemRestore, WithoutExplorerNothingIsTouched) {
  auto program = win::sim::start_program(win::sim::Program{});
  ASSERT_TRUE(program);
  const win::LONG style = ex_style(program->hwnd);
  const std::size_t moves = win::sim::window_moves(program->hwnd).size();
  ASSERT_TRUE(win::sim::explorer_stop());
  // A stale snapshot whose handle now names another program's window.
  TaskbarRecoverySnapshot snapshot{static_cast<std::uint32_t>(win::ABS_AUTOHIDE), {saved(handle(program->hwnd), kHidden)}};
  // The session drops AppBar messages while Explorer is away, so a message sent now would show only
  // by taking this failure with it.
  constexpr win::DWORD kUnsent = win::ERROR_ACCESS_DENIED;
  ASSERT_TRUE(win::sim::fail_next_calls("SHAppBarMessage", 1, kUnsent));
  base::Status restored = watchdog::restore_taskbar(snapshot);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().starts_with("未找到 Windows 系统任务栏: ")) << restored.error();
  EXPECT_EQ(ex_style(program->hwnd), style);
  EXPECT_EQ(win::sim::window_moves(program->hwnd).size(), moves);
  ASSERT_TRUE(win::sim::explorer_start());
  win::APPBARDATA data;
  data.hWnd = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  EXPECT_EQ(win::SHAppBarMessage(win::ABM_GETSTATE, &data), 0u);
  EXPECT_EQ(win::GetLastError(), kUnsent) << "an AppBar message was sent while there was no taskbar";
  EXPECT_EQ(win::SHAppBarMessage(win::ABM_GETSTATE, &data) & static_cast<win::UINT_PTR>(win::ABS_AUTOHIDE), 0u);
}

TEST_F(SystemRestore, SavedStatesGoByHandleThenByPositionAndTheRestGetNone) {
  win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  win::sim::add_monitor({3840, 0, 5760, 1080}, 1.0);
  const std::vector<win::HWND> bars = taskbar_windows();
  ASSERT_EQ(bars.size(), 3u);
  constexpr win::LONG kFirst = win::WS_EX_TOOLWINDOW, kSecond = win::WS_EX_TOOLWINDOW | win::WS_EX_APPWINDOW;
  constexpr std::int64_t kGone = 0x7fff0000;  // handles of an Explorer that is no more
  struct Case {
    const char* what;
    std::vector<TaskbarWindowRecoveryState> windows;
    std::vector<std::optional<win::LONG>> styles;  // per taskbar window; none: no saved state
  };
  const std::vector<Case> cases = {
      {"an empty list", {}, {std::nullopt, std::nullopt, std::nullopt}},
      {"fewer states than windows (all handles new)",
       {saved(kGone, kFirst), saved(kGone + 1, kSecond)},
       {kFirst, kSecond, std::nullopt}},
      {"a handle of a later secondary taskbar", {saved(handle(bars[2]), kSecond)}, {kSecond, std::nullopt, kSecond}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hide_taskbars();
    ASSERT_TRUE(watchdog::restore_taskbar(TaskbarRecoverySnapshot{static_cast<std::uint32_t>(win::ABS_ALWAYSONTOP), c.windows}));
    for (std::size_t i = 0; i < bars.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.styles[i]) {
        EXPECT_EQ(ex_style(bars[i]) & ~win::WS_EX_TOPMOST, *c.styles[i]);  // the band stays as it is
        EXPECT_TRUE(win::IsWindowVisible(bars[i]));
      } else {
        expect_unsaved_restore(bars[i]);
      }
    }
    win::APPBARDATA data;
    data.hWnd = bars[0];
    EXPECT_EQ(win::SHAppBarMessage(win::ABM_GETSTATE, &data), static_cast<win::UINT_PTR>(win::ABS_ALWAYSONTOP));
    // Each case starts from a taskbar the program shows again.
    ASSERT_TRUE(shell::apply_taskbar_visibility(true).has_value());
  }
}

TEST_F(SystemRestore, AnUnansweredMenuCommandFallsBackToTheDirectShow) {
  ASSERT_TRUE(shell::set_desktop_icons_visible(false).has_value());
  const win::HWND lv = win::sim::desktop_list_view();
  ASSERT_FALSE(win::IsWindowVisible(lv));
  // The first send is Explorer's menu command; the check that Explorer answers comes after it.
  ASSERT_TRUE(win::sim::fail_next_calls("SendMessageTimeoutW", 1, win::ERROR_TIMEOUT));
  ASSERT_TRUE(watchdog::restore_desktop_icons(true));
  EXPECT_TRUE(win::IsWindowVisible(lv));
  // Already as wanted: nothing to do.
  ASSERT_TRUE(watchdog::restore_desktop_icons(true));
  // The direct show made them visible in the attempt whose command went unanswered: no later menu
  // command changed Explorer's own setting, so a restarted Explorer hides the icons again.
  ASSERT_TRUE(win::sim::explorer_restart());
  EXPECT_FALSE(win::IsWindowVisible(win::sim::desktop_list_view()));
}

TEST_F(SystemRestore, AListViewOutsideProgmanUnderAnotherParentIsFoundAndShownDirectly) {
  ASSERT_TRUE(win::sim::explorer_stop());
  EXPECT_EQ(watchdog::restore_desktop_icons(true).error(), "未找到 Windows 桌面图标窗口");
  // A desktop view in a top-level window of another class, its list view one level further down.
  auto make = [](const char16_t* cls, win::HWND parent, win::LONG style) {
    win::WNDCLASSW wc{};
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.hInstance = win::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    (void)win::RegisterClassW(&wc);
    return win::CreateWindowExW(0, cls, u"", static_cast<win::DWORD>(style), 0, 0, 800, 600, parent, nullptr,
                                wc.hInstance, nullptr);
  };
  const win::HWND host = make(u"WorkerW", nullptr, win::WS_POPUP | win::WS_VISIBLE);
  const win::HWND view = make(u"SHELLDLL_DefView", host, win::WS_CHILD | win::WS_VISIBLE);
  const win::HWND inner = make(u"DirectUIHWND", view, win::WS_CHILD | win::WS_VISIBLE);
  const win::HWND lv = make(u"SysListView32", inner, win::WS_CHILD);
  ASSERT_TRUE(host && view && inner && lv);
  EXPECT_EQ(shell::restore::locate_desktop_list_view().value(), lv);
  EXPECT_EQ(shell::restore::toggle_desktop_icons_by_menu(lv).error(), "未找到 Windows 桌面视图窗口");
  ASSERT_TRUE(watchdog::restore_desktop_icons(true));
  EXPECT_TRUE(win::IsWindowVisible(lv));
  win::DestroyWindow(host);
}
