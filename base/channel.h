// Channels between threads: unbounded multi-producer multi-consumer `channel`, `bounded_channel` whose
// send drops the message when full, and the one-slot `oneshot` for a single reply. Timed receives use
// the injected Clock; errors are the texts below (kChannelTimedOut, kChannelClosed, ...).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace base {

inline constexpr std::string_view kChannelTimedOut = "timed out waiting on channel";
inline constexpr std::string_view kChannelClosed = "channel is empty and sending half is closed";
inline constexpr std::string_view kChannelEmpty = "receiving on an empty channel";
inline constexpr std::string_view kChannelEmptyClosed = "receiving on an empty and disconnected channel";
inline constexpr std::string_view kChannelSendClosed = "sending on a closed channel";
inline constexpr std::string_view kChannelFull = "sending on a full channel";

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap, Clock c) : capacity(cap), clock(std::move(c)) {}
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  std::size_t receivers = 1;
  Clock clock;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard g(s_->m);
      ++s_->senders;
    }
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { close(); }

  // Fails with kChannelSendClosed when every receiver is gone, or kChannelFull (message dropped).
  Status send(T value) {
    if (!s_) return err(std::string(kChannelSendClosed));
    {
      std::lock_guard g(s_->m);
      if (s_->receivers == 0) return err(std::string(kChannelSendClosed));
      if (s_->capacity != 0 && s_->queue.size() >= s_->capacity) return err(std::string(kChannelFull));
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return ok();
  }

  // Drops this sending half now; receivers see kChannelClosed once the last one is gone and the queue is empty.
  void close() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard g(s_->m);
      last = --s_->senders == 0;
    }
    if (last) s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard g(s_->m);
      ++s_->receivers;
    }
  }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Receiver() {
    if (!s_) return;
    std::lock_guard g(s_->m);
    --s_->receivers;
  }

  // Blocks until a message arrives; kChannelClosed when the queue is empty and every sender is gone.
  Result<T> recv() {
    std::unique_lock l(s_->m);
    s_->cv.wait(l, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop(l, kChannelClosed);
  }
  // As recv, or kChannelTimedOut after `timeout` on the channel's clock.
  Result<T> recv_timeout(Clock::Duration timeout) { return recv_deadline(s_->clock.deadline_after(timeout)); }
  Result<T> recv_deadline(Clock::Instant deadline) {
    std::unique_lock l(s_->m);
    const bool ready = s_->clock.wait_until(l, s_->cv, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (!ready) return err(std::string(kChannelTimedOut));
    return pop(l, kChannelClosed);
  }
  // Never blocks: kChannelEmpty, or kChannelEmptyClosed when no sender is left.
  Result<T> try_recv() {
    std::unique_lock l(s_->m);
    return pop(l, s_->senders == 0 ? kChannelEmptyClosed : kChannelEmpty);
  }
  // Takes every queued message at once.
  std::vector<T> drain() {
    std::lock_guard g(s_->m);
    std::vector<T> out(std::make_move_iterator(s_->queue.begin()), std::make_move_iterator(s_->queue.end()));
    s_->queue.clear();
    return out;
  }
  const Clock& clock() const { return s_->clock; }

 private:
  Result<T> pop(std::unique_lock<std::mutex>&, std::string_view empty_text) {
    if (s_->queue.empty()) return err(std::string(empty_text));
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(Clock clock = {}) {
  auto s = std::make_shared<detail::ChannelState<T>>(0, std::move(clock));
  return {Sender<T>(s), Receiver<T>(s)};
}

// A send into a full channel drops the message (kChannelFull) instead of waiting.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity, Clock clock = {}) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity, std::move(clock));
  return {Sender<T>(s), Receiver<T>(s)};
}

// One value, once: dropping the sender unsent makes recv() answer kChannelClosed.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  Status send(T value) {
    Status sent = s_.send(std::move(value));
    s_.close();
    return sent;
  }

 private:
  Sender<T> s_;
};

template <class T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot(Clock clock = {}) {
  auto [tx, rx] = bounded_channel<T>(1, std::move(clock));
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace base
