// The floating ball's window, file, drag and menu on a running shell and session (its placement, snap
// and monitor rules are in floating_ball_rules_test.cpp).
#include "dock/floating_ball.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "dock/floating_ball_fullscreen.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/test_hooks.h"
#include "platform/win/user32.h"
#include "tests/base/full_disk.h"
#include "tests/base/hostile_files.h"
#include "tests/dock/shell_session.h"

namespace {

using dock::Point;
using dock::ScreenBox;

// ---- the window on a running shell ----

class Ball : public dock_test::ShellSession {
 protected:
  // The handler is registered on the builder, before the shell runs, but records nothing until a
  // test sets counting_moves_. Filtering by label keeps the moves of other windows out of the
  // list.
  void customize(appshell::Builder& builder) override {
    builder.on_window_event([this](const appshell::Window& w, appshell::WindowEvent& e) {
      if (counting_moves_ && w.label == dock::kFloatingBallLabel && e.kind == appshell::WindowEventKind::Moved) {
        moves_.push_back(Point{e.position.x, e.position.y});
      }
    });
  }
  // The flags and the drag state are reached without an app handle, so they are not tied to one
  // test's shell. Both are put back to their defaults here, so a drag or a full-screen flag left
  // by one test cannot change the next.
  void SetUp() override {
    ShellSession::SetUp();
    dock_test::reset_floating_ball_flags();
    *dock::floating_ball_drag().lock_ignoring_poison() = {};
  }

  // A path that cannot be found is recorded as a failure, and the empty path lets the test run on
  // to its own checks.
  std::filesystem::path file() {
    auto path = dock::floating_ball_config_path(app());
    EXPECT_TRUE(path.has_value());
    return path ? *path : std::filesystem::path();
  }
  std::string file_text() {
    auto text = base::read_file(file());
    return text ? *text : std::string("<none>");
  }
  // The directory may not exist before the first save, so it is created here. Binary mode keeps
  // the bytes exactly as given, without newline translation.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  base::Status set_enabled(bool on) {
    return ui_status([on](auto& a) { return dock::set_floating_ball_enabled(a, on); });
  }
  // The place is read from the window itself in screen coordinates, not from the saved file, so
  // the tests can compare the two separately.
  Point ball_position() {
    win::RECT r{};
    win::GetWindowRect(hwnd(dock::kFloatingBallLabel), &r);
    return {r.left, r.top};
  }
  // A failed assertion here leaves only this helper, not the test that called it.
  void cursor_to(Point p) { ASSERT_TRUE(win::sim::mouse_move({p.x, p.y})); }

  // Moves of the ball made inside one UI-thread step (the session's later move reports excluded).
  bool counting_moves_ = false;
  std::vector<Point> moves_;
};

// The bare x and y form reads as switched off with a saved place. A nested position without
// "enabled" is rejected as a whole, just like broken JSON, and unknown keys are ignored.
TEST_F(Ball, TheFileFormsRead) {
  const struct {
    const char* text;
    std::optional<records::FloatingBallConfig> config;
  } cases[] = {
      {R"({"enabled": true, "position": {"x": 10, "y": -20}})", records::FloatingBallConfig{true, records::SavedPosition{10, -20}}},
      {R"({"enabled": true, "position": null, "extra": 1})", records::FloatingBallConfig{true, std::nullopt}},
      {R"({"x": 300, "y": 400})", records::FloatingBallConfig{false, records::SavedPosition{300, 400}}},
      {R"({"position": {"x": 1, "y": 2}})", std::nullopt},
      {R"({"enabled": tru)", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(c.text);
    EXPECT_EQ(dock::read_floating_ball_config(app()), c.config) << c.text;
  }
  std::filesystem::remove(file());
  // A missing file gives the same answer as a damaged one, and both count as not visible.
  EXPECT_EQ(dock::read_floating_ball_config(app()), std::nullopt);
  EXPECT_FALSE(dock::get_floating_ball_visible(app()));

  // A writer keeps what is there and replaces the file whole, in the pretty layout.
  write_file(R"({"x": 300, "y": 400})");
  // The update changes only the field the callback touches. Starting from the bare form, 300 and
  // 400 are carried over into the nested layout.
  dock::update_floating_ball_config(app(), [](records::FloatingBallConfig& c) { c.enabled = true; });
  EXPECT_EQ(file_text(), "{\n  \"enabled\": true,\n  \"position\": {\n    \"x\": 300,\n    \"y\": 400\n  }\n}");
  write_file("damaged");
  // Nothing can be kept from damaged text, so the callback starts from a config without a
  // position, which is written as null.
  dock::update_floating_ball_config(app(), [](records::FloatingBallConfig& c) { c.enabled = true; });
  EXPECT_EQ(file_text(), "{\n  \"enabled\": true,\n  \"position\": null\n}");
  // The damaged file was kept aside as settings.json is, not lost.
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
    if (e.path().filename().string().starts_with("floating_ball.json.corrupt-")) aside.push_back(e.path().string());
  // Exactly one file also shows that the earlier reads of damaged text, and the update of a
  // readable file, put nothing aside; only an update over damaged text does.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*base::read_file(aside[0]), "damaged");
}

// What is not a small regular file is read no further than its bound and kept aside by the next save.
TEST_F(Ball, AnEndlessHugeOrNonRegularFileIsDamagedAndReadOnlyToItsBound) {
  for (test_support::Planted kind : test_support::kPlanted) {
    test_support::plant(file(), kind);
    {
      // The cap covers the read alone and ends with this block, before the save and the directory
      // scan.
      test_support::AddressSpaceCap cap;
      EXPECT_EQ(dock::read_floating_ball_config(app()), std::nullopt) << test_support::planted_name(kind);
    }
    ASSERT_TRUE(dock::update_floating_ball_config(app(), [](records::FloatingBallConfig& c) { c.enabled = false; }));
    EXPECT_EQ(file_text(), "{\n  \"enabled\": false,\n  \"position\": null\n}") << test_support::planted_name(kind);
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) {
      if (!e.path().filename().string().starts_with("floating_ball.json.corrupt-")) continue;
      ++aside;
      // What was planted need not be a regular file, so remove_all is used, which also takes
      // directories. Clearing it here lets the count for the next kind start from nothing.
      std::filesystem::remove_all(e.path());
    }
    EXPECT_EQ(aside, 1) << test_support::planted_name(kind);
  }
}

