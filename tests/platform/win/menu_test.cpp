// Popup menus: building them, tracking with the session showing the menu, choosing by control, by
// click or dismissing, and how the choice reaches the caller (return value or WM_COMMAND).
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"
#include "tests/base/eventually.h"

using namespace win;

namespace {

// Each test opens a menu on a separate UI thread through Tracking, because TrackPopupMenuEx blocks
// its caller until the menu ends. The test thread waits for the session to show the menu, acts on
// it through sim calls, messages or the page, and waits for `done` before reading `result`. The
// recorded owner messages may be read only once the UI thread has been joined.
class Menus : public wintest::SessionTest {};

// Per thread, so each Tracking records into its own vector without a lock. Where it is null,
// owner_proc records nothing.
thread_local std::vector<MSG>* t_seen = nullptr;

// Posted and sent messages both pass through here, so `seen` holds them in the order they were
// handled. Other messages are left out to keep the list free of window housekeeping.
LRESULT owner_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (t_seen && (msg == WM_COMMAND || msg >= WM_USER)) t_seen->push_back(MSG{hwnd, msg, w, l, 0, {}});
  return DefWindowProcW(hwnd, msg, w, l);
}

struct Menu {
  HMENU h = CreatePopupMenu();
  ~Menu() { DestroyMenu(h); }
};

// The order and ids matter to the tests: positions 0 to 4 hold 101, 102, the separator, 103 and
// 104, and the click tests compute their coordinates from that order.
void fill(HMENU m) {
  AppendMenuW(m, MF_STRING, 101, u"&Open");
  AppendMenuW(m, MF_STRING | MF_CHECKED, 102, u"Pinned");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING | MF_GRAYED, 103, u"Unavailable");
  AppendMenuW(m, MF_STRING, 104, u"E&xit");
}

// A UI thread with an owner window tracking a filled menu; `run` happens while the menu is open.
struct Tracking {
  // Stored before `tid` and before tracking starts, so it is set by the time a menu is visible.
  std::atomic<HWND> owner{nullptr};
  std::atomic<DWORD> tid{0};
  std::atomic<bool> done{false};
  // A plain BOOL, written before `done` is set; read it only after wait_done succeeds. The -1
  // means tracking has not returned.
  BOOL result = -1;
  std::vector<MSG> seen;  // owner messages, including those dispatched after the menu ended
  std::thread thread;

