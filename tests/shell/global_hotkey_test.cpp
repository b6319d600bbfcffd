// The global hotkey: its name table and key rules, the double-press detector on a manual clock, and the
// hook thread and poller on an in-process session with a running shell.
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

namespace {

using namespace std::chrono_literals;
using shell::HotkeyState;

TEST(HotkeyNames, MapExactlyAndEverythingElseIsOff) {
  const struct {
    const char* name;
    std::uint8_t code;
  } cases[] = {{"middle_mouse", 0}, {"left_alt", 1}, {"right_alt", 2}, {"left_ctrl", 3}, {"right_ctrl", 4},
               {"none", 255},       {"", 255},       {"Left_Alt", 255}, {"left_alt ", 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(shell::hotkey_code(c.name), c.code) << c.name;
    if (c.code != shell::kHotkeyOff) {
      EXPECT_EQ(shell::hotkey_name(c.code), c.name);
    }
  }
  EXPECT_EQ(shell::hotkey_name(shell::kHotkeyOff), std::nullopt);
}

TEST(HotkeyKeys, GenericModifierCodesFollowTheExtendedFlag) {
  const struct {
    std::uint8_t code;
    int vk;
    bool extended;
    bool matches;
  } cases[] = {
      {shell::kHotkeyLeftAlt, win::VK_LMENU, false, true},     {shell::kHotkeyLeftAlt, win::VK_MENU, false, true},
      {shell::kHotkeyLeftAlt, win::VK_MENU, true, false},      {shell::kHotkeyLeftAlt, win::VK_RMENU, false, false},
      {shell::kHotkeyRightAlt, win::VK_RMENU, false, true},    {shell::kHotkeyRightAlt, win::VK_MENU, true, true},
      {shell::kHotkeyRightAlt, win::VK_MENU, false, false},    {shell::kHotkeyLeftCtrl, win::VK_CONTROL, false, true},
      {shell::kHotkeyLeftCtrl, win::VK_LCONTROL, true, true},  {shell::kHotkeyRightCtrl, win::VK_CONTROL, true, true},
      {shell::kHotkeyRightCtrl, win::VK_LCONTROL, false, false}, {shell::kHotkeyMiddleMouse, win::VK_MENU, false, false},
      {shell::kHotkeyOff, win::VK_LMENU, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::key_matches_hotkey(c.code, static_cast<win::DWORD>(c.vk), c.extended), c.matches)
        << int(c.code) << " vk " << c.vk << " ext " << c.extended;
  }
  EXPECT_EQ(shell::polled_key(shell::kHotkeyRightCtrl), win::VK_RCONTROL);
  EXPECT_EQ(shell::polled_key(shell::kHotkeyMiddleMouse), std::nullopt);
}

// One step of a press sequence: wait, then a down or an up of the selected key.
struct Step {
  std::chrono::milliseconds after;
  bool down;
};

int fired(const std::vector<Step>& steps) {
  HotkeyState state({}, base::Clock::manual());
  int count = 0;
  for (const Step& s : steps) {
    state.clock.advance(s.after);
    count += shell::register_hotkey_press(state, shell::kHotkeyLeftAlt, s.down) ? 1 : 0;
  }
  return count;
}

TEST(HotkeyDetector, FiresOnASecondPressWithin400Ms) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    int fired;
  } cases[] = {
      {"two taps 300 ms apart", {{0ms, true}, {50ms, false}, {250ms, true}, {50ms, false}}, 1},
      {"two taps 399 ms apart", {{0ms, true}, {10ms, false}, {389ms, true}}, 1},
      {"two taps 400 ms apart", {{0ms, true}, {50ms, false}, {350ms, true}, {50ms, false}}, 0},
      {"held: repeated downs are one press", {{0ms, true}, {30ms, true}, {30ms, true}, {30ms, true}, {30ms, false}}, 0},
      {"held then tapped", {{0ms, true}, {30ms, true}, {30ms, true}, {40ms, false}, {100ms, true}}, 1},
      {"a third press starts a new pair", {{0ms, true}, {10ms, false}, {100ms, true}, {10ms, false}, {100ms, true}}, 1},
      {"four presses are two pairs", {{0ms, true}, {10ms, false}, {100ms, true}, {10ms, false}, {100ms, true}, {10ms, false}, {100ms, true}}, 2},
      {"a late press becomes the first of a pair", {{0ms, true}, {10ms, false}, {500ms, true}, {10ms, false}, {100ms, true}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(fired(c.steps), c.fired) << c.what;
}

TEST(HotkeyDetector, UpOfAnotherCodeDoesNotReleaseTheKey) {
  HotkeyState state({}, base::Clock::manual());
  EXPECT_FALSE(shell::register_hotkey_press(state, shell::kHotkeyLeftAlt, true));
  EXPECT_FALSE(shell::register_hotkey_press(state, shell::kHotkeyRightAlt, false));
  state.clock.advance(100ms);
  // Still held: this down is a repeat.
  EXPECT_FALSE(shell::register_hotkey_press(state, shell::kHotkeyLeftAlt, true));
}

}  // namespace

namespace {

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
  // Nothing listens any more.
  middle_click();
  middle_click();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
