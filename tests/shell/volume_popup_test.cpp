// The native popup on a running shell: placement, height, hit tests, painting, the volume drag, closing,
// the brightness drag over pumping WMI calls, a refused activation and a drag that loses its capture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appshell/window.h"
#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/sim_brightness.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "shell/brightness.h"
#include "shell/volume_popup.h"
#include "tests/app/app_fixture.h"
#include "tests/base/eventually.h"

using namespace win;

namespace {

// Only place and size are set, because the placement cases pass the scale to place_popup
// separately.
appshell::Monitor monitor(int x, int y, unsigned w, unsigned h) {
  appshell::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  return m;
}

// x is the bar's left plus anchor times scale, less half of 343: 500 − 171.5 = 328.5 rounds to
// 329. y is 36 times the scale. Both are then kept on the monitor, and the left and top edges win
// when the popup does not fit.
TEST(PopupPlacement, AnchorScaleAndClamps) {
  struct Case {
    int top_bar_x;
    double scale, anchor;
    appshell::Monitor m;
    int height;
    std::int32_t x, y;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The popup's 343 is not scaled: at scale 2 an anchor of 100 lands at 200, and 200 − 171.5 =
  // 28.5 gives 29. An anchor that is not a number gives the monitor's left edge, and huge ones end
  // at the nearer edge.
  for (const Case& c : std::vector<Case>{
           {0, 1.0, 500, monitor(0, 0, 1920, 1080), 64, 329, 36},
           {0, 1.0, 1900, monitor(0, 0, 1920, 1080), 64, 1920 - 343, 36},  // right edge
           {0, 1.0, 100, monitor(0, 0, 300, 1080), 64, 0, 36},               // narrower than 343
           {100, 1.5, 100, monitor(0, 0, 2880, 1620), 64, 100 + 150 - 171, 54},
           {0, 2.0, 100, monitor(0, 0, 3840, 2160), 64, 29, 72},
           {0, 1.0, nan, monitor(100, 0, 1920, 1080), 64, 100, 36},
           {0, 1.0, 1e300, monitor(0, 0, 1920, 1080), 64, 1920 - 343, 36},
           {0, 1.0, -1e300, monitor(0, 0, 1920, 1080), 64, 0, 36},
           {0, 1.0, 500, monitor(0, 0, 1920, 60), 64, 329, 0},  // lower than the popup
       }) {
    auto at = shell::place_popup({c.top_bar_x, 0}, c.scale, c.anchor, c.m, c.height);
    EXPECT_EQ(at.x, c.x) << c.scale << " " << c.anchor;
    EXPECT_EQ(at.y, c.y) << c.scale << " " << c.anchor;
  }
  // Halves move away from zero on both sides, so −2.5 becomes −3 and not −2.
  EXPECT_EQ(shell::round_half_away_saturating(2.5), 3);
  EXPECT_EQ(shell::round_half_away_saturating(-2.5), -3);
  // A value beyond 32 bits stops at the limit; converting it directly would be undefined behaviour
  // in C++.
  EXPECT_EQ(shell::round_half_away_saturating(1e20), std::numeric_limits<std::int32_t>::max());
}

// A fake sound device behind the popup's ports.
struct Sound {
  // Held in each port, since the popup calls them from the UI thread while the test runs on its
  // own.
  std::mutex mu;
  shell::PopupSound now{35, false};
  // Counts changes of mute and volume, but not reads of the state.
  int calls = 0;
  // Each volume set, in order and with repeats, so a needless second call would show.
  std::vector<int> volumes;
};

class Popup : public ::testing::Test {
 protected:
  // The session comes first because the app runs on it, and the ports are set before the app
  // starts, so the popup works with the fake device from its first call.
  void SetUp() override {
    auto s = winsim::start_in_process();
    ASSERT_TRUE(s) << s.error();
    sim_ = std::move(*s);
    // Without a delay on DDC the brightness writes finish at once; the WMI case sets a latency of
    // its own.
    ASSERT_TRUE(sim::set_ddc_latency(0));
    shell::VolumePopupPorts ports;
    // The ports keep a pointer to this fixture, so they must be replaced before it is destroyed,
    // as TearDown does.
    ports.sound_state = [this]() -> base::Result<shell::PopupSound> {
      std::lock_guard lock(sound_.mu);
      return sound_.now;
    };
    ports.set_mute = [this](bool muted) -> base::Result<shell::PopupSound> {
      std::lock_guard lock(sound_.mu);
      ++sound_.calls;
      sound_.now.muted = muted;
      return sound_.now;
    };
    ports.set_volume = [this](std::uint8_t v) -> base::Result<shell::PopupSound> {
      std::lock_guard lock(sound_.mu);
      ++sound_.calls;
      sound_.volumes.push_back(v);
      // Setting a volume also decides the mute: 0 mutes and anything else unmutes. The drag test
      // relies on this when it expects the muted picture at 0 and the unmuted one at 49.
      sound_.now = {v, v == 0};
      return sound_.now;
    };
    shell::set_volume_popup_ports(std::move(ports));
    app_ = std::make_unique<app::testing::AppFixture>();
    // Windows belong to the thread that creates them, so the bar is made on the UI thread.
    auto made = app_->on_ui<base::Result<appshell::Window>>([](const appshell::AppHandle& app) {
      appshell::WindowConfig c;
      c.label = "top-bar";
      // With the bar at the origin and scale 1, an anchor of 500 puts the popup at x 329 and y 36.
      c.position = appshell::LogicalPosition{0, 0};
      c.size = {1920, 36};
      c.decorations = false;
      return appshell::create_window(app, c);
    });
    ASSERT_TRUE(made) << made.error();
  }
  // The app goes before the session it runs on. The ports are replaced last, when no popup is left
  // to call them.
  void TearDown() override {
    app_.reset();
    sim_.reset();
    shell::set_volume_popup_ports(shell::system_volume_popup_ports());
  }

  // Runs on the UI thread and hands back the command's result. False shows the single volume row
  // and true the brightness rows.
  base::Status show(double anchor, bool brightness) {
    return app_->on_ui<base::Status>([anchor, brightness](const appshell::AppHandle& app) { return shell::show_native_popup(app, anchor, brightness); });
  }
  // Null until the first showing has created the window.
  HWND popup() const { return shell::volume_popup_window(); }
  RECT rect() {
    RECT r{};
    GetWindowRect(popup(), &r);
    return r;
  }
  // The first test keeps a popup that was never created from being asked about its visibility.
  bool shown() { return popup() && IsWindowVisible(popup()); }
  // A press, moves and a release at client points of the popup.
  void press(int x, int y) { ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, {rect().left + x, rect().top + y})); }
  // Client points are added to the window's corner, which works because the popup has no frame
  // around its client area. The input is handled later on the UI thread, so a case must wait with
  // eventually or settle before it looks at the effect.
  void move(int x, int y) { ASSERT_TRUE(sim::mouse_move({rect().left + x, rect().top + y})); }
  void release(int x, int y) { ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, {rect().left + x, rect().top + y})); }
  // Waits until the UI thread has handled everything up to now, a paint still due included; a closure
  // that never runs (a lost wake-up) fails the test instead of hanging it.
  void settle() {
    // Shared with the closure, which may still run after the wait below has given up and this
    // function has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    ASSERT_TRUE(appshell::run_on_ui_thread(app_->app, [done] {
      // Windows hands out paint messages only when the queue holds nothing else, so the closure
      // could otherwise finish before a paint that is due.
      if (HWND p = shell::volume_popup_window()) UpdateWindow(p);
      done->set_value();
    }));
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the UI thread never ran the closure";
  }
  // Counted on the UI thread between its messages, so never in the middle of a paint.
  std::size_t gdi_objects() {
    settle();
    return *app_->on_ui<base::Result<std::size_t>>([](const appshell::AppHandle&) -> base::Result<std::size_t> { return sim::gdi_objects(); });
  }
  // Without a record the list is empty, so a comparison inside eventually simply fails and is
  // tried again.
  std::vector<std::string> painted() {
    auto r = sim::paint_record(popup());
    return r ? r->ops : std::vector<std::string>{};
  }
  bool eventually(const std::function<bool()>& f) { return test_support::eventually(f); }

  // Declared first and so destroyed last, after the app whose popup calls into it.
  Sound sound_;
  std::unique_ptr<winsim::InProcess> sim_;
  std::unique_ptr<app::testing::AppFixture> app_;
};

