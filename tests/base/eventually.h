// Waits for an outcome instead of a fixed time: polls `done` every 2 ms until it holds or `limit` passes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

namespace test_support {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The first value `probe` gives (an optional), polled the same way; none when `limit` passes first.
template <class Probe>
auto eventually_value(Probe probe, std::chrono::milliseconds limit = std::chrono::seconds(10))
    -> std::invoke_result_t<Probe&> {
  std::invoke_result_t<Probe&> got;
  if (!eventually([&] { return static_cast<bool>(got = probe()); }, limit)) return std::nullopt;
  return got;
}

}  // namespace test_support
