// The global hotkey's hook thread and poller on an in-process session with a running shell (its rules
// are in global_hotkey_rules_test.cpp).
#include "shell/global_hotkey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/appshell/app.h"
#include "platform/appshell/test_hooks.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "tests/app/app_fixture.h"
#include "tests/base/eventually.h"

namespace {

using namespace std::chrono_literals;
using shell::HotkeyState;

// A running shell on an in-process session, with the hotkey state managed on a manual clock whose
// waits block until the test moves time (so the poller samples only when told).
class HotkeySession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = winsim::start_in_process();
    ASSERT_TRUE(started.has_value()) << started.error();
    sim_ = std::move(*started);
    state_ = std::make_shared<HotkeyState>(
        [this](const appshell::AppHandle&) -> base::Result<bool> {
          ++toggles_;
          return toggle_answer_.load();
        },
        clock_);
    appshell::Builder builder;
    builder.manage(state_);
    app_ = std::make_unique<app::testing::AppFixture>(std::move(builder));
  }
  void TearDown() override {
    if (app_) (void)update("none");
    app_.reset();
    sim_.reset();
  }

  base::Status update(std::string_view name) {
    return app_->on_ui<base::Status>([name](const appshell::AppHandle& a) { return shell::update_global_hotkey(a, name); });
  }
  records::HotkeyDiagnostics diagnostics() { return shell::get_global_hotkey_diagnostics(app_->app); }
  win::DWORD hook_thread_id() {
    auto hook = state_->hook.lock();
    return hook && **hook ? (**hook)->hook_thread_id : 0;
  }
  // One sample of the poller: time moves 8 ms and the poller is back in its wait.
  void poll_once() {
    const std::uint64_t begun = clock_.waits_begun();
    clock_.advance(shell::kKeyPollInterval);
    clock_.wait_for_waits_begun(begun + 1);
  }
  static bool eventually(const std::function<bool()>& done) { return test_support::eventually(done); }
  static void middle_click() {
    ASSERT_TRUE(win::sim::mouse_button(win::WM_MBUTTONDOWN, {500, 500}));
    ASSERT_TRUE(win::sim::mouse_button(win::WM_MBUTTONUP, {500, 500}));
  }

  base::Clock clock_ = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  std::unique_ptr<winsim::InProcess> sim_;
  std::shared_ptr<HotkeyState> state_;
  std::unique_ptr<app::testing::AppFixture> app_;
  std::atomic<int> toggles_{0};
  std::atomic<bool> toggle_answer_{true};
};

TEST_F(HotkeySession, ADoubleMiddleClickTogglesAndOffJoinsBothThreads) {
  ASSERT_TRUE(update("middle_mouse"));
  auto d = diagnostics();
  EXPECT_EQ(d.selectedHotkey, "middle_mouse");
  EXPECT_TRUE(d.hookRunning);
  EXPECT_EQ(d.lastTriggeredMsAgo, std::nullopt);
  middle_click();
  middle_click();
  // The second press toggles; its release (which the hook also stamps) is in only once the button is
  // up again.
  ASSERT_TRUE(eventually([&] { return toggles_.load() == 1 && **state_->key_down.lock() == shell::kHotkeyOff; }));
  clock_.advance(std::chrono::milliseconds(25));
  EXPECT_EQ(records::write_json(diagnostics()),
            R"({"selectedHotkey":"middle_mouse","hookRunning":true,"lastMatchedKeyMsAgo":25,"lastTriggeredMsAgo":25})");
  // The poller has learnt the choice and has no key to sample: it waits for the stop without the clock.
  clock_.advance(shell::kKeyPollInterval);

  for (const char* off : {"none", ""}) {
    ASSERT_TRUE(update(off));
    d = diagnostics();
    EXPECT_EQ(d.selectedHotkey, std::nullopt) << off;
    EXPECT_FALSE(d.hookRunning) << off;
    EXPECT_EQ(hook_thread_id(), 0u);
  }
  // Nothing listens any more: the session holds no low-level hook that could hear a click.
  EXPECT_EQ(win::sim::hook_count(win::WH_MOUSE_LL), 0u);
  EXPECT_EQ(win::sim::hook_count(win::WH_KEYBOARD_LL), 0u);
  middle_click();
  middle_click();
  EXPECT_EQ(toggles_.load(), 1);
}

TEST_F(HotkeySession, SwitchingNamesKeepsTheThreadsAndTheFirstPollFiresNothing) {
  // Right Ctrl is already held (since before the hooks) when the choice moves to it.
  ASSERT_TRUE(win::sim::key(win::VK_RCONTROL, true));
  ASSERT_TRUE(update("middle_mouse"));
  const win::DWORD thread = hook_thread_id();
  ASSERT_NE(thread, 0u);
  clock_.wait_for_waits_begun(1);
  // Learning the middle button, then nothing to sample: the next choice has to wake the poller.
  poll_once();
  clock_.advance(shell::kKeyPollInterval);
  ASSERT_TRUE(update("right_ctrl"));
  EXPECT_EQ(hook_thread_id(), thread);
  EXPECT_EQ(diagnostics().selectedHotkey, "right_ctrl");
  poll_once();
  poll_once();
  EXPECT_EQ(diagnostics().lastMatchedKeyMsAgo, std::nullopt);
  // Released and pressed twice: the hook reports each change first, the poller then sees the same
  // change, and each press counts once.
  auto marker = [&] { return **state_->key_down.lock(); };
  ASSERT_TRUE(win::sim::key(win::VK_RCONTROL, false));
  ASSERT_TRUE(eventually([&] { return diagnostics().lastMatchedKeyMsAgo.has_value(); }));
  poll_once();
  ASSERT_TRUE(win::sim::key(win::VK_RCONTROL, true));
  ASSERT_TRUE(eventually([&] { return marker() == shell::kHotkeyRightCtrl; }));
  poll_once();
  ASSERT_TRUE(win::sim::key(win::VK_RCONTROL, false));
  ASSERT_TRUE(eventually([&] { return marker() == shell::kHotkeyOff; }));
  poll_once();
  EXPECT_EQ(toggles_.load(), 0);
  ASSERT_TRUE(win::sim::key(win::VK_RCONTROL, true));
  ASSERT_TRUE(eventually([&] { return toggles_.load() == 1; }));
  poll_once();
  ASSERT_TRUE(win::sim::key(win::VK_RCONTROL, false));
  ASSERT_TRUE(eventually([&] { return marker() == shell::kHotkeyOff; }));
  poll_once();
  // A posted trigger would have run by the time the UI thread answers.
  (void)app_->on_ui<base::Status>([](const appshell::AppHandle&) { return base::ok(); });
  EXPECT_EQ(toggles_.load(), 1);
}

}  // namespace
