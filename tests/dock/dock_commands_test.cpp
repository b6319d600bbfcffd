// The dock's commands through the command layer on a running shell: argument texts, modes, the event
// before the answer, and calls while the program shuts down.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/command_layer.h"
#include "dock/dock_state.h"
#include "dock/dock_window.h"
#include "dock/floating_ball.h"
#include "dock/main_window_transitions.h"
#include "shell/global_hotkey.h"
#include "tests/base/eventually.h"
#include "tests/dock/dock_session.h"

namespace {

// Drives commands the way a page would: call() finds the command by name, hands it to the
// dispatcher on the UI thread and blocks the test thread until the answer callback has run. The
// answer comes back as one string, so a test can compare success, JSON and error text alike. The
// layer is built anew for each test over the running session's app, while the dock's flags are
// process-wide.
class DockCommands : public dock_test::DockSession {
 protected:
  // The base set-up comes first, because the settings and the layer below both work on the
  // session's app.
  void SetUp() override {
    dock_test::DockSession::SetUp();
    save_settings([](settings::AppSettings& s) { s.hideSystemTaskbar = false; });
    layer = commands::make_command_layer(commands::RuntimeOptions{1, 4});
    *layer->app = app;
  }
  // Answers as "ok <json>" or "err <text>".
  std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // An unknown name ends here, before anything is posted to the UI thread.
    auto id = layer->dispatcher->match(name);
    if (!id) return "not found";
    // A promise can't be copied, and the answer may come after the posted closure has ended.
    // Shared ownership lets the callback hold it until then.
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> got = answer->get_future();
    on_ui([&] {
      layer->dispatcher->run(*id, commands::PendingCall{args, false, "dock-window", true,
                                                       [this, answer](commands::Outcome o) {
                                                         // Counted inside the callback and before set_value,
                                                         // so the waiting test thread sees the finished count
                                                         // once get() returns.
                                                         answered_after = sent_events().size();
                                                         answer->set_value(o ? "ok " + o->json : "err " + o.error());
                                                       }});
    });
    // There is no time limit here: a command that never answers stops the test at this line.
    return got.get();
  }
  std::shared_ptr<commands::CommandLayer> layer;
  // How many events had been sent when the latest answer came. Each call() overwrites it, so
  // compare it before making another call.
  std::size_t answered_after = 0;
};

// A missing key and a wrong type both fail while decoding, so the command doesn't run and no dock
// window is created.
TEST_F(DockCommands, SwitchingDecodesVisibleAndSendsItsEventBeforeTheAnswer) {
  EXPECT_EQ(call("set_dock_window_visible"),
            "err invalid args `visible` for command `set_dock_window_visible`: command set_dock_window_visible missing "
            "required key visible");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the decoder's message is left open.
  EXPECT_EQ(call("set_dock_window_visible", {{"visible", "yes"}}).rfind("err invalid args `visible`", 0), 0u);
  EXPECT_FALSE(dock::find_dock_window(app));
  EXPECT_EQ(call("get_dock_window_visible"), "ok true");  // no file: on

  EXPECT_EQ(call("set_dock_window_visible", {{"visible", true}}), "ok null");
  EXPECT_EQ(call("set_dock_window_visible", {{"visible", false}}), "ok null");
  const std::vector<std::string> events = sent_events();
  // This has to be an ASSERT: back() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "dock-window-visibility-changed false");
  EXPECT_EQ(answered_after, events.size());  // the event was out when the answer came
  EXPECT_EQ(call("get_dock_window_visible"), "ok false");
}

