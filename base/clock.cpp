/*
 * Implements the real clock as plain calls to the standard library and the manual clock as an
 * offset, `elapsed`, shared by all copies under one mutex. Sleepers wait on `changed`, while timed
 * waits on a caller's condition variable are registered in `waits`. Moving time first updates
 * `elapsed` and then calls wake_waits, which reaches both kinds. The lock order is a wait's own
 * mutex, then the caller's, then the clock's.
 */
#include "base/clock.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace base {
namespace detail {

// One timed wait on a caller's condition variable. `active` is cleared (under `m`) before the caller's
// mutex and variable can go away, so advance() never touches them afterwards.
struct ManualWait {
  std::mutex m;
  bool active = true;
  std::mutex* caller_mutex;
  std::condition_variable* caller_cv;
};

struct ManualClockState {
  Clock::Manual mode;
  Clock::SystemTime system_start;
  Clock::Instant start = Clock::Instant(std::chrono::hours(1000));
  std::mutex m;
  std::condition_variable changed;  // time moved or the number of waiters changed
  Clock::Duration elapsed{0};
  std::size_t waiters = 0;
  // Only ever grows, unlike `waiters`, so a thread that woke and went back to waiting can be told
  // from one that never woke.
  std::uint64_t begun = 0;
  std::vector<std::shared_ptr<ManualWait>> waits;
};

std::shared_ptr<ManualWait> begin_manual_wait(ManualClockState& s, std::mutex* m, std::condition_variable* cv) {
  auto w = std::make_shared<ManualWait>();
  w->caller_mutex = m;
  w->caller_cv = cv;
  {
    std::lock_guard guard(s.m);
    s.waits.push_back(w);
    ++s.waiters;
    ++s.begun;
  }
  s.changed.notify_all();
  return w;
}

// Call it without holding the caller's mutex: wake_waits takes that mutex while holding `w->m`, so
// the opposite order could deadlock. Locking `w->m` also waits out a wake-up in progress, after
// which the caller's variable may be destroyed.
void end_manual_wait(ManualClockState& s, const std::shared_ptr<ManualWait>& w) {
  {
    std::lock_guard guard(w->m);
    w->active = false;
  }
  {
    std::lock_guard guard(s.m);
    s.waits.erase(std::remove(s.waits.begin(), s.waits.end(), w), s.waits.end());
    --s.waiters;
  }
  s.changed.notify_all();
}

}  // namespace detail

namespace {

// Wakes the registered waits after time moved. Taking each caller's mutex before notifying closes the
// gap between a waiter's deadline check and its wait.
void wake_waits(detail::ManualClockState& s) {
  std::vector<std::shared_ptr<detail::ManualWait>> waits;
  {
    std::lock_guard guard(s.m);
    // Copied so that the clock's mutex is free during the loop. A waiter calls now() while holding
    // its own mutex, so keeping both here could deadlock.
    waits = s.waits;
  }
  s.changed.notify_all();
  for (const auto& w : waits) {
    std::lock_guard guard(w->m);
    if (!w->active) continue;
    { std::lock_guard caller(*w->caller_mutex); }
    w->caller_cv->notify_all();
  }
}

}  // namespace

Clock Clock::manual(Manual mode, SystemTime system_start) {
  Clock c;
  c.manual_ = std::make_shared<detail::ManualClockState>();
  c.manual_->mode = mode;
  c.manual_->system_start = system_start;
  return c;
}

Clock::Instant Clock::now() const {
  if (!manual_) return std::chrono::steady_clock::now();
  std::lock_guard guard(manual_->m);
  return manual_->start + manual_->elapsed;
}

Clock::SystemTime Clock::system_now() const {
  if (!manual_) return std::chrono::system_clock::now();
  std::lock_guard guard(manual_->m);
  return manual_->system_start + std::chrono::duration_cast<SystemTime::duration>(manual_->elapsed);
}

void Clock::sleep_for(Duration d) const {
  if (!manual_) {
    std::this_thread::sleep_for(d);
    return;
  }
  sleep_until(deadline_after(d));
}

void Clock::sleep_until(Instant deadline) const {
  if (!manual_) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  // In auto mode the sleep ends here and is not counted in `waiters` or `begun`.
  if (manual_jump_to(deadline)) return;
  std::unique_lock lock(manual_->m);
  // Counted under the lock that the wait below releases, so a thread that sees the new count and
  // advances time cannot slip in before this one is waiting.
  ++manual_->waiters;
  ++manual_->begun;
  manual_->changed.notify_all();
  manual_->changed.wait(lock, [&] { return manual_->start + manual_->elapsed >= deadline; });
  --manual_->waiters;
  manual_->changed.notify_all();
}

bool Clock::manual_jump_to(Instant deadline) const {
  if (manual_->mode != Manual::kAdvanceOnWait) return false;
  {
    std::lock_guard guard(manual_->m);
    // Time never runs backwards: with 8 s elapsed, a deadline at 5 s leaves it at 8 s.
    manual_->elapsed = std::max(manual_->elapsed, deadline - manual_->start);
  }
  // wait_until gets here with its caller's mutex still held. That does not block, because in auto
  // mode it returns before registering, so `waits` holds no mutex to take.
  wake_waits(*manual_);
  return true;
}

void Clock::advance(Duration d) const {
  if (!manual_ || d <= Duration::zero()) return;
  {
    std::lock_guard guard(manual_->m);
    manual_->elapsed += d;
  }
  wake_waits(*manual_);
}

void Clock::wait_for_waiters(std::size_t n) const {
  if (!manual_) return;
  std::unique_lock lock(manual_->m);
  manual_->changed.wait(lock, [&] { return manual_->waiters >= n; });
}

void Clock::wait_for_waits_begun(std::uint64_t n) const {
  if (!manual_) return;
  std::unique_lock lock(manual_->m);
  manual_->changed.wait(lock, [&] { return manual_->begun >= n; });
}

std::uint64_t Clock::waits_begun() const {
  if (!manual_) return 0;
  std::lock_guard guard(manual_->m);
  return manual_->begun;
}

std::size_t Clock::waiters() const {
  if (!manual_) return 0;
  std::lock_guard guard(manual_->m);
  return manual_->waiters;
}

}  // namespace base
