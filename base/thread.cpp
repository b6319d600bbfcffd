/*
 * Runs a callable on a pthread and brings the text of an exception that escaped it back to whoever
 * joins. The handle and the running thread share one heap-allocated State: the spawner fills it,
 * thread_main runs the function and records a failure, and join() reads that once pthread_join has
 * returned. A null state_ marks a handle without a thread, so a repeated join() or detach() does
 * nothing. Two separate helpers trim the heap and shorten scheduler slices.
 */
#include "base/thread.h"

#include <limits.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>

#include "base/error_text.h"

namespace base {

struct Thread::State {
  std::function<void()> fn;
  std::string name;
  std::string failure;  // written by the thread before it ends, read after join
  std::atomic<bool> detached{false};
};

namespace {

void* thread_main(void* arg) {
  // Takes over the heap-allocated shared_ptr that came through the void pointer, so this thread's
  // share of State lasts until it returns, even after a detached handle has dropped its own.
  const std::unique_ptr<std::shared_ptr<Thread::State>> owner(static_cast<std::shared_ptr<Thread::State>*>(arg));
  Thread::State* state = owner->get();
  try {
    state->fn();
  } catch (const std::exception& e) {
    state->failure = std::string("thread ended with an exception: ") + e.what();
  } catch (...) {
    state->failure = "thread ended with an exception: unknown";
  }
  state->fn = nullptr;  // release captures on the thread that used them
  if (!state->failure.empty() && state->detached.load()) {
    std::fprintf(stderr, "[thread %s] %s\n", state->name.c_str(), state->failure.c_str());
  }
  return nullptr;
}

// Applies the minimum, then rounds up to whole pages: with 4096-byte pages, 100000 gives 104095 /
// 4096 = 25 pages, or 102400 bytes.
std::size_t usable_stack_size(std::size_t requested) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
  return (size + page - 1) / page * page;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&& o) noexcept : handle_(o.handle_), state_(std::move(o.state_)) {}
Thread::~Thread() { (void)join(); }

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    (void)join();
    handle_ = o.handle_;
    state_ = std::move(o.state_);
  }
  return *this;
}

Status Thread::join() {
  if (!state_) return ok();
  pthread_join(handle_, nullptr);
  std::shared_ptr<State> state = std::move(state_);
  if (!state->failure.empty()) return err(std::move(state->failure));
  return ok();
}

void Thread::detach() {
  if (!state_) return;
  state_->detached = true;
  pthread_detach(handle_);
  state_.reset();
}

Result<Thread> detail::spawn_thread(std::function<void()> fn, std::size_t stack_size, std::string_view name) {
  auto state = std::make_shared<Thread::State>();
  state->fn = std::move(fn);
  // Linux takes at most 15 bytes plus the terminator; pthread_setname_np refuses a longer name
  // instead of cutting it.
  state->name = std::string(name.substr(0, 15));

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return err("failed to spawn thread: " + io_error_text(rc));
  int rc = 0;
  if (stack_size != 0) rc = pthread_attr_setstacksize(&attr, usable_stack_size(stack_size));
  Thread t;
  if (rc == 0) {
    // Ownership passes to thread_main only if creation succeeds, so the failure path deletes it
    // here.
    auto* owner = new std::shared_ptr<Thread::State>(state);
    rc = pthread_create(&t.handle_, &attr, thread_main, owner);
    if (rc != 0) delete owner;
    // Named before this returns, so the caller may look for the thread by its name at once.
    if (rc == 0 && !state->name.empty()) (void)pthread_setname_np(t.handle_, state->name.c_str());
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return err("failed to spawn thread: " + io_error_text(rc));
  // Set only on success: on the error returns t has no state, so its destructor does not join a
  // thread that never started.
  t.state_ = std::move(state);
  return t;
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void prefer_short_time_slices() {
#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
  // The kernel's own layout of its scheduling attributes; sched_runtime is a normal thread's slice.
  struct Attributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
  };
  // Filled from the current attributes first, so that writing them back changes the slice but
  // keeps the nice value.
  Attributes a{};
  if (::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0 || a.policy != SCHED_OTHER) return;
  a.size = sizeof a;
  a.flags = 0;
  a.runtime = 200'000;  // ns
  (void)::syscall(SYS_sched_setattr, 0, &a, 0);
#endif
}

}  // namespace base
