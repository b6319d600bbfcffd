// Windows of the session: layered attributes, styles, enumeration, messages, SendMessageTimeout, hooks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"
#include "tests/base/eventually.h"

using namespace win;
using wintest::pump_until;

namespace {

class Windows : public wintest::SessionTest {};

// Filled by record_proc on whichever thread has pointed t_received here. It has no lock, so a test
// either reads it on that same thread or joins the thread first.
struct Received {
  std::vector<MSG> messages;
};
// Per thread because a window procedure runs on the thread that owns the window. The thread that
// creates the window has to set this itself; setting it on the test's thread records nothing for a
// window owned by another. Null turns recording off.
thread_local Received* t_received = nullptr;

// Shared procedure of the windows from make_window. It keeps application messages and size and
// move notices and leaves out the rest, so creation and painting traffic does not clutter the
// list. Time and pointer position are stored as zero.
LRESULT record_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (t_received && (msg >= WM_USER || msg == WM_SIZE || msg == WM_MOVE)) t_received->messages.push_back(MSG{hwnd, msg, w, l, 0, {}});
  // A recognisable answer. A sender that gets 4242 back knows that this procedure ran and that its
  // result travelled back, rather than a default result or an untouched variable.
  if (msg == WM_USER + 7) return 4242;
  return DefWindowProcW(hwnd, msg, w, l);
}

// Creates a window owned by the calling thread, so that thread must pump its messages and destroy
// it. Tests rely on the fixed rectangle: left 10, top 20, 300 wide and 200 high.
HWND make_window(LPCWSTR cls, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, DWORD ex = 0) {
  WNDCLASSW wc;
  wc.lpfnWndProc = record_proc;
  wc.lpszClassName = cls;
  RegisterClassW(&wc);  // a second registration fails harmlessly
  return CreateWindowExW(ex, cls, u"Test window", style, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Windows, LayeredAttributesFailOnANonLayeredWindowAndWorkOnceLayered) {
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  ASSERT_NE(tray, nullptr);
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;
  LONG ex = GetWindowLongW(tray, GWL_EXSTYLE);
  // The rest of the test needs a window that starts without the layered bit; otherwise the
  // failures expected below would prove nothing.
  ASSERT_FALSE(ex & WS_EX_LAYERED);
  EXPECT_FALSE(GetLayeredWindowAttributes(tray, &key, &alpha, &flags));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetLayeredWindowAttributes(tray, 0, 0, LWA_ALPHA));

  // The hidden look: layered, transparent to the mouse, alpha 0.
  SetWindowLongW(tray, GWL_EXSTYLE, ex | 0x08080020);
  EXPECT_FALSE(GetLayeredWindowAttributes(tray, &key, &alpha, &flags)) << "layered but never set";
  ASSERT_TRUE(SetLayeredWindowAttributes(tray, 0, 0, LWA_ALPHA));
  ASSERT_TRUE(GetLayeredWindowAttributes(tray, &key, &alpha, &flags));
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(flags, LWA_ALPHA);
  // The mask has three bits, and comparing with the whole mask requires all three to be set. A
  // plain truth test would pass with just one of them.
  EXPECT_EQ(GetWindowLongW(tray, GWL_EXSTYLE) & 0x08080020, 0x08080020);

  // Dropping WS_EX_LAYERED drops the attributes.
  SetWindowLongW(tray, GWL_EXSTYLE, ex);
  EXPECT_FALSE(GetLayeredWindowAttributes(tray, &key, &alpha, &flags));
}

TEST_F(Windows, CallsOnAWindowThatDoesNotExistFailAsWindowsFailsThem) {
  HWND bogus = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7777));
  EXPECT_FALSE(IsWindow(bogus));
  EXPECT_FALSE(IsWindowVisible(bogus));
  // GetWindowLongW returns 0 both for a failure and for a window whose extended style is 0.
  // Clearing the last error first makes the code read afterwards belong to this call.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongW(bogus, GWL_EXSTYLE), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  WCHAR buf[64];
  EXPECT_EQ(GetClassNameW(bogus, buf, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(SetWindowPos(bogus, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_FALSE(PostMessageW(bogus, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, SecondaryTaskbarsFollowMonitorsInFindOrder) {
  HWND primary = FindWindowW(u"Shell_TrayWnd", nullptr);
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, u"Shell_SecondaryTrayWnd", nullptr), nullptr);
  HMONITOR second = sim::add_monitor(RECT{1920, 0, 3840, 1080}, 1.5);
  sim::add_monitor(RECT{-1280, 0, 0, 1024}, 1.0);
  std::vector<HWND> found;
  // Passing the last window found as the starting point continues the search after it, and null
  // ends it. Starting from null again would return the first taskbar forever.
  for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, u"Shell_SecondaryTrayWnd", nullptr));) found.push_back(h);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0], primary);
  RECT r;
  ASSERT_TRUE(GetWindowRect(found[0], &r) || GetWindowRect(found[1], &r));
  bool one_on_second = false;
  for (HWND h : found) {
    GetWindowRect(h, &r);
    // The bar is 48 px high at scale 1.0, so 48 x 1.5 = 72 here: on a monitor ending at 1080 it
    // runs from 1008 to 1080. The left edge of 1920 tells it from the bar on the monitor at -1280.
    if (r.left == 1920 && r.bottom == 1080 && r.bottom - r.top == 72) one_on_second = true;
  }
  EXPECT_TRUE(one_on_second) << "48 px at scale 1.5";
  UINT dx = 0, dy = 0;
  ASSERT_EQ(GetDpiForMonitor(second, MDT_EFFECTIVE_DPI, &dx, &dy), S_OK);
  // The base is 96 dots per inch, so a scale of 1.5 gives 144.
  EXPECT_EQ(dx, 144u);
  ASSERT_TRUE(sim::remove_monitor(second));
  int count = 0;
  for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, u"Shell_SecondaryTrayWnd", nullptr));) ++count;
  // Removing a monitor takes its taskbar with it; the one on the left-hand monitor remains.
  EXPECT_EQ(count, 1);
}

