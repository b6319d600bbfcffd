// The dispatcher's execution modes: one answer per call on every path, the no-reply and failed-work texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "commands/dispatch.h"
#include "tests/base/eventually.h"

using namespace commands;
using nlohmann::json;

namespace {

// A UI thread the test drives by hand: closures queue up until run_all(); close() refuses further posts.
struct FakeUi {
  // Tasks post from their own threads while the test's thread empties the queue, so both sides
  // take this lock.
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool closed = false;

  // The error text given here does not reach the page: the refused-post case below expects the
  // dispatcher's own wording.
  base::Status post(std::function<void()> f) {
    std::lock_guard lock(mutex);
    if (closed) return base::err(std::string("event loop is not running"));
    queue.push_back(std::move(f));
    return base::ok();
  }
  // Each closure is taken out under the lock but run without it, so a closure that posts another
  // does not deadlock. The loop goes on until the queue is empty, so such a closure runs in the
  // same call.
  void run_all() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        f = std::move(queue.front());
        queue.pop_front();
      }
      f();
    }
  }
  void drop_all() {
    // Declared before the lock so that it is destroyed after it: the closures die with the mutex
    // released, and whatever their destruction sets off, such as giving the no-reply answer, may
    // use the queue again.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex);
    dropped.swap(queue);
  }
};

// Counts answers; the first is kept. The state is shared with the responder, which may still be
// unwinding on a worker thread when the test has already seen the answer.
struct Answer {
  struct State {
    std::mutex mutex;
    int count = 0;
    std::optional<Outcome> first;
    std::promise<void> done;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  Respond respond() {
    // The responder holds its own reference to the state, so it may outlive the Answer. A promise
    // can be set only once and throws the second time, so later answers are counted and otherwise
    // ignored.
    return [s = state](Outcome o) {
      std::lock_guard lock(s->mutex);
      if (++s->count == 1) {
        s->first = std::move(o);
        s->done.set_value();
      }
    };
  }
  int count() {
    std::lock_guard lock(state->mutex);
    return state->count;
  }
  // A promise gives out its future only once, so call wait() or text() a single time for each
  // Answer. Reading the first outcome without the lock is sound after the future is ready, because
  // no later answer writes to it.
  const Outcome& wait() {
    auto f = state->done.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return *state->first;
  }
  // Gives a reply and a failure as one string, so a case can compare either with a single
  // expectation. Byte replies need wait() instead.
  std::string text() {
    const Outcome& o = wait();
    return o ? o->json : "error: " + o.error();
  }
};

// Members are destroyed in reverse order, the dispatcher first and the fake UI last, so the UI
// must stay declared above the runtime whose tasks post to it.
struct Fixture : ::testing::Test {
  FakeUi ui;
  Runtime runtime;
  // No application handle is given, so the bodies wired in these cases must not use one.
  Dispatcher dispatcher{Host{[this](std::function<void()> f) { return ui.post(std::move(f)); }, nullptr}, runtime};

