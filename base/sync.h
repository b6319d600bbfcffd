// Shared state behind a lock that remembers failure: when an exception leaves a scope that holds the
// lock (for writing), the value is "poisoned" until someone who has put it right clears that, and every
// later lock() answers an error text (the caller's, e.g. "系统任务栏操作锁已损坏"; default "lock is poisoned")
// instead of ending the program. The program never clears one: a poisoned record stays so for the process.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace base {

inline constexpr std::string_view kPoisonedLock = "lock is poisoned";

namespace detail {

// Access to a locked value; poisons the owner when destroyed by stack unwinding.
template <class Ref, class LockType>
class Held {
 public:
  Held(Ref* value, LockType lock, std::atomic<bool>* poison)
      : value_(value), lock_(std::move(lock)), poison_(poison), exceptions_(std::uncaught_exceptions()) {}
  Held(Held&& o) noexcept
      : value_(o.value_), lock_(std::move(o.lock_)), poison_(std::exchange(o.poison_, nullptr)),
        exceptions_(o.exceptions_) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (poison_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) poison_->store(true);
  }
  Ref& operator*() const { return *value_; }
  Ref* operator->() const { return value_; }

 private:
  Ref* value_;
  LockType lock_;
  std::atomic<bool>* poison_;  // null: this access never poisons (readers)
  int exceptions_;
};

template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {};

// Runs f(access) and wraps its value in a Result, passing a Result through as it is.
template <class F, class A>
auto call_held(F& f, A& access) {
  using R = std::invoke_result_t<F&, decltype(*access)>;
  if constexpr (IsResult<R>::value) {
    return f(*access);
  } else if constexpr (std::is_void_v<R>) {
    f(*access);
    return Result<void>{};
  } else {
    return Result<R>(f(*access));
  }
}

}  // namespace detail

// Exclusive access: `auto g = state.lock("…锁已损坏"); if (!g) return base::err(g.error()); (*g)->field = 1;`
template <class T>
class Guarded {
 public:
  using Lock = detail::Held<T, std::unique_lock<std::mutex>>;

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Result<Lock> lock(std::string_view poisoned_text = kPoisonedLock) {
    std::unique_lock l(mutex_);
    if (poisoned_.load()) return err(std::string(poisoned_text));
    return Lock(&value_, std::move(l), &poisoned_);
  }
  // For steps that may look at the data even after a failure (it may be half updated).
  Lock lock_ignoring_poison() { return Lock(&value_, std::unique_lock(mutex_), &poisoned_); }

  // Runs f(T&) under the lock; a poisoned lock answers the text and f does not run.
  template <class F>
  auto with(F&& f, std::string_view poisoned_text = kPoisonedLock) {
    auto held = lock(poisoned_text);
    using Out = decltype(detail::call_held(f, *held));
    if (!held) return Out(err(std::move(held).error()));
    return detail::call_held(f, *held);
  }

  bool poisoned() const { return poisoned_.load(); }
  // For a caller that has put the value right again, e.g. a test case handing a process-wide record on.
  void clear_poison() {
    std::lock_guard l(mutex_);
    poisoned_.store(false);
  }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

// Many readers or one writer; only a failing writer poisons.
template <class T>
class SharedGuarded {
 public:
  using ReadLock = detail::Held<const T, std::shared_lock<std::shared_mutex>>;
  using WriteLock = detail::Held<T, std::unique_lock<std::shared_mutex>>;

  SharedGuarded() = default;
  explicit SharedGuarded(T value) : value_(std::move(value)) {}

  Result<ReadLock> read(std::string_view poisoned_text = kPoisonedLock) const {
    std::shared_lock l(mutex_);
    if (poisoned_.load()) return err(std::string(poisoned_text));
    return ReadLock(&value_, std::move(l), nullptr);
  }
  Result<WriteLock> write(std::string_view poisoned_text = kPoisonedLock) {
    std::unique_lock l(mutex_);
    if (poisoned_.load()) return err(std::string(poisoned_text));
    return WriteLock(&value_, std::move(l), &poisoned_);
  }
  bool poisoned() const { return poisoned_.load(); }
  void clear_poison() {
    std::unique_lock l(mutex_);
    poisoned_.store(false);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace base