TEST_F(DockCommands, AnimationsDecodeTheirEdgeAndAnswerNullWhileSwitchedOff) {
  EXPECT_EQ(call("auto_hide_dock_window_animated"),
            "err invalid args `edge` for command `auto_hide_dock_window_animated`: command "
            "auto_hide_dock_window_animated missing required key edge");
  // Hiding requires an edge, but revealing takes it as optional: a missing key and an explicit
  // null are both accepted.
  EXPECT_EQ(call("reveal_dock_window_animated"), "ok null");
  EXPECT_EQ(call("reveal_dock_window_animated", {{"edge", nullptr}}), "ok null");
  EXPECT_EQ(call("auto_hide_dock_window_animated", {{"edge", "bottom"}}), "ok null");
  EXPECT_FALSE(dock::find_dock_window(app));

  EXPECT_EQ(call("set_dock_window_visible", {{"visible", true}}), "ok null");
  EXPECT_EQ(call("auto_hide_dock_window_animated", {{"edge", "bottom"}}), "ok null");
  // The flag is read right after the answer, so the command may answer only once the hide has
  // taken effect.
  EXPECT_TRUE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(call("reveal_dock_window_animated", {{"edge", "bottom"}}), "ok null");
  EXPECT_FALSE(dock::dock_flags().dock_auto_hidden.load());
  EXPECT_EQ(call("wait_for_primary_mouse_button_release"), "ok null");  // the button is up: at once
}

// The order matters. The first three calls run with no dock window, where raising succeeds quietly
// but sinking and the foreground question are errors. From the switching-on call onwards the
// window exists, and the same foreground question answers false.
TEST_F(DockCommands, EverySyncCommandAnswersFromTheUiThread) {
  EXPECT_EQ(call("raise_dock_window"), "ok null");  // switched off: nothing to do
  EXPECT_EQ(call("sink_dock_window"), "err Dock window is not available");
  EXPECT_EQ(call("is_foreground_app_maximized_or_fullscreen"), "err dock-window window is not available");
  EXPECT_EQ(call("set_dock_window_visible", {{"visible", true}}), "ok null");
  // Only the decoding of all nine keys and the success are checked here, not where the dock ends
  // up.
  EXPECT_EQ(call("set_dock_reserved_space", {{"enabled", true},
                                             {"edge", "bottom"},
                                             {"thickness", 140},
                                             {"inset", 99},
                                             {"taskbarHidden", false},
                                             {"preserveWindowPosition", false},
                                             {"layoutWidth", 0},
                                             {"layoutHeight", 0},
                                             {"layoutScale", 0}}),
            "ok null");
  // Either boolean will do, so only the "ok " prefix is compared.
  EXPECT_EQ(call("is_dock_cursor_exposed").rfind("ok ", 0), 0u);
  EXPECT_EQ(call("is_foreground_app_maximized_or_fullscreen"), "ok false");
  EXPECT_EQ(call("resize_dock_window", {{"width", 800}, {"height", 120}, {"edge", "bottom"}, {"autoHidden", false}}),
            "ok null");
  EXPECT_EQ(call("snap_dock_window_to_edge", {{"edge", "bottom"}}), "ok null");
  EXPECT_EQ(call("reset_dock_to_bottom"), "ok null");
  EXPECT_EQ(call("reveal_dock_window", {{"edge", nullptr}}), "ok null");
  EXPECT_EQ(call("auto_hide_dock_window", {{"edge", "bottom"}}), "ok null");
  EXPECT_EQ(call("set_dock_window_ignore_cursor_events", {{"ignore", true}}), "ok null");
  EXPECT_EQ(call("start_dock_window_drag").rfind("err ", 0), 0u);  // the button is up
  EXPECT_EQ(call("finish_dock_window_drag"), "ok null");
  EXPECT_EQ(call("sink_dock_window_behind_foreground"), "ok null");
  EXPECT_EQ(call("raise_dock_window"), "ok null");
}

// Even when the UI thread can't take the work, the caller must get an answer, or a page would wait
// for ever.
TEST_F(DockCommands, ACallDuringShutdownGetsTheFramesText) {
  auto id = layer->dispatcher->match("set_dock_window_visible");
  ASSERT_TRUE(id);
  appshell::exit(app, 0);
  // Joining the loop makes sure the UI thread has ended before the command is sent. That is also
  // why the test runs the dispatcher directly: call() would go through on_ui, which needs the
  // loop.
  loop.join();
  std::promise<std::string> answer;
  layer->dispatcher->run(*id, commands::PendingCall{{{"visible", true}}, false, "dock-window", true,
                                                   [&](commands::Outcome o) {
                                                     answer.set_value(o ? "ok" : o.error());
                                                   }});
  const std::string text = answer.get_future().get();
  EXPECT_EQ(text, "runtime error: failed to send message to the webview");
  // The command's own work never ran: the dock isn't marked as shown.
  EXPECT_FALSE(dock::dock_flags().dock_shown.load());
}