  // Follows the same two steps as a page's call: match() turns the name into an id, and run()
  // takes the arguments and the responder. A failed ASSERT returns only from this helper, not from
  // the case, so a wait on the answer after it would then run into its time limit.
  void call(std::string_view name, json args, Answer& answer, bool top_level = true) {
    auto id = dispatcher.match(name);
    ASSERT_TRUE(id) << name;
    dispatcher.run(*id, PendingCall{std::move(args), false, "main", top_level, answer.respond()});
  }
};

using Dispatch = Fixture;

// match() needs both a known command name and a wired body, and it tells upper from lower case. A
// declined name gives no id, so nothing is run.
TEST_F(Dispatch, UnwiredAndUnknownNamesAreDeclined) {
  EXPECT_FALSE(dispatcher.match("open_url"));  // a command, but no body wired here
  EXPECT_FALSE(dispatcher.match("no_such_command"));
  dispatcher.wire(*find_command("open_url"), [](Invocation&) { return Outcome(reply_null()); });
  EXPECT_TRUE(dispatcher.match("open_url"));
  EXPECT_FALSE(dispatcher.match("open_URL"));
}

TEST_F(Dispatch, SyncCommandsAnswerBeforeRunReturnsInCallOrder) {
  std::vector<std::string> order;
  dispatcher.wire<CommandId::reveal_path>([&](Invocation&, const auto& a) {
    order.push_back(a.path());
    return Outcome(reply_null());
  });
  Answer a, b;
  call("reveal_path", {{"path", "one"}}, a);
  // Checking the count without waiting is the point here: the answer must already be there when
  // run() returns. For the same reason the order vector needs no lock.
  EXPECT_EQ(a.count(), 1);
  call("reveal_path", {{"path", "two"}}, b);
  EXPECT_EQ(b.count(), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two"}));
}

TEST_F(Dispatch, ArgumentFailureRunsNoWork) {
  bool ran = false;
  dispatcher.wire(*find_command("open_url"), [&](Invocation&) {
    ran = true;
    return Outcome(reply_null());
  });
  Answer a;
  // The empty object lacks url. The error is built from the argument check, so the body's flag
  // must still be false after the answer.
  call("open_url", json::object(), a);
  EXPECT_EQ(a.text(), "error: invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_FALSE(ran);
}

TEST_F(Dispatch, BodyErrorTextReachesThePageUnchanged) {
  dispatcher.wire(*find_command("snap_dock_window_to_edge"),
                  [](Invocation&) { return Outcome(base::err(std::string("Dock window is not available"))); });
  Answer a;
  call("snap_dock_window_to_edge", {{"edge", "left"}}, a);
  EXPECT_EQ(a.text(), "error: Dock window is not available");
}

TEST_F(Dispatch, AsyncCommandsDoNothingOnTheCallingThread) {
  // A promise rather than a plain variable, because the body sets it on another thread.
  std::promise<std::thread::id> where;
  dispatcher.wire<CommandId::open_path>([&](Invocation&, const auto& a) {
    where.set_value(std::this_thread::get_id());
    return Outcome(reply_string(a.path()));
  });
  Answer a;
  call("open_path", {{"path", "C:\\x"}}, a);
  // The path C:\x comes back as JSON text, so it has quotes around it and its backslash doubled.
  EXPECT_EQ(a.text(), "\"C:\\\\x\"");
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

TEST_F(Dispatch, AsyncArgumentsAreReadByTheTask) {
  Answer a;
  dispatcher.wire<CommandId::open_or_focus_app>([](Invocation&, const auto& a) {
    return Outcome(reply_bool(a.target_path().has_value()));
  });
  // The required key is missing, and that failure arrives through the responder like any other
  // answer rather than as an exception out of run().
  call("open_or_focus_app", {{"path", "a"}}, a);
  EXPECT_EQ(a.text(),
            "error: invalid args `toggleIfActive` for command `open_or_focus_app`: command open_or_focus_app missing "
            "required key toggleIfActive");
  Answer b;
  call("open_or_focus_app", {{"path", "a"}, {"toggleIfActive", false}}, b);
  EXPECT_EQ(b.text(), "false");  // targetPath left out runs as none
}

// An exception derived from std::exception adds its message in escaped quotes, while anything
// else, such as the thrown int, gives only "panicked". The text between "task " and the ending is
// not checked. The third call shows that the pool still takes work afterwards.
TEST_F(Dispatch, ThrowingBlockingWorkBecomesTheRuntimesTextAndTheRuntimeGoesOn) {
  dispatcher.wire<CommandId::open_path>([](Invocation&, const auto& a) -> Outcome {
    if (a.path() == "throw") throw std::runtime_error("boom \"quoted\"");
    if (a.path() == "throw-int") throw 42;
    return reply_null();
  });
  Answer a, b, c;
  call("open_path", {{"path", "throw"}}, a);
  std::string text = a.text();
  EXPECT_TRUE(text.starts_with("error: task ")) << text;
  EXPECT_TRUE(text.ends_with(" panicked with message \"boom \\\"quoted\\\"\"")) << text;
  call("open_path", {{"path", "throw-int"}}, b);
  text = b.text();
  EXPECT_TRUE(text.starts_with("error: task ") && text.ends_with(" panicked")) << text;
  call("open_path", {{"path", "fine"}}, c);
  EXPECT_EQ(c.text(), "null");
}

TEST_F(Dispatch, BlockingPoolGrowsPastBlockedWork) {
  // Work that blocks a pool thread (as waiting for a mouse button does) must not starve later calls.
  std::promise<void> release;
  // A shared future lets eight bodies wait on the one release, each with its own copy.
  std::shared_future<void> released = release.get_future().share();
  dispatcher.wire(*find_command("wait_for_primary_mouse_button_release"), [released](Invocation&) {
    released.wait();
    return Outcome(reply_null());
  });
  dispatcher.wire(*find_command("open_path"), [](Invocation&) { return Outcome(reply_null()); });
  // Eight calls block before the quick one is made. Were they to use up the pool, the quick call
  // would time out, since the release comes only after its answer.
  Answer waits[8], quick;
  for (auto& w : waits) call("wait_for_primary_mouse_button_release", json::object(), w);
  call("open_path", {{"path", "x"}}, quick);
  EXPECT_EQ(quick.text(), "null");
  release.set_value();
  for (auto& w : waits) EXPECT_EQ(w.text(), "null");
}

// A burst takes no more than the pool's threads, and another window's call waiting behind it gets the
// next free one.
TEST(RuntimePool, ABurstIsCappedAndAnotherLanesWorkGoesNextWhenAThreadFrees) {
  // One worker and at most three threads for blocking work.
  Runtime runtime(RuntimeOptions{1, 3});
  std::counting_semaphore<64> permits(0);
  std::mutex mu;
  std::vector<std::string> started;
  std::atomic<int> running{0}, most{0}, done{0};
  // Builds a piece of work that notes its start and, if told to, holds its thread until a permit
  // is released. The name and the flag are copied into the closure, and the counters are shared by
  // reference.
  auto work = [&](std::string name, bool waits) {
    return [&, name, waits] {
      const int now = ++running;
      // Raises the highest count seen to now. A failed exchange reloads m with the current value,
      // so the loop ends once that value is at least now or the exchange succeeds.
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      {
        std::lock_guard lock(mu);
        started.push_back(name);
      }
      if (waits) permits.acquire();
      --running;
    };
  };
  auto count_done = [&](std::optional<std::string>) { ++done; };
  // The last argument is the lane. Three of the thirty start and hold the three threads, and the
  // other 27 queue up in the "main" lane.
  for (int n = 0; n < 30; ++n) runtime.spawn_blocking(work("burst", true), count_done, "main");
  // Each of the three has noted its start (counting itself running comes a moment before).
  ASSERT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mu);
    return started.size() == 3;
  }));
  // This work comes in behind those 27, so a single queue in order of arrival would run it last.
  // One permit ends one burst item, and the freed thread must take "other" next, which ends by
  // itself. That makes the two finished items awaited below.
  runtime.spawn_blocking(work("other", false), count_done, "dock");
  permits.release(1);
  ASSERT_TRUE(test_support::eventually([&] { return done.load() == 2; }));
  {
    std::lock_guard lock(mu);
    // There may be more than four entries, because the thread that ran "other" can already have
    // begun the next burst item.
    ASSERT_GE(started.size(), 4u);
    EXPECT_EQ(started[3], "other");
  }
  // With the one permit above this makes 30, one for each burst item. The finished count then
  // reaches 31 with "other" included.
  permits.release(29);
  ASSERT_TRUE(test_support::eventually([&] { return done.load() == 31; }));
  // Equality shows two things: the pool did grow to its limit, and it did not go past it.
  EXPECT_EQ(most.load(), 3);
  EXPECT_LE(runtime.blocking_threads(), 3u);
}

