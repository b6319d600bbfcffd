// Waits for an outcome instead of a fixed time: polls `done` every 2 ms until it holds or `limit` passes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Whether a thread of this process carries `name` (as base::spawn_thread names them: at most 15 bytes),
// for waiting on a detached worker's end.
inline bool thread_named(std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) return true;
  }
  return false;
}

}  // namespace test_support
