// The desktop double-click gesture on an in-process session: the pair rule, the hit test through the
// session's UI Automation, the toggle through the guarded change, the re-hide after Explorer rebuilds
// its view, and the hook thread's reinstall. The worker's settle and restart waits run on a manual clock.
#include "shell/desktop_double_click.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "app/settings/settings_file.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "shell/desktop_icon.h"
#include "shell/recovery_session.h"
#include "tests/base/eventually.h"
#include "tests/shell/sim_session.h"

namespace {

using shell_test::kAppData;

TEST(DoubleClickRule, TolerancesAreHalvedAndTheTimeWraps) {
  EXPECT_EQ(shell::halved_double_click_tolerance(4), 2);
  EXPECT_EQ(shell::halved_double_click_tolerance(2), 1);
  EXPECT_EQ(shell::halved_double_click_tolerance(0), 1);
  EXPECT_EQ(shell::halved_double_click_tolerance(-5), 1);
  EXPECT_EQ(shell::halved_double_click_tolerance(3), 1);
  EXPECT_EQ(shell::halved_double_click_tolerance(9), 4);
  const shell::DoubleClickRule rule{500, 2, 2};
  const shell::PendingClick first{1000, {100, 100}};
  const struct {
    win::DWORD time;
    win::POINT point;
    bool pair;
  } cases[] = {
      {1500, {100, 100}, true},  {1501, {100, 100}, false}, {1000, {102, 98}, true},
      {1000, {103, 100}, false}, {1000, {100, 97}, false},   {999, {100, 100}, false},  // earlier: wraps to a huge gap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::completes_double_click(first, c.time, c.point, rule), c.pair) << c.time << " " << c.point.x << "," << c.point.y;
  }
  // Across the tick counter's wrap.
  EXPECT_TRUE(shell::completes_double_click({0xFFFFFF00u, {0, 0}}, 0x00000010u, {0, 0}, rule));
}

class DoubleClick : public shell_test::SimSession {
 protected:
  void SetUp() override {
    SimSession::SetUp();
    ASSERT_TRUE(win::sim::set_double_click(60000, 4, 4));
    install_fake_watchdog();
    shell::RecoveryStartOptions options;
    options.app_data_dir = kAppData;
    options.read_auto_hide_desktop_icons = [] { return base::Result<bool>(false); };
    options.watchdog_path = kWatchdog;
    options.bootstrap_timeout_ms = 3000;
    ASSERT_TRUE(shell::initialize_system_state_recovery(options));
    settings_dir_ = host(kAppData);
    // Two files on the desktop: two icons in the first column of the view.
    write_host(u"C:\\Users\\user\\Desktop\\a.txt", "a");
    write_host(u"C:\\Users\\user\\Desktop\\b.txt", "b");
    env_.clock = clock_;
    env_.emit_to_all = [this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(event) + "=" + payload);
    };
    env_.settings_dir = [this]() -> base::Result<std::filesystem::path> { return std::filesystem::path(settings_dir_); };
    env_.log = [this](std::string_view level, std::string_view context, std::string_view message) {
      std::lock_guard lock(mu_);
      logs_.push_back(std::string(level) + " " + std::string(context) + " " + std::string(message));
    };
  }
  void TearDown() override {
    stop();
    shell::restore_system_state_on_exit();
    SimSession::TearDown();
  }

  void start() {
    auto [tx, rx] = base::bounded_channel<shell::DesktopClickEvent>(shell::kDoubleClickQueueSize, clock_);
    shell::set_double_click_queue(std::move(tx));
    worker_ = std::thread([this, rx = std::move(rx)]() mutable { shell::desktop_double_click_worker(env_, std::move(rx)); });
    hook_ = std::thread([this] {
      hook_tid_ = win::GetCurrentThreadId();
      shell::desktop_double_click_hook_thread(env_, &stop_);
    });
    ASSERT_TRUE(eventually([] { return hooks_installed(); }));
  }
  void stop() {
    if (!hook_.joinable()) return;
    stop_ = true;
    while (!win::PostThreadMessageW(hook_tid_, win::WM_QUIT, 0, 0) && hook_tid_ == 0) std::this_thread::yield();
    clock_.advance(shell::kDoubleClickHookRestart);
    hook_.join();
    shell::set_double_click_queue(std::nullopt);
    worker_.join();
  }
  // The mouse hook and the WinEvent hook of the hook thread are in place.
  static bool hooks_installed() {
    return win::sim::hook_count(win::WH_MOUSE_LL) == 1 && win::sim::winevent_hook_count(win::EVENT_OBJECT_CREATE) == 1;
  }

  static void install_fake_watchdog() {
    std::filesystem::path target = host(kWatchdog);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "#!/bin/sh\nexit 0\n";
    ::chmod(target.c_str(), 0755);
  }