TEST(RuntimePool, ThreadsWithNothingToDoEndAndTheNextWorkStartsOneAgain) {
  // The third option is how long a thread may sit idle before it ends, kept short here so that the
  // pool soon falls to zero.
  Runtime runtime(RuntimeOptions{1, 4, std::chrono::milliseconds(20)});
  // The second round starts from an empty pool, so it shows that new work brings the threads back.
  for (int round = 0; round < 2; ++round) {
    std::counting_semaphore<8> permits(0);
    std::atomic<int> running{0}, done{0};
    for (int n = 0; n < 4; ++n)
      runtime.spawn_blocking(
          [&] {
            ++running;
            permits.acquire();
          },
          [&](std::optional<std::string> failure) {
            EXPECT_FALSE(failure);
            ++done;
          });
    // All four pieces block until released, so four running at once means four separate threads.
    ASSERT_TRUE(test_support::eventually([&] { return running.load() == 4; })) << round;
    EXPECT_EQ(runtime.blocking_threads(), 4u);
    permits.release(4);
    // The closures refer to this round's locals, so every completion must be in before the round
    // ends.
    ASSERT_TRUE(test_support::eventually([&] { return done.load() == 4; }));
    EXPECT_TRUE(test_support::eventually([&] { return runtime.blocking_threads() == 0; })) << round;
  }
}

TEST(RuntimeStop, QueuedBlockingWorkIsAnsweredAsCancelled) {
  // Lives outside the block because the callback writes it while the runtime is being destroyed at
  // the block's end.
  std::optional<std::string> failure;
  {
    Runtime runtime(RuntimeOptions{1, 0});  // a pool that never starts a thread keeps the work queued
    runtime.spawn_blocking([] {}, [&](std::optional<std::string> f) { failure = f; });
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("task ") && failure->ends_with(" was cancelled")) << *failure;
}

TEST(RuntimeStop, DoesNotWaitForBlockingWorkThatNeverEnds) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::promise<void> started;
  // Shared and captured by value, like the released future, because the work may still be running
  // after the runtime is gone. The started promise can be captured by reference, since the case
  // waits for it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{1, 2});
  runtime->spawn_blocking(
      [&started, released, finished] {
        started.set_value();
        released.wait();
        finished->store(true);
      },
      [](auto) {});
  started.get_future().wait();
  // The stop runs on a thread of its own, so one that hangs shows as a failed expectation and the
  // case can still reach the release below.
  auto stopped = std::async(std::launch::async, [&runtime] { runtime.reset(); });
  // A stop that waited for the work would still be waiting: the work ends only when released below.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(finished->load());
  release->set_value();
  stopped.wait();
}

