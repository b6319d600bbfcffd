// A fresh simulated session for every case, with this process attached to it: the one start and end
// every session fixture builds on (options() picks the session's monitors, Explorer and view).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/winsim/winsim.h"

namespace winsim_test {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = winsim::start_in_process(options());
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
  }
  void TearDown() override { session.reset(); }
  virtual winsim::Options options() { return {}; }

  std::unique_ptr<winsim::InProcess> session;
};

}  // namespace winsim_test
