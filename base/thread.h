// Threads with a chosen stack size (pthread attributes), owned by a joinable RAII handle that joins on
// destruction (detach() for threads that end with the process). An exception leaving the thread's
// function is caught there and reported by join() as "thread ended with an exception: <what>".
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace base {

class Thread;
namespace detail {
Result<Thread> spawn_thread(std::function<void()> fn, std::size_t stack_size, std::string_view name);
}  // namespace detail

inline constexpr std::size_t kLargeStack = std::size_t{8} << 20;  // 8 MiB

// Hands memory that every thread has freed back to the system; the allocator's per-thread arenas keep
// it otherwise (after a large structure built by several threads is dropped).
void release_free_memory();

// The calling thread asks the scheduler for short time slices: on a busy machine it waits less each
// time it is put off its processor (it still gets its fair share, in smaller turns). For threads whose
// work a caller waits for in pieces. Does nothing where the scheduler has no such request.
void prefer_short_time_slices();

class Thread {
 public:
  Thread();
  Thread(Thread&& o) noexcept;
  Thread& operator=(Thread&& o) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return state_ != nullptr; }
  // Waits for the end; the exception text when the function threw. Joining twice is a no-op.
  Status join();
  // Lets the thread run on unowned; its exception text, if any, then goes to standard error.
  void detach();

  struct State;  // shared with the running thread

 private:
  friend Result<Thread> detail::spawn_thread(std::function<void()> fn, std::size_t stack_size, std::string_view name);
  pthread_t handle_{};
  std::shared_ptr<State> state_;
};

// Starts `fn` (any callable, move-only ones too). `stack_size` 0 is the system default, else rounded up
// to whole pages (and the system minimum); `name` shows in debuggers, cut to 15 bytes.
// Fails with "failed to spawn thread: <os error text>".
template <class F>
Result<Thread> spawn_thread(F&& fn, std::size_t stack_size = 0, std::string_view name = {}) {
  using Fn = std::decay_t<F>;
  if constexpr (std::is_copy_constructible_v<Fn>) {
    return detail::spawn_thread(std::function<void()>(std::forward<F>(fn)), stack_size, name);
  } else {
    auto box = std::make_shared<Fn>(std::forward<F>(fn));
    return detail::spawn_thread([box] { (*box)(); }, stack_size, name);
  }
}

// Runs `fn` on a fresh thread (e.g. for a large stack), waits for it and returns its value.
template <class F>
auto run_on_thread(F&& fn, std::size_t stack_size, std::string_view name = {}) -> Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto t = spawn_thread(std::forward<F>(fn), stack_size, name);
    if (!t) return err(std::move(t).error());
    return t->join();
  } else {
    std::optional<R> out;
    auto t = spawn_thread([&out, &fn] { out.emplace(fn()); }, stack_size, name);
    if (!t) return err(std::move(t).error());
    if (auto joined = t->join(); !joined) return err(joined.error());
    return std::move(*out);
  }
}

}  // namespace base