  explicit Tracking(UINT flags, POINT at = {400, 300}) {
    thread = std::thread([this, flags, at] {
      t_seen = &seen;
      WNDCLASSW wc;
      wc.lpfnWndProc = owner_proc;
      wc.lpszClassName = u"MenuOwner";
      RegisterClassW(&wc);
      HWND h = CreateWindowExW(0, u"MenuOwner", u"Owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      owner = h;
      tid = GetCurrentThreadId();
      Menu menu;
      fill(menu.h);
      SetForegroundWindow(h);
      // Blocks until a choice, a dismissal or WM_QUIT. With TPM_RETURNCMD the result is the chosen
      // id or 0, otherwise it only tells success.
      result = TrackPopupMenuEx(menu.h, flags, at.x, at.y, h, nullptr);
      done = true;
      // Delivers what was posted before the quit, such as a WM_COMMAND from the menu, so that
      // `seen` is complete when the thread ends.
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(h);
    });
  }
  ~Tracking() { stop(); }
  // Can be called again, since a joined thread is no longer joinable; the destructor relies on
  // this. Waiting for `tid` guarantees that the owner window exists before the quit is posted.
  // WM_QUIT also ends an open menu, so a test that leaves early at a failed ASSERT does not hang
  // in the join.
  void stop() {
    if (!thread.joinable()) return;
    while (!tid) std::this_thread::yield();
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    thread.join();
  }
};

// Polls for up to five seconds, as the menu opens on another thread; empty if none appeared.
std::optional<sim::PopupMenu> wait_for_menu() {
  return test_support::eventually_value([] { return sim::popup_menu_open(); }, std::chrono::seconds(5));
}

bool wait_done(const Tracking& t) {
  return test_support::eventually([&] { return t.done.load(); }, std::chrono::seconds(5));
}

TEST_F(Menus, ItemsAreBuiltCheckedAndEnabledAsWindowsDoes) {
  Menu m;
  fill(m.h);
  EXPECT_EQ(GetMenuItemCount(m.h), 5);
  // CheckMenuItem and EnableMenuItem return the state before the call: 102 was appended checked,
  // so unchecking it gives MF_CHECKED.
  EXPECT_EQ(CheckMenuItem(m.h, 102, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(m.h, 0, MF_BYPOSITION | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(m.h, 999, MF_CHECKED), static_cast<DWORD>(-1));
  EXPECT_EQ(EnableMenuItem(m.h, 103, MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(m.h, 104, MF_DISABLED), static_cast<BOOL>(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(m.h, 999, MF_GRAYED), -1);
  EXPECT_TRUE(ModifyMenuW(m.h, 101, MF_BYCOMMAND | MF_STRING, 105, u"Show"));
  // The line above replaced id 101 with 105, so the same lookup now finds nothing.
  EXPECT_FALSE(ModifyMenuW(m.h, 101, MF_BYCOMMAND | MF_STRING, 105, u"Gone"));
  EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
  EXPECT_FALSE(AppendMenuW(m.h, MF_POPUP, 0, u"Sub"));
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);

  HMENU gone = CreatePopupMenu();
  EXPECT_TRUE(DestroyMenu(gone));
  EXPECT_FALSE(DestroyMenu(gone));
  EXPECT_FALSE(AppendMenuW(gone, MF_STRING, 1, u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_FALSE(TrackPopupMenuEx(gone, TPM_RETURNCMD, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  // The menu handle is still valid here, so the missing owner alone makes the call fail.
  EXPECT_FALSE(TrackPopupMenuEx(m.h, TPM_RETURNCMD, 0, 0, nullptr, nullptr)) << "no owner window";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(sim::popup_menu_open());
}

TEST_F(Menus, TheSessionShowsTheTrackedMenuAndTheChoiceIsReturned) {
  Tracking t(TPM_RETURNCMD | TPM_RIGHTBUTTON);
  auto menu = wait_for_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->owner, t.owner.load());
  ASSERT_EQ(menu->items.size(), 5u);
  EXPECT_EQ(menu->items[0].text, u"&Open");
  EXPECT_TRUE(menu->items[1].checked);
  EXPECT_TRUE(menu->items[2].separator);
  EXPECT_FALSE(menu->items[3].enabled);
  EXPECT_EQ(menu->rect.left, 400);
  EXPECT_EQ(menu->rect.top, 300);

  EXPECT_FALSE(sim::choose_popup_menu_item(103)) << "a grayed item cannot be chosen";
  EXPECT_FALSE(sim::choose_popup_menu_item(u"Nothing"));
  // Both refused choices must leave the menu open, or the next choice would have nothing to act
  // on.
  EXPECT_FALSE(t.done);
  EXPECT_TRUE(sim::choose_popup_menu_item(u"Exit")) << "the & of a mnemonic is not part of the label";
  ASSERT_TRUE(wait_done(t));
  EXPECT_EQ(t.result, 104);
  EXPECT_FALSE(sim::popup_menu_open());
  t.stop();
  for (auto& m : t.seen) EXPECT_NE(m.message, WM_COMMAND) << "TPM_RETURNCMD sends no WM_COMMAND";
}

TEST_F(Menus, DismissingReturnsZeroAndPostsNothing) {
  for (UINT flags : {UINT{TPM_RETURNCMD}, UINT{0}}) {
    Tracking t(flags);
    ASSERT_TRUE(wait_for_menu());
    EXPECT_TRUE(sim::dismiss_popup_menu());
    ASSERT_TRUE(wait_done(t));
    // Without TPM_RETURNCMD a dismissal still counts as success, so flags 0 gives 1 and
    // TPM_RETURNCMD gives 0.
    EXPECT_EQ(t.result, flags ? 0 : 1);
    t.stop();
    for (auto& m : t.seen) EXPECT_NE(m.message, WM_COMMAND);
  }
  EXPECT_FALSE(sim::dismiss_popup_menu()) << "no menu open";
}

TEST_F(Menus, WithoutReturnCmdTheOwnerGetsWmCommandUnlessNoNotify) {
  for (bool notify : {true, false}) {
    Tracking t(notify ? 0 : TPM_NONOTIFY);
    ASSERT_TRUE(wait_for_menu());
    ASSERT_TRUE(sim::choose_popup_menu_item(101));
    ASSERT_TRUE(wait_done(t));
    // Only success here, not the id; the id 101 travels in the WM_COMMAND's wParam.
    EXPECT_TRUE(t.result);
    t.stop();  // the quit arrives after a WM_COMMAND posted before the menu returned
    int commands = 0;
    for (auto& m : t.seen)
      if (m.message == WM_COMMAND && m.wParam == 101u && m.hwnd == t.owner) ++commands;
    EXPECT_EQ(commands, notify ? 1 : 0);
  }
}

TEST_F(Menus, TheThreadKeepsDispatchingWhileTheMenuIsOpenAndQuitEndsIt) {
  Tracking t(TPM_RETURNCMD);
  ASSERT_TRUE(wait_for_menu());
  ASSERT_TRUE(PostMessageW(t.owner, WM_USER + 3, 7, 0));
  DWORD_PTR r = 0;
  // Succeeds only if the UI thread handles the message within 2000 ms, while it is still inside
  // TrackPopupMenuEx.
  EXPECT_TRUE(SendMessageTimeoutW(t.owner, WM_USER + 4, 0, 0, SMTO_NORMAL, 2000, &r)) << "sent messages are answered";
  EXPECT_FALSE(t.done);
  // WM_QUIT ends the menu and still ends the thread's own loop afterwards.
  PostThreadMessageW(t.tid, WM_QUIT, 0, 0);
  ASSERT_TRUE(wait_done(t));
  EXPECT_EQ(t.result, 0);
  // Joined directly instead of through stop(), which would post a second WM_QUIT: the join returns
  // only if the quit that closed the menu also reaches the GetMessageW loop.
  t.thread.join();
  EXPECT_FALSE(sim::popup_menu_open());
  bool posted = false;
  for (auto& m : t.seen) posted |= m.message == WM_USER + 3 && m.wParam == 7u;
  EXPECT_TRUE(posted);
}

TEST_F(Menus, AMenuOpenedWhileAnotherRunsEndsTheFirst) {
  // The second menu is tracked from inside the first one's loop, as a window procedure would.
  std::atomic<BOOL> inner{-1};
  struct Nested {
    static LRESULT proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
      if (msg == WM_USER + 20) {
        Menu m;
        AppendMenuW(m.h, MF_STRING, 7, u"Inner");
        *reinterpret_cast<std::atomic<BOOL>*>(l) = TrackPopupMenuEx(m.h, TPM_RETURNCMD, 0, 0, hwnd, nullptr);
        return 0;
      }
      return owner_proc(hwnd, msg, w, l);
    }
  };
  // Declared after `inner`, so it is destroyed first and the thread is joined before the atomic it
  // writes to goes away.
  Tracking t(TPM_RETURNCMD);
  ASSERT_TRUE(wait_for_menu());
  // Must precede the post, so that WM_USER + 20 reaches Nested::proc and not owner_proc.
  SetWindowLongPtrW(t.owner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Nested::proc));
  ASSERT_TRUE(PostMessageW(t.owner, WM_USER + 20, 0, reinterpret_cast<LPARAM>(&inner)));
  std::optional<sim::PopupMenu> second = test_support::eventually_value(
      [] {
        auto open = sim::popup_menu_open();
        // The first menu has five items, so a single item identifies the inner one.
        return open && open->items.size() == 1 ? open : std::nullopt;
      },
      std::chrono::seconds(5));
  ASSERT_TRUE(second);
  EXPECT_FALSE(t.done) << "the outer call waits for the inner one to return";
  EXPECT_TRUE(sim::choose_popup_menu_item(u"Inner"));
  ASSERT_TRUE(wait_done(t));
  EXPECT_EQ(inner, 7);
  EXPECT_EQ(t.result, 0) << "the first menu was ended by the second";
}

TEST_F(Menus, ClicksChooseAnItemOrDismissAndTheMenuStaysOnItsMonitor) {
  // Tracked at the bottom right corner of the screen, as from the tray: it opens up and to the left.
  Tracking t(TPM_RETURNCMD, POINT{1915, 1075});
  auto menu = wait_for_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->rect.right, 1915);
  EXPECT_EQ(menu->rect.bottom, 1075);
  // A click on the grayed item does nothing; a click on "Pinned" chooses it.
  POINT pinned{menu->rect.left + 50, menu->rect.top + 4 + 28 + 14};
  // Below "Pinned": 4 for the edge, two rows of 28, 9 for the separator and 14 to the middle of
  // the row, 83 below the top.
  POINT grayed{menu->rect.left + 50, menu->rect.top + 4 + 28 + 28 + 9 + 14};
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, grayed));
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, grayed));
  EXPECT_TRUE(sim::popup_menu_open());
  ASSERT_TRUE(sim::mouse_button(WM_RBUTTONDOWN, pinned));
  ASSERT_TRUE(sim::mouse_button(WM_RBUTTONUP, pinned));
  ASSERT_TRUE(wait_done(t));
  EXPECT_EQ(t.result, 102);
  t.stop();