  static void click(win::POINT p) {
    ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONDOWN, p));
    ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONUP, p));
  }
  static bool icons_visible() { return win::IsWindowVisible(win::sim::desktop_list_view()) != 0; }
  std::vector<std::string> icon_events() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& e : events_)
      if (e.rfind("desktop-icon-state-changed=", 0) == 0) out.push_back(e);
    return out;
  }
  std::size_t toggles() { return icon_events().size(); }
  bool wait_toggles(std::size_t n) { return eventually([&] { return toggles() >= n; }); }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  std::size_t logs_with(std::string_view text) {
    std::size_t n = 0;
    for (auto& l : logs())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool saved_auto_hide() {
    auto s = settings::load_app_settings(settings_dir_);
    return s && s->autoHideDesktopIcons;
  }
  void save_auto_hide(bool on) {
    ASSERT_TRUE(settings::update_app_settings(settings_dir_, [on](settings::AppSettings& s) { s.autoHideDesktopIcons = on; }));
  }
  // Every event queued so far has been taken: an Explorer rebuild reaches the worker's settle wait
  // only after them (with the setting off it then changes nothing).
  void worker_caught_up() {
    const std::uint64_t begun = clock_.waits_begun();
    ASSERT_TRUE(win::sim::explorer_restart());
    clock_.wait_for_waits_begun(begun + 1);
    clock_.advance(shell::kDesktopViewSettle);
  }
  static bool eventually(const std::function<bool()>& done) { return test_support::eventually(done); }

  static constexpr char16_t kWatchdog[] = u"C:\\Program Files\\Orvelane\\orvelane-system-state-watchdog.exe";
  // Empty desktop far from the icons, and the first icon of the first column (the view's layout).
  static constexpr win::POINT kEmpty{1000, 800};
  static constexpr win::POINT kIcon{48, 48};

  base::Clock clock_ = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  shell::DoubleClickEnv env_;
  std::string settings_dir_;
  std::mutex mu_;
  std::vector<std::string> events_, logs_;
  std::thread worker_, hook_;
  std::atomic<win::DWORD> hook_tid_{0};
  std::atomic<bool> stop_{false};
};

TEST_F(DoubleClick, ADoubleClickOnEmptyDesktopTogglesTheIconsAndTheSetting) {
  start();
  click(kEmpty);
  click({kEmpty.x + 2, kEmpty.y - 2});  // within the halved 4 × 4 rectangle
  ASSERT_TRUE(wait_toggles(1));
  EXPECT_FALSE(icons_visible());
  EXPECT_EQ(icon_events().back(), R"(desktop-icon-state-changed={"supported":true,"visible":false,"message":"桌面图标已隐藏"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    return events_.back().rfind("settings-updated=", 0) == 0;
  }));
  EXPECT_TRUE(saved_auto_hide());
  {
    std::lock_guard lock(mu_);
    EXPECT_NE(events_.back().find(R"("autoHideDesktopIcons":true)"), std::string::npos);
  }
  // Hidden icons: a double click anywhere on the desktop shows them again (no hit test).
  click(kIcon);
  click(kIcon);
  ASSERT_TRUE(wait_toggles(2));
  EXPECT_TRUE(icons_visible());
  ASSERT_TRUE(eventually([&] { return !saved_auto_hide(); }));
}

TEST_F(DoubleClick, IconsAndForeignWindowsAndThirdClicksDoNotMakePairs) {
  start();
  // On an icon: nothing; then a foreign window between two desktop clicks cancels the pair.
  auto notepad = win::sim::start_program(win::sim::Program{});
  ASSERT_TRUE(notepad.has_value());
  click(kIcon);
  click(kIcon);
  click(kEmpty);
  click({150, 150});  // inside the program's window
  click(kEmpty);
  click(kEmpty);
  ASSERT_TRUE(wait_toggles(1));
  EXPECT_FALSE(icons_visible());
  // Three quick clicks toggle once: the third starts a new pair, which a far click breaks.
  click(kEmpty);
  click(kEmpty);
  click(kEmpty);
  click({1200, 300});
  click({1200, 300});
  ASSERT_TRUE(wait_toggles(3));
  EXPECT_FALSE(icons_visible());
  EXPECT_EQ(toggles(), 3u);
}

TEST_F(DoubleClick, ThreePixelsApartIsNoPair) {
  start();
  click(kEmpty);
  click({kEmpty.x + 3, kEmpty.y});
  click({1200, 300});
  click({1200, 300});
  ASSERT_TRUE(wait_toggles(1));
  EXPECT_EQ(toggles(), 1u);
  EXPECT_FALSE(icons_visible());
}

