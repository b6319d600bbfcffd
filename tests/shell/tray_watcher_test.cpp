// The notification area's watcher (debounce, start and stop, the flyout's interaction) and the overflow
// command against the session's flyout and its faults.
#include "shell/tray_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "shell/taskbar.h"
#include "shell/tray_overflow.h"
#include "tests/base/eventually.h"
#include "tests/shell/sim_session.h"

namespace {

using namespace std::chrono_literals;

class TrayWatcher : public shell_test::SimSession {
 protected:
  void SetUp() override {
    SimSession::SetUp();
    // An interaction an earlier case left marked (its flyout was in front at its end) is not this one's.
    shell::emit_tray_overflow_closed(shell::TrayWatcherEnv{[](std::string_view, const std::string&) {}, {}});
    win::WNDCLASSW wc;
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"TrayWatcherOwner";
    win::RegisterClassW(&wc);
    owner = win::CreateWindowExW(0, u"TrayWatcherOwner", u"Owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 10, 10,
                                 200, 200, nullptr, nullptr, nullptr, nullptr);
    icon(win::NIM_ADD, u"Chat");
  }
  // A taskbar a case hid is shown again: what the shell saved to put back outlives the session.
  void TearDown() override {
    shell::stop_tray_event_listener();
    if (shell::taskbar_hidden_by_us()) {
      EXPECT_TRUE(shell::apply_taskbar_visibility(true));
    }
    SimSession::TearDown();
  }

  void icon(win::DWORD message, const std::u16string& tip) {
    win::NOTIFYICONDATAW data;
    data.hWnd = owner;
    data.uID = 1;
    data.uFlags = win::NIF_TIP;
    std::copy(tip.begin(), tip.end(), data.szTip);
    ASSERT_TRUE(win::Shell_NotifyIconW(message, &data));
  }