// Each switch is checked in three places: the window, the single event it sends and the file.
// Since take_events empties the list, each comparison covers only the switch just before it.
TEST_F(Ball, SwitchingOnCreatesThePlacedLayeredWindowAndSwitchingOffClosesIt) {
  ASSERT_TRUE(set_enabled(true));
  auto ball = window(dock::kFloatingBallLabel);
  ASSERT_TRUE(ball.has_value());
  auto config = appshell::test_hooks::window_config(*ball);
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->accept_first_mouse);
  EXPECT_EQ(config->url, "/?view=floating-ball");
  EXPECT_FALSE(config->decorations);
  EXPECT_TRUE(config->skip_taskbar);
  // The styles are read from the live window, because the creation config alone would not show
  // that they were applied.
  const win::LONG ex = win::GetWindowLongW(hwnd(dock::kFloatingBallLabel), win::GWL_EXSTYLE);
  EXPECT_TRUE(ex & win::WS_EX_LAYERED);
  EXPECT_TRUE(ex & win::WS_EX_TOPMOST);
  EXPECT_TRUE(visible(dock::kFloatingBallLabel));
  EXPECT_EQ(ball_position(), (Point{1838, 677}));  // right, two thirds down the primary monitor
  EXPECT_EQ(take_events(), std::vector<std::string>{"floating-ball-visibility-changed=true"});
  EXPECT_TRUE(dock::get_floating_ball_visible(app()));

  ASSERT_TRUE(set_enabled(false));
  EXPECT_FALSE(window(dock::kFloatingBallLabel).has_value());
  EXPECT_EQ(take_events(), std::vector<std::string>{"floating-ball-visibility-changed=false"});
  // Switching off keeps the place, although the ball was not dragged, so the next switch on can
  // return to it.
  EXPECT_EQ(file_text(), "{\n  \"enabled\": false,\n  \"position\": {\n    \"x\": 1838,\n    \"y\": 677\n  }\n}");

  // A saved place off the desktop is clamped back onto it.
  write_file(R"({"enabled": false, "position": {"x": 5000, "y": -100}})");
  // With a 64 px ball the limits are 1920 - 64 = 1856 and 0, so x 5000 and y -100 are each pulled
  // to the nearest one.
  ASSERT_TRUE(set_enabled(true));
  EXPECT_EQ(ball_position(), (Point{1856, 0}));
}

