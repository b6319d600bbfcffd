// Hook calls do not starve a thread's posted messages (a command reaches the UI thread as one): a
// pass over the queue runs only the calls that were there when it began, and takes a waiting message
// after every few of them.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/win/hook_backlog.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"

using namespace win;

namespace {

class EventStorm : public wintest::SessionTest {};

constexpr int kChainLimit = 300;

// A hook procedure that moves the window each time it hears it move, so every call it runs brings
// the next one: a storm that never lets the queue run dry on its own.
struct Chain {
  HWND window = nullptr;
  std::atomic<int> calls{0};
};
Chain* g_chain = nullptr;

void CALLBACK_chain(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
  if (!g_chain || event != EVENT_OBJECT_LOCATIONCHANGE || hwnd != g_chain->window || object != OBJID_WINDOW) return;
  const int n = ++g_chain->calls;
  if (n >= kChainLimit) return;  // so a thread that does starve still ends the test
  SetWindowPos(hwnd, nullptr, 200 + n, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A second round trip, as a real procedure makes, in which the reader delivers the move's event.
  (void)GetForegroundWindow();
}

TEST_F(EventStorm, APostedMessageIsTakenAfterTheHookCallsQueuedBeforeItNotTheOnesTheyRaise) {
  auto prog = sim::start_program(wintest::program(u"mover.exe", u"Mover"));
  ASSERT_TRUE(prog);
  Chain chain;
  chain.window = prog->hwnd;
  g_chain = &chain;
  std::promise<DWORD> hooked;
  std::promise<void> go;
  std::atomic<int> calls_when_taken{-1};
  std::thread hook_thread([&] {
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr, CALLBACK_chain,
                                         0, 0, WINEVENT_OUTOFCONTEXT);
    hooked.set_value(GetCurrentThreadId());
    go.get_future().wait();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_APP) {
        calls_when_taken = chain.calls.load();
        break;
      }
    }
    UnhookWinEvent(hook);
  });
  const DWORD tid = hooked.get_future().get();
  // The first move's event is on the hook thread's queue before the message (the poster takes what
  // the session has already sent first), and the thread pumps only once both wait.
  ASSERT_TRUE(SetWindowPos(prog->hwnd, nullptr, 101, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(PostThreadMessageW(tid, WM_APP, 0, 0));
  go.set_value();
  hook_thread.join();
  g_chain = nullptr;
  EXPECT_EQ(calls_when_taken.load(), 1) << "the message waited behind the calls the storm kept raising";
}

std::atomic<int> g_moves_heard{0};
void CALLBACK_count(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG, DWORD, DWORD) {
  if (event == EVENT_OBJECT_LOCATIONCHANGE && object == OBJID_WINDOW) ++g_moves_heard;
}

TEST_F(EventStorm, ALongBacklogOfHookCallsLetsAWaitingMessageThroughAfterAFewOfThem) {
  constexpr int kWindows = 40;  // moves of different windows: none joins another
  std::vector<HWND> windows;
  for (int i = 0; i < kWindows; ++i) {
    auto prog = sim::start_program(wintest::program(u"mover.exe", u"Mover"));
    ASSERT_TRUE(prog);
    windows.push_back(prog->hwnd);
  }
  g_moves_heard = 0;
  std::promise<DWORD> hooked;
  std::promise<void> go;
  std::vector<int> heard_when_taken;
  std::thread hook_thread([&] {
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr, CALLBACK_count,
                                         0, 0, WINEVENT_OUTOFCONTEXT);
    hooked.set_value(GetCurrentThreadId());
    go.get_future().wait();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      heard_when_taken.push_back(g_moves_heard.load());
      if (msg.message == WM_APP + 1) break;
    }
    UnhookWinEvent(hook);
  });
  const DWORD tid = hooked.get_future().get();
  for (int i = 0; i < kWindows; ++i)
    ASSERT_TRUE(SetWindowPos(windows[static_cast<std::size_t>(i)], nullptr, 300 + i, 300, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(PostThreadMessageW(tid, WM_APP, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(tid, WM_APP + 1, 0, 0));
  go.set_value();
  hook_thread.join();
  // Each message goes ahead of the calls still waiting, after the same share of them.
  const int share = static_cast<int>(client::kHookCallsBeforeAMessage);
  EXPECT_EQ(heard_when_taken, (std::vector<int>{share, 2 * share}));
}

}  // namespace
