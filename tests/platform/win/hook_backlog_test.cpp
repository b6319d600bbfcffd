// The admission rule of a thread's hook calls, on a queue kept by hand: which calls join a waiting
// one, where the bound falls, and that a storm leaves a bounded backlog.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/win/hook_backlog.h"
#include "platform/win/types.h"

namespace {

using namespace win;
using client::Admission;
using client::HookBacklog;
using client::WinEventCall;

constexpr DWORD kLocation = EVENT_OBJECT_LOCATIONCHANGE;
constexpr DWORD kValue = EVENT_OBJECT_VALUECHANGE;

WinEventCall call(DWORD event, std::uint64_t hwnd, DWORD time = 0, std::uint64_t hook = 1, LONG object = OBJID_WINDOW,
                  LONG child = CHILDID_SELF) {
  return WinEventCall{hook, event, hwnd, object, child, 7, time};
}

// A thread's queue as the session client keeps it: admitted calls in order, taken from the front.
struct Queue {
  HookBacklog backlog;
  std::deque<WinEventCall> items;
  Admission post(const WinEventCall& c) {
    Admission a = client::admit_winevent(backlog, c);
    if (a == Admission::kQueue) items.push_back(c);
    return a;
  }
  WinEventCall take() {
    WinEventCall queued = items.front();
    items.pop_front();
    return client::take_winevent(backlog, queued);
  }
};

TEST(HookBacklog, OnlyLocationAndValueChangesOfTheSameObjectAndHookJoin) {
  struct Case {
    const char* what;
    WinEventCall second;
    Admission expected;
  };
  const WinEventCall first = call(kLocation, 0x100);
  const std::vector<Case> cases = {
      {"the same window moves again", call(kLocation, 0x100, 5), Admission::kJoined},
      {"another window", call(kLocation, 0x200), Admission::kQueue},
      {"another hook", call(kLocation, 0x100, 0, 2), Admission::kQueue},
      {"another object of the window", call(kLocation, 0x100, 0, 1, OBJID_CLIENT), Admission::kQueue},
      {"a child element", call(kLocation, 0x100, 0, 1, OBJID_WINDOW, 3), Admission::kQueue},
      {"another kind of event", call(EVENT_OBJECT_NAMECHANGE, 0x100), Admission::kQueue},
  };
  for (const Case& c : cases) {
    Queue q;
    ASSERT_EQ(q.post(first), Admission::kQueue) << c.what;
    EXPECT_EQ(q.post(c.second), c.expected) << c.what;
  }
  // Value changes join as location changes do; events that tell of something happening never do.
  for (DWORD event : {EVENT_OBJECT_CREATE, EVENT_OBJECT_DESTROY, EVENT_OBJECT_SHOW, EVENT_OBJECT_NAMECHANGE,
                      EVENT_SYSTEM_FOREGROUND}) {
    Queue q;
    q.post(call(event, 0x100));
    EXPECT_EQ(q.post(call(event, 0x100)), Admission::kQueue) << std::hex << event;
  }
  Queue q;
  q.post(call(kValue, 0x100));
  EXPECT_EQ(q.post(call(kValue, 0x100)), Admission::kJoined);
}

TEST(HookBacklog, AJoinedChangeRunsOnceInItsPlaceWithTheLatestTimeAndAfterItANewOneQueues) {
  Queue q;
  q.post(call(kLocation, 0x100, 1));
  q.post(call(EVENT_OBJECT_SHOW, 0x200, 2));
  q.post(call(kLocation, 0x100, 3));
  q.post(call(kLocation, 0x100, 4));
  ASSERT_EQ(q.items.size(), 2u);
  WinEventCall moved = q.take();
  EXPECT_EQ(moved.event, kLocation);
  EXPECT_EQ(moved.time, 4u);
  EXPECT_EQ(q.backlog.joined, 2u);
  // Taken: the next move of the window waits behind the show again.
  EXPECT_EQ(q.post(call(kLocation, 0x100, 5)), Admission::kQueue);
  EXPECT_EQ(q.take().event, EVENT_OBJECT_SHOW);
  EXPECT_EQ(q.take().time, 5u);
  EXPECT_TRUE(q.items.empty());
  EXPECT_EQ(q.backlog.waiting, 0u);
  EXPECT_TRUE(q.backlog.latest.empty());
}

TEST(HookBacklog, AFullQueueSkipsNewCallsOfEveryKindUntilOneIsTaken) {
  Queue q;
  q.backlog.limit = 3;
  EXPECT_EQ(q.post(call(kLocation, 0x100)), Admission::kQueue);
  EXPECT_EQ(q.post(call(EVENT_OBJECT_CREATE, 0x200)), Admission::kQueue);
  EXPECT_TRUE(client::admit_low_level_call(q.backlog));
  // Full: a new window's move, a create and a low-level call are skipped; a move of the waiting
  // window still joins, since it adds nothing.
  EXPECT_EQ(q.post(call(kLocation, 0x300)), Admission::kSkipped);
  EXPECT_EQ(q.post(call(EVENT_OBJECT_CREATE, 0x400)), Admission::kSkipped);
  EXPECT_FALSE(client::admit_low_level_call(q.backlog));
  EXPECT_EQ(q.post(call(kLocation, 0x100, 9)), Admission::kJoined);
  EXPECT_EQ(q.backlog.skipped, 3u);
  EXPECT_EQ(q.take().time, 9u);
  EXPECT_EQ(q.post(call(kLocation, 0x300)), Admission::kQueue);
  EXPECT_EQ(q.post(call(kLocation, 0x500)), Admission::kSkipped);
  client::take_low_level_call(q.backlog);
  EXPECT_EQ(q.post(call(kLocation, 0x500)), Admission::kQueue);
  EXPECT_EQ(q.backlog.waiting, 3u);
}

// A storm faster than the thread takes calls: moves over a few windows stay one call each, moves over
// more windows than the bound stop at the bound, and the thread then finds only the latest.
TEST(HookBacklog, AStormLeavesAtMostOneCallPerWindowAndNeverMoreThanTheBound) {
  struct Case {
    std::uint64_t windows;
    std::size_t most_waiting;
  };
  for (const Case& c : {Case{1, 1}, Case{50, 50}, Case{10'000, client::kMaxWaitingHookCalls}}) {
    Queue q;
    std::size_t most = 0;
    for (DWORD i = 0; i < 200'000; ++i) {
      q.post(call(kLocation, 0x1000 + i % c.windows, i));
      if (i % 100 == 99) q.take();  // the thread runs one call for every hundred the session sends
      most = std::max(most, q.items.size());
    }
    EXPECT_EQ(most, c.most_waiting) << c.windows << " windows";
    EXPECT_LE(q.backlog.latest.size(), q.items.size());
    while (!q.items.empty()) {
      WinEventCall taken = q.take();
      if (c.windows <= 50) {
        EXPECT_GE(taken.time, 200'000u - c.windows) << "not the latest move";
      }
    }
    EXPECT_EQ(q.backlog.waiting, 0u);
    EXPECT_TRUE(q.backlog.latest.empty());
  }
}

}  // namespace
