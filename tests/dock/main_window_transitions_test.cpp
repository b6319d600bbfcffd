// The main window's transitions on a running shell and session: the show handshake with its
// generations, the fall-back, the toggles and the hides, as tables of steps with the events `main` hears.
#include "dock/main_window_transitions.h"

#include <gtest/gtest.h>

#include "platform/appshell/test_hooks.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "tests/dock/shell_session.h"

namespace {

using Events = std::vector<std::string>;

enum class Act {
  kShow,             // show_main_from_floating_ball
  kAnswer,           // the page answers the preparation with `generation`
  kFallback,         // 120 ms pass without an answer
  kToggleShortcut,   // toggle_main_from_shortcut
  kToggleWindow,     // toggle_main_window
  kMinimize,         // minimize_main_window (the page's answer to the request)
  kHide,             // hide_main_window
  kShowUnlessHidden,  // the start-up thread's show
  kFailEmits,        // from here on no event can be sent
  kDestroyMain,      // `main` is gone
  kSavedMaximized,   // the saved state says maximised
};

// One action and what must hold right after it. The generation is read only by kAnswer, and the
// events are the complete list for this step, so an empty list means that nothing may be sent.
struct Step {
  Act act;
  std::uint64_t generation = 0;
  Events events;
  bool visible = false;
  std::optional<bool> answer = std::nullopt;  // of the toggles
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// The generation number is appended to this prefix, so a case also checks which number the page
// was given.
const std::string kPrepare = "main-window-show-animation-prepare-requested=";
const std::string kShown = "main-window-show-animation-requested=null";
const std::string kMinimizeRequest = "main-window-minimize-requested=null";

// Runs the tables of steps against main. The shell keeps its state between the steps of a case, so
// each step depends on those before it.
class Transitions : public dock_test::ShellSession {
 protected:
  // Whether `a` lies above `b` in the z-order of the top-level windows.
  static bool above(win::HWND a, win::HWND b) {
    // The walk starts at the topmost window and goes down, so whichever of the two is met first is
    // the higher one. If neither is found the answer is false.
    for (win::HWND w = win::GetTopWindow(nullptr); w; w = win::GetWindow(w, win::GW_HWNDNEXT)) {
      if (w == a) return true;
      if (w == b) return false;
    }
    return false;
  }

