// The dock's tests run on the shell tests' session with an application shell attached.
#pragma once

#include <gtest/gtest.h>

#include "dock/dock_state.h"
#include "dock/dock_switch.h"
#include "dock/dock_window.h"
#include "platform/win/user32.h"
#include "tests/dock/dock_records.h"
#include "tests/shell/app_session.h"

namespace dock_test {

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