TEST_F(Windows, EnumerationSeesClassTitleStylesAndProcess) {
  auto prog = sim::start_program(wintest::program(u"notepad.exe", u"无标题 - 记事本", u"Notepad"));
  ASSERT_TRUE(prog);
  // The enumeration callback captures nothing, since it must convert to a plain function pointer.
  // Its results therefore travel through the LPARAM as the address of this struct, which outlives
  // the call because EnumWindows runs the callback before it returns.
  struct Found {
    HWND hwnd = nullptr;
    std::u16string title;
    DWORD pid = 0;
    LONG style = 0;
  } found;
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        WCHAR cls[256];
        GetClassNameW(h, cls, 256);
        if (std::u16string(cls) != u"Notepad") return TRUE;
        auto* f = reinterpret_cast<Found*>(p);
        WCHAR title[256];
        GetWindowTextW(h, title, 256);
        f->hwnd = h;
        f->title = title;
        GetWindowThreadProcessId(h, &f->pid);
        f->style = GetWindowLongW(h, GWL_STYLE);
        // FALSE ends the enumeration at the first match. EnumWindows then reports FALSE too, which
        // is why its result is not checked.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  EXPECT_EQ(found.hwnd, prog->hwnd);
  EXPECT_EQ(found.title, u"无标题 - 记事本");
  EXPECT_EQ(found.pid, prog->pid);
  EXPECT_TRUE(found.style & WS_VISIBLE);
  EXPECT_EQ(GetForegroundWindow(), prog->hwnd);
  // A short buffer truncates as Windows does.
  WCHAR small[4];
  // The count includes the terminator, so a buffer of 4 holds three characters and a null. The
  // return value is the number copied, 3, not the full title length of 9.
  EXPECT_EQ(GetWindowTextW(prog->hwnd, small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"无标题");
}

TEST_F(Windows, DesktopListViewIsFoundUnderProgmanAndTogglesByExplorersCommand) {
  HWND progman = FindWindowW(u"Progman", nullptr);
  ASSERT_NE(progman, nullptr);
  HWND defview = FindWindowExW(progman, nullptr, u"SHELLDLL_DefView", nullptr);
  ASSERT_NE(defview, nullptr);
  HWND list = FindWindowExW(defview, nullptr, u"SysListView32", nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(GetParent(list), defview);
  EXPECT_TRUE(IsWindowVisible(list));
  DWORD_PTR result = 0;
  // The command goes to the view, not to the list it affects. It toggles: the list was visible
  // just before, so one command hides it.
  ASSERT_TRUE(SendMessageTimeoutW(defview, WM_COMMAND, 0x7402, 0, SMTO_ABORTIFHUNG, 500, &result));
  EXPECT_FALSE(IsWindowVisible(list));
  // Explorer hung: the command times out and nothing changes.
  ASSERT_TRUE(sim::explorer_set_hung(true));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendMessageTimeoutW(defview, WM_COMMAND, 0x7402, 0, SMTO_ABORTIFHUNG, 500, &result));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // The time-out passed is 500 ms, so returning within 400 ms shows that the call gave up on
  // noticing the hang and did not wait it out. The 100 ms between them keeps the two outcomes
  // apart.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400)) << "ABORTIFHUNG returns at once";
  EXPECT_FALSE(IsWindowVisible(list));
  // Explorer is still hung here, yet the list is expected to be visible right after this call.
  // Showing the list directly is therefore a way round a command that cannot be delivered.
  EXPECT_TRUE(ShowWindowAsync(list, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(list));
}

TEST_F(Windows, DesktopHostedInWorkerWIsFoundThroughTheTopLevelWindows) {
  ASSERT_TRUE(sim::control(R"({"op":"sim.explorer_restart","host":"WorkerW"})"));
  HWND progman = FindWindowW(u"Progman", nullptr);
  ASSERT_NE(progman, nullptr);
  EXPECT_EQ(FindWindowExW(progman, nullptr, u"SHELLDLL_DefView", nullptr), nullptr);
  HWND found = nullptr;
  // Several top-level windows may carry the WorkerW class and only the host has the view as a
  // child, so the walk tries them in turn and passes over those without one.
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, u"WorkerW", nullptr));)
    if (HWND dv = FindWindowExW(w, nullptr, u"SHELLDLL_DefView", nullptr)) found = FindWindowExW(dv, nullptr, u"SysListView32", nullptr);
  EXPECT_EQ(found, sim::desktop_list_view());
}

// A restarted Explorer's desktop goes below the windows already open, as the first one was, with a
// WorkerW host directly above it.
TEST_F(Windows, ARestartedExplorersDesktopStaysBelowOpenWindows) {
  // Created once, before both restarts, so the same window has to stay above the desktop whichever
  // host is used.
  HWND open = make_window(u"OpenBeforeRestart");
  ASSERT_NE(open, nullptr);
  for (const char* host : {"Progman", "WorkerW"}) {
    ASSERT_TRUE(sim::control(std::string(R"({"op":"sim.explorer_restart","host":")") + host + "\"}"));
    HWND progman = FindWindowW(u"Progman", nullptr);
    ASSERT_NE(progman, nullptr);
    EXPECT_EQ(GetWindow(progman, GW_HWNDLAST), progman) << host;
    HWND above = GetWindow(progman, GW_HWNDPREV);
    if (std::string(host) == "WorkerW") {
      // With a WorkerW host the window next above Progman must be the one that holds the view. The
      // list's parent is that view, so finding the same handle from both ends proves it. The
      // search for the open window then starts one step higher.
      EXPECT_EQ(FindWindowExW(above, nullptr, u"SHELLDLL_DefView", nullptr), GetParent(sim::desktop_list_view()));
      above = GetWindow(above, GW_HWNDPREV);
    }
    bool open_above = false;
    // Climbs from the desktop towards the top of the z-order, stopping at the open window or at
    // null once the top is passed. Not finding it means the restarted desktop covered it.
    for (HWND w = above; w && !open_above; w = GetWindow(w, GW_HWNDPREV)) open_above = w == open;
    EXPECT_TRUE(open_above) << host;
  }
  DestroyWindow(open);
}

