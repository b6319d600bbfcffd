/*
 * Runs the startup sequences against recording callbacks and a virtual clock, then compares the
 * logged calls, each stamped with its time, with the expected text. ports_for ties the callbacks
 * to two objects: a Recorder that holds the time and the log, and a World whose fields decide what
 * the callbacks answer. A test first sets up the World, then runs a sequence, then reads the log.
 * Nothing really waits, because the sleep callback just adds to the recorded time, so stamps are
 * totals since the start and not gaps between steps.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// Records every port call with the virtual time at which it happened; sleeping only moves the time.
struct Recorder {
  // Moved by the sleep port alone, so a stamp is the sum of all sleeps before the call.
  milliseconds now{0};
  std::vector<std::string> calls;

  // Gives "1200 show dock" at 1200 ms. Tests cut the stamp off by length: five characters for
  // "1200 ", two for "0 ".
  void log(const std::string& what) { calls.push_back(std::to_string(now.count()) + " " + what); }
};

// The defaults describe readable default settings, no dock or ball file, and calls that succeed,
// so a test sets just the fields its case is about.
struct World {
  base::Result<StartupSettings> settings = StartupSettings{};
  std::optional<bool> dock_enabled;     // none: dock_window.json missing
  std::optional<bool> ball_enabled;     // none: floating_ball.json missing
  bool taskbar_call_fails = false;
  bool top_bar_show_fails = false;
  bool launch_enabled = false;
  bool followup_fails = false;
};

// Both arguments are captured by reference. They must outlive the returned ports, and a port reads
// its World field at the time of the call, not when the ports are built.
StartupPorts ports_for(Recorder& r, World& w) {
  StartupPorts p;
  p.sleep = [&r](milliseconds d) { r.now += d; };
  p.post_show_main_window = [&r] { r.log("show main"); };
  p.set_taskbar_visible = [&r, &w](bool visible) -> base::Status {
    // Logged before the failure flag is looked at, so a failing call still shows up in the log.
    r.log(std::string("taskbar ") + (visible ? "visible" : "hidden"));
    if (w.taskbar_call_fails) return base::err("taskbar gone");
    return base::ok();
  };
  p.load_settings = [&w] { return w.settings; };
  p.mark_top_bar_ready = [&r] { r.log("top bar ready"); };
  p.show_top_bar = [&r, &w]() -> base::Status {
    r.log("show top bar");
    if (w.top_bar_show_fails) return base::err("主线程窗口操作未完成: timed out waiting on channel");
    return base::ok();
  };
  p.set_floating_ball_fullscreen_auto_hide = [&r](bool on) { r.log(std::string("ball auto-hide ") + (on ? "on" : "off")); };
  p.read_dock_enabled = [&w] { return w.dock_enabled; };
  p.clear_hide_system_taskbar = [&r]() -> base::Status {
    // The settings held in World stay as they were; that startup cleared the setting can be seen
    // only from this entry.
    r.log("save hideSystemTaskbar false + settings-updated");
    return base::ok();
  };
  p.launch_at_startup_enabled = [&w]() -> base::Result<bool> { return w.launch_enabled; };
  p.set_launch_at_startup = [&r](bool on) -> base::Status {
    r.log(std::string("launch at startup ") + (on ? "on" : "off"));
    return base::ok();
  };
  p.update_global_hotkey = [&r](const std::string& key) -> base::Status {
    r.log("hotkey " + key);
    return base::ok();
  };
  p.start_taskbar_followup = [&r, &w]() -> base::Status {
    r.log("taskbar follow-up");
    if (w.followup_fails) return base::err("no thread");
    return base::ok();
  };
  p.post_apply_startup_window_visibility = [&r] { r.log("post window visibility"); };
  p.read_floating_ball_enabled = [&w] { return w.ball_enabled; };
  p.show_floating_ball = [&r]() -> base::Status { r.log("show ball"); return base::ok(); };
  p.show_dock = [&r]() -> base::Status { r.log("show dock"); return base::ok(); };
  p.show_top_bar_now = [&r]() -> base::Status { r.log("show top bar now"); return base::ok(); };
  p.report = [&r](const std::string& line) { r.log("report " + line); };
  p.stop = [&r](const std::string& message) { r.log("stop " + message); };
  return p;
}

using Calls = std::vector<std::string>;

// Starts from the default settings and lets the callback change them in place, so a test names
// only the fields that matter to it.
template <class F>
StartupSettings settings_with(F set) {
  StartupSettings s;
  set(s);
  return s;
}

TEST(StartupShowMainWindow, PostsAt800And4000Milliseconds) {
  Recorder r;
  World w;
  startup_show_main_window(ports_for(r, w));
  // The second stamp is a total: the main window is posted again 3200 ms after the first post,
  // which makes 4000.
  EXPECT_EQ(r.calls, (Calls{"800 show main", "4000 show main"}));
}

TEST(DeferredStartup, DefaultSettingsWithDockOn) {
  Recorder r;
  World w;
  deferred_startup(ports_for(r, w));
  // World has no dock file here, and that counts as the dock being on. The taskbar is shown twice:
  // once as the first step, and again because the default settings keep it. The hotkey entry ends
  // in a space because the default key is empty. The last post comes after 3800 ms more.
  EXPECT_EQ(r.calls, (Calls{"1200 taskbar visible", "1200 show top bar", "1200 ball auto-hide off",
                            "1200 taskbar visible", "1200 hotkey ", "5000 post window visibility"}));
}

// Steps between the first top-bar step and the final post, for one row of the decision table.
struct DecisionRow {
  const char* name;
  // When false, the settings port returns an error, so top_bar_enabled and hide_system_taskbar of
  // that row never reach startup. That is how the last row can say top bar off and still expect it
  // to be shown.
  bool settings_readable;
  bool top_bar_enabled;
  std::optional<bool> dock_enabled;
  bool hide_system_taskbar;
  // Without time stamps, and without the first and last calls, which are the same for every row.
  Calls expected;
};

TEST(DeferredStartup, DecisionTable) {
  // With the dock on, a hidden taskbar leads to the follow-up and no second "taskbar visible".
  // With the dock off the taskbar must stay usable, so it is shown again, and a set
  // hide_system_taskbar is cleared as well. The top bar column changes only the first expected
  // step: "show top bar" or "top bar ready".
  const DecisionRow rows[] = {
      {"dock on, hide taskbar, top bar on", true, true, true, true,
       {"show top bar", "ball auto-hide off", "hotkey middle_mouse", "taskbar follow-up"}},
      {"dock file missing counts as on", true, true, std::nullopt, true,
       {"show top bar", "ball auto-hide off", "hotkey middle_mouse", "taskbar follow-up"}},
      {"dock on, taskbar kept, top bar off", true, false, true, false,
       {"top bar ready", "ball auto-hide off", "taskbar visible", "hotkey middle_mouse"}},
      {"dock off, hide taskbar: setting cleared", true, true, false, true,
       {"show top bar", "ball auto-hide off", "taskbar visible",
        "save hideSystemTaskbar false + settings-updated", "hotkey middle_mouse"}},
      {"dock off, taskbar kept, top bar off", true, false, false, false,
       {"top bar ready", "ball auto-hide off", "taskbar visible", "hotkey middle_mouse"}},
      {"dock on, hide taskbar, top bar off", true, false, true, true,
       {"top bar ready", "ball auto-hide off", "hotkey middle_mouse", "taskbar follow-up"}},
      {"settings unreadable: top bar shown, nothing else", false, false, true, true,
       {"show top bar"}},
  };
  for (const DecisionRow& row : rows) {
    Recorder r;
    World w;
    StartupSettings s;
    s.top_bar_enabled = row.top_bar_enabled;
    s.hide_system_taskbar = row.hide_system_taskbar;
    // A key that differs from the default shows that the hotkey port receives the value from the
    // settings.
    s.global_hotkey = "middle_mouse";
    if (row.settings_readable) {
      w.settings = s;
    } else {
      w.settings = base::err("settings JSON parse failed: expected value at line 1 column 1");
    }
    w.dock_enabled = row.dock_enabled;
    deferred_startup(ports_for(r, w));
    // Stops the test before front() and back() are used on an empty log, which would be undefined.
    ASSERT_GE(r.calls.size(), 2u) << row.name;
    EXPECT_EQ(r.calls.front(), "1200 taskbar visible") << row.name;
    EXPECT_EQ(r.calls.back(), "5000 post window visibility") << row.name;
    Calls middle;
    // Leaves out the first and last calls, checked above. The others must all carry the 1200
    // stamp, which shows that no sleep falls between them; substr(5) then turns "1200 show dock"
    // into "show dock".
    for (size_t i = 1; i + 1 < r.calls.size(); ++i) {
      EXPECT_EQ(r.calls[i].rfind("1200 ", 0), 0u) << row.name << ": " << r.calls[i];
      middle.push_back(r.calls[i].substr(5));
    }
    EXPECT_EQ(middle, row.expected) << row.name;
  }
}

TEST(DeferredStartup, FailedTaskbarCallKeepsTheSetting) {
  Recorder r;
  World w;
  // Dock off with a hidden taskbar is the one combination in the decision table that saves the
  // cleared setting. Here the taskbar call fails, so the save must not happen.
  w.dock_enabled = false;
  w.settings = settings_with([&](StartupSettings& s) { s.hide_system_taskbar = true; });
  w.taskbar_call_fails = true;
  deferred_startup(ports_for(r, w));
  for (const std::string& call : r.calls) EXPECT_EQ(call.find("save"), std::string::npos) << call;
}

TEST(DeferredStartup, LaunchAtStartupIsChangedOnlyWhenItDiffers) {
  const struct {
    bool wanted;
    bool enabled;
    // The word expected in the log, or null when wanted and enabled agree and no call may be made.
    const char* change;
  } cases[] = {{true, true, nullptr}, {false, false, nullptr}, {true, false, "on"}, {false, true, "off"}};
  for (const auto& c : cases) {
    Recorder r;
    World w;
    w.settings = settings_with([&](StartupSettings& s) { s.launch_at_startup = c.wanted; });
    w.launch_enabled = c.enabled;
    deferred_startup(ports_for(r, w));
    int changes = 0;
    for (const std::string& call : r.calls) {
      if (call.find("launch at startup") == std::string::npos) continue;
      ++changes;
      EXPECT_EQ(call, std::string("1200 launch at startup ") + c.change);
    }
    // The loop above passes when it finds no entry at all, so the count is what catches a missing
    // call, and also a repeated one.
    EXPECT_EQ(changes, c.change ? 1 : 0);
  }
}

TEST(DeferredStartup, LaunchAtStartupQueryErrorCountsAsDisabled) {
  Recorder r;
  World w;
  w.settings = settings_with([&](StartupSettings& s) { s.launch_at_startup = true; });
  StartupPorts p = ports_for(r, w);
  // Replaces one port after ports_for has filled them all. The error is read as "not enabled",
  // which differs from the wanted true, so the call that turns it on is still made.
  p.launch_at_startup_enabled = []() -> base::Result<bool> { return base::err("registry"); };
  deferred_startup(p);
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "1200 launch at startup on"), r.calls.end());
}

TEST(DeferredStartup, AFailedTopBarShowIsReportedAndReleasesItsWaiters) {
  Recorder r;
  World w;
  w.top_bar_show_fails = true;
  deferred_startup(ports_for(r, w));
  ASSERT_GE(r.calls.size(), 4u);
  EXPECT_EQ(r.calls[1], "1200 show top bar");
  // The reported line is a fixed prefix, the error text of the port, and a line break. The
  // sequence does not stop here: startup marks the top bar ready itself, which it does not do
  // after a show that succeeds.
  EXPECT_EQ(r.calls[2],
            "1200 report failed to show top bar during startup: "
            "主线程窗口操作未完成: timed out waiting on channel\n");
  EXPECT_EQ(r.calls[3], "1200 top bar ready");
}

TEST(DeferredStartup, FollowUpThreadThatCannotStartStopsTheProgram) {
  Recorder r;
  World w;
  // The missing dock file counts as on, so this setting alone leads to the follow-up step.
  w.settings = settings_with([&](StartupSettings& s) { s.hide_system_taskbar = true; });
  w.followup_fails = true;
  deferred_startup(ports_for(r, w));
  // This failure goes to the stop port and not to report, with a fixed text that leaves out the
  // "no thread" of the port.
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), "1200 stop failed to spawn thread"), r.calls.end());
}

TEST(DeferredStartup, UnbuiltStepsAreSkipped) {
  Recorder r;
  // Only two ports are set. The unset ones must be passed over without being called, while the
  // sleeps still take place, so the final post keeps its time of 5000.
  StartupPorts p;
  p.sleep = [&r](milliseconds d) { r.now += d; };
  p.post_apply_startup_window_visibility = [&r] { r.log("post window visibility"); };
  deferred_startup(p);
  EXPECT_EQ(r.calls, (Calls{"5000 post window visibility"}));
}

TEST(StartupWindowVisibility, ShowsWhatTheSavedStateAsks) {
  // A missing file means different things for the two windows: the dock is shown and the ball is
  // not. Settings that cannot be read count as top bar on.
  const struct {
    const char* name;
    std::optional<bool> ball;
    std::optional<bool> dock;
    bool settings_readable;
    bool top_bar_enabled;
    Calls expected;
  } rows[] = {
      {"first start: no files", std::nullopt, std::nullopt, true, true, {"show dock", "show top bar now"}},
      {"everything on", true, true, true, true, {"show ball", "show dock", "show top bar now"}},
      {"everything off", false, false, true, false, {}},
      {"unreadable settings show the top bar", false, false, false, false, {"show top bar now"}},
  };
  for (const auto& row : rows) {
    Recorder r;
    World w;
    w.ball_enabled = row.ball;
    w.dock_enabled = row.dock;
    if (row.settings_readable) {
      w.settings = settings_with([&](StartupSettings& s) { s.top_bar_enabled = row.top_bar_enabled; });
    } else {
      w.settings = base::err("settings file IO failed");
    }
    apply_startup_window_visibility(ports_for(r, w));
    Calls got;
    // This sequence does not sleep, so every stamp is "0 " and two characters are cut. A sleep
    // added to it would break the comparison.
    for (const std::string& call : r.calls) got.push_back(call.substr(2));
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

}  // namespace
}  // namespace app