  shell::TrayWatcherEnv env(base::Clock clock = {}) {
    return shell::TrayWatcherEnv{[this](std::string_view event, const std::string& payload) {
                                   std::lock_guard lock(mu);
                                   events.push_back(std::string(event) + " " + payload);
                                 },
                                 clock};
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  void clear() {
    std::lock_guard lock(mu);
    events.clear();
  }
  bool wait_for_events(std::size_t n) {
    return test_support::eventually([&] { return seen().size() >= n; });
  }
  // Lets the emitter's quiet periods pass until `done` or `rounds` periods have gone.
  template <class Done>
  static void pump(const base::Clock& clock, Done done, int rounds) {
    for (int i = 0; i < rounds && !done(); ++i) {
      clock.advance(250ms);
      std::this_thread::sleep_for(5ms);
    }
  }
  static bool flyout_visible() {
    auto flyout = shell::find_tray_overflow_window();
    return flyout && win::IsWindowVisible(*flyout);
  }

  win::HWND owner = nullptr;
  std::mutex mu;
  std::vector<std::string> events;
};

const std::string kChanged = std::string(shell::kTrayIconsChanged) + " null";
const std::string kInUse = std::string(shell::kTrayOverflowChanged) + " true";
const std::string kDone = std::string(shell::kTrayOverflowChanged) + " false";

TEST_F(TrayWatcher, AStreamOfChangesIsAnnouncedOnceAfterItsQuietAndStopEndsTheHooks) {
  const base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  ASSERT_TRUE(shell::start_tray_event_listener(env(clock)));
  ASSERT_TRUE(shell::start_tray_event_listener(env(clock)));
  EXPECT_EQ(win::sim::winevent_hook_count(win::EVENT_OBJECT_NAMECHANGE), 1u);
  EXPECT_EQ(win::sim::winevent_hook_count(win::EVENT_SYSTEM_FOREGROUND), 1u);

  // Each change lands inside the previous one's 250 ms, so the emitter keeps waiting.
  for (std::uint64_t n = 1; n <= 4; ++n) {
    icon(win::NIM_MODIFY, u"Chat " + std::u16string(1, static_cast<char16_t>(u'0' + n)));
    clock.wait_for_waits_begun(n);
    clock.advance(200ms);
  }
  EXPECT_TRUE(seen().empty());
  clock.advance(50ms);
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_EQ(seen(), (std::vector<std::string>{kChanged}));

  shell::stop_tray_event_listener();
  shell::stop_tray_event_listener();
  EXPECT_EQ(win::sim::winevent_hook_count(win::EVENT_OBJECT_NAMECHANGE), 0u);
  EXPECT_EQ(win::sim::winevent_hook_count(win::EVENT_SYSTEM_FOREGROUND), 0u);
}

TEST_F(TrayWatcher, TheOpenFlyoutSilencesChangesUntilTheUserLeavesIt) {
  ASSERT_TRUE(win::sim::set_tray_icon_promoted(owner, 1, false));
  const base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  ASSERT_TRUE(shell::start_tray_event_listener(env(clock)));

  base::Status opened = shell::show_system_tray_overflow(env());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(flyout_visible());
  EXPECT_TRUE(shell::is_tray_overflow_foreground());
  EXPECT_EQ(seen(), (std::vector<std::string>{kInUse}));

  // Whatever the opening and a further change caused: nothing is announced while the flyout is in front.
  icon(win::NIM_MODIFY, u"Chat 2");
  pump(clock, [] { return false; }, 20);
  EXPECT_EQ(seen(), (std::vector<std::string>{kInUse}));

  // Leaving the flyout for another window ends the interaction, then the change is announced.
  shell::force_foreground_window(owner);
  ASSERT_FALSE(shell::is_tray_overflow_foreground());
  pump(clock, [this] { return seen().size() >= 3; }, 2000);
  std::vector<std::string> got = seen();
  ASSERT_GE(got.size(), 3u);
  got.resize(3);
  EXPECT_EQ(got, (std::vector<std::string>{kInUse, kDone, kChanged}));

  // Pressing again closes the open flyout: in use, then done once it has gone.
  shell::stop_tray_event_listener();
  clear();
  base::Status closed = shell::show_system_tray_overflow(env());
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_FALSE(flyout_visible());
  EXPECT_EQ(seen(), (std::vector<std::string>{kInUse, kDone}));
}

TEST_F(TrayWatcher, TheFlyoutsFaultsUnderAHiddenTaskbarLeaveItHidden) {
  ASSERT_TRUE(shell::apply_taskbar_visibility(false));
  const win::HWND taskbar = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  const win::LONG hidden_ex = win::GetWindowLongW(taskbar, win::GWL_EXSTYLE);
  const std::string never_shown = "打开 Windows 系统托盘失败: Windows 已接收托盘命令，但浮窗未显示";
  struct Case {
    const char* what;
    win::sim::OverflowFaults faults;
    bool open_before;  // the flyout is open when the command runs
    std::string error;  // empty: success
    bool visible_after;
  };
  const Case cases[] = {
      {"no flyout ever made", {.chevron_ignored = true}, false,
       never_shown + "; " + shell::kTrayOverflowNotFound, false},
      {"an unnamed chevron is the first system button", {.chevron_unnamed = true}, false, "", true},
      {"a flyout refusing to hide", {.refuses_hide = true}, true, "关闭 Windows 系统托盘失败: 浮窗拒绝隐藏", true},
      {"a hidden flyout is shown when the chevron does nothing", {.chevron_ignored = true}, false, "", true},
      {"a hidden flyout refusing even the direct show", {.chevron_ignored = true, .refuses_show = true}, false,
       "Windows 已接收托盘命令，但浮窗未显示", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(win::sim::set_overflow_faults({}));
    if (c.open_before != flyout_visible()) {
      ASSERT_TRUE(shell::show_system_tray_overflow(env()));
    }
    ASSERT_TRUE(win::sim::set_overflow_faults(c.faults));
    shell::emit_tray_overflow_closed(env());  // each case starts with the flyout not in use
    clear();
    base::Status s = shell::show_system_tray_overflow(env());
    EXPECT_EQ(s ? std::string() : s.error(), c.error);
    EXPECT_EQ(flyout_visible(), c.visible_after);
    EXPECT_EQ(seen().front(), kInUse);
    EXPECT_EQ(win::GetWindowLongW(taskbar, win::GWL_EXSTYLE), hidden_ex);
    EXPECT_TRUE(shell::taskbar_hidden_by_us());
    // A flyout left visible (behind the taskbar's restore) stays in use only while it is in front.
    if (!c.visible_after) {
      EXPECT_EQ(seen().back(), kDone);
    }
  }
}

}  // namespace

namespace {

TEST(TrayOpenFailure, AnAttemptWithoutTextIsNamedAsTheAutomationCall) {
  struct Case {
    std::string_view last;
    const char* lookup;
    std::string text;
  };
  const Case cases[] = {
      {"", nullptr, "UI Automation 调用失败"},
      {"", shell::kTrayOverflowNotFound, std::string("打开 Windows 系统托盘失败: UI Automation 调用失败; ") + shell::kTrayOverflowNotFound},
      {"Windows 已接收托盘命令，但浮窗未显示", nullptr, "Windows 已接收托盘命令，但浮窗未显示"},
      {"x", "y", "打开 Windows 系统托盘失败: x; y"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::tray_open_failure(c.last, c.lookup), c.text) << c.last;
}

}  // namespace
