// A running application shell for the application core's tests: a shell with the hidden `main`
// window of the configuration, its event loop on its own thread, and a fresh application data folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/appshell/app.h"
#include "platform/appshell/window.h"
#include "tests/base/eventually.h"

namespace app::testing {

struct AppFixture {
  std::filesystem::path home;
  appshell::AppHandle app;
  std::thread loop;
  int exit_code = -1;
  std::vector<appshell::RunEventKind> run_events;

  explicit AppFixture(appshell::Builder builder = {}, std::function<void(const appshell::AppHandle&, const appshell::RunEvent&)> on_run = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "appcore-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    ::setenv("ORVELANE_APPSHELL_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("APPDATA", (home / "Roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (home / "Local").c_str(), 1);
    ::setenv("ORVELANE_APPSHELL_INFO", (home / "shell-info.json").c_str(), 1);
    appshell::Context context;
    context.product_name = "test";
    context.version = "0.0.1";
    context.identifier = "com.orvelane.rireririv";
    appshell::WindowConfig main;
    main.label = "main";
    main.url = "/?view=main";
    main.visible = false;
    main.size = {1200, 800};
    main.center = true;
    context.windows.push_back(main);
    context.serve_asset = [](std::string_view) {
      return appshell::AssetResponse{200, "text/html", "<!doctype html><title>t</title>"};
    };
    auto built = appshell::build(std::move(builder), std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error();
      return;
    }
    app = *built;
    loop = std::thread([this, on_run] {
      exit_code = appshell::run(app, [this, on_run](const appshell::AppHandle& a, const appshell::RunEvent& e) {
        run_events.push_back(e.kind);
        if (on_run) on_run(a, e);
      });
    });
  }

  ~AppFixture() {
    stop(0);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  void stop(int code) {
    if (!loop.joinable()) return;
    appshell::exit(app, code);
    loop.join();
  }

  // Runs `f` on the UI thread and returns its result.
  template <class R>
  R on_ui(std::function<R(const appshell::AppHandle&)> f) {
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    base::Status posted = appshell::run_on_ui_thread(app, [this, f, done] { done->set_value(f(app)); });
    if (!posted) return R(base::err(posted.error()));
    return result.get();
  }

  appshell::Window main_window() { return appshell::Window{app, "main"}; }

  // What the shell reports of its windows (label → {url, visible}).
  nlohmann::json shell_info() const {
    std::ifstream in(home / "shell-info.json");
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Waits up to 10 s for `main` to be shown (a show waits for its page or the fall-back).
  bool main_becomes_visible() {
    return test_support::eventually([this] { return main_visible(); });
  }

  bool main_visible() {
    auto r = on_ui<base::Result<bool>>([](const appshell::AppHandle& a) {
      return appshell::is_visible(appshell::Window{a, "main"});
    });
    return r && *r;
  }
};

}  // namespace app::testing