TEST_F(Windows, PostedMessagesReachTheOwningThreadsLoop) {
  Received received;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> ui_tid{0};
  std::atomic<int> loop_result{-1};
  std::thread ui([&] {
    t_received = &received;
    hwnd = make_window(u"PostTarget");
    // Stored after hwnd, and the test waits on this value. Once it is non-zero the handle is there
    // too; with the two stores swapped the test could post to a null window.
    ui_tid = GetCurrentThreadId();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // GetMessageW returns 0 for WM_QUIT and still fills in the message, so wParam holds the exit
    // code posted, here 5.
    loop_result = static_cast<int>(msg.wParam);
    DestroyWindow(hwnd);
  });
  while (!ui_tid) std::this_thread::yield();
  EXPECT_TRUE(PostMessageW(hwnd, WM_USER + 1, 11, 22));
  DWORD_PTR result = 0;
  // The owning thread runs its procedure for a sent message while it is inside its message loop.
  // The 2000 ms limit keeps a broken delivery from blocking the test for good.
  EXPECT_TRUE(SendMessageTimeoutW(hwnd, WM_USER + 7, 0, 0, SMTO_ABORTIFHUNG, 2000, &result));
  EXPECT_EQ(result, 4242u) << "sent to the other thread's procedure";
  EXPECT_TRUE(PostThreadMessageW(ui_tid, WM_QUIT, 5, 0));
  // The join comes before the recorded messages are read, because the vector is written by the
  // other thread without a lock.
  ui.join();
  EXPECT_EQ(loop_result, 5);
  // Sent messages may overtake posted ones, as in Windows; the posted one arrives intact.
  bool posted = false;
  for (auto& m : received.messages)
    if (m.message == WM_USER + 1 && m.wParam == 11u && m.lParam == 22 && m.hwnd == hwnd) posted = true;
  EXPECT_TRUE(posted);
}

// Messages that come through the session (another process's, here a raw request) and those a thread of
// this process hands to a queue of its own process directly (PostMessageW to one of its windows,
// PostThreadMessageW) arrive in the order they were posted.
TEST_F(Windows, PostedAndThreadMessagesOfOneProcessKeepTheirOrder) {
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> ui_tid{0};
  std::vector<WPARAM> order;
  std::thread ui([&] {
    hwnd = make_window(u"OrderTarget");
    ui_tid = GetCurrentThreadId();
    MSG msg;
    // Messages are read straight from the loop and not dispatched: those from PostThreadMessageW
    // have no window, so dispatching would never bring them to a procedure.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
      if (msg.message == WM_USER + 3) order.push_back(msg.wParam);
    DestroyWindow(hwnd);
  });
  while (!ui_tid) std::this_thread::yield();
  // A request left open after its last key. Each round appends the number and the closing brace,
  // so i = 0 ends in "w":0}.
  const std::string through_session = R"({"op":"PostMessageW","hwnd":)" +
                                      std::to_string(reinterpret_cast<std::uintptr_t>(hwnd.load())) +
                                      R"(,"msg":)" + std::to_string(WM_USER + 3) + R"(,"l":0,"w":)";
  // A multiple of three, for 66 rounds over the three routes. The first round posts 0 through the
  // session, 1 to the window and 2 to the thread; the last posts 195, 196 and 197. A route that
  // overtakes another shows up as swapped numbers.
  constexpr WPARAM kCount = 198;
  for (WPARAM i = 0; i < kCount; i += 3) {
    ASSERT_TRUE(sim::control(through_session + std::to_string(i) + "}"));
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 3, i + 1, 0));
    ASSERT_TRUE(PostThreadMessageW(ui_tid, WM_USER + 3, i + 2, 0));
  }
  // Posted last, so the loop should have taken the numbered messages before it sees the quit.
  // Quitting sooner would leave the list short and fail the comparison.
  ASSERT_TRUE(PostThreadMessageW(ui_tid, WM_QUIT, 0, 0));
  ui.join();
  std::vector<WPARAM> expected(kCount);
  for (WPARAM i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// As on Windows, a message posted to a window of this process goes to its thread's queue without
// leaving the process: the session is asked nothing, and the owner's loop gets it for that window.
TEST_F(Windows, MessagesPostedToWindowsOfThisProcessAskTheSessionNothing) {
  Received received;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> ui_tid{0};
  std::thread ui([&] {
    t_received = &received;
    hwnd = make_window(u"LocalPostTarget", WS_POPUP);
    ui_tid = GetCurrentThreadId();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(hwnd);
  });
  while (!ui_tid) std::this_thread::yield();
  const std::uint64_t before = sim::requests_answered();
  for (WPARAM i = 0; i < 20; ++i) ASSERT_TRUE(PostMessageW(hwnd, WM_USER + 4, i, 0));
  // Reading the counter is itself a request, counted after its own answer was taken. If the first
  // reading gives 100, the second gives 101 when the twenty posts cost nothing. The quit is posted
  // only after this check, so the teardown cannot add to the count.
  EXPECT_EQ(sim::requests_answered(), before + 1) << "the first reading alone";
  ASSERT_TRUE(PostThreadMessageW(ui_tid, WM_QUIT, 0, 0));  // its loop then destroys the window
  ui.join();
  std::vector<WPARAM> got, expected(20);
  for (const MSG& m : received.messages)
    if (m.message == WM_USER + 4 && m.hwnd == hwnd) got.push_back(m.wParam);
  std::iota(expected.begin(), expected.end(), WPARAM{0});
  EXPECT_EQ(got, expected);
}

TEST_F(Windows, SendMessageTimeoutAgainstAHungOwner) {
  auto prog = sim::start_program(wintest::program(u"busy.exe", u"Busy"));
  ASSERT_TRUE(prog);
  DWORD_PTR icon = 0;
  // Taken while the program still responds, so that the later failures can be put down to the hang
  // and not to a window that never answers this message.
  ASSERT_TRUE(SendMessageTimeoutW(prog->hwnd, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 40, &icon));
  EXPECT_NE(icon, 0u);
  EXPECT_FALSE(IsHungAppWindow(prog->hwnd));
  ASSERT_TRUE(sim::set_program_hung(prog->pid, true));
  EXPECT_TRUE(IsHungAppWindow(prog->hwnd));
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutW(prog->hwnd, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 40, &icon));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  auto t0 = std::chrono::steady_clock::now();
  // The counterpart of the call before it: same window, same hang, but SMTO_NORMAL has to use up
  // its full 60 ms. The lower bound on the elapsed time is what tells the two modes apart.
  EXPECT_FALSE(SendMessageTimeoutW(prog->hwnd, WM_GETICON, ICON_BIG, 0, SMTO_NORMAL, 60, &icon));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60)) << "without ABORTIFHUNG it waits";

  // A thread of this process that never pumps: the call waits out its time-out.
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<bool> release{false};
  // Owns a window but never looks at its queue, so a message sent to it stays undelivered. The
  // flag must be set before the join, or the thread would sleep on and the join would never
  // return.
  std::thread stuck([&] {
    hwnd = make_window(u"Stuck");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DestroyWindow(hwnd);
  });
  while (!hwnd) std::this_thread::yield();
  EXPECT_FALSE(SendMessageTimeoutW(hwnd, WM_USER + 7, 0, 0, SMTO_ABORTIFHUNG, 50, &icon));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  release = true;
  stuck.join();
}