// The opening steps shared by both pictures. Window and viewport have the same extents, so a
// design unit is one pixel in these cases.
std::vector<std::string> frame(int h) {
  return {"SetMapMode 8", "SetWindowExtEx 343 " + std::to_string(h), "SetViewportExtEx 343 " + std::to_string(h),
          "FillRect 0 0 343 " + std::to_string(h) + " brush #1F2D33", "SetBkMode 1", "SetTextColor #F4F4F4"};
}

// Gives the complete drawing for one volume. The tests compare it as a whole, so a change in the
// order of the drawing calls fails them as surely as a changed number.
std::vector<std::string> volume_list(int v, bool muted) {
  // The track runs from 66 to 265, so it is 199 long. At 35 percent k is 69 after the division
  // drops the rest: the filled part ends at 135 and the knob spans 127 to 144.
  const int k = v * 199 / 100;
  auto n = [](int i) { return std::to_string(i); };
  std::vector<std::string> l = frame(64);
  const std::string stroke = " pen #DEE1E3 2";
  l.push_back("RoundRect 11 11 53 53 11 11 pen #2A3438 1 brush #252E32");
  l.push_back("Polygon 22 29 27 29 34 24 34 40 27 35 22 35" + stroke + " brush #DEE1E3");
  l.push_back("MoveToEx 39 27");
  // Both pictures share the speaker and the first MoveToEx. Muted adds a cross and the word, and
  // otherwise come the sound wave and the percent.
  if (muted) {
    l.insert(l.end(), {"LineTo 47 37" + stroke, "MoveToEx 47 27", "LineTo 39 37" + stroke, "DrawTextW 275 18 336 47 0x26 已静音"});
  } else {
    l.insert(l.end(), {"LineTo 44 31" + stroke, "LineTo 44 33" + stroke, "LineTo 39 37" + stroke,
                       "DrawTextW 275 18 336 47 0x26 " + n(v) + "%"});
  }
  // The grey track is drawn first, then the filled part over it and the knob on top. At 0 the
  // filled line is still issued, from 66 to 66.
  l.insert(l.end(), {"MoveToEx 66 32", "LineTo 265 32 pen #4C5B62 4", "MoveToEx 66 32", "LineTo " + n(66 + k) + " 32 pen #007AFF 4",
                     "Ellipse " + n(k + 58) + " 24 " + n(k + 75) + " 41 pen #EEF6FF 2 brush #007AFF"});
  return l;
}