// The drag functions run in a fixed order: start notes where the cursor holds the ball, update
// moves the ball with the cursor and tells whether this is a drag yet, and finish snaps and saves,
// or answers false for a click.
TEST_F(Ball, APressWithinThreePixelsIsAClickAndADropNearTheLeftEdgeSnaps) {
  ASSERT_TRUE(set_enabled(true));
  const Point start = ball_position();
  cursor_to({start.x + 30, start.y + 30});
  auto drag = [&](Point to) {
    cursor_to(to);
    return ui<base::Result<bool>>([](auto& a) { return dock::update_floating_ball_drag(a); });
  };
  auto finish = [&] { return ui<base::Result<bool>>([](auto& a) { return dock::finish_floating_ball_drag(a); }); };

  ASSERT_TRUE(ui_status([](auto& a) { return dock::start_floating_ball_drag(a); }));
  // The fallback in value_or is the opposite of the expected answer, so an error fails the check
  // too. At 3 px on both axes the ball already follows the cursor, yet the press still counts as a
  // click.
  EXPECT_EQ(drag({start.x + 33, start.y + 27}).value_or(true), false);
  EXPECT_EQ(ball_position(), (Point{start.x + 3, start.y - 3}));
  EXPECT_EQ(finish().value_or(true), false);
  // Without a drag under way an update moves nothing.
  EXPECT_EQ(drag({start.x + 300, start.y}).value_or(true), false);

  // A drag to 100 px from the left edge snaps there in nine moves and is saved.
  const Point now = ball_position();
  // The cursor takes hold 30 px inside the ball and keeps that offset, so moving it to 130, 430
  // puts the ball at 100, 400.
  cursor_to({now.x + 30, now.y + 30});
  ASSERT_TRUE(ui_status([](auto& a) { return dock::start_floating_ball_drag(a); }));
  EXPECT_EQ(drag({130, 430}).value_or(false), true);
  EXPECT_EQ(drag({130, 430}).value_or(false), true);  // once moved, it stays a drag
  EXPECT_EQ(ball_position(), (Point{100, 400}));
  auto snapped = ui<base::Result<bool>>([this](auto& a) {
    // Recording is switched on and off inside the same UI-thread call as the drop, so only moves
    // made by the snap itself are collected.
    counting_moves_ = true;
    auto r = dock::finish_floating_ball_drag(a);
    counting_moves_ = false;
    return r;
  });
  EXPECT_EQ(snapped.value_or(false), true);
  EXPECT_EQ(ball_position(), (Point{0, 400}));
  std::vector<std::int32_t> xs;
  for (const Point& p : moves_) xs.push_back(p.x);
  // The first eight values are the eased frames from 100 to 0, whose last is already the target;
  // the ninth move sets the target once more.
  EXPECT_EQ(xs, (std::vector<std::int32_t>{70, 47, 30, 17, 9, 4, 1, 0, 0}));
  EXPECT_EQ(dock::read_floating_ball_config(app())->position, (records::SavedPosition{0, 400}));

  // Dragged beyond the desktop, it stays inside; a drop far from both sides is saved where it is.
  cursor_to({30, 430});
  ASSERT_TRUE(ui_status([](auto& a) { return dock::start_floating_ball_drag(a); }));
  (void)drag({900, -500});
  // The cursor's 900, -500 minus the 30 px hold is 870, -530, and y is clamped to 0. The side gaps
  // are 870 and 1920 - 64 - 870 = 986, both above 144, so nothing snaps.
  EXPECT_EQ(ball_position(), (Point{870, 0}));
  EXPECT_EQ(finish().value_or(false), true);
  EXPECT_EQ(ball_position(), (Point{870, 0}));
  EXPECT_EQ(dock::read_floating_ball_config(app())->position, (records::SavedPosition{870, 0}));
}

TEST_F(Ball, ADropInTheGapSnapsToTheNearerMonitor) {
  // The second monitor starts at 2000, leaving an 80 px gap. While dragged, the ball may rest in
  // that gap; only the drop brings it onto a monitor.
  win::sim::add_monitor(win::RECT{2000, 0, 3920, 1080}, 1.0);
  ASSERT_TRUE(set_enabled(true));
  // The ball's centre ends 10 px right of the first monitor: it snaps to that monitor's right side.
  cursor_to({1000, 500});
  ASSERT_TRUE(ui_status([](auto& a) { return dock::start_floating_ball_drag(a); }));
  const Point start = ball_position();
  // The cursor did not start on the ball, so it is moved by the distance the ball has to travel.
  // At 1898, 468 the centre is 1930, 500: 10 px from the first monitor and 70 from the second, and
  // the snap ends at 1920 - 64 = 1856.
  cursor_to({1000 + 1898 - start.x, 500 + 468 - start.y});
  ASSERT_TRUE(ui<base::Result<bool>>([](auto& a) { return dock::update_floating_ball_drag(a); }).value_or(false));
  EXPECT_EQ(ball_position(), (Point{1898, 468}));
  ASSERT_TRUE(ui<base::Result<bool>>([](auto& a) { return dock::finish_floating_ball_drag(a); }).value_or(false));
  EXPECT_EQ(ball_position(), (Point{1856, 468}));
}

