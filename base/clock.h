// An injectable time source. `Clock{}` is the real steady and system clock; `Clock::manual()` is a
// test clock whose time moves only through advance(), or (auto mode) whenever code sleeps or waits,
// so debounce, settle and retry rules run without real sleeping. Copies share the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace base {

namespace detail {
struct ManualClockState;
struct ManualWait;
std::shared_ptr<ManualWait> begin_manual_wait(ManualClockState& s, std::mutex* m, std::condition_variable* cv);
void end_manual_wait(ManualClockState& s, const std::shared_ptr<ManualWait>& w);
}  // namespace detail

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::steady_clock::time_point;
  using SystemTime = std::chrono::system_clock::time_point;

  enum class Manual {
    kAdvanceOnWait,       // sleep and timed waits jump virtual time forward themselves (one-thread tests)
    kBlockUntilAdvanced,  // sleepers and timed waiters block until another thread calls advance()
  };

  Clock() = default;  // the real clocks
  // `system_start` is what system_now() reads before any time has passed.
  static Clock manual(Manual mode = Manual::kAdvanceOnWait,
                      SystemTime system_start = SystemTime(std::chrono::seconds(1'800'000'000)));

  bool is_manual() const { return manual_ != nullptr; }
  Instant now() const;
  SystemTime system_now() const;
  // now() + d, saturating at Instant::max() (so "wait for ever" durations do not overflow).
  Instant deadline_after(Duration d) const {
    const Instant t = now();
    return d >= Instant::max() - t ? Instant::max() : t + d;
  }

  void sleep_for(Duration d) const;
  void sleep_until(Instant deadline) const;

  // Waits on `cv` (its mutex held in `lock`) until `pred()` holds or `deadline` passes; returns pred().
  // Whoever changes the state behind `pred` notifies `cv` as usual.
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline, Pred pred) const;
  template <class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d, Pred pred) const {
    return wait_until(lock, cv, deadline_after(d), std::move(pred));
  }

  // Manual clocks only (no effect on the real clock): moves virtual time forward and wakes whoever
  // is due; wait_for_waiters blocks until at least `n` threads sleep or wait on this clock right now;
  // wait_for_waits_begun until `n` sleeps or timed waits were begun in all (each has fixed its
  // deadline then, so a test can advance time safely after a thread went back to waiting).
  void advance(Duration d) const;
  void wait_for_waiters(std::size_t n) const;
  std::size_t waiters() const;
  void wait_for_waits_begun(std::uint64_t n) const;
  std::uint64_t waits_begun() const;

 private:
  bool manual_jump_to(Instant deadline) const;  // auto mode: true when time was moved
  std::shared_ptr<detail::ManualClockState> manual_;
};

template <class Pred>
bool Clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                       Pred pred) const {
  if (!manual_) return cv.wait_until(lock, deadline, pred);
  if (pred()) return true;
  if (manual_jump_to(deadline)) return pred();
  // Registered waits are woken by advance() under their own mutex, so no wake-up is lost.
  auto wait = detail::begin_manual_wait(*manual_, lock.mutex(), &cv);
  while (!pred() && now() < deadline) cv.wait(lock);
  lock.unlock();
  detail::end_manual_wait(*manual_, wait);
  lock.lock();
  return pred();
}

}  // namespace base
