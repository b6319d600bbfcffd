// A shell on a fresh session for the running-applications tests: programs started as a person would,
// the model's caches forgotten before each test, and a manual clock for the badge cache.
#pragma once

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "dock/running_app_preview.h"
#include "dock/running_apps.h"
#include "dock/running_apps_badges.h"
#include "dock/running_apps_icons.h"
#include "dock/running_apps_snapshot.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/dock/shell_session.h"

namespace dock_test {

namespace fs = std::filesystem;

// Shared base of the running application tests. The model keeps its caches, order and clock for
// the whole process, so each test has to start by resetting them.
class RunningAppsSession : public ShellSession {
 protected:
  void SetUp() override {
    ShellSession::SetUp();
    dock::reset_running_icon_caches();
    dock::reset_taskbar_badge_cache();
    dock::reset_running_app_order();
    // Clearing the handle makes the model forget the main window until the next list is built; one
    // of the tests depends on that.
    dock::main_window_handle().store(nullptr);
    dock::set_running_apps_clock(badge_clock_);
  }
  // The watcher is stopped while the shell still exists, and the manual clock is replaced so that
  // later code in the process doesn't run on frozen time.
  void TearDown() override {
    dock::stop_running_apps_watcher();
    dock::set_running_apps_clock(base::Clock{});
    ShellSession::TearDown();
  }

  static std::u16string w(const std::string& s) { return base::utf8_to_utf16_lossy(s); }

  win::sim::StartedProgram start(const std::string& image_path, const std::string& title, win::LONG ex = win::WS_EX_APPWINDOW,
                                 win::HWND owner = nullptr) {
    win::sim::Program p;
    const std::size_t slash = image_path.find_last_of('\\');
    // A path without a backslash is its own image name: find_last_of then returns npos, and adding
    // 1 wraps to 0.
    p.image_name = w(image_path.substr(slash + 1));
    p.image_path = w(image_path);
    p.title = w(title);
    p.ex_style = ex;
    p.owner = owner;
    auto started = win::sim::start_program(p);
    // EXPECT, because an ASSERT can't be used in a function that returns a value. After a failure
    // the caller gets an empty program and goes on.
    EXPECT_TRUE(started) << image_path;
    return started ? *started : win::sim::StartedProgram{};
  }
  // Adds a window to a program that already runs. Visibility comes from the style, so a hidden
  // window is made by leaving out WS_VISIBLE.
  win::HWND open(win::DWORD pid, const std::string& title, win::LONG ex = win::WS_EX_APPWINDOW, win::HWND owner = nullptr,
                 win::LONG style = win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE) {
    win::sim::Program p;
    p.title = w(title);
    p.ex_style = ex;
    p.owner = owner;
    p.style = style;
    auto h = win::sim::open_program_window(pid, p);
    EXPECT_TRUE(h) << title;
    return h ? *h : nullptr;
  }
  static fs::path host(const std::string& windows) {
    auto h = win::sim::host_path(w(windows).c_str());
    EXPECT_TRUE(h) << windows;
    return h ? fs::path(*h) : fs::path();
  }
  // One byte is enough where a test just needs the file to exist.
  static void write(const std::string& windows) {
    fs::create_directories(host(windows).parent_path());
    std::ofstream(host(windows), std::ios::binary) << "x";
  }
  static win::sim::IconImage solid(std::uint32_t side, std::uint8_t r) {
    win::sim::IconImage icon;
    icon.width = icon.height = side;
    // The bytes are blue, green, red and alpha. Different `r` values give icons that can be told
    // apart.
    for (std::uint32_t i = 0; i < side * side; ++i) icon.bgra.insert(icon.bgra.end(), {0, 0, r, 255});
    return icon;
  }
  // The titles of the snapshot's windows, in order.
  static std::vector<std::string> titles(const std::vector<dock::RunningWindowInfo>& windows) {
    std::vector<std::string> out;
    for (const auto& x : windows) out.push_back(x.title);
    return out;
  }
  std::vector<dock::RunningApp> apps() { return dock::get_running_apps(app()); }
  // The pointer leads into `list`, so the list must outlive its use. Calling it on a temporary is
  // fine within one expression.
  const dock::RunningApp* find(const std::vector<dock::RunningApp>& list, const std::string& name) {
    for (const auto& a : list)
      if (a.name == name) return &a;
    return nullptr;
  }

  // Stands still until a test advances it.
  base::Clock badge_clock_ = base::Clock::manual();
};

}  // namespace dock_test