std::vector<std::string> brightness_list(const std::vector<std::pair<std::string, int>>& rows) {
  auto n = [](int i) { return std::to_string(i); };
  // The height is 8 plus 58 per row, so three rows give 182. An empty list is given the height of
  // one row, 66.
  std::vector<std::string> l = frame(8 + 58 * static_cast<int>(std::max<std::size_t>(rows.size(), 1)));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // r is the row's top. This track runs from 66 to 326, so it is 260 long, and 10 percent gives
    // k = 26.
    const int r = 58 * static_cast<int>(i), p = rows[i].second, k = p * 260 / 100;
    const std::string stroke = " pen #DEE1E3 2";
    l.insert(l.end(), {"DrawTextW 66 " + n(r + 6) + " 264 " + n(r + 26) + " 0x8024 " + rows[i].first,
                       "DrawTextW 275 " + n(r + 6) + " 336 " + n(r + 26) + " 0x26 " + n(p) + "%",
                       "MoveToEx 66 " + n(r + 43), "LineTo 326 " + n(r + 43) + " pen #4C5B62 4", "MoveToEx 66 " + n(r + 43),
                       "LineTo " + n(66 + k) + " " + n(r + 43) + " pen #007AFF 4",
                       "Ellipse " + n(k + 58) + " " + n(r + 35) + " " + n(k + 75) + " " + n(r + 52) + " pen #EEF6FF 2 brush #007AFF",
                       "RoundRect 11 " + n(r + 12) + " 53 " + n(r + 54) + " 11 11 pen #EEF6FF 2 brush #252E32",
                       "Ellipse 27 " + n(r + 27) + " 39 " + n(r + 39) + stroke + " brush #DEE1E3"});
    // Eight rays around the disc's centre (33, 33), four straight and four slanting, given
    // relative to the row's top.
    const int rays[8][4] = {{33, 21, 33, 24}, {33, 42, 33, 45}, {21, 33, 24, 33}, {42, 33, 45, 33},
                            {24, 24, 26, 26}, {40, 40, 42, 42}, {40, 26, 42, 24}, {24, 42, 26, 40}};
    // Only the y values get r added, because the rows are stacked and share their x positions.
    for (auto& ray : rays) {
      l.push_back("MoveToEx " + n(ray[0]) + " " + n(r + ray[1]));
      l.push_back("LineTo " + n(ray[2]) + " " + n(r + ray[3]) + stroke);
    }
  }
  return l;
}