// The ball's, the main window's and the hotkey's commands: decoded, run on the right thread, answered.
class BallAndMainCommands : public DockCommands {
 protected:
  // This starts from a fresh builder and adds the hotkey state that the hotkey commands in the
  // table work with.
  appshell::Builder builder() override {
    appshell::Builder b;
    b.manage(std::make_shared<shell::HotkeyState>());
    return b;
  }
};

TEST_F(BallAndMainCommands, AnswerThroughTheDispatcher) {
  // These two records are process-wide, so an earlier test's values are cleared before the first
  // step.
  dock::main_hidden_by_user().store(false);
  *dock::main_window_transition_state().lock_ignoring_poison() = {};
  struct Step {
    const char* name;
    nlohmann::json args;
    const char* answer;  // a prefix of it
  };
  // The rows run in order on one session and build on each other. For example,
  // minimize_main_window is an error before the main window exists and succeeds after it. The row
  // with a null name isn't a command: it marks the place where the loop waits for the fall-back to
  // create the window.
  const Step steps[] = {
      {"get_floating_ball_visible", {}, "ok false"},  // no file
      {"set_floating_ball_visible", {}, "err invalid args `visible`"},
      {"set_floating_ball_visible", {{"visible", true}}, "ok null"},
      {"get_floating_ball_visible", {}, "ok true"},
      {"update_floating_ball_drag", {}, "ok false"},  // no drag under way
      {"finish_floating_ball_drag", {}, "ok false"},
      {"is_foreground_app_fullscreen", {}, "ok false"},
      {"finish_main_window_show_animation_preparation", {{"generation", 7}}, "ok null"},  // stale
      {"finish_main_window_hide_animation", {{"generation", 7}}, "ok null"},
      {"minimize_main_window", {}, "err Main window is not available"},
      {"hide_main_window", {}, "ok null"},  // a missing main is no error
      // No page answers in `main`: the fall-back creates and shows it 120 ms later.
      {"toggle_main_window", {}, "ok true"},
      {"request_global_search", {}, "ok null"},  // the pending show finishes it
      {nullptr, {}, ""},
      {"minimize_main_window", {}, "ok null"},
      {"update_global_hotkey", {}, "err invalid args `hotkey`"},
      {"update_global_hotkey", {{"hotkey", "none"}}, "ok null"},
      {"get_global_hotkey_diagnostics", {}, "ok {"},
      {"set_floating_ball_visible", {{"visible", false}}, "ok null"},
  };
  for (const Step& step : steps) {
    if (!step.name) {
      ASSERT_TRUE(test_support::eventually(
          [&] { return dock::main_show_fallbacks_answered() && appshell::get_window(app, dock::kMainLabel); }));
      continue;
    }
    // An empty {} in the table makes a null JSON value, not an object, so it is replaced by an
    // empty object before the call.
    const std::string answer = call(step.name, step.args.is_null() ? nlohmann::json::object() : step.args);
    EXPECT_EQ(answer.rfind(step.answer, 0), 0u) << step.name << " answered " << answer;
  }
  EXPECT_FALSE(dock::main_hidden_by_user().load());
  const std::vector<std::string> events = sent_events();
  // Other events may lie before, between or after these two, so the whole list is searched instead
  // of its end.
  EXPECT_NE(std::find(events.begin(), events.end(), "global-search-requested null"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "floating-ball-visibility-changed false"), events.end());
  // Switching the ball off leaves no window under its label, not merely a hidden one.
  EXPECT_FALSE(appshell::get_window(app, dock::kFloatingBallLabel));
}

}  // namespace
