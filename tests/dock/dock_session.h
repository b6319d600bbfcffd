// The dock's tests run on the shell tests' session with an application shell attached.
#pragma once

#include <gtest/gtest.h>

#include "dock/dock_app_bar.h"
#include "dock/dock_state.h"
#include "dock/dock_switch.h"
#include "dock/dock_window.h"
#include "platform/win/user32.h"
#include "tests/shell/app_session.h"

namespace dock_test {

// The dock's process-wide records at their start values: a case's dock left shown, or its AppBar host
// (a window of the session that ended, whose handle the next session may give to another window), is
// not the next case's.
inline void reset_dock_records() {
  dock::DockFlags& flags = dock::dock_flags();
  flags.dock_shown = false;
  flags.dock_auto_hidden = false;
  flags.dock_dragging = false;
  flags.dock_app_bar_registered = false;
  *dock::dock_app_bar_host_lock().lock_ignoring_poison() = {};
  *dock::dock_app_bar_request_lock().lock_ignoring_poison() = {};
  *dock::dock_app_bar_shell_lock().lock_ignoring_poison() = {};
  *dock::dock_app_bar_placement_lock().lock_ignoring_poison() = {};
}

class DockSession : public shell_test::AppSession {
 protected:
  void SetUp() override {
    reset_dock_records();
    shell_test::AppSession::SetUp();
  }
};

// The session with default settings and the dock window switched on.
class ShownDockSession : public DockSession {
 protected:
  void SetUp() override {
    DockSession::SetUp();
    save_settings([](settings::AppSettings&) {});
    ASSERT_TRUE(on_ui([&] { return dock::apply_dock_window_visible(app, true); }));
    dock = reinterpret_cast<win::HWND>(*appshell::native_handle(*dock::find_dock_window(app)));
  }
  win::RECT rect() const {
    win::RECT r{};
    win::GetWindowRect(dock, &r);
    return r;
  }
  win::HWND dock = nullptr;
};

}  // namespace dock_test