TEST_F(Popup, VolumeShowsPaintsTogglesMuteAndDragsWithoutLeavingObjects) {
  // Counted before the first showing and compared at the end while the popup is still open, so
  // whatever its painting leaves behind is noticed.
  const std::size_t objects = gdi_objects();
  ASSERT_TRUE(show(500, false));
  // Showing only makes a paint due, so the picture is waited for.
  ASSERT_TRUE(eventually([&] { return painted() == volume_list(35, false); })) << ::testing::PrintToString(painted());
  RECT r = rect();
  EXPECT_EQ(r.left, 329);
  EXPECT_EQ(r.top, 36);
  EXPECT_EQ(r.right - r.left, 343);
  EXPECT_EQ(r.bottom - r.top, 64);
  EXPECT_EQ(sim::paint_record(popup())->region, "round 0 0 343 64 16 16");
  EXPECT_EQ(GetForegroundWindow(), popup());

  // (54, 30) lies between the tile and the track; (30, 30) mutes.
  press(54, 30);
  release(54, 30);
  press(30, 30);
  release(30, 30);
  ASSERT_TRUE(eventually([&] { return painted() == volume_list(35, true); })) << ::testing::PrintToString(painted());
  // The one call is the tile's mute; the press at 54 reached the device with nothing.
  EXPECT_EQ(sound_.calls, 1);

  // A drag from (56, 30): far left gives 0 and mutes; positions of the percent already shown call nothing.
  press(56, 30);
  // Until the press is handled the popup has no capture, and a pointer outside reaches other windows.
  ASSERT_TRUE(eventually([&] { return shell::volume_popup_dragging(); }));
  move(0, 30);
  // This point is outside the popup and reaches it only through the capture taken by the press.
  move(-40, 30);
  release(-40, 30);
  ASSERT_TRUE(eventually([&] { return painted() == volume_list(0, true); })) << ::testing::PrintToString(painted());
  settle();
  EXPECT_EQ(sound_.volumes, (std::vector<int>{0})) << "56 is left of the track's 66: 0 at once, then unchanged";
  // With the earlier input settled, an unchanged count shows that the following move caused no
  // repaint.
  const unsigned paints = sim::paint_record(popup())->paints;
  move(100, 30);  // no button: no drag any more
  settle();
  EXPECT_EQ(sim::paint_record(popup())->paints, paints);
  // (165 − 66) × 100 / 199 is 49 after the division drops the rest, and since it is not 0 the fake
  // device unmutes as well.
  press(165, 30);
  release(165, 30);
  ASSERT_TRUE(eventually([&] { return painted() == volume_list(49, false); })) << ::testing::PrintToString(painted());
  // The picture can be right before the release has been handled, so the drag is checked only
  // after this.
  settle();
  EXPECT_FALSE(shell::volume_popup_dragging());
  EXPECT_EQ(gdi_objects(), objects) << "every pen and brush deleted, the region the system's";
}

// A showing placed before a display change stands on the old layout; one placed after it, or after a
// change that left the bar's monitor alone, does not.
TEST_F(Popup, OnlyAShowingPlacedOnAnotherLayoutIsAnchoredElsewhere) {
  auto elsewhere = [&] {
    auto r = app_->on_ui<base::Result<bool>>([](const appshell::AppHandle& app) -> base::Result<bool> {
      return shell::volume_popup_anchored_elsewhere(app);
    });
    return r && *r;
  };
  ASSERT_TRUE(show(500, false));
  EXPECT_FALSE(elsewhere());
  const HMONITOR primary = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const HMONITOR second = sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(elsewhere()) << "a monitor beside leaves the bar's alone";
  ASSERT_TRUE(sim::set_monitor(primary, {0, 0, 1600, 900}, 1.0));
  EXPECT_TRUE(elsewhere()) << "a new resolution";
  // The popup is still open here; showing it again is enough to tie it to the new layout.
  ASSERT_TRUE(show(500, false));
  EXPECT_FALSE(elsewhere()) << "shown again on the new layout";
  // The rectangle stays the same and only the scale differs, so comparing positions and sizes
  // alone would miss this change.
  ASSERT_TRUE(sim::set_monitor(primary, {0, 0, 1600, 900}, 1.5));
  EXPECT_TRUE(elsewhere()) << "a new scale";
}

