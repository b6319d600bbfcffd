// Waits for an outcome instead of a fixed time: polls `done` every 2 ms until it holds or `limit` passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