  Tracking beside(TPM_RETURNCMD);
  ASSERT_TRUE(wait_for_menu());
  // The menu opens at 400, 300, so this press lands outside it; the press alone dismisses, without
  // a release.
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, POINT{10, 10}));
  ASSERT_TRUE(wait_done(beside));
  EXPECT_EQ(beside.result, 0);
}

class MenusInTheView : public wintest::ViewSessionTest {};

TEST_F(MenusInTheView, TheOpenMenuIsDrawnAndAClickInThePageChoosesItsItem) {
  Tracking t(TPM_RETURNCMD, POINT{300, 200});
  auto menu = wait_for_menu();
  ASSERT_TRUE(menu);
  std::string screen = http("GET", "/screen");
  EXPECT_NE(screen.find("id=\"popup-menu\""), std::string::npos);
  EXPECT_NE(screen.find(">Open<"), std::string::npos) << "drawn without the mnemonic's &";
  EXPECT_NE(screen.find("popup-item disabled\" data-id=\"103\""), std::string::npos);
  EXPECT_NE(screen.find("\u2713</span>Pinned"), std::string::npos);
  // The page's pointer events: down and up over "E&xit" (last item).
  std::string at = "&x=" + std::to_string(menu->rect.left + 30) + "&y=" + std::to_string(menu->rect.bottom - 4 - 14);
  // The y is 18 above the bottom edge: 4 for the edge and 14 for half of the last row.
  http("POST", "/pointer?type=down&button=0" + at);
  http("POST", "/pointer?type=up&button=0" + at);
  ASSERT_TRUE(wait_done(t));
  EXPECT_EQ(t.result, 104);
  EXPECT_EQ(http("GET", "/screen").find("popup-menu"), std::string::npos);
}

}  // namespace