// ---- window changes across threads ----

// What the procedure of a "Heard" window was told, in order; WM_WINDOWPOSCHANGING keeps a window at
// least 150 pixels wide and, when asked to, sends a message back to another window meanwhile.
struct Heard {
  // Guards messages and changed, which the owner's thread writes while the test reads. The two
  // atomics below are used without it.
  std::mutex mu;
  std::vector<UINT> messages;
  WINDOWPOS changed{};
  // Works once: the procedure swaps it for null before sending. A test therefore sets it just
  // before the change that should trigger the send.
  std::atomic<HWND> send_back{nullptr};
  std::atomic<LRESULT> send_back_answer{0};
  void add(UINT m) {
    std::lock_guard lock(mu);
    messages.push_back(m);
  }
  // Hands over what was heard since the last call and leaves the list empty, both under one lock,
  // so a check sees neither older messages nor loses one that arrives meanwhile.
  std::vector<UINT> take() {
    std::lock_guard lock(mu);
    return std::exchange(messages, {});
  }
};
// One object for the whole process, shared by the tests that make a "Heard" window. They call
// take() after creating the window to discard what creation or an earlier test left behind.
Heard g_heard;

LRESULT heard_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_WINDOWPOSCHANGING: {
      g_heard.add(msg);
      auto* wp = reinterpret_cast<WINDOWPOS*>(l);
      // Writing into the structure changes the move that is about to happen: a request for 100 x
      // 80 ends as 150 x 80. With SWP_NOSIZE the size fields carry no request, so they are left
      // alone.
      if (!(wp->flags & SWP_NOSIZE) && wp->cx < 150) wp->cx = 150;
      // The target is cleared before the send, so a position message arriving during it does not
      // send again. The lock is not held here; SendMessageW blocks until the other thread has
      // answered, and that must not keep readers of the list waiting.
      if (HWND back = g_heard.send_back.exchange(nullptr)) g_heard.send_back_answer = SendMessageW(back, WM_USER + 7, 0, 0);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      g_heard.add(msg);
      // Taken only after add() has released the same mutex. It is not recursive, so locking before
      // that call would make the thread wait for itself.
      std::lock_guard lock(g_heard.mu);
      g_heard.changed = *reinterpret_cast<WINDOWPOS*>(l);
      return 0;
    }
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
      g_heard.add(msg);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

