// A simulated session with an application shell attached and its loop on a thread of its own, for the
// dock's benchmarks (the benchmark's threads act as the dock's workers).
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "app/settings/settings_file.h"
#include "dock/dock_switch.h"
#include "dock/dock_window.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"
#include "platform/winsim/winsim.h"

namespace dock_bench {

// Runs a simulated Windows session and the application's event loop inside the benchmark process,
// so that a benchmark can call the dock's code directly. The constructor starts the session,
// builds the app on it, starts the loop thread and shows the dock once the loop is ready. From
// then on, on_ui carries closures to the loop and brings their results back to the calling thread.
struct BenchSession {
  std::unique_ptr<winsim::InProcess> session;
  appshell::AppHandle app;
  std::thread loop;
  win::HWND dock = nullptr;

  BenchSession() {
    auto s = winsim::start_in_process({});
    if (!s) fail(s.error());
    session = std::move(*s);
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    ::setenv("ORVELANE_APPSHELL_RUNTIME_DIR", session->running.root().c_str(), 1);
    appshell::Context ctx;
    ctx.identifier = "com.orvelane.bench";
    ctx.serve_asset = [](std::string_view) { return appshell::AssetResponse{200, "text/html", "<!doctype html>"}; };
    auto built = appshell::build({}, ctx);
    if (!built) fail(built.error());
    app = *built;
    std::promise<void> ready;
    loop = std::thread([this, &ready] {
      appshell::run(app, [&ready](const appshell::AppHandle&, const appshell::RunEvent& e) {
        if (e.kind == appshell::RunEventKind::Ready) ready.set_value();
      });
    });
    // The handler on the loop thread refers to the local promise, and on_ui below needs a running
    // loop, so both depend on this wait.
    ready.get_future().wait();
    std::filesystem::create_directories(*appshell::app_data_dir(app));
    (void)settings::save_app_settings(*appshell::app_data_dir(app), settings::normalize_settings({}));
    base::Status on = on_ui([this] { return dock::apply_dock_window_visible(app, true); });
    if (!on) fail(on.error());
    dock = reinterpret_cast<win::HWND>(*appshell::native_handle(*dock::find_dock_window(app)));
  }
  ~BenchSession() {
    // The loop has to end before `loop` is destroyed: destroying a joinable std::thread terminates
    // the process.
    appshell::exit(app, 0);
    loop.join();
  }
  static void fail(const std::string& why) {
    std::fprintf(stderr, "bench set-up failed: %s\n", why.c_str());
    std::exit(1);
  }
  template <class F>
  auto on_ui(F f) -> decltype(f()) {
    // `f` must return a value, since set_value(f()) does not compile for void; closures with
    // nothing to report return 0 or base::ok().
    auto done = std::make_shared<std::promise<decltype(f())>>();
    auto result = done->get_future();
    (void)appshell::run_on_ui_thread(app, [f, done]() mutable { done->set_value(f()); });
    return result.get();
  }
};

}  // namespace dock_bench
