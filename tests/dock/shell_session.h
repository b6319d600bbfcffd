// A running shell on a fresh in-process session for the dock's tests: the shell's loop on its own
// thread (the UI thread), the events it sends to pages recorded, and a manual clock for the dock's
// timing rules whose waits block until the test moves time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dock/floating_ball.h"
#include "dock/main_window_transitions.h"
#include "platform/appshell/app.h"
#include "platform/win/sim.h"
#include "platform/winsim/winsim.h"
#include "tests/app/app_fixture.h"
#include "tests/base/eventually.h"
#include "tests/dock/dock_records.h"
#include "tests/platform/winsim/session_fixture.h"

namespace dock_test {

struct SentEvent {
  std::string label;  // "*" for every window
  std::string event;
  std::string payload;
  std::string text() const { return event + "=" + payload; }
};

class ShellSession : public winsim_test::SessionTest {
 protected:
  void SetUp() override {
    reset_dock_records();
    winsim_test::SessionTest::SetUp();
    if (!session) return;
    ports_ = std::make_shared<dock::MainWindowPorts>();
    ports_->clock = clock_;
    ports_->saved_maximized = [this](const appshell::AppHandle&) { return saved_maximized_; };
    appshell::Builder builder;
    builder.manage(ports_);
    customize(builder);
    app_ = std::make_unique<app::testing::AppFixture>(std::move(builder));
    appshell::listen_any(app_->app, [this](std::string_view event, const std::optional<std::string>& label,
                                           std::string_view payload) {
      std::lock_guard lock(mu_);
      sent_.push_back({label.value_or("*"), std::string(event), std::string(payload)});
    });
    // The declared `main` exists once the loop has run its first turn.
    ASSERT_TRUE(eventually([&] { return appshell::get_window(app_->app, "main").has_value(); }));
    *dock::main_window_transition_state().lock_ignoring_poison() = {};
    dock::main_hidden_by_user().store(false);
  }
  void TearDown() override {
    app_.reset();
    winsim_test::SessionTest::TearDown();
  }
  virtual void customize(appshell::Builder&) {}

  const appshell::AppHandle& app() const { return app_->app; }

  template <class R>
  R ui(std::function<R(const appshell::AppHandle&)> f) {
    return app_->on_ui<R>(std::move(f));
  }
  base::Status ui_status(std::function<base::Status(const appshell::AppHandle&)> f) { return ui<base::Status>(std::move(f)); }

  // Events sent since the last call, to `label` (all labels with "").
  std::vector<std::string> take_events(const std::string& label = "main") {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const SentEvent& e : sent_) {
      if (label.empty() || e.label == label) out.push_back(e.text());
    }
    sent_.clear();
    return out;
  }

  std::optional<appshell::Window> window(const std::string& label) { return appshell::get_window(app(), label); }
  bool visible(const std::string& label = "main") {
    auto w = window(label);
    if (!w) return false;
    auto r = ui<base::Result<bool>>([w](const appshell::AppHandle&) { return appshell::is_visible(*w); });
    return r && *r;
  }
  win::HWND hwnd(const std::string& label = "main") {
    auto w = window(label);
    if (!w) return nullptr;
    auto h = appshell::native_handle(*w);
    return h ? reinterpret_cast<win::HWND>(*h) : nullptr;
  }

  static bool eventually(const std::function<bool()>& done) { return test_support::eventually(done); }

  // Lets a waiting show fall-back run: 120 ms pass, and its finishing has run on the UI thread.
  void run_fallback() {
    const std::uint64_t answered = dock::main_show_fallbacks_answered();
    clock_.wait_for_waiters(1);
    clock_.advance(dock::kMainShowFallbackDelay);
    ASSERT_TRUE(eventually([&] { return dock::main_show_fallbacks_answered() > answered; }));
  }

  base::Clock clock_ = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  bool saved_maximized_ = false;
  std::shared_ptr<dock::MainWindowPorts> ports_;
  std::unique_ptr<app::testing::AppFixture> app_;
  std::mutex mu_;
  std::vector<SentEvent> sent_;
};

}  // namespace dock_test
