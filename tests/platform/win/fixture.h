// A fresh simulated session per test, with this process attached, and small message-loop helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"

namespace wintest {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = winsim::start_in_process(options());
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }
  void TearDown() override { session.reset(); }
  virtual winsim::Options options() { return {}; }
  std::unique_ptr<winsim::InProcess> session;
};

// Dispatches this thread's messages until `done` holds or 5 s pass.
inline bool pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline win::sim::Program program(std::u16string image, std::u16string title = u"App",
                                 std::u16string cls = u"SimAppWindow") {
  win::sim::Program p;
  p.image_name = std::move(image);
  p.title = std::move(title);
  p.class_name = std::move(cls);
  return p;
}

}  // namespace wintest