HWND make_heard_window() {
  WNDCLASSW wc;
  wc.lpfnWndProc = heard_proc;
  wc.lpszClassName = u"HeardWindow";
  RegisterClassW(&wc);
  return CreateWindowExW(0, u"HeardWindow", u"Heard", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
}

// A thread owning a "Heard" window that pumps its messages, except while the test keeps it busy.
class OwnerThread {
 public:
  // Returns once the window exists, so hwnd() is valid from the start. The window has to be
  // created inside the thread, because that makes the thread its owner.
  OwnerThread() {
    thread_ = std::thread([this] {
      hwnd_ = make_heard_window();
      for (;;) {
        {
          // Each round begins here by announcing whether the thread is parked and then waiting
          // while busy_ is set. When it is not busy the condition already holds and the thread
          // goes straight on to pump. The lock ends with the block, so messages are handled
          // without it and set_busy can get in.
          std::unique_lock lock(mu_);
          parked_ = busy_;
          cv_.notify_all();
          cv_.wait(lock, [&] { return !busy_ || stop_; });
          parked_ = false;
          if (stop_) break;
        }
        // The 20 ms limit bounds the time until the loop comes back to check busy_ and stop_, so a
        // quiet queue cannot hold up set_busy(true) or the destructor.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, 0);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      }
      DestroyWindow(hwnd_);
    });
    while (!hwnd_) std::this_thread::yield();
  }
  ~OwnerThread() {
    {
      // The flags change under the mutex so that the thread cannot miss the wake-up between
      // testing its condition and going to sleep. The join must follow, since the thread uses the
      // members until it ends.
      std::lock_guard lock(mu_);
      stop_ = true;
      busy_ = false;
    }
    cv_.notify_all();
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  // Busy: the thread stops pumping (returns once it has stopped); idle: it pumps again.
  void set_busy(bool busy) {
    std::unique_lock lock(mu_);
    busy_ = busy;
    cv_.notify_all();
    // Waiting releases the mutex, which lets the thread finish its round and park. Without this
    // wait a test could go on while the owner is still pumping and would see a change answered at
    // once.
    if (busy) cv_.wait(lock, [&] { return parked_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // busy_ and stop_ are requests to the thread and parked_ is its reply. mu_ guards all three, and
  // cv_ carries the news both ways.
  bool busy_ = false, parked_ = false, stop_ = false;
  std::atomic<HWND> hwnd_{nullptr};
  std::thread thread_;
};

bool poll_until(const std::function<bool()>& done) { return test_support::eventually(done); }

RECT rect_of(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

TEST_F(Windows, ChangesFromAnotherThreadWaitUntilTheOwnerHasAnsweredThem) {
  OwnerThread owner;
  HWND h = owner.hwnd();
  g_heard.take();
  owner.set_busy(true);
  // Runs on a thread of its own because the call is expected to block. The test's thread stays
  // free to check that it is still waiting and then to release the owner.
  auto moving = std::async(std::launch::async, [&] { return SetWindowPos(h, nullptr, 5, 6, 100, 80, SWP_NOZORDER | SWP_NOACTIVATE); });
  EXPECT_EQ(moving.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a move of a busy thread's window waits for it, as on Windows";
  // The parked owner has not been told anything yet; the messages must arrive only after it pumps
  // again.
  EXPECT_TRUE(g_heard.take().empty());
  owner.set_busy(false);
  EXPECT_TRUE(moving.get());
  EXPECT_EQ(g_heard.take(), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  RECT r = rect_of(h);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right - r.left, 150) << "the owner's answer to WM_WINDOWPOSCHANGING is applied";
  EXPECT_EQ(r.bottom - r.top, 80);

  // Style changes are heard the same way; a visibility change too.
  auto styled = std::async(std::launch::async, [&] { return SetWindowLongW(h, GWL_EXSTYLE, WS_EX_TOOLWINDOW); });
  styled.get();
  EXPECT_EQ(g_heard.take(), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
  EXPECT_EQ(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
  // The get() waits for the call to finish, so the messages taken next are complete. Showing a
  // window counts as a position change and brings the same pair of messages as a move.
  std::async(std::launch::async, [&] { return ShowWindow(h, SW_SHOWNA); }).get();
  EXPECT_EQ(g_heard.take(), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  EXPECT_TRUE(IsWindowVisible(h));

  // SWP_ASYNCWINDOWPOS and ShowWindowAsync do not wait: the owner carries them out when it pumps.
  owner.set_busy(true);
  EXPECT_TRUE(SetWindowPos(h, nullptr, 40, 50, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS));
  EXPECT_TRUE(ShowWindowAsync(h, SW_HIDE));
  // Both calls have returned, but the owner is parked, so the old position and visibility must
  // still be in force: left is 5, not 40.
  EXPECT_EQ(rect_of(h).left, 5);
  EXPECT_TRUE(IsWindowVisible(h));
  owner.set_busy(false);
  // Nothing signals when the owner has carried out the two requests, so the result is polled. Both
  // must hold together, left at 40 and the window hidden.
  EXPECT_TRUE(poll_until([&] { return rect_of(h).left == 40 && !IsWindowVisible(h); }));
}

TEST_F(Windows, AThreadWaitingForAChangeAnswersWhatTheOwnerSendsItMeanwhile) {
  OwnerThread owner;
  HWND mine = make_window(u"WaitingCaller");
  // This thread must handle incoming sent messages while it waits in SetWindowPos. Otherwise it
  // would wait for the owner and the owner for it, and neither would return. The 4242 checked
  // below comes from record_proc on this thread.
  g_heard.send_back = mine;
  // The owner's WM_WINDOWPOSCHANGING sends to this thread's window while this thread waits in SetWindowPos.
  EXPECT_TRUE(SetWindowPos(owner.hwnd(), nullptr, 0, 0, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_EQ(g_heard.send_back_answer.load(), 4242);
}

TEST_F(Windows, ChangesOfTheThreadsOwnWindowTellItsProcedureDirectly) {
  HWND h = make_heard_window();
  g_heard.take();
  ASSERT_TRUE(SetWindowPos(h, nullptr, 30, 40, 120, 90, SWP_NOZORDER | SWP_NOACTIVATE));
  // No pumping comes between the call and this check: for a window of the calling thread the
  // procedure is run before SetWindowPos returns.
  EXPECT_EQ(g_heard.take(), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  EXPECT_EQ(rect_of(h).right - rect_of(h).left, 150);
  // The second message reports the size actually applied, so the requested 120 has become 150.
  // Reading without the lock is fine because the procedure ran on this same thread.
  EXPECT_EQ(g_heard.changed.cx, 150);
  EXPECT_EQ(g_heard.changed.x, 30);
  SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) & ~WS_THICKFRAME);
  EXPECT_EQ(g_heard.take(), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
  DestroyWindow(h);
}

std::vector<std::pair<DWORD, HWND>>* g_events = nullptr;
void CALLBACK_record(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG obj, LONG, DWORD, DWORD) {
  // Events are also raised for parts of a window, such as its caret; the object test keeps those
  // about the window itself. The list has no lock because out-of-context events arrive on the
  // thread that set the hook, while it pumps.
  if (g_events && obj == OBJID_WINDOW) g_events->push_back({event, hwnd});
}

TEST_F(Windows, WinEventsReachTheHookOnItsThreadWithRangesAndSkipOwnProcess) {
  std::vector<std::pair<DWORD, HWND>> events;
  g_events = &events;
  // The range runs from create to hide and takes in destroy and show between them. The second hook
  // covers name changes alone and does not skip this process. Both use one callback, so their
  // events end up in one list.
  HWINEVENTHOOK create = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_HIDE, nullptr, CALLBACK_record, 0, 0,
                                         WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  HWINEVENTHOOK title = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, CALLBACK_record, 0, 0,
                                        WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(title, nullptr);
  HWND own = make_window(u"OwnWindow");
  auto prog = sim::start_program(wintest::program(u"calc.exe", u"Calculator"));
  ASSERT_TRUE(prog);
  ASSERT_TRUE(sim::set_window_title(prog->hwnd, u"Calculator - 2"));
  auto seen = [&](DWORD e, HWND h) {
    for (auto& [ev, w] : events)
      if (ev == e && w == h) return true;
    return false;
  };
  // The title change is the last thing done above, so once its event is in, the earlier ones
  // should be too. The checks that something was not seen depend on this; made sooner, they would
  // pass merely because nothing had arrived.
  ASSERT_TRUE(pump_until([&] { return seen(EVENT_OBJECT_NAMECHANGE, prog->hwnd); }));
  EXPECT_TRUE(seen(EVENT_OBJECT_CREATE, prog->hwnd));
  EXPECT_TRUE(seen(EVENT_OBJECT_SHOW, prog->hwnd));
  EXPECT_FALSE(seen(EVENT_SYSTEM_FOREGROUND, prog->hwnd)) << "outside every hooked range";
  EXPECT_FALSE(seen(EVENT_OBJECT_CREATE, own)) << "skipped: own process";
  ASSERT_TRUE(sim::close_window(prog->hwnd));
  ASSERT_TRUE(pump_until([&] { return seen(EVENT_OBJECT_DESTROY, prog->hwnd); }));
  EXPECT_TRUE(UnhookWinEvent(create));
  // A second removal of the same hook must fail, which shows that the first one really released
  // it.
  EXPECT_FALSE(UnhookWinEvent(create));
  UnhookWinEvent(title);
  DestroyWindow(own);
  // The vector is local to the test, so the pointer is cleared before it goes out of scope.
  g_events = nullptr;
}

std::vector<KBDLLHOOKSTRUCT>* g_keys = nullptr;
LRESULT key_hook(int code, WPARAM w, LPARAM l) {
  // A negative code means the hook must only pass the call on. The structure belongs to the caller
  // and is valid just for this call, so it is copied.
  if (code >= 0 && g_keys && w == WM_KEYDOWN) g_keys->push_back(*reinterpret_cast<KBDLLHOOKSTRUCT*>(l));
  return CallNextHookEx(nullptr, code, w, l);
}
std::vector<MSLLHOOKSTRUCT>* g_clicks = nullptr;
LRESULT mouse_hook(int code, WPARAM w, LPARAM l) {
  if (code >= 0 && g_clicks && w == WM_LBUTTONDOWN) g_clicks->push_back(*reinterpret_cast<MSLLHOOKSTRUCT*>(l));
  // Handing back the next hook's answer lets the input carry on; a non-zero result of its own
  // would swallow the click.
  return CallNextHookEx(nullptr, code, w, l);
}

TEST_F(Windows, LowLevelHooksSeeInjectedAndDesktopInput) {
  std::vector<KBDLLHOOKSTRUCT> keys;
  std::vector<MSLLHOOKSTRUCT> clicks;
  g_keys = &keys;
  g_clicks = &clicks;
  HHOOK kh = SetWindowsHookExW(WH_KEYBOARD_LL, key_hook, GetModuleHandleW(nullptr), 0);
  HHOOK mh = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, GetModuleHandleW(nullptr), 0);
  ASSERT_NE(kh, nullptr);
  ASSERT_NE(mh, nullptr);
  INPUT in;
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = VK_LWIN;
  ASSERT_EQ(SendInput(1, &in, sizeof(INPUT)), 1u);
  // No key-up has been sent, so the key counts as held. The high bit is the one that says a key is
  // down at this moment.
  EXPECT_TRUE(GetAsyncKeyState(VK_LWIN) & 0x8000);
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, POINT{300, 400}));
  // Low-level hooks are called on the thread that installed them and only while it handles
  // messages, so the lists stay empty until this thread pumps.
  ASSERT_TRUE(pump_until([&] { return !keys.empty() && !clicks.empty(); }));
  EXPECT_EQ(keys[0].vkCode, static_cast<DWORD>(VK_LWIN));
  EXPECT_TRUE(keys[0].flags & LLKHF_INJECTED);
  EXPECT_EQ(clicks[0].pt.x, 300);
  EXPECT_EQ(clicks[0].pt.y, 400);
  EXPECT_FALSE(clicks[0].flags & LLMHF_INJECTED) << "a person's click, not injected";
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 300);
  EXPECT_TRUE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  UnhookWindowsHookEx(kh);
  UnhookWindowsHookEx(mh);
  g_keys = nullptr;
  g_clicks = nullptr;
}

// Key state comes from the session's shared page: a change is there once the call that made it has
// returned, no read asks the session (its answers here would all fail), and bit 0 tells of a press
// since this process's last read.
TEST_F(Windows, KeyStateIsReadFromTheSessionsPageWithThePressedSinceBit) {
  // Makes any request for key state fail, so a correct reading below can only have come from the
  // shared page.
  ASSERT_TRUE(sim::fail_next_calls("GetAsyncKeyState", 1000, ERROR_ACCESS_DENIED));
  struct Step {
    WORD vk;
    bool down, extended;
    int key;             // the key read
    SHORT first, again;  // GetAsyncKeyState twice
  };
  // 0x8001 means held and pressed since the last read; the first read uses up bit 0, so the second
  // gives 0x8000. The extended flag turns VK_CONTROL into the right-hand key, and the last row
  // checks that the left one was never touched. Rows run in order and build on the state left by
  // those before.
  const Step steps[] = {
      {VK_LMENU, true, false, VK_LMENU, SHORT(0x8001), SHORT(0x8000)},
      {VK_LMENU, false, false, VK_LMENU, 0, 0},
      {VK_CONTROL, true, true, VK_RCONTROL, SHORT(0x8001), SHORT(0x8000)},
      {VK_CONTROL, true, true, VK_RCONTROL, SHORT(0x8001), SHORT(0x8000)},  // a repeat is a press too
      {VK_CONTROL, false, true, VK_RCONTROL, 0, 0},
      {VK_CONTROL, false, true, VK_LCONTROL, 0, 0},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(sim::key(s.vk, s.down, s.extended));
    // Asked first on purpose: the next line still expects bit 0, so GetKeyState must not use it
    // up. The cast keeps the value signed: -32767 & -32768 is -32768, as a SHORT returns it, while
    // a plain 0x8000 would give 32768 and never match.
    EXPECT_EQ(GetKeyState(s.key), s.first & SHORT(0x8000)) << s.key << " " << s.down;
    EXPECT_EQ(GetAsyncKeyState(s.key), s.first) << s.key << " " << s.down;
    EXPECT_EQ(GetAsyncKeyState(s.key), s.again) << s.key << " " << s.down;
  }
  // Pressed and released between two reads: up now, pressed since.
  ASSERT_TRUE(sim::key('K', true));
  ASSERT_TRUE(sim::key('K', false));
  // The key is up, so the high bit is clear, but the press in between is still reported once. The
  // read after it returns 0.
  EXPECT_EQ(GetAsyncKeyState('K'), 1);
  EXPECT_EQ(GetAsyncKeyState('K'), 0);
  EXPECT_EQ(GetAsyncKeyState(300), 0) << "no such key";
  // Another thread's sampling sees a key held from here, as the hotkey's poller does.
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, POINT{300, 400}));
  bool seen = false;
  // The flag is an ordinary bool, written by the sampler and read only after the join.
  std::thread sampler([&] { seen = pump_until([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }); });
  sampler.join();
  EXPECT_TRUE(seen);
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, POINT{300, 400}));
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
}

TEST_F(Windows, ZOrderShowAndPositionFollowWindowsRules) {
  HWND a = make_window(u"ZOrderA");
  HWND b = make_window(u"ZOrderB");
  ASSERT_TRUE(a && b);
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  EXPECT_EQ(GetWindow(tray, GW_HWNDFIRST), tray) << "the taskbar is topmost";
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a) << "the newer window above";
  ASSERT_TRUE(SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  Received received;
  // Recording starts only now, so sizes from the creation of the windows are not in the list. It
  // works without another thread because this thread owns both windows and pumps below.
  t_received = &received;
  ASSERT_TRUE(SetWindowPos(a, nullptr, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(pump_until([&] {
    for (auto& m : received.messages)
      if (m.hwnd == a && m.message == WM_SIZE && m.lParam == MAKELONG(70, 80)) return true;
    return false;
  })) << "the owner hears its new size";
  t_received = nullptr;
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 5);
  // Top 6 plus height 80.
  EXPECT_EQ(r.bottom, 86);
  EXPECT_TRUE(ShowWindow(a, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(a));
  ShowWindow(a, SW_RESTORE);
  GetWindowRect(a, &r);
  // Minimising must not overwrite the remembered rectangle, so the left edge comes back as the 5
  // set earlier.
  EXPECT_EQ(r.left, 5) << "restored to the normal rectangle";
  ShowWindow(a, SW_MAXIMIZE);
  GetWindowRect(a, &r);
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromWindow(a, MONITOR_DEFAULTTONEAREST), &mi);
  EXPECT_EQ(r.bottom, mi.rcWork.bottom);
  EXPECT_TRUE(IsZoomed(a));
  // ShowWindow reports whether the window was visible before, not whether it succeeded. Hiding a
  // visible window therefore returns non-zero.
  EXPECT_FALSE(ShowWindow(b, SW_HIDE) == FALSE) << "returns the earlier visibility";
  EXPECT_FALSE(IsWindowVisible(b));
  ShowWindow(b, SW_SHOW);
  // Showing a hidden window with SW_SHOW also activates it, in contrast to the repeated call
  // below, where b is already visible and a keeps the foreground.
  EXPECT_EQ(GetForegroundWindow(), b);
  SetForegroundWindow(a);
  ShowWindow(b, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), a) << "showing a window already shown activates nothing";
  DestroyWindow(a);
  DestroyWindow(b);
  EXPECT_FALSE(IsWindow(a));
}

TEST_F(Windows, TheMoveLoopTakesTheWindowAlongWhileTheLeftButtonIsHeld) {
  HWND w = make_window(u"Dragged");  // at (10, 20), 300 x 200
  ASSERT_TRUE(w);
  auto place = [&] {
    RECT r{};
    GetWindowRect(w, &r);
    return POINT{r.left, r.top};
  };
  auto at = [&](LONG x, LONG y) { POINT p = place(); return p.x == x && p.y == y; };
  // Taken as a baseline, so that moves recorded while the window was created are not counted at
  // the end.
  const size_t moves_before = sim::window_moves(w).size();
  // With the button up nothing starts.
  DefWindowProcW(w, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  ASSERT_TRUE(sim::mouse_move({400, 400}));
  EXPECT_TRUE(at(10, 20));

  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, {50, 30}));
  // The call returns while the drag is still under way; the pointer steps that follow come from
  // this same thread. The grab point is fixed here: pointer (50, 30) minus window (10, 20) gives
  // an offset of (40, 10).
  DefWindowProcW(w, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  ASSERT_TRUE(sim::mouse_move({150, 80}));
  // The window's corner is the pointer minus the offset: (150, 80) gives (110, 70), (40, 10) gives
  // (0, 0), and the release at (45, 12) gives (5, 2).
  EXPECT_TRUE(at(110, 70));
  ASSERT_TRUE(sim::mouse_move({40, 10}));
  EXPECT_TRUE(at(0, 0));
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, {45, 12}));  // the release ends it where the pointer is
  EXPECT_TRUE(at(5, 2));
  ASSERT_TRUE(sim::mouse_move({600, 600}));
  EXPECT_TRUE(at(5, 2));
  // Two pointer steps and the release make three. The step before the press and the one after the
  // release must add nothing.
  EXPECT_EQ(sim::window_moves(w).size() - moves_before, 3u) << "one move per pointer step";
  DestroyWindow(w);
}

}  // namespace

namespace {

// The answers to read-only window and monitor queries, as one comparable text.
std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}
// Joins before returning, so the change is complete when the query is asked again.
void on_another_thread(const std::function<void()>& f) { std::thread(f).join(); }
std::uintptr_t id(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

// A query asked again after a change made through another connection (another thread of this process,
// or the session's command line) answers as the session does now, for every query a process may keep
// an answer to; each query is asked twice before the change, so the second answer may be a kept one.
TEST_F(Windows, QueriesAskedAgainAfterAChangeElsewhereAnswerTheNewState) {
  auto a = sim::start_program(wintest::program(u"alpha.exe", u"Alpha", u"KeptClass"));
  auto b = sim::start_program(wintest::program(u"beta.exe", u"Beta", u"KeptClass"));
  ASSERT_TRUE(a && b);
  const HWND wa = a->hwnd, wb = b->hwnd;
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  struct Case {
    const char* what;
    std::function<std::string()> query;
    // ASSERT_TRUE may be used inside because the function returns void. A failure there leaves
    // only the lambda; the loop then goes on to compare the answers.
    std::function<void()> change;
  };
  // The order matters, since the cases share two windows and one monitor and nothing is undone
  // between them. Window a stays hidden and renamed, b stays minimised or changed further, and
  // closing b comes last because earlier cases still query it.
  const Case cases[] = {
      {"IsWindowVisible", [&] { return std::to_string(IsWindowVisible(wa)); },
       [&] { on_another_thread([&] { ShowWindow(wa, SW_HIDE); }); }},
      {"IsIconic", [&] { return std::to_string(IsIconic(wb)); },
       [&] { on_another_thread([&] { ShowWindow(wb, SW_MINIMIZE); }); }},
      {"GetWindowRect",
       [&] {
         RECT r{};
         const BOOL ok = GetWindowRect(wb, &r);
         return std::to_string(ok) + " " + rect_text(r);
       },
       [&] { ASSERT_TRUE(sim::set_fullscreen(wb, true)); }},
      {"FindWindowW by title", [&] { return std::to_string(id(FindWindowW(nullptr, u"Alpha"))); },
       [&] { ASSERT_TRUE(sim::set_window_title(wa, u"Alpha 2")); }},
      {"FindWindowW of two by class, z-order only",
       [&] { return std::to_string(id(FindWindowW(u"KeptClass", nullptr))); },
       [&] {
         // Starting after the first match gives the other window of the class. Raising it to the
         // top swaps which one FindWindowW returns, although no title, style or size has changed.
         HWND second = FindWindowExW(nullptr, FindWindowW(u"KeptClass", nullptr), u"KeptClass", nullptr);
         on_another_thread([&] { SetWindowPos(second, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); });
       }},
      {"GWL_EXSTYLE, z-order only", [&] { return std::to_string(GetWindowLongPtrW(wa, GWL_EXSTYLE) & WS_EX_TOPMOST); },
       [&] {
         on_another_thread([&] { SetWindowPos(wa, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); });
       }},
      {"GWL_STYLE", [&] { return std::to_string(GetWindowLongPtrW(wb, GWL_STYLE) & WS_DISABLED); },
       [&] { on_another_thread([&] { EnableWindow(wb, FALSE); }); }},
      {"GetLayeredWindowAttributes",
       [&] {
         // Starts at 0, so a failed query reads "0 0" before the change and "1 128" after it.
         BYTE alpha = 0;
         const BOOL ok = GetLayeredWindowAttributes(wa, nullptr, &alpha, nullptr);
         return std::to_string(ok) + " " + std::to_string(alpha);
       },
       [&] {
         on_another_thread([&] {
           // The layered bit has to come first, because setting the attributes fails on a window
           // without it.
           SetWindowLongPtrW(wa, GWL_EXSTYLE, GetWindowLongPtrW(wa, GWL_EXSTYLE) | WS_EX_LAYERED);
           SetLayeredWindowAttributes(wa, 0, 128, LWA_ALPHA);
         });
       }},
      {"DwmGetWindowAttribute cloaked",
       [&] {
         // Seeded with a value that is neither 0 nor the expected answer, so a query that writes
         // nothing shows up in the text.
         DWORD cloaked = 7;
         const HRESULT hr = DwmGetWindowAttribute(wb, DWMWA_CLOAKED, &cloaked, sizeof cloaked);
         return std::to_string(hr) + " " + std::to_string(cloaked);
       },
       [&] { ASSERT_TRUE(sim::set_cloaked(wb, true)); }},
      {"MonitorFromPoint", [&] { return std::to_string(id(MonitorFromPoint(POINT{5000, 10}, MONITOR_DEFAULTTONULL))); },
       [&] { ASSERT_TRUE(sim::add_monitor(RECT{4000, 0, 6000, 1000}, 1.0)); }},
      {"GetMonitorInfoW",
       [&] {
         // The size field is filled in before the call. The case after this one sets the same 1600
         // x 900 rectangle again and changes the scale from 1.0 to 1.5, so there the difference
         // has to come from the DPI.
         MONITORINFO mi{sizeof mi};
         const BOOL ok = GetMonitorInfoW(primary, &mi);
         return std::to_string(ok) + " " + rect_text(mi.rcMonitor);
       },
       [&] { ASSERT_TRUE(sim::set_monitor(primary, RECT{0, 0, 1600, 900}, 1.0)); }},
      {"GetDpiForWindow and MonitorFromWindow",
       [&] { return std::to_string(GetDpiForWindow(wa)) + " " + std::to_string(id(MonitorFromWindow(wa, MONITOR_DEFAULTTONULL))); },
       [&] { ASSERT_TRUE(sim::set_monitor(primary, RECT{0, 0, 1600, 900}, 1.5)); }},
      {"GetAncestor of a closed window", [&] { return std::to_string(id(GetAncestor(wb, GA_ROOT))); },
       [&] { ASSERT_TRUE(sim::close_window(wb)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.query();
    // Must equal the first answer. This also shows that the query is steady by itself, so a
    // difference after the change comes from the change.
    EXPECT_EQ(c.query(), before);
    c.change();
    const std::string after = c.query();
    EXPECT_NE(after, before);
  }
}

// While a change is being made (here a move that waits for a hung owner), others may hear of it before
// it is counted, so no process answers from what it kept; once it is counted they keep answers again.
TEST_F(Windows, NoAnswerIsKeptWhileAChangeIsBeingMade) {
  auto a = sim::start_program(wintest::program(u"alpha.exe", u"Alpha", u"OpenClass"));
  auto b = sim::start_program(wintest::program(u"beta.exe", u"Beta", u"OpenClass"));
  ASSERT_TRUE(a && b);
  // Tells whether a query reached the session, by comparing the number of GetWindowRect requests
  // before and after. Counting by name leaves out the counter readings themselves.
  const auto asks = [&] {
    const std::uint64_t before = sim::requests_answered("GetWindowRect");
    RECT r{};
    GetWindowRect(a->hwnd, &r);
    return sim::requests_answered("GetWindowRect") > before;
  };
  ASSERT_TRUE(sim::set_program_hung(b->pid, true));
  // Only fills the kept answer, so its result is ignored. It comes after the program is marked
  // hung, so that this step cannot disturb what is kept.
  asks();
  EXPECT_FALSE(asks()) << "a query asked again with nothing changed is answered from what was kept";
  auto moving = std::async(std::launch::async, [&] {
    return SetWindowPos(b->hwnd, nullptr, 70, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
  // The other thread may not have started its move yet, so the first tries can still be answered
  // from what was kept; hence the polling. The queries are about window a, while the waiting move
  // concerns b.
  EXPECT_TRUE(poll_until(asks)) << "asked while the move waits";
  // A second query right after the first must reach the session as well: an answer obtained during
  // the change is not kept either.
  EXPECT_TRUE(asks());
  ASSERT_TRUE(sim::set_program_hung(b->pid, false));
  EXPECT_TRUE(moving.get());
  // With the move finished this query may go to the session and renew the kept answer; the next
  // must then be answered from it.
  asks();
  EXPECT_FALSE(asks());
}
