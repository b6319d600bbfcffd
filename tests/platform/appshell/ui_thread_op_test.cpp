/*
 * Checks how run_on_ui_thread_bounded reports the ways a posted operation can end: run in time,
 * run after the wait gave up, dropped unrun, or refused at posting. The tests hand it a poster
 * that puts tasks on a queue, and then run or drop those tasks themselves. A manual clock makes
 * the bounded wait either pass at once or block until the channel ends it.
 */
#include "platform/appshell/ui_thread_op.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace appshell {
namespace {

// A UI thread that the test drives by hand: posted tasks wait in the queue until run or dropped.
struct ManualUiThread {
  std::deque<std::function<void()>> queue;
  std::mutex mutex;
  bool refuse = false;

  // The closure keeps a pointer to this struct, so the struct must outlive every copy of the
  // poster.
  PostToUiThread poster() {
    return [this](std::function<void()> task) -> base::Status {
      if (refuse) return base::err("event loop has ended");
      std::lock_guard lock(mutex);
      queue.push_back(std::move(task));
      return base::ok();
    };
  }
  // Tasks run with the mutex held, so a task must not post through poster() again: std::mutex is
  // not recursive.
  void run_all() {
    std::lock_guard lock(mutex);
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
  }
  void drop_all() {
    std::lock_guard lock(mutex);
    queue.clear();
  }
};

TEST(UiThreadOp, ReturnsTheOperationsResultUnchanged) {
  // Nobody advances this clock, so a slow ui_thread cannot turn into a timeout.
  base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  ManualUiThread ui;
  std::thread ui_thread([&] {
    // Waits for the caller to have posted twice, answering each as it arrives.
    for (int answered = 0; answered < 2;) {
      std::function<void()> task;
      {
        std::lock_guard lock(ui.mutex);
        if (!ui.queue.empty()) {
          task = std::move(ui.queue.front());
          ui.queue.pop_front();
        }
      }
      if (task) {
        task();
        ++answered;
      } else {
        std::this_thread::yield();
      }
    }
  });
  const base::Status ok = run_on_ui_thread_bounded<base::Status>(ui.poster(), [] { return base::ok(); }, clock);
  EXPECT_TRUE(ok);
  // The operation's own error arrives without the prefix that a failed wait puts before its text.
  const base::Status failed = run_on_ui_thread_bounded<base::Status>(
      ui.poster(), [] { return base::Status(base::err("顶部栏窗口不可用")); }, clock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "顶部栏窗口不可用");
  ui_thread.join();
}

TEST(UiThreadOp, ABusyUiThreadTimesOutAndTheOperationStillRunsLater) {
  base::Clock clock = base::Clock::manual();  // the 5-second wait passes at once
  ManualUiThread ui;
  bool ran = false;
  const base::Result<int> result = run_on_ui_thread_bounded<base::Result<int>>(
      ui.poster(), [&]() -> base::Result<int> { ran = true; return 7; }, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "主线程窗口操作未完成: timed out waiting on channel");
  EXPECT_FALSE(ran);
  // The timeout left the task queued. It still writes to `ran` through a reference, and its 7
  // reaches nobody.
  ui.run_all();
  EXPECT_TRUE(ran);
}

TEST(UiThreadOp, ADroppedTaskClosesTheChannel) {
  base::Clock clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  ManualUiThread ui;
  // Posting reports success before the queue is cleared, so the failure has to come from the wait.
  PostToUiThread post_then_drop = [&](std::function<void()> task) {
    base::Status posted = ui.poster()(std::move(task));
    ui.drop_all();
    return posted;
  };
  // A blocking clock that is never advanced: only the closed channel can end the wait.
  const base::Status result =
      run_on_ui_thread_bounded<base::Status>(post_then_drop, [] { return base::ok(); }, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "主线程窗口操作未完成: channel is empty and sending half is closed");
}

TEST(UiThreadOp, ARefusedPostReturnsTheShellsText) {
  ManualUiThread ui;
  ui.refuse = true;
  const base::Status result = run_on_ui_thread_bounded<base::Status>(ui.poster(), [] { return base::ok(); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "event loop has ended");
}

}  // namespace
}  // namespace appshell
