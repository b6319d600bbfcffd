// Workers and the UI thread moving the dock at the same time: the animations, the re-hide thread and the
// taskbar follow-up on workers while the UI thread keeps snapping, resizing and reading the work area.
// Moves of a window owned by another thread wait for that thread, as on Windows; every party must end.
#include <gtest/gtest.h>

#include <future>

#include "dock/dock_app_bar.h"
#include "dock/dock_followups.h"
#include "dock/dock_moves.h"
#include "dock/dock_switch.h"
#include "dock/dock_window.h"
#include "tests/dock/dock_session.h"

namespace {

class DockNoDeadlock : public dock_test::DockSession {};

// Posts itself again after each round, so that the workers' own closures get their turn in between.
void ui_round(const appshell::AppHandle& app, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::promise<int>> done,
              int rounds) {
  if (stop->load()) {
    done->set_value(rounds);
    return;
  }
  (void)dock::snap_dock_window_to_edge(app, "bottom");
  (void)dock::resize_dock_window(app, 920, 140, "bottom", false);
  (void)dock::dock_work_area(win::RECT{0, 0, 1920, 1080});
  base::Status posted = appshell::run_on_ui_thread(app, [app, stop, done, rounds] { ui_round(app, stop, done, rounds + 1); });
  if (!posted) done->set_value(rounds);
}

TEST_F(DockNoDeadlock, EveryMoverEndsWhileTheUiThreadKeepsMovingTheDock) {
  save_settings([](settings::AppSettings& s) {
    s.hideSystemTaskbar = true;
    s.dockSnapToEdge = true;
    s.dockPreventMaximizedOverlap = true;
  });
  ASSERT_TRUE(on_ui([&] { return dock::apply_dock_window_visible(app, true); }));
  dock::DockReservation strip;
  strip.enabled = true;
  strip.edge = "bottom";
  strip.thickness = 140;
  ASSERT_TRUE(dock::set_dock_reserved_space(app, strip));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ui_done = std::make_shared<std::promise<int>>();
  std::future<int> ui_rounds = ui_done->get_future();
  ASSERT_TRUE(appshell::run_on_ui_thread(app, [this, stop, ui_done] { ui_round(app, stop, ui_done, 0); }));

  std::vector<std::future<void>> workers;
  workers.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) {
      (void)dock::dock_animate_to_hidden(app, "bottom");
      (void)dock::dock_animate_to_shown(app, "bottom");
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) {
      (void)dock::move_dock_to_hidden_now(app, dock::DockEdge::Bottom);
      dock::dock_rehide_thread(app, "bottom");
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < 20; ++i) (void)dock::reapply_dock_after_taskbar_change(app);
  }));
  for (auto& w : workers) EXPECT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  stop->store(true);
  ASSERT_EQ(ui_rounds.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GT(ui_rounds.get(), 0);
  // The UI thread still answers.
  EXPECT_TRUE(on_ui([&] { return dock::reveal_dock_window(app, "bottom"); }));
}

}  // namespace