TEST_F(Popup, EscapeAndDeactivationHideAndTheNextShowReusesTheWindow) {
  ASSERT_TRUE(show(500, false));
  // Keys go to the window in front, so Escape must not be sent before the popup has got there.
  ASSERT_TRUE(eventually([&] { return shown() && GetForegroundWindow() == popup(); }));
  HWND first = popup();
  ASSERT_TRUE(sim::key(VK_ESCAPE, true));
  ASSERT_TRUE(sim::key(VK_ESCAPE, false));
  ASSERT_TRUE(eventually([&] { return !shown(); }));
  ASSERT_TRUE(show(800, false));
  // Hiding keeps the window, so the same handle comes back and no second popup is created.
  EXPECT_EQ(popup(), first);
  ASSERT_TRUE(eventually([&] { return shown(); }));
  auto other = sim::start_program(sim::Program{});
  ASSERT_TRUE(other);
  ASSERT_TRUE(eventually([&] { return !shown(); })) << "another window took the activation";
}

TEST_F(Popup, BrightnessRowsHitTestsAndTheVolumeCommandEmptiesTheList) {
  HMONITOR primary = MonitorFromPoint({10, 10}, MONITOR_DEFAULTTOPRIMARY);
  // The three displays stand at 10, 20 and 30 of 100, which become the rows' percentages below.
  ASSERT_TRUE(sim::set_physical_monitors(primary, {{u"Alpha", true, 0, 10, 100}, {u"Beta", true, 0, 20, 100}, {u"Gamma", true, 0, 30, 100}}));
  ASSERT_TRUE(show(500, true));
  const auto expected = brightness_list({{"Alpha", 10}, {"Beta", 20}, {"Gamma", 30}});
  ASSERT_TRUE(eventually([&] { return painted() == expected; })) << ::testing::PrintToString(painted());
  EXPECT_EQ(rect().bottom - rect().top, 182);
  EXPECT_EQ(shell::popup_design_height(), 182);
  // Design y 3 and design x 327 do nothing; a press on row 2 at x 196 sets 50.
  press(196, 3);
  release(196, 3);
  press(327, 130);
  release(327, 130);
  // y 130 lies in the row that starts at 58 × 2 = 116, Gamma's, and (196 − 66) × 100 / 260 = 50.
  press(196, 130);
  release(196, 130);
  ASSERT_TRUE(eventually([&] {
    auto s = sim::brightness_state();
    // Exactly one write also shows that the two presses before it, above the rows and right of the
    // track, wrote nothing.
    return s && s->writes.size() == 1;
  }));
  EXPECT_EQ(sim::brightness_state()->writes[0].index, 2u);
  EXPECT_EQ(sim::brightness_state()->writes[0].value, 50u);
  press(196, 130);
  release(196, 130);
  // No change is expected from the second press, so there is nothing to poll for; the test waits
  // until the input has been handled.
  settle();
  EXPECT_EQ(sim::brightness_state()->writes.size(), 1u) << "pressing twice touches no display";

  ASSERT_TRUE(show(500, false));
  // The lock lives only to the end of this statement, so the UI thread is not kept waiting by the
  // checks that follow.
  EXPECT_TRUE((**shell::brightness_targets().lock()).empty());
  EXPECT_EQ(rect().bottom - rect().top, 64);

  // Nothing to control: the command fails and the popup stays as it was.
  ASSERT_TRUE(sim::set_physical_monitors(primary, {{u"x", false, 0, 0, 100}}));
  auto st = show(500, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "没有可用的显示器亮度控制器");
}

