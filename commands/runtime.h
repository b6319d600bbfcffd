// The asynchronous task runtime of the command layer: worker threads for command tasks and a blocking pool
// that grows on demand for their blocking work. Pooled work that throws, or is dropped unrun when the
// runtime stops, completes with the runtime's failed-work text; the runtime keeps working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace commands {

struct RuntimeOptions {
  std::size_t worker_threads = 4;
  std::size_t max_blocking_threads = 512;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops: queued blocking work completes as cancelled; blocking work still running is left to finish on its
  // own thread (it may never end, as a wait for a mouse button may not); tasks in flight run out first.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker thread; nothing waits for it.
  void spawn(std::function<void()> task);

  // Runs `work` on the blocking pool; `done` then runs on a worker thread with no failure, or with the
  // failed-work text: "task N panicked", "task N panicked with message \"…\"" or "task N was cancelled".
  using Done = std::function<void(std::optional<std::string> failure)>;
  void spawn_blocking(std::function<void()> work, Done done);

  std::size_t blocking_threads() const;  // threads the pool has started so far

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace commands
