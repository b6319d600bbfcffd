/*
 * Exercises the clock, the channels, the poisoning locks and the thread helpers, often in
 * combination. Manual clocks make timing exact: in the default mode a wait moves the time itself,
 * while in blocking mode a thread stays in its wait until the test advances the clock. Tests in
 * blocking mode must first wait until the other thread has begun its wait, since a deadline is
 * counted from the moment the wait starts. Several threads end only when the senders of a channel
 * are gone, so closing comes before joining.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/sync.h"
#include "base/thread.h"
#include "tests/base/eventually.h"
#include "tests/base/poison.h"

namespace {

using namespace std::chrono_literals;

// --- Clock ---------------------------------------------------------------------------------------

TEST(Clock, AutoModeSleepsAdvanceVirtualTime) {
  auto clock = base::Clock::manual();
  const auto start = clock.now();
  const auto system_start = clock.system_now();
  for (int attempt = 0; attempt < 5; ++attempt) clock.sleep_for(10ms);  // a retry loop, 10 ms apart
  EXPECT_EQ(clock.now() - start, 50ms);
  // The system time moves along with the steady time, by the same amount.
  EXPECT_EQ(clock.system_now() - system_start, 50ms);
  clock.sleep_until(start + 20ms);  // in the past: no jump back
  EXPECT_EQ(clock.now() - start, 50ms);
}

TEST(Clock, AutoModeTimedReceiveJumpsToItsDeadline) {
  auto clock = base::Clock::manual();
  auto [tx, rx] = base::channel<int>(clock);
  const auto start = clock.now();
  // The sender tx is still open, so the receive ends by timeout and not because the channel
  // closed.
  auto r = rx.recv_timeout(500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::kChannelTimedOut);
  EXPECT_EQ(clock.now() - start, 500ms);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(*rx.recv_timeout(500ms), 1);
  EXPECT_EQ(clock.now() - start, 500ms) << "a ready message does not move time";
}

// A quiet-period rule as the watchers use it: collect events until none came for `quiet`.
int debounce(base::Receiver<int>& rx, std::chrono::milliseconds quiet) {
  // Returns 0 when the channel closes before anything arrives. After the first event each further
  // one starts a new quiet period, and the count ends on a timeout as well as on a closed channel.
  auto first = rx.recv();
  if (!first) return 0;
  int count = 1;
  while (rx.recv_timeout(quiet)) ++count;
  return count;
}

TEST(Clock, BlockingModeLetsTheTestDriveAThread) {
  auto clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  auto [tx, rx] = base::channel<int>(clock);
  // Stands for "not finished yet", since debounce itself returns 0 or more.
  std::atomic<int> batch{-1};
  std::thread worker([&, rx = rx] () mutable { batch = debounce(rx, 500ms); });

  ASSERT_TRUE(tx.send(1));
  clock.wait_for_waits_begun(1);  // the worker waits for the quiet period now
  clock.advance(300ms);
  ASSERT_TRUE(tx.send(2));  // restarts the quiet period
  // This count covers all waits begun so far, so 2 means the worker has taken the second message
  // and is waiting anew. That wait started at 300 ms and ends at 800: after 499 more the time is
  // 799 and nothing may have happened, and the last millisecond completes it.
  clock.wait_for_waits_begun(2);
  clock.advance(499ms);
  EXPECT_EQ(batch.load(), -1);
  clock.advance(1ms);
  worker.join();
  EXPECT_EQ(batch.load(), 2);
}

TEST(Clock, BlockingModeSleepEndsOnlyWhenAdvancedFarEnough) {
  auto clock = base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(100ms);
    woke = true;
  });
  // Without this the clock could reach 60 ms before the sleep starts. The sleeper would then wait
  // for 160, the two advances would stop at 100, and join would never return.
  clock.wait_for_waiters(1);
  clock.advance(60ms);
  EXPECT_FALSE(woke.load());
  clock.advance(40ms);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(Clock, EndlessTimeoutDoesNotOverflow) {
  // Adding the longest duration to the present time would overflow, so the deadline has to stop at
  // the largest instant. Both the real and the manual clock are checked.
  for (auto clock : {base::Clock{}, base::Clock::manual(base::Clock::Manual::kBlockUntilAdvanced)}) {
    auto [tx, rx] = base::channel<int>(clock);
    ASSERT_TRUE(tx.send(7));
    EXPECT_EQ(*rx.recv_timeout(base::Clock::Duration::max()), 7);
    EXPECT_EQ(clock.deadline_after(base::Clock::Duration::max()), base::Clock::Instant::max());
  }
  // The loop above has its message ready before the receive; here the receiver may really have to
  // wait with the endless deadline.
  auto [tx, rx] = base::channel<int>();
  std::thread late([tx = tx]() mutable { (void)tx.send(8); });  // arrives while the receiver waits
  EXPECT_EQ(*rx.recv_timeout(base::Clock::Duration::max()), 8);
  late.join();
}

TEST(Clock, RealClockTimesOut) {
  base::Clock clock;
  EXPECT_FALSE(clock.is_manual());
  auto [tx, rx] = base::channel<int>(clock);
  auto r = rx.recv_timeout(1ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), base::kChannelTimedOut);
}

// --- Channels ------------------------------------------------------------------------------------

TEST(Channel, KeepsOrderAndClosesWhenLastSenderGoes) {
  auto [tx, rx] = base::channel<std::string>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx2.send("b"));
  // The channel stays open, because tx2 is a sender of its own.
  tx.close();
  EXPECT_EQ(*rx.recv(), "a");
  tx2.close();
  EXPECT_EQ(*rx.recv(), "b") << "queued messages outlive the senders";
  // Once the queue is empty, each way of receiving reports the close with its own text. The
  // receive with a limit of one hour must return at once, as this channel does not run on a manual
  // clock.
  struct {
    base::Result<std::string> got;
    std::string_view text;
  } after_close[] = {{rx.recv(), base::kChannelClosed},
                     {rx.recv_timeout(1h), base::kChannelClosed},
                     {rx.try_recv(), base::kChannelEmptyClosed}};
  for (auto& c : after_close) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error(), c.text);
  }
}

TEST(Channel, SendAndTryReceiveErrors) {
  auto [tx, rx] = base::channel<int>();
  auto empty = rx.try_recv();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), base::kChannelEmpty);
  {
    // Moves the only receiver into this scope, where it is destroyed. After that nobody can read a
    // message, so the send must fail and not queue it.
    auto gone = std::move(rx);
  }
  auto sent = tx.send(1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), base::kChannelSendClosed);
}

TEST(Channel, BoundedDropsWhenFull) {
  auto [tx, rx] = base::bounded_channel<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  // The new message is the one refused; 1 and 2 stay in the queue. Draining makes room again, so
  // the 4 goes through.
  auto dropped = tx.send(3);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), base::kChannelFull);
  EXPECT_EQ(rx.drain(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(tx.send(4));
  EXPECT_EQ(*rx.recv(), 4);
}

TEST(Channel, OneshotDeliversOnceOrReportsTheDroppedReply) {
  {
    auto [tx, rx] = base::oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { (void)tx.send(42); });
    EXPECT_EQ(*rx.recv(), 42);
    t.join();
  }
  {
    auto [tx, rx] = base::oneshot<int>();
    // The sender lives in the closure and goes away with it. The receiver must learn of that as a
    // closed channel, or it would wait forever for the reply.
    std::thread t([tx = std::move(tx)] {});  // the closure is dropped without answering
    auto r = rx.recv();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), base::kChannelClosed);
  }
}

TEST(Channel, ManyProducersManyConsumers) {
  auto [tx, rx] = base::channel<int>();
  std::atomic<long> sum{0};
  std::vector<std::thread> threads;
  // The copies of rx read from one queue, so a message goes to just one of the three consumers.
  // Their loops end when the queue is empty and no sender is left.
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&sum, rx = rx]() mutable {
      while (auto v = rx.recv()) sum += *v;
    });
  }
  for (int p = 0; p < 4; ++p) {
    threads.emplace_back([tx = tx] () mutable {
      for (int i = 1; i <= 1000; ++i) ASSERT_TRUE(tx.send(i));
    });
  }
  // The producers have their own senders. If this one stayed open, the consumers would go on
  // waiting and the joins below would never return.
  tx.close();
  for (auto& t : threads) t.join();
  // Each producer sends 1 to 1000, which adds up to 1000 * 1001 / 2 = 500500. A lost or doubled
  // message would change the sum.
  EXPECT_EQ(sum.load(), 4 * 500500L);
}

// --- Guarded -------------------------------------------------------------------------------------

struct Counter {
  int value = 0;
};

TEST(Guarded, ExceptionWhileHeldPoisonsForGood) {
  base::Guarded<Counter> state;
  ASSERT_TRUE(state.with([](Counter& c) { c.value = 1; }));
  try {
    auto g = state.lock();
    (*g)->value = 2;
    // Leaves the scope of g while the lock is held, and that is what poisons it. The value stays
    // at 2, as nothing rolls the update back.
    throw std::runtime_error("failure mid-update");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.poisoned());
  // Tried twice to show that a refused lock does not clear the poison. The text passed in comes
  // back as the error.
  for (int i = 0; i < 2; ++i) {
    auto again = state.lock("\xE7\xB3\xBB\xE7\xBB\x9F\xE4\xBB\xBB\xE5\x8A\xA1\xE6\xA0\x8F\xE6\x93\x8D\xE4\xBD\x9C\xE9\x94\x81\xE5\xB7\xB2\xE6\x8D\x9F\xE5\x9D\x8F");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "\xE7\xB3\xBB\xE7\xBB\x9F\xE4\xBB\xBB\xE5\x8A\xA1\xE6\xA0\x8F\xE6\x93\x8D\xE4\xBD\x9C\xE9\x94\x81\xE5\xB7\xB2\xE6\x8D\x9F\xE5\x9D\x8F");
  }
  bool ran = false;
  auto r = state.with([&](Counter& c) { ran = true; return c.value; }, "running apps lock failed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "running apps lock failed");
  // With a poisoned lock the body is not run at all, so it cannot see a half-made update.
  EXPECT_FALSE(ran);
  EXPECT_EQ(state.lock_ignoring_poison()->value, 2);
  EXPECT_EQ(state.lock().error(), base::kPoisonedLock);
}

TEST(Guarded, LockTakenInsideAHandlerDoesNotPoison) {
  base::Guarded<Counter> state;
  try {
    throw std::runtime_error("x");
  } catch (...) {
    // An exception is being handled here, but it was thrown before the lock was taken and does not
    // pass through its scope. Only one that unwinds past the held lock may poison it.
    auto g = state.lock();
    (*g)->value = 5;
  }
  EXPECT_FALSE(state.poisoned());
  // A Result from the body passes through unchanged.
  auto r = state.with([](Counter& c) -> base::Result<int> {
    if (c.value == 5) return base::err("five");
    return c.value;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "five");
}

TEST(Guarded, FailingThreadPoisonsAndReportsItsException) {
  base::Guarded<Counter> state;
  auto t = base::spawn_thread([&] {
    auto g = state.lock();
    // The exception first unwinds past the lock, which poisons it, and then ends the thread's
    // work. It does not end the program; join hands its text over as an error.
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(t);
  auto joined = t->join();
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "thread ended with an exception: boom");
  EXPECT_TRUE(state.poisoned());
}

TEST(SharedGuarded, OnlyFailingWritersPoison) {
  base::SharedGuarded<Counter> state;
  {
    auto a = state.read();
    // Taken on the same thread while a is still held, so this would block or fail if a read lock
    // kept others out.
    auto b = state.read();  // readers share
    ASSERT_TRUE(a && b);
  }
  try {
    auto r = state.read();
    // A reader cannot have left the value half changed, so an exception during a read does no harm
    // to later users.
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(state.poisoned());
  try {
    auto w = state.write();
    (*w)->value = 3;
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(state.poisoned());
  // After a failed writer the readers are refused too, again with the text the caller chose.
  EXPECT_EQ(state.read("search index lock failed").error(), "search index lock failed");
}

// A case that poisons a process-wide record hands it on healthy, its value as the failure left it.
TEST(Guarded, APoisonTakenOffLetsEveryLockerInAgain) {
  base::Guarded<Counter> exclusive(Counter{4});
  base::SharedGuarded<Counter> shared(Counter{6});
  {
    // The end of this scope takes the poison off both locks, so the checks inside must come before
    // the closing brace.
    test_support::Poisons poisons;
    poisons.poison(exclusive);
    poisons.poison(shared);
    EXPECT_TRUE(exclusive.poisoned());
    EXPECT_FALSE(shared.read());
  }
  EXPECT_FALSE(exclusive.poisoned());
  EXPECT_FALSE(shared.poisoned());
  EXPECT_EQ(exclusive.with([](Counter& c) { return c.value; }).value(), 4);
  auto read = shared.read();
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)->value, 6);
}

// --- Threads -------------------------------------------------------------------------------------

std::size_t own_stack_size() {
  // Reads the attributes of the calling thread, so the function has to run on the thread to be
  // measured. The attribute object is filled by pthread_getattr_np and may own memory, which is
  // why it is destroyed before returning.
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(Thread, RunsWithTheRequestedStackSize) {
  for (std::size_t want : {std::size_t{1} << 20, base::kLargeStack, std::size_t{24} << 20}) {
    auto got = base::run_on_thread(own_stack_size, want, "stack-probe");
    ASSERT_TRUE(got) << got.error();
    EXPECT_GE(*got, want);
    // The system may round the size up, so anything less than 1 MiB above the request is accepted.
    EXPECT_LT(*got, want + (std::size_t{1} << 20));
  }
}

TEST(Thread, RunOnThreadPassesValueOrException) {
  auto value = base::run_on_thread([] { return std::string("context"); }, base::kLargeStack);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "context");
  auto failed = base::run_on_thread([]() -> int { throw std::logic_error("bad config"); }, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "thread ended with an exception: bad config");
}

TEST(Thread, HandleJoinsWhenDestroyed) {
  std::atomic<bool> done{false};
  {
    auto t = base::spawn_thread([&] { done = true; });
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->joinable());
  }
  // Nothing else waits for the thread, so the flag is certain to be set only because the handle
  // joined at the end of its scope.
  EXPECT_TRUE(done.load());
}

TEST(Thread, TakesMoveOnlyWork) {
  auto [tx, rx] = base::oneshot<std::string>();
  auto t = base::spawn_thread([tx = std::move(tx)]() mutable { (void)tx.send("reply"); });
  ASSERT_TRUE(t);
  EXPECT_EQ(*rx.recv(), "reply");
}

// Named before spawn_thread returns, whether or not the thread has run yet; the name is cut to 15 bytes.
TEST(Thread, CarriesItsNameFromTheStart) {
  auto [tx, rx] = base::channel<int>();
  // The thread blocks in recv while tx is open, so it is sure to exist when its name is looked up.
  // Linux keeps at most 15 bytes of a thread name plus the ending zero.
  auto t = base::spawn_thread([rx = rx]() mutable { (void)rx.recv(); }, 0, "named-from-the-start");
  ASSERT_TRUE(t);
  EXPECT_TRUE(test_support::thread_named("named-from-the-")) << "cut to 15 bytes";
  tx.close();
  ASSERT_TRUE(t->join());
  // The joined thread leaves the process's list a moment after the join.
  EXPECT_TRUE(test_support::eventually([] { return !test_support::thread_named("named-from-the-"); }));
}

TEST(Thread, DetachedThreadRunsOn) {
  auto [tx, rx] = base::channel<int>();
  auto t = base::spawn_thread([rx = rx]() mutable { (void)rx.recv(); });
  ASSERT_TRUE(t);
  t->detach();
  EXPECT_FALSE(t->joinable());
  // The thread is still blocked in recv at this point, so a join that really waited would never
  // return.
  EXPECT_TRUE(t->join()) << "nothing left to join";
  tx.close();  // lets the thread end
}

}  // namespace