TEST_F(Popup, ADragOverAWmiRowWhoseCallsPumpEndsWhereThePointerEnded) {
  HMONITOR primary = MonitorFromPoint({10, 10}, MONITOR_DEFAULTTOPRIMARY);
  // The only display cannot be controlled this way, so the single row has to come from the WMI
  // panel set up below.
  ASSERT_TRUE(sim::set_physical_monitors(primary, {{u"x", false, 0, 0, 100}}));
  sim::WmiService wmi;
  wmi.panels = {{u"P0", true, true, 10, true, true}};
  wmi.latency_ms = 40;  // the UI thread pumps meanwhile: moves re-enter the procedure
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  ASSERT_TRUE(show(500, true));
  ASSERT_TRUE(eventually([&] { return shown() && !painted().empty(); }));
  press(100, 30);
  // Twenty moves are sent while one WMI call takes 40 ms, so many arrive during a call. The cases
  // below therefore do not expect a write for each move, only the right last one.
  for (int x = 110; x <= 300; x += 10) move(x, 30);
  release(300, 30);
  // (300 − 66) × 100 / 260 = 90.
  ASSERT_TRUE(eventually([&] {
    auto s = sim::brightness_state();
    return s && !s->wmi_writes.empty() && s->wmi_writes.back().brightness == 90;
  }));
  settle();
  auto writes = sim::brightness_state()->wmi_writes;
  // Looked at again after settling, so a late write of an older position from an interrupted call
  // would be caught.
  EXPECT_EQ(writes.back().brightness, 90u);
  // Neighbouring writes must differ, which shows that a percentage already set is not sent to the
  // panel again.
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_NE(writes[i].brightness, writes[i - 1].brightness);
  // The list the popup paints from must agree with the panel, not only the last write.
  EXPECT_EQ((**shell::brightness_targets().lock())[0].percent, 90);
}

TEST_F(Popup, ARefusedActivationStillClosesOnAForegroundChangeOrAnOutsideClick) {
  // While the lock is on, the popup is shown but cannot come to the front. It then gets no
  // deactivation and has to learn in another way that the user went elsewhere.
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), true));
  ASSERT_TRUE(show(500, false));
  ASSERT_TRUE(eventually([&] { return shown(); }));
  EXPECT_NE(GetForegroundWindow(), popup());
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), false));
  auto other = sim::start_program(sim::Program{});
  ASSERT_TRUE(other);
  ASSERT_TRUE(eventually([&] { return !shown(); }));
  EXPECT_EQ(sim::winevent_hook_count(EVENT_SYSTEM_FOREGROUND), 0u) << "a hidden popup holds no hook";

  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), true));
  ASSERT_TRUE(show(500, false));
  ASSERT_TRUE(eventually([&] { return shown(); }));
  // The popup covers x 329 to 672 and y 36 to 100, so this click lies well outside it.
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, {1500, 700}));
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, {1500, 700}));
  ASSERT_TRUE(eventually([&] { return !shown(); }));
  EXPECT_EQ(GetCapture(), nullptr);
  // Closing by a click must remove the foreground hook just as closing by a foreground change
  // does.
  EXPECT_EQ(sim::winevent_hook_count(EVENT_SYSTEM_FOREGROUND), 0u);
}

TEST_F(Popup, ADragWhoseCaptureIsTakenAwayEnds) {
  ASSERT_TRUE(show(500, false));
  ASSERT_TRUE(eventually([&] { return shown(); }));
  press(165, 30);
  // The press has to be handled first, or there would be no capture yet to take away.
  ASSERT_TRUE(eventually([&] { return shell::volume_popup_dragging(); }));
  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"CaptureThief";
  RegisterClassW(&wc);
  HWND thief = CreateWindowExW(0, u"CaptureThief", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The popup now loses the mouse without ever seeing the button released, so the loss itself must
  // end the drag.
  SetCapture(thief);
  ASSERT_TRUE(eventually([&] { return !shell::volume_popup_dragging(); }));
  // Given up before the next move, which would otherwise go to this window and not to the popup
  // under the pointer.
  ReleaseCapture();
  // Copied after the drag has ended, so the volume set by the press itself is already in it.
  const auto volumes = sound_.volumes;
  move(250, 30);
  settle();
  EXPECT_EQ(sound_.volumes, volumes) << "a move without the button changes nothing";
  DestroyWindow(thief);
}

}  // namespace
