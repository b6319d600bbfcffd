// The asynchronous task runtime of the command layer: worker threads for command tasks and a blocking pool
// that grows on demand, up to a cap, for their blocking work and shrinks again once its threads have
// nothing to do. Pooled work that throws, or is dropped unrun when the runtime stops, completes with
// the runtime's failed-work text; the runtime keeps working.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace commands {

struct RuntimeOptions {
  std::size_t worker_threads = 4;
  // A burst of calls waits for these instead of taking a thread (and its memory and files) each.
  std::size_t max_blocking_threads = 16;
  std::chrono::milliseconds blocking_idle_end{10000};  // a pool thread idle this long ends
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
  // Waiting work of different `lane`s (the calling windows) takes the free threads in turn, so one
  // window's burst does not hold up another's calls; within a lane, work starts in order.
  using Done = std::function<void(std::optional<std::string> failure)>;
  void spawn_blocking(std::function<void()> work, Done done, std::string lane = {});

  std::size_t blocking_threads() const;  // threads the pool has now

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace commands