  // Carries out the steps in order and checks events and visibility after each one. A failed
  // assertion leaves only this function, so the remaining steps of the case are skipped.
  void run(const Case& c) {
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      std::optional<bool> answer;
      switch (s.act) {
        case Act::kShow:
          ASSERT_TRUE(ui_status([](auto& a) { return dock::show_main_from_floating_ball(a); })) << c.name;
          break;
        case Act::kAnswer: {
          const std::uint64_t g = s.generation;
          ASSERT_TRUE(ui_status([g](auto& a) { return dock::finish_main_window_show_animation_preparation(a, g); }));
          break;
        }
        case Act::kFallback:
          // The fall-back is run as a step of its own, so a case decides whether it comes before
          // or after the page's answer.
          run_fallback();
          break;
        case Act::kToggleShortcut:
        case Act::kToggleWindow: {
          const bool shortcut = s.act == Act::kToggleShortcut;
          auto r = ui<base::Result<bool>>([shortcut](auto& a) {
            return shortcut ? dock::toggle_main_from_shortcut(a) : dock::toggle_main_window(a);
          });
          ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
          answer = *r;
          break;
        }
        case Act::kMinimize:
          ASSERT_TRUE(ui_status([](auto& a) { return dock::minimize_main_window(a); }));
          break;
        case Act::kHide:
          ASSERT_TRUE(ui_status([](auto& a) { return dock::hide_main_window(a); }));
          break;
        case Act::kShowUnlessHidden:
          ASSERT_TRUE(ui_status([](auto& a) { return dock::show_main_window_unless_hidden(a); }));
          break;
        case Act::kFailEmits:
          // The failure stays in force for the rest of the case, so a case cannot expect events
          // after this step.
          appshell::test_hooks::fail_emits(app(), "the page is gone");
          break;
        case Act::kDestroyMain:
          ASSERT_TRUE(ui_status([](auto& a) { return appshell::destroy(appshell::Window{a, "main"}); }));
          break;
        case Act::kSavedMaximized:
          saved_maximized_ = true;
          break;
      }
      // Taking the events empties the list, so an event sent in the wrong step shows up in that
      // step and is not hidden by a later one.
      EXPECT_EQ(take_events(), s.events) << c.name << ", step " << i;
      EXPECT_EQ(visible(), s.visible) << c.name << ", step " << i;
      // Steps without an expected answer skip this check, so a toggle whose answer matters has to
      // state it.
      if (s.answer) {
        EXPECT_EQ(answer, s.answer) << c.name << ", step " << i;
      }
    }
  }
};

// Main appears only when the answer carries the pending generation: 2 is ignored while 1 is
// pending, and 1 shows main. After that nothing is pending, so a second answer and the late
// fall-back both leave things as they are.
TEST_F(Transitions, HandshakeCases) {
  const Case cases[] = {
      {"the first show is generation 1; stale and repeated answers do nothing",
       {{Act::kShow, 0, {kPrepare + "1"}, false},
        {Act::kAnswer, 2, {}, false},
        {Act::kAnswer, 1, {kShown}, true},
        {Act::kAnswer, 1, {}, true},
        {Act::kFallback, 0, {}, true}}},
  };
  for (const Case& c : cases) run(c);
}

// Each case on a fresh shell (the generations start again at 1).
class TransitionCase : public Transitions, public ::testing::WithParamInterface<Case> {};

TEST_P(TransitionCase, Steps) { run(GetParam()); }

// Cancelling uses up a generation and hiding a shown main does not: show 1, cancel 2, next show 3,
// but show 1, hide, next show 2. This is how an answer to a cancelled show is told from a current
// one. Steps after kMinimize still expect main to be visible, because a minimised window keeps its
// visible style; only a hide clears it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransitionCase,
    ::testing::Values(
        Case{"a show while one is pending sends nothing; the fall-back finishes it; the late answer does nothing",
             {{Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kShow, 0, {}, false},
              {Act::kFallback, 0, {kShown}, true},
              {Act::kAnswer, 1, {}, true}}},
        Case{"a toggle cancels the pending show, so the next one is generation 3",
             {{Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kToggleShortcut, 0, {}, false, false},
              {Act::kAnswer, 1, {}, false},
              {Act::kFallback, 0, {}, false},
              {Act::kShowUnlessHidden, 0, {}, false},
              {Act::kShow, 0, {kPrepare + "3"}, false},
              {Act::kAnswer, 3, {kShown}, true}}},
        Case{"toggle_main_window during a pending show cancels it",
             {{Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kToggleWindow, 0, {}, false, false},
              {Act::kAnswer, 1, {}, false}}},
        Case{"a visible, minimised main is restored without a handshake",
             {{Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kAnswer, 1, {kShown}, true},
              {Act::kMinimize, 0, {}, true},
              {Act::kShow, 0, {}, true}}},
        Case{"toggle_main_window on a visible main only asks the page to minimise",
             {{Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kAnswer, 1, {kShown}, true},
              {Act::kToggleWindow, 0, {kMinimizeRequest}, true, false},
              {Act::kMinimize, 0, {}, true},
              {Act::kToggleWindow, 0, {}, true, true}}},
        Case{"an unsendable preparation event shows main at once",
             {{Act::kFailEmits, 0, {}, false}, {Act::kShow, 0, {}, true}}},
        Case{"with main missing, the fall-back creates and shows it",
             {{Act::kDestroyMain, 0, {}, false},
              {Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kFallback, 0, {kShown}, true}}},
        Case{"a hide by the user blocks the start-up shows until the next show",
             {{Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kAnswer, 1, {kShown}, true},
              {Act::kHide, 0, {}, false},
              {Act::kShowUnlessHidden, 0, {}, false},
              {Act::kShow, 0, {kPrepare + "2"}, false},
              {Act::kAnswer, 2, {kShown}, true},
              {Act::kShowUnlessHidden, 0, {}, true}}},
        Case{"a hidden main saved maximised comes back maximised",
             {{Act::kSavedMaximized, 0, {}, false},
              {Act::kShow, 0, {kPrepare + "1"}, false},
              {Act::kAnswer, 1, {kShown}, true}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST_F(Transitions, MinimisedMainIsRestoredAndSavedMaximisedComesBackMaximised) {
  // This is set before the first show, so that main is maximised when it appears. The table checks
  // only visibility and events, so the zoomed, minimised and foreground states are checked here.
  saved_maximized_ = true;
  ASSERT_TRUE(ui_status([](auto& a) { return dock::show_main_from_floating_ball(a); }));
  ASSERT_TRUE(ui_status([](auto& a) { return dock::finish_main_window_show_animation_preparation(a, 1); }));
  EXPECT_TRUE(win::IsZoomed(hwnd()));
  EXPECT_EQ(win::GetForegroundWindow(), hwnd());
  ASSERT_TRUE(ui_status([](auto& a) { return dock::minimize_main_window(a); }));
  EXPECT_TRUE(win::IsIconic(hwnd()));
  // No answer from the page follows this show: main is restored from the minimised state within
  // the call itself.
  ASSERT_TRUE(ui_status([](auto& a) { return dock::show_main_from_floating_ball(a); }));
  EXPECT_FALSE(win::IsIconic(hwnd()));
  EXPECT_EQ(win::GetForegroundWindow(), hwnd());
}

// The shortcut's answer tells whether main is being shown: false after a hide, true after bringing
// it to the front. What is in front decides, so a visible main behind another program is raised,
// not hidden.
TEST_F(Transitions, TheShortcutHidesMainWhenItOrAWindowItOwnsIsInFront) {
  auto shown = [&] {
    return ui_status([](auto& a) {
      if (auto s = dock::show_main_from_floating_ball(a); !s) return s;
      std::uint64_t g = 0;
      // The test shows main more than once, so the generation is read from the state, not written
      // as a number. The lock is held only for this if statement and is released before the answer
      // is handed in.
      if (auto held = dock::main_window_transition_state().lock()) g = (*held)->latest_generation;
      return dock::finish_main_window_show_animation_preparation(a, g);
    });
  };
  ASSERT_TRUE(shown());
  auto toggle = [&] { return ui<base::Result<bool>>([](auto& a) { return dock::toggle_main_from_shortcut(a); }); };
  EXPECT_EQ(toggle().value_or(true), false);
  EXPECT_FALSE(visible());
  // The hide by shortcut sets the same mark as a hide by the user, which holds back the start-up
  // thread's show.
  EXPECT_TRUE(dock::main_hidden_by_user().load());

  // A foreign program in front: the shortcut shows main (a handshake starts).
  ASSERT_TRUE(shown());
  win::sim::Program p;
  ASSERT_TRUE(win::sim::start_program(p).has_value());
  // The events of the show just made are dropped here, so the empty list below speaks for the
  // toggle alone.
  take_events();
  EXPECT_EQ(toggle().value_or(false), true);
  EXPECT_EQ(take_events(), Events{});  // visible: brought to the front, no preparation
  EXPECT_EQ(win::GetForegroundWindow(), hwnd());

  // A window owned by main in front counts as main in front.
  win::HWND owned = nullptr;
  // The window is created on the UI thread. Because it is a popup and not a child, the handle
  // passed as parent makes main its owner.
  ASSERT_TRUE(ui_status([&owned, this](auto&) -> base::Status {
    win::WNDCLASSW wc{};
    wc.lpfnWndProc = win::DefWindowProcW;
    wc.lpszClassName = u"OwnedByMainTest";
    win::RegisterClassW(&wc);
    owned = win::CreateWindowExW(0, u"OwnedByMainTest", u"owned", win::WS_POPUP | win::WS_VISIBLE, 10, 10, 100, 100,
                                 hwnd(), nullptr, nullptr, nullptr);
    return owned ? base::ok() : base::err("no owned window");
  }));
  // This has to hold first: if main itself were still in front, the toggle would hide it anyway
  // and the owned window would prove nothing.
  EXPECT_EQ(win::GetForegroundWindow(), owned);
  EXPECT_EQ(toggle().value_or(true), false);
  EXPECT_FALSE(visible());
}

// With the foreground locked, main cannot take it from the other program. It is made topmost and
// then normal again, two changes in all, which leaves it above the other window without staying
// topmost.
TEST_F(Transitions, ALockedForegroundLeadsToTheTopmostFallback) {
  win::sim::Program p;
  auto other = win::sim::start_program(p);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(win::sim::set_foreground_lock(win::GetCurrentProcessId(), true));
  ASSERT_TRUE(ui_status([](auto& a) { return dock::show_main_from_floating_ball(a); }));
  ASSERT_TRUE(ui_status([](auto& a) { return dock::finish_main_window_show_animation_preparation(a, 1); }));
  EXPECT_TRUE(visible());
  // The system kept the foreground, but main went to the top of the z-order through the topmost band.
  EXPECT_EQ(win::GetForegroundWindow(), other->hwnd);
  EXPECT_EQ(win::sim::topmost_changes(hwnd()), 2u);
  EXPECT_FALSE(win::GetWindowLongW(hwnd(), win::GWL_EXSTYLE) & win::WS_EX_TOPMOST);
  EXPECT_TRUE(above(hwnd(), other->hwnd));

  ASSERT_TRUE(win::sim::set_foreground_lock(win::GetCurrentProcessId(), false));
  ASSERT_TRUE(ui_status([](auto& a) { return dock::hide_main_window(a); }));
  ASSERT_TRUE(ui_status([](auto& a) { return dock::show_main_from_floating_ball(a); }));
  // Hiding used up no generation, so this second show is number 2.
  ASSERT_TRUE(ui_status([](auto& a) { return dock::finish_main_window_show_animation_preparation(a, 2); }));
  EXPECT_EQ(win::GetForegroundWindow(), hwnd());
  // The count is still the 2 from the locked show, so the detour through topmost is taken only
  // when the foreground was refused.
  EXPECT_EQ(win::sim::topmost_changes(hwnd()), 2u);
}

// Minimising does not create a missing main, unlike the show, whose fall-back does; the caller
// gets an error instead.
TEST_F(Transitions, MinimisingWithoutMainIsAnError) {
  ASSERT_TRUE(ui_status([](auto& a) { return appshell::destroy(appshell::Window{a, "main"}); }));
  auto missing = ui_status([](auto& a) { return dock::minimize_main_window(a); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Main window is not available");
}

}  // namespace