// A drop the disk cannot save is answered with the error (logged too), and the saved place stays.
TEST_F(Ball, ADropOnAFullDiskAnswersTheErrorAndKeepsTheSavedPlace) {
  ASSERT_TRUE(set_enabled(true));
  const std::optional<records::SavedPosition> saved = dock::read_floating_ball_config(app())->position;
  const Point start = ball_position();
  cursor_to({start.x + 30, start.y + 30});
  ASSERT_TRUE(ui_status([](auto& a) { return dock::start_floating_ball_drag(a); }));
  // Moving 200 px down is well past the click limit and makes the new place differ from the old
  // one, so a save that went through would be noticed.
  cursor_to({start.x + 30, start.y + 230});
  ASSERT_TRUE(ui<base::Result<bool>>([](auto& a) { return dock::update_floating_ball_drag(a); }).value_or(false));
  test_support::StderrPipe stderr_lines;
  base::Result<bool> dropped = true;
  {
    // Only the drop runs on the full disk. The result is declared outside the block, so the disk
    // is usable again when the log and the file are read.
    test_support::FullDisk full(16);
    dropped = ui<base::Result<bool>>([](auto& a) { return dock::finish_floating_ball_drag(a); });
  }
  const std::string log = stderr_lines.text();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("file IO failed: ")) << dropped.error();
  EXPECT_NE(log.find("failed to save floating_ball.json: " + dropped.error()), std::string::npos) << log;
  EXPECT_EQ(dock::read_floating_ball_config(app())->position, saved);
}

TEST_F(Ball, TheMenuOffersSettingsAndHiding) {
  ASSERT_TRUE(set_enabled(true));
  // This drops the event from switching on, so that only the menu's events are compared below.
  take_events();
  ASSERT_TRUE(ui_status([](auto& a) { return dock::show_floating_ball_context_menu(a); }));
  ASSERT_TRUE(eventually([] { return win::sim::popup_menu_open().has_value(); }));
  auto menu = win::sim::popup_menu_open();
  ASSERT_EQ(menu->items.size(), 3u);
  EXPECT_EQ(menu->items[0].text, u"打开设置");
  EXPECT_TRUE(menu->items[1].separator);
  EXPECT_EQ(menu->items[2].text, u"隐藏悬浮球");
  ASSERT_TRUE(win::sim::choose_popup_menu_item(u"打开设置"));
  std::vector<std::string> events;
  // take_events empties the list on each poll and the two events may arrive in different polls, so
  // they are gathered until both are there.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : take_events()) events.push_back(e);
    return events.size() >= 2;
  }));
  // The main window is asked to prepare its show before the page is told to open the settings; the
  // 1 is the number of that show.
  EXPECT_EQ(events, (std::vector<std::string>{"main-window-show-animation-prepare-requested=1",
                                              "floating-ball-open-settings=null"}));

  ASSERT_TRUE(ui_status([](auto& a) { return dock::show_floating_ball_context_menu(a); }));
  ASSERT_TRUE(eventually([] { return win::sim::popup_menu_open().has_value(); }));
  ASSERT_TRUE(win::sim::choose_popup_menu_item(u"隐藏悬浮球"));
  ASSERT_TRUE(eventually(
      [&] { return !window(dock::kFloatingBallLabel).has_value() && !dock::get_floating_ball_visible(app()); }));

  // Another menu's id reaching the handler does nothing.
  ASSERT_TRUE(ui_status([](auto& a) {
    dock::on_floating_ball_menu_event(a, "toggle_dock");
    return base::ok();
  }));
  EXPECT_FALSE(window(dock::kFloatingBallLabel).has_value());
}

TEST_F(Ball, SwitchingWhileAFullScreenProgramIsInFront) {
  auto& flags = dock::floating_ball_flags();
  // The flag is set directly, without starting a full-screen program, so the test covers only how
  // switching reacts to it.
  flags.foreground_fullscreen = true;
  ASSERT_TRUE(set_enabled(true));
  EXPECT_TRUE(window(dock::kFloatingBallLabel).has_value());
  EXPECT_FALSE(visible(dock::kFloatingBallLabel));  // created hidden
  EXPECT_TRUE(flags.hidden_by_fullscreen.load());
  ASSERT_TRUE(set_enabled(false));
  // Switching off also clears the mark, so it does not outlive the window it described.
  EXPECT_FALSE(flags.hidden_by_fullscreen.load());
  // With auto-hide off it shows all the same.
  flags.fullscreen_auto_hide = false;
  // foreground_fullscreen is still true here, so only the auto-hide setting accounts for the
  // visible ball.
  ASSERT_TRUE(set_enabled(true));
  EXPECT_TRUE(visible(dock::kFloatingBallLabel));
  EXPECT_FALSE(flags.hidden_by_fullscreen.load());
}

}  // namespace
