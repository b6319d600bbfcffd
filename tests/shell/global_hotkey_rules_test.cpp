// The global hotkey's name table and key rules, and the double-press detector on a manual clock.
#include "shell/global_hotkey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::HotkeyState;

TEST(HotkeyNames, MapExactlyAndEverythingElseIsOff) {
  const struct {
    const char* name;
    std::uint8_t code;
  } cases[] = {{"middle_mouse", 0}, {"left_alt", 1}, {"right_alt", 2}, {"left_ctrl", 3}, {"right_ctrl", 4},
               {"none", 255},       {"", 255},       {"Left_Alt", 255}, {"left_alt ", 255}};
  // The way back from code to name is checked only for real keys, since several inputs share the
  // off code and no single name could be returned for it.
  for (const auto& c : cases) {
    EXPECT_EQ(shell::hotkey_code(c.name), c.code) << c.name;
    if (c.code != shell::kHotkeyOff) {
      EXPECT_EQ(shell::hotkey_name(c.code), c.name);
    }
  }
  EXPECT_EQ(shell::hotkey_name(shell::kHotkeyOff), std::nullopt);
}

TEST(HotkeyKeys, GenericModifierCodesFollowTheExtendedFlag) {
  // A generic code such as VK_MENU means the right key when the extended flag is set and the left
  // key otherwise. Codes that already name a side ignore the flag: VK_LCONTROL with the flag set
  // is still left Ctrl, and VK_RMENU without it is still right Alt.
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
  // The middle button has no key to sample, so the poller gets nothing for it.
  EXPECT_EQ(shell::polled_key(shell::kHotkeyMiddleMouse), std::nullopt);
}

// One step of a press sequence: wait, then a down or an up of the selected key.
struct Step {
  // Time since the previous step, not since the start of the sequence.
  std::chrono::milliseconds after;
  bool down;
};

// Replays the steps on a fresh state and counts the calls that report a double press. The toggle
// callback stays empty because the return value alone is counted.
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
  // The gap runs from down to down, and the limit is exclusive: 10 + 389 = 399 ms fires, 50 + 350
  // = 400 ms does not. Repeated downs without an up count as one press. A pair is used up when it
  // fires, so presses at 0, 110 and 220 ms fire once and a fourth at 330 ms fires again. In the
  // last row the press at 510 ms comes too late for the first, but pairs with the one at 620 ms.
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
  // 100 ms lies inside the double-press limit, so if the other key's up had released this one, the
  // next down would fire.
  state.clock.advance(100ms);
  // Still held: this down is a repeat.
  EXPECT_FALSE(shell::register_hotkey_press(state, shell::kHotkeyLeftAlt, true));
}

}  // namespace
