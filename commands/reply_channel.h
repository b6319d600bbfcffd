// The one-slot reply channel between a command task and the closure it posts to the UI thread: one message
// at most; the receiver is told once, with the message or with "closed" when the sender went away unsent.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace commands {

template <class T>
class ReplyChannel {
  struct State {
    std::mutex mutex;
    std::optional<T> message;
    bool closed = false;
    std::function<void(std::optional<T>)> waiter;
  };

 public:
  // The sending end: send() at most once; dropping it unsent closes the channel.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() { finish(std::nullopt); }
    // Never waits: the slot has room for the one message. Dropped silently when nobody listens any more.
    void send(T value) { finish(std::move(value)); }

   private:
    void finish(std::optional<T> value) {
      if (!state_) return;
      std::shared_ptr<State> s = std::move(state_);
      std::function<void(std::optional<T>)> waiter;
      {
        std::lock_guard lock(s->mutex);
        if (s->closed) return;
        s->closed = true;
        s->message = std::move(value);
        waiter = std::move(s->waiter);
      }
      if (waiter) waiter(std::move(s->message));
    }
    std::shared_ptr<State> state_;
  };

  // The receiving end: on_message() is called once, with the message or nullopt for a closed channel,
  // on the thread that sent or closed it (or at once when that already happened).
  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void on_message(std::function<void(std::optional<T>)> waiter) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) {
          state_->waiter = std::move(waiter);
          return;
        }
      }
      waiter(std::move(state_->message));
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace commands