TEST_F(Dispatch, UiThreadCommandRunsItsClosureOnTheUiThread) {
  // Needs no lock: the body runs inside run_all(), on the same thread that reads this afterwards.
  std::thread::id ran_on;
  dispatcher.wire<CommandId::set_dock_window_visible>([&](Invocation&, const auto& a) {
    ran_on = std::this_thread::get_id();
    return a.visible() ? Outcome(reply_null()) : Outcome(base::err(std::string("dock failed")));
  });
  Answer a, b;
  call("set_dock_window_visible", {{"visible", true}}, a);
  call("set_dock_window_visible", {{"visible", false}}, b);
  // The tasks post their closures; the test's thread plays the UI thread.
  EXPECT_TRUE(test_support::eventually([&] {
    // Run on every attempt, because the two tasks may post at different moments and one pass could
    // find only the first closure.
    ui.run_all();
    return a.count() > 0 && b.count() > 0;
  }));
  EXPECT_EQ(a.text(), "null");
  EXPECT_EQ(b.text(), "error: dock failed");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Waits until the task has posted its closure to the fake UI thread.
void wait_for_post(FakeUi& ui) {
  EXPECT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(ui.mutex);
    return !ui.queue.empty();
  })) << "nothing was posted";
}

TEST_F(Dispatch, DroppedUiClosureAnswersTheNoReplyText) {
  dispatcher.wire(*find_command("set_dock_window_visible"), [](Invocation&) { return Outcome(reply_null()); });
  Answer a;
  call("set_dock_window_visible", {{"visible", false}}, a);
  // Without this wait drop_all() might clear a queue that is still empty. The closure would then
  // arrive later and sit there unanswered until the time limit.
  wait_for_post(ui);
  // Destroying the closure without running it must itself give the answer, so a page is not left
  // waiting when the UI thread goes away.
  ui.drop_all();
  EXPECT_EQ(a.text(), "error: Dock 窗口操作未返回结果");
  EXPECT_EQ(a.count(), 1);
}

TEST_F(Dispatch, ThrowingUiClosureAnswersTheNoReplyText) {
  dispatcher.wire(*find_command("show_top_bar_window"), [](Invocation&) -> Outcome { throw std::logic_error("x"); });
  Answer a;
  call("show_top_bar_window", json::object(), a);
  wait_for_post(ui);
  // The exception must not come out of run_all(). Its text "x" is not passed on: the page gets the
  // command's own no-reply text, as for a dropped closure.
  ui.run_all();
  EXPECT_EQ(a.text(), "error: 顶部栏窗口显示操作未返回结果");
}

TEST(DispatchRefusedPost, AnswersTheShellsTextOnce) {
  FakeUi ui;
  // Set before any call, so the very first post is refused.
  ui.closed = true;
  Answer a;
  {
    Runtime runtime;
    Dispatcher dispatcher{Host{[&ui](std::function<void()> f) { return ui.post(std::move(f)); }, nullptr}, runtime};
    dispatcher.wire(*find_command("set_floating_ball_visible"), [](Invocation&) { return Outcome(reply_null()); });
    auto id = dispatcher.match("set_floating_ball_visible");
    ASSERT_TRUE(id);
    dispatcher.run(*id, PendingCall{json{{"visible", true}}, false, "main", true, a.respond()});
    EXPECT_EQ(a.text(), "error: runtime error: failed to send message to the webview");
  }
  // The runtime's stop ran every task out, so any second answer has been given by now.
  EXPECT_EQ(a.count(), 1);
}

TEST_F(Dispatch, CallingWindowMustBeATopLevelWindow) {
  dispatcher.wire(*find_command("empty_recycle_bin"), [](Invocation&) { return Outcome(reply_bool(true)); });
  Answer a, b;
  // The last argument says that the caller is not a top-level window. The body would answer true,
  // so the error shows that it was not run.
  call("empty_recycle_bin", json::object(), a, false);
  EXPECT_EQ(a.text(), "error: current webview is not a WebviewWindow");
  call("empty_recycle_bin", json::object(), b, true);
  EXPECT_EQ(b.text(), "true");
}

TEST_F(Dispatch, BinaryResultsStayBytes) {
  dispatcher.wire(*find_command("load_docx_preview"),
                  [](Invocation&) { return Outcome(reply_bytes({0x50, 0x4b, 0x03, 0x04})); });
  Answer a;
  call("load_docx_preview", {{"path", "a.docx"}}, a);
  const Outcome& o = a.wait();
  ASSERT_TRUE(o);
  // The reply carries its bytes apart from the JSON text, so this case reads the outcome itself
  // instead of text().
  ASSERT_TRUE(o->bytes);
  EXPECT_EQ(o->bytes->size(), 4u);
}

}  // namespace
