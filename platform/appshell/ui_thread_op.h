// run_window_op_on_ui_thread: hands a window operation to the UI thread and waits at most 5 seconds
// for its result. Background threads use it when they must know the outcome (the deferred start-up
// showing the top bar, the taskbar follow-up restoring it, the dock's workers moving the dock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/app.h"

namespace appshell {

inline constexpr std::chrono::seconds kWindowOpTimeout{5};
inline constexpr const char* kWindowOpUnfinished = "主线程窗口操作未完成: ";

// Posts a closure to the UI thread; an error is the shell's own text.
using PostToUiThread = std::function<base::Status(std::function<void()>)>;

// `op` runs on the UI thread; its own result (success or error text) comes back unchanged. When the
// UI thread does not answer within 5 seconds the task still runs later and its result is dropped.
template <class R>
R run_on_ui_thread_bounded(const PostToUiThread& post, std::function<R()> op,
                           const base::Clock& clock = {}) {
  auto [tx, rx] = base::channel<R>(clock);
  // The task owns the only sending half: a task dropped unrun closes the channel at once.
  auto sender = std::make_shared<base::Sender<R>>(std::move(tx));
  base::Status posted = post([op = std::move(op), sender]() mutable {
    (void)sender->send(op());  // refused once the caller gave up: the result is dropped
    sender.reset();
  });
  sender.reset();
  if (!posted) return R(base::err(std::move(posted).error()));
  base::Result<R> reply = rx.recv_timeout(kWindowOpTimeout);
  if (reply) return std::move(*reply);
  return R(base::err(std::string(kWindowOpUnfinished) + std::move(reply).error()));
}

// Runs `op` on the UI thread: at once when called there, otherwise posted and awaited as above.
// Callers hold no lock while they wait.
template <class R>
R on_ui_thread(const AppHandle& app, std::function<R()> op) {
  if (is_ui_thread(app)) return op();
  PostToUiThread post = [app](std::function<void()> task) { return run_on_ui_thread(app, std::move(task)); };
  return run_on_ui_thread_bounded<R>(post, std::move(op));
}

// Through the shell's UI thread; `op` gets its own copy of the application handle.
template <class R>
R run_window_op_on_ui_thread(const AppHandle& app, std::function<R(const AppHandle&)> op) {
  PostToUiThread post = [app](std::function<void()> task) {
    return run_on_ui_thread(app, std::move(task));
  };
  return run_on_ui_thread_bounded<R>(post, [app, op = std::move(op)] { return op(app); });
}

}  // namespace appshell
