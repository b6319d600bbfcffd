// A fresh simulated session per test with an application shell attached to it: its event loop (the UI
// thread, owner of every window it creates) on a thread of its own, the test's thread acting as a worker.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/settings/settings_file.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "shell/recovery_session.h"
#include "tests/platform/winsim/session_fixture.h"

namespace shell_test {

// Wraps the base session with a running shell. SetUp builds the app, starts `loop` on it and
// returns only once the loop reports Ready, so a test body can use on_ui at once. Events arrive
// through a listener into `events`, which the loop and the test share under `events_mu`. The file
// helpers work in the app's own data directory, which needs `app` to be built.
class AppSession : public winsim_test::SessionTest {
 protected:
  void SetUp() override {
    winsim_test::SessionTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so a missing session
    // has to stop this one too.
    if (!session) return;
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    ::setenv("ORVELANE_APPSHELL_RUNTIME_DIR", session->running.root().c_str(), 1);
    appshell::Context ctx;
    ctx.identifier = "com.orvelane.test";
    ctx.product_name = "test";
    // A declared window makes the UI thread known to the session before anything is posted to it.
    appshell::WindowConfig hidden;
    hidden.label = "fixture";
    hidden.visible = false;
    hidden.size = {10, 10};
    ctx.windows.push_back(hidden);
    // Every path gets the same tiny page, so a window can load whatever address it is given.
    ctx.serve_asset = [](std::string_view) {
      return appshell::AssetResponse{200, "text/html", "<!doctype html><title>t</title>"};
    };
    auto built = appshell::build(builder(), ctx);
    ASSERT_TRUE(built) << built.error();
    app = *built;
    // Registered before the loop starts, so events sent while it comes up are recorded too.
    appshell::listen_any(app, [this](std::string_view event, const std::optional<std::string>&, std::string_view payload) {
      if (event.starts_with("window://")) return;  // the shell's own window events
      std::lock_guard lock(events_mu);
      events.push_back(std::string(event) + " " + std::string(payload));
    });
    // The Ready callback refers to this local promise, so the wait below has to stay before SetUp
    // returns. A second Ready would make set_value throw.
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    loop = std::thread([this, &ready] {
      appshell::run(app, [&ready](const appshell::AppHandle&, const appshell::RunEvent& e) {
        if (e.kind == appshell::RunEventKind::Ready) ready.set_value();
      });
    });
    started.wait();
  }
  void TearDown() override {
    // The restore has to come first, while the loop and the simulated session it acts on still
    // exist.
    if (recovery_started) (void)shell::restore_system_state_on_exit();
    // The thread is not joinable when SetUp stopped early, and then there is no loop to end.
    if (loop.joinable()) {
      appshell::exit(app, 0);
      loop.join();
    }
    winsim_test::SessionTest::TearDown();
  }
  // SetUp calls this after construction, so a derived fixture's override takes effect.
  virtual appshell::Builder builder() { return {}; }

  // Runs `f` on the UI thread and waits for its result.
  template <class F>
  auto on_ui(F f) -> decltype(f()) {
    using R = decltype(f());
    // A promise can only be moved; sharing it keeps the closure copyable and the promise alive
    // until the closure has run.
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    base::Status posted = appshell::run_on_ui_thread(app, [f, done]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        done->set_value();
      } else {
        done->set_value(f());
      }
    });
    EXPECT_TRUE(posted) << (posted ? "" : posted.error());
    return result.get();
  }

  std::filesystem::path data_dir() { return *appshell::app_data_dir(app); }
  std::filesystem::path dock_file() { return data_dir() / "dock_window.json"; }
  void write_dock_file(const std::string& text) {
    std::filesystem::create_directories(data_dir());
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // this returns.
    std::ofstream(dock_file(), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, just like an empty one.
  std::string read_dock_file() {
    std::ifstream in(dock_file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes the text as given, so a test can store JSON that save_settings would not produce.
  void write_settings(const std::string& json) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json", std::ios::binary) << json;
  }

  // Events sent to pages, as "name payload".
  std::vector<std::string> sent_events() {
    std::lock_guard lock(events_mu);
    return events;
  }
  void forget_events() {
    std::lock_guard lock(events_mu);
    events.clear();
  }

  // A recovery session (with a watchdog that only reports its start), so the taskbar may be hidden.
  void start_recovery_session() {
    const char16_t* watchdog = u"C:\\Program Files\\Orvelane\\watchdog.exe";
    auto target = win::sim::host_path(watchdog);
    ASSERT_TRUE(target);
    std::filesystem::create_directories(std::filesystem::path(*target).parent_path());
    std::ofstream(*target) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(*target, std::filesystem::perms::owner_all);
    auto folder = win::sim::host_path(u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.recovery");
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    shell::RecoveryStartOptions o;
    o.app_data_dir = u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.recovery";  // apart from the settings
    o.read_auto_hide_desktop_icons = [] { return base::Result<bool>(false); };
    o.watchdog_path = watchdog;
    o.bootstrap_timeout_ms = 5000;
    base::Status started = shell::initialize_system_state_recovery(o);
    ASSERT_TRUE(started) << started.error();
    // Reached only when the start succeeded, because the assertions above return early; TearDown
    // restores only then.
    recovery_started = true;
  }

  // `change` starts from normalized defaults, not from the stored file, so a second call does not
  // see what the first one set.
  void save_settings(const std::function<void(settings::AppSettings&)>& change) {
    std::filesystem::create_directories(data_dir());
    settings::AppSettings s = settings::normalize_settings(settings::AppSettings{});
    change(s);
    auto saved = settings::save_app_settings(data_dir(), s);
    ASSERT_TRUE(saved) << saved.error().text();
  }
  // A failed load marks the test as failed but still returns defaults, so the caller can go on.
  settings::AppSettings stored_settings() {
    auto loaded = settings::load_app_settings(data_dir());
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : settings::AppSettings{};
  }

  appshell::AppHandle app;
  std::thread loop;
  std::mutex events_mu;
  std::vector<std::string> events;
  bool recovery_started = false;
};

}  // namespace shell_test