TEST_F(DoubleClick, WithoutUiAutomationOnlyHiddenIconsAreShown) {
  ASSERT_TRUE(win::sim::set_uia_failure("create", win::E_FAIL));
  ASSERT_TRUE(shell::set_desktop_icons_visible(false).has_value());
  start();
  ASSERT_TRUE(eventually([&] { return logs_with("Windows UI Automation 初始化失败，桌面空白区域双击将暂不可用") == 1; }));
  click(kEmpty);
  click(kEmpty);
  ASSERT_TRUE(wait_toggles(1));
  EXPECT_TRUE(icons_visible());
  // Visible icons cannot be hidden without the hit test.
  click(kEmpty);
  click(kEmpty);
  worker_caught_up();
  EXPECT_EQ(toggles(), 1u);
  EXPECT_TRUE(icons_visible());
}

TEST_F(DoubleClick, AFailedHitTestIgnoresTheClickAndIsLoggedOnce) {
  ASSERT_TRUE(win::sim::set_uia_failure("ElementFromPoint", win::E_FAIL));
  start();
  for (int i = 0; i < 4; ++i) click(kEmpty);
  worker_caught_up();
  ASSERT_TRUE(win::sim::set_uia_failure("", 0));
  click({1200, 300});
  click({1200, 300});
  ASSERT_TRUE(wait_toggles(1));
  EXPECT_EQ(toggles(), 1u);
  EXPECT_EQ(logs_with("ERROR desktop_double_click.hit_test Windows UI Automation 命中检测失败: "), 1u);
}

TEST_F(DoubleClick, AnyNewListViewReHidesTheIconsAfter250Ms) {
  save_auto_hide(true);
  start();
  // Explorer restarts with the icons visible: its new desktop view counts.
  ASSERT_TRUE(win::sim::explorer_restart());
  ASSERT_TRUE(icons_visible());
  clock_.wait_for_waiters(1);
  clock_.advance(shell::kDesktopViewSettle - std::chrono::milliseconds(1));
  EXPECT_TRUE(icons_visible());
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(wait_toggles(1));
  EXPECT_FALSE(icons_visible());
  EXPECT_EQ(logs_with("INFO desktop_double_click.explorer_restore Explorer 桌面视图重建后已恢复隐藏状态"), 1u);

  // A list view of any process counts as well, a program's file dialog among them.
  win::ShowWindow(win::sim::desktop_list_view(), win::SW_SHOW);
  ASSERT_TRUE(icons_visible());
  auto program = win::sim::start_program(win::sim::Program{});
  ASSERT_TRUE(program.has_value());
  ASSERT_TRUE(win::sim::open_file_dialog(program->pid).has_value());
  clock_.wait_for_waiters(1);
  clock_.advance(shell::kDesktopViewSettle);
  ASSERT_TRUE(wait_toggles(2));
  EXPECT_FALSE(icons_visible());
  EXPECT_EQ(clock_.waits_begun(), 2u);
}

TEST_F(DoubleClick, TheHookIsInstalledAgainASecondAfterItsLoopEnds) {
  start();
  ASSERT_TRUE(win::PostThreadMessageW(hook_tid_, win::WM_QUIT, 0, 0));
  ASSERT_TRUE(eventually([&] { return logs_with("ERROR desktop_double_click.hook 鼠标钩子消息循环已退出，准备重新安装") == 1; }));
  EXPECT_EQ(win::sim::hook_count(win::WH_MOUSE_LL), 0u);
  clock_.wait_for_waiters(1);
  clock_.advance(shell::kDoubleClickHookRestart);
  ASSERT_TRUE(eventually([] { return hooks_installed(); }));
  click(kEmpty);
  click(kEmpty);
  ASSERT_TRUE(wait_toggles(1));
}

TEST_F(DoubleClick, AnEndAskedForIsNotLogged) {
  start();
  stop();
  EXPECT_EQ(logs_with("desktop_double_click.hook"), 0u);
}

TEST(DoubleClickStart, ASecondStartStartsNothingAndTheExitStopEndsTheHooksQuietly) {
  auto started = winsim::start_in_process();
  ASSERT_TRUE(started.has_value());
  auto logged = std::make_shared<std::atomic<int>>(0);
  shell::DoubleClickEnv env;  // no events or settings: the threads only listen
  env.log = [logged](std::string_view, std::string_view, std::string_view) { ++*logged; };
  EXPECT_TRUE(shell::start_desktop_double_click(env));
  EXPECT_FALSE(shell::start_desktop_double_click(env));
  ASSERT_TRUE(test_support::eventually([] { return win::sim::hook_count(win::WH_MOUSE_LL) == 1; }));
  shell::stop_desktop_double_click();
  const bool ended = test_support::eventually([] { return win::sim::hook_count(win::WH_MOUSE_LL) == 0; });
  // The worker ends with its queue, leaving no apartment behind for later sessions.
  shell::set_double_click_queue(std::nullopt);
  ASSERT_TRUE(ended);
  EXPECT_EQ(logged->load(), 0);
}

}  // namespace
