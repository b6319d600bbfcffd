// Explorer of the session: AppBars and work areas, restarts with the TaskbarCreated broadcast, tray icons,
// shell execution and the Recycle Bin.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"

using namespace win;
using wintest::pump_until;

namespace {

// Drives Explorer through the AppBar, tray icon, shell execution and file operation calls and
// checks what becomes visible: work areas, window handles, messages and files. Tests that listen
// for messages create windows whose shared procedure appends to the vector g_msgs points at; heard
// picks out one bar's callback codes, and settle drains what is already posted. Such a test has to
// point g_msgs at its own vector before the first message it cares about. An AppBar goes through
// ABM_NEW before ABM_SETPOS, and has to register again after Explorer restarts.
class Shell : public wintest::SessionTest {};

// Borrowed from the running test, whose local vector it points at; null turns recording off.
std::vector<MSG>* g_msgs = nullptr;
LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Messages from WM_USER up cover WM_APP codes and registered messages, while creation, paint and
  // other system traffic is left out. That is what lets a test claim that msgs is empty.
  if (g_msgs && m >= WM_USER) g_msgs->push_back(MSG{h, m, w, l, 0, {}});
  return DefWindowProcW(h, m, w, l);
}

// The window's own 100 by 30 size has no bearing on the strip a bar reserves, which comes from the
// rectangle sent with ABM_SETPOS. Callers in one test use different class names.
HWND bar_window(LPCWSTR cls) {
  WNDCLASSW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  return CreateWindowExW(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 30, nullptr, nullptr, nullptr, nullptr);
}

// The primary monitor has its origin at 0,0, so this point picks it whatever other monitors exist.
RECT work_area() {
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  return mi.rcWork;
}

APPBARDATA bar(HWND h, UINT cb, UINT edge, RECT rc) {
  APPBARDATA d;
  d.hWnd = h;
  d.uCallbackMessage = cb;
  d.uEdge = edge;
  d.rc = rc;
  return d;
}

TEST_F(Shell, AppBarsReserveTheirStripAndTheTaskbarsAutoHideGivesItsBack) {
  // The starting state: a 48 pixel taskbar at the bottom of a 1080 pixel screen.
  EXPECT_EQ(work_area().bottom, 1080 - 48);
  std::vector<MSG> msgs;
  g_msgs = &msgs;
  HWND top = bar_window(u"TopBar");
  HWND dock = bar_window(u"DockBar");
  UINT top_cb = RegisterWindowMessageW(u"OrvelaneTopBarAppBarMessage");
  UINT dock_cb = RegisterWindowMessageW(u"OrvelaneDockAppBarMessage");
  EXPECT_EQ(top_cb, RegisterWindowMessageW(u"orvelanetopbarappbarmessage")) << "names are case-insensitive";
  EXPECT_NE(top_cb, dock_cb);

  auto d = bar(top, top_cb, ABE_TOP, RECT{0, 0, 1920, 1080});
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &d));
  // A window can be registered once; the duplicate is refused and the first registration stays
  // usable below.
  EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &d)) << "already registered";
  auto k = bar(dock, dock_cb, ABE_LEFT, RECT{0, 0, 80, 1080});
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &k));
  // The dock takes its strip first, so that the top bar's later ABM_SETPOS is another bar's change
  // from the dock's point of view.
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &k));
  ASSERT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &d));
  // The answer of the query is replaced by the strip really wanted, 45 pixels high; the query
  // itself reserves nothing.
  d.rc = RECT{0, 0, 1920, 45};
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &d));
  RECT w = work_area();
  EXPECT_EQ(w.top, 45);
  EXPECT_EQ(w.left, 80);
  EXPECT_EQ(w.bottom, 1032);
  // The notice is posted, so it reaches the procedure only while this thread pumps messages.
  ASSERT_TRUE(pump_until([&] {
    for (auto& m : msgs)
      if (m.hwnd == dock && m.message == dock_cb && m.wParam == ABN_POSCHANGED) return true;
    return false;
  })) << "the other bar hears ABN_POSCHANGED through its callback message";

  APPBARDATA tb;
  tb.hWnd = FindWindowW(u"Shell_TrayWnd", nullptr);
  LPARAM state = static_cast<LPARAM>(SHAppBarMessage(ABM_GETSTATE, &tb));
  EXPECT_FALSE(state & ABS_AUTOHIDE);
  // Adds the bit to the state just read, so that other bits in it are sent back unchanged.
  tb.lParam = state | ABS_AUTOHIDE;
  ASSERT_TRUE(SHAppBarMessage(ABM_SETSTATE, &tb));
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &tb) & ABS_AUTOHIDE, static_cast<UINT_PTR>(ABS_AUTOHIDE));
  // The taskbar's 48 pixels come back: 1032 becomes 1080.
  EXPECT_EQ(work_area().bottom, 1080);

  // The top bar leaves properly and its strip is freed at once. The dock is only destroyed,
  // without ABM_REMOVE, which is why the left edge stays at 80.
  ASSERT_TRUE(SHAppBarMessage(ABM_REMOVE, &d));
  EXPECT_EQ(work_area().top, 0);
  DestroyWindow(top);
  DestroyWindow(dock);
  EXPECT_EQ(work_area().left, 80) << "a bar whose window is gone stays reserved until Explorer restarts";
  g_msgs = nullptr;
}

TEST_F(Shell, ExplorerRestartGivesNewHandlesDropsAppBarsAndBroadcastsTaskbarCreated) {
  std::vector<MSG> msgs;
  g_msgs = &msgs;
  HWND mine = bar_window(u"Listener");
  // Both handles are kept from before the restart to show that they die and are replaced.
  HWND old_tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  HWND old_list = sim::desktop_list_view();
  auto d = bar(mine, RegisterWindowMessageW(u"Cb"), ABE_TOP, RECT{0, 0, 1920, 30});
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &d));
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &d));
  EXPECT_EQ(work_area().top, 30);

  ASSERT_TRUE(sim::explorer_restart());
  HWND new_tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  ASSERT_NE(new_tray, nullptr);
  EXPECT_NE(new_tray, old_tray);
  EXPECT_FALSE(IsWindow(old_tray));
  EXPECT_FALSE(IsWindow(old_list));
  EXPECT_NE(sim::desktop_list_view(), old_list);
  EXPECT_EQ(work_area().top, 0) << "the registration died with Explorer";
  // The structure is unchanged, but the new Explorer does not know the bar, so a position without
  // a fresh ABM_NEW is refused.
  EXPECT_FALSE(SHAppBarMessage(ABM_SETPOS, &d));
  // A name gives the same message number whenever it is registered, so asking after the restart
  // still matches what was recorded earlier.
  UINT created = RegisterWindowMessageW(u"TaskbarCreated");
  ASSERT_TRUE(pump_until([&] {
    for (auto& m : msgs)
      if (m.hwnd == mine && m.message == created) return true;
    return false;
  }));

  // Explorer absent: no taskbar, AppBar calls fail; back again with the broadcast.
  ASSERT_TRUE(sim::explorer_stop());
  EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
  EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &d));
  // Without this, the broadcast of the first restart could be taken for the one that follows
  // explorer_start.
  msgs.clear();
  ASSERT_TRUE(sim::explorer_start());
  EXPECT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
  ASSERT_TRUE(pump_until([&] { return !msgs.empty() && msgs.back().message == created; }));
  DestroyWindow(mine);
  g_msgs = nullptr;
}

TEST_F(Shell, RestartKeepsTheAutoHideSettingButNotTheTaskbarsLook) {
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  // Layered with alpha 0 makes the taskbar fully transparent, a change held by the window itself
  // and so lost with it.
  SetWindowLongW(tray, GWL_EXSTYLE, GetWindowLongW(tray, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetLayeredWindowAttributes(tray, 0, 0, LWA_ALPHA);
  APPBARDATA tb;
  tb.hWnd = tray;
  tb.lParam = ABS_AUTOHIDE;
  SHAppBarMessage(ABM_SETSTATE, &tb);
  ASSERT_TRUE(sim::explorer_restart(false));
  tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  // The restart made a new taskbar window, so the old handle has to be replaced before asking
  // again.
  tb.hWnd = tray;
  // The whole state is compared, so auto-hide must be the only bit set.
  EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &tb), static_cast<UINT_PTR>(ABS_AUTOHIDE));
  EXPECT_FALSE(GetWindowLongW(tray, GWL_EXSTYLE) & WS_EX_LAYERED);
}

// The messages a bar heard through its callback, as ABN_* codes.
std::vector<WPARAM> heard(const std::vector<MSG>& msgs, HWND bar, UINT callback) {
  // Codes stay in the order they arrived and repeats are kept, so callers can check sequence and
  // number together.
  std::vector<WPARAM> codes;
  for (auto& m : msgs)
    if (m.hwnd == bar && m.message == callback) codes.push_back(m.wParam);
  return codes;
}

// Dispatches until a marker posted to `w` now comes back, so every message the session posted to this
// thread before it has been heard; the marker itself is not kept.
bool settle(std::vector<MSG>& msgs, HWND w) {
  // WM_USER + 0x3FF is 0x7FF: high enough for proc to record it, yet below WM_APP and the
  // registered messages, so it cannot be mistaken for a bar's callback.
  constexpr UINT kMarker = WM_USER + 0x3FF;
  auto is_marker = [](const MSG& m) { return m.message == kMarker; };
  if (!PostMessageW(w, kMarker, 0, 0)) return false;
  // Messages posted to one thread arrive in order, so once the marker is here the earlier ones are
  // too. A false return means that it could not be posted or did not arrive in time.
  bool seen = pump_until([&] { return std::any_of(msgs.begin(), msgs.end(), is_marker); });
  std::erase_if(msgs, is_marker);
  return seen;
}

TEST_F(Shell, QueriesStayClearOfTheTaskbarAndOtherBarsAndOnlyWorkAreaChangesAreHeard) {
  std::vector<MSG> msgs;
  g_msgs = &msgs;
  HWND left = bar_window(u"LeftBar");
  HWND bottom = bar_window(u"BottomBar");
  UINT cb = RegisterWindowMessageW(u"BarCallback");
  // Both bars share one callback number; heard tells them apart by window.
  auto l = bar(left, cb, ABE_LEFT, RECT{0, 0, 1920, 1080});
  auto b = bar(bottom, cb, ABE_BOTTOM, RECT{0, 0, 1920, 1080});
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &l));
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &b));

  // Across the bottom taskbar: the left bar is shortened to stop above it.
  ASSERT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &l));
  EXPECT_EQ(l.rc.bottom, 1032);
  l.rc = RECT{0, 0, 80, 1032};
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &l));
  ASSERT_TRUE(settle(msgs, left));
  // The bottom bar has no position yet and still hears the change: being registered is enough.
  EXPECT_EQ(heard(msgs, bottom, cb), (std::vector<WPARAM>{ABN_POSCHANGED}));
  msgs.clear();
  // The bottom bar: pushed above the taskbar (same edge, thickness kept) and right of the left bar.
  ASSERT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &b));
  EXPECT_EQ(b.rc.left, 80);
  EXPECT_EQ(b.rc.bottom, 1032);
  // Asked with a height of 1080, the bar is moved rather than cut: the bottom goes to 1032 and the
  // top to 1032 - 1080 = -48. The caller then picks its real thickness, here 1032 - 982 = 50.
  EXPECT_EQ(b.rc.top, 1032 - 1080);
  b.rc = RECT{80, 982, 1920, 1032};
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &b));
  EXPECT_EQ(work_area().left, 80);
  EXPECT_EQ(work_area().bottom, 982);
  // The marker goes to the left window but flushes both bars, since their windows belong to the
  // same thread.
  ASSERT_TRUE(settle(msgs, left));
  EXPECT_EQ(heard(msgs, left, cb), (std::vector<WPARAM>{ABN_POSCHANGED}));
  EXPECT_TRUE(heard(msgs, bottom, cb).empty()) << "a bar does not hear its own change";

  // A repeated position changes no work area: nobody hears anything (two bars cannot echo forever).
  msgs.clear();
  // Both strips are sent again exactly as they stand.
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &b));
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &l));
  ASSERT_TRUE(settle(msgs, left));
  EXPECT_TRUE(msgs.empty());

  // The taskbar's auto-hide gives its strip back: both bars hear the state and the position change.
  APPBARDATA tb;
  tb.hWnd = FindWindowW(u"Shell_TrayWnd", nullptr);
  tb.lParam = ABS_AUTOHIDE;
  ASSERT_TRUE(SHAppBarMessage(ABM_SETSTATE, &tb));
  ASSERT_TRUE(settle(msgs, left));
  // The order counts: the state change is heard before the position change it causes.
  EXPECT_EQ(heard(msgs, left, cb), (std::vector<WPARAM>{ABN_STATECHANGE, ABN_POSCHANGED}));
  EXPECT_EQ(heard(msgs, bottom, cb), (std::vector<WPARAM>{ABN_STATECHANGE, ABN_POSCHANGED}));
  l.rc = RECT{0, 0, 1920, 1080};
  ASSERT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &l));
  // The taskbar no longer holds its strip, so the limit is now the bottom bar's top edge at 982
  // and not the screen's 1080.
  EXPECT_EQ(l.rc.bottom, 982) << "still clear of the bottom bar";
  DestroyWindow(left);
  DestroyWindow(bottom);
  g_msgs = nullptr;
}

TEST_F(Shell, ExplorerRefusesTheRequestsItWasToldToAndForgetsOneBar) {
  std::vector<MSG> msgs;
  g_msgs = &msgs;
  HWND mine = bar_window(u"Refused");
  HWND other = bar_window(u"Other");
  UINT cb = RegisterWindowMessageW(u"BarCallback");
  auto d = bar(mine, cb, ABE_TOP, RECT{0, 0, 1920, 40});
  auto o = bar(other, cb, ABE_LEFT, RECT{0, 0, 50, 1032});
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &o));
  // This bar gets its strip before any refusal is set up, so that it can serve as the listener
  // later on.
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &o));

  EXPECT_FALSE(sim::explorer_fail_app_bar_messages(ABM_QUERYPOS, 1)) << "only ABM_NEW and ABM_SETPOS";
  // The number is how many of the next such messages fail, after which they work again by
  // themselves.
  ASSERT_TRUE(sim::explorer_fail_app_bar_messages(ABM_NEW, 2));
  EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &d));
  EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &d));
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &d)) << "the third one goes through";
  ASSERT_TRUE(sim::explorer_fail_app_bar_messages(ABM_SETPOS, 1));
  // A refused position leaves the work area as it was but does not undo the registration: the next
  // ABM_SETPOS succeeds without a new ABM_NEW.
  EXPECT_FALSE(SHAppBarMessage(ABM_SETPOS, &d));
  EXPECT_EQ(work_area().top, 0);
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &d));
  EXPECT_EQ(work_area().top, 40);

  // Lost without a restart: the strip is free again, the other bar hears of it, the lost one nothing;
  // the bar is still registered and a new ABM_SETPOS takes the strip back.
  ASSERT_TRUE(settle(msgs, mine));
  msgs.clear();
  ASSERT_TRUE(sim::explorer_forget_app_bar(mine));
  EXPECT_FALSE(sim::explorer_forget_app_bar(mine)) << "it holds no strip any more";
  EXPECT_EQ(work_area().top, 0);
  ASSERT_TRUE(settle(msgs, mine));
  EXPECT_EQ(heard(msgs, other, cb), (std::vector<WPARAM>{ABN_POSCHANGED}));
  EXPECT_TRUE(heard(msgs, mine, cb).empty());
  // The refusal is the proof here: ABM_NEW fails because the registration survived the loss of the
  // strip.
  EXPECT_FALSE(SHAppBarMessage(ABM_NEW, &d)) << "still registered";
  ASSERT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &d));
  ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &d));
  EXPECT_EQ(work_area().top, 40);
  DestroyWindow(mine);
  DestroyWindow(other);
  g_msgs = nullptr;
}

TEST_F(Shell, VerticalTaskbarsOnTheLeftOrRightOfEveryMonitor) {
  std::vector<MSG> msgs;
  g_msgs = &msgs;
  // A second screen to the right of the first, scaled to 150 %.
  sim::add_monitor(RECT{1920, 0, 3840, 1080}, 1.5);
  HWND mine = bar_window(u"Listener");
  UINT cb = RegisterWindowMessageW(u"BarCallback");
  auto d = bar(mine, cb, ABE_TOP, RECT{0, 0, 1920, 40});
  // Registered but never positioned, so this bar listens without taking any room from the work
  // areas compared below.
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &d));
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  HWND second = FindWindowExW(nullptr, nullptr, u"Shell_SecondaryTrayWnd", nullptr);
  struct Case {
    UINT edge;
    RECT primary_bar, primary_work, second_bar;
  };
  // Thickness follows each monitor's scale. Upright, 62 * 1.5 = 93, giving 1920 + 93 = 2013 on the
  // left and 3840 - 93 = 3747 on the right; lying flat, 48 * 1.5 = 72, giving 1080 - 72 = 1008.
  // The session starts with the bottom edge, so each row in this order is a real change.
  const std::vector<Case> cases = {
      {ABE_LEFT, {0, 0, 62, 1080}, {62, 0, 1920, 1080}, {1920, 0, 2013, 1080}},  // 62 px, 93 at 150 %
      {ABE_RIGHT, {1858, 0, 1920, 1080}, {0, 0, 1858, 1080}, {3747, 0, 3840, 1080}},
      {ABE_TOP, {0, 0, 1920, 48}, {0, 48, 1920, 1080}, {1920, 0, 3840, 72}},
      {ABE_BOTTOM, {0, 1032, 1920, 1080}, {0, 0, 1920, 1032}, {1920, 1008, 3840, 1080}},
  };
  auto same = [](RECT a, RECT b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; };
  for (const Case& c : cases) {
    msgs.clear();
    ASSERT_TRUE(sim::set_taskbar_edge(c.edge));
    RECT r{};
    GetWindowRect(tray, &r);
    EXPECT_TRUE(same(r, c.primary_bar)) << c.edge;
    EXPECT_TRUE(same(work_area(), c.primary_work)) << c.edge;
    GetWindowRect(second, &r);
    EXPECT_TRUE(same(r, c.second_bar)) << c.edge;
    APPBARDATA pos;
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &pos));
    EXPECT_EQ(pos.uEdge, c.edge);
    EXPECT_TRUE(same(pos.rc, c.primary_bar)) << c.edge;
    ASSERT_TRUE(settle(msgs, mine));
    // One notice for each move, although the taskbars of two monitors changed.
    EXPECT_EQ(heard(msgs, mine, cb), (std::vector<WPARAM>{ABN_POSCHANGED})) << c.edge;
  }
  // The edges run from 0 to 3, so 4 is the first value out of range.
  EXPECT_FALSE(sim::set_taskbar_edge(4));
  ASSERT_TRUE(sim::set_taskbar_edge(ABE_LEFT));
  ASSERT_TRUE(sim::explorer_restart(false));
  EXPECT_EQ(work_area().left, 62) << "the setting outlives the restart";
  DestroyWindow(mine);
  g_msgs = nullptr;
}

TEST_F(Shell, TrayIconClicksComeBackAsTheCallbackMessage) {
  std::vector<MSG> msgs;
  g_msgs = &msgs;
  HWND owner = bar_window(u"TrayOwner");
  NOTIFYICONDATAW nid;
  nid.hWnd = owner;
  nid.uID = 7;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  // The icon's clicks arrive under this number, with the icon's id in wParam and the mouse message
  // in lParam.
  nid.uCallbackMessage = WM_APP + 1;
  nid.hIcon = LoadIconW(nullptr, u"app");
  std::u16string tip = u"桌面助手";
  std::copy(tip.begin(), tip.end(), nid.szTip);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  // Window and id together identify an icon, so adding the same pair again is refused.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
  auto icons = sim::tray_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, tip);
  // The click is only posted to the owner; the loop after it has to pump before msgs fills.
  ASSERT_TRUE(sim::click_tray_icon(owner, 7, WM_RBUTTONUP));
  ASSERT_TRUE(pump_until([&] { return !msgs.empty(); }));
  EXPECT_EQ(msgs[0].message, WM_APP + 1);
  EXPECT_EQ(msgs[0].wParam, 7u);
  EXPECT_EQ(msgs[0].lParam, static_cast<LPARAM>(WM_RBUTTONUP));
  ASSERT_TRUE(sim::explorer_restart());
  EXPECT_TRUE(sim::tray_icons().empty()) << "icons are re-added after TaskbarCreated";
  DestroyWindow(owner);
  g_msgs = nullptr;
}

TEST_F(Shell, ShellExecuteIsRecordedAndStartsAProgramWithAWindow) {
  SHELLEXECUTEINFOW info;
  // This flag asks for the process handle back, which the caller then has to close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = u"https://example.org/";
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  // A wait of 0 only polls: the timeout means that the process is still running.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  CloseHandle(info.hProcess);
  auto records = sim::shell_executions();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file, u"https://example.org/");
  EXPECT_EQ(records[0].verb, u"open");
  HINSTANCE r = ShellExecuteW(nullptr, u"open", u"C:\\nowhere\\missing.txt", nullptr, nullptr, SW_SHOW);
  // ShellExecuteW reports success with a value above 32; 32 and below are error codes dressed up
  // as a handle.
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(r), 32u);
}

TEST_F(Shell, DeletingWithUndoMovesIntoTheRecycleBin) {
  HANDLE f = CreateFileW(u"C:\\Users\\user\\Desktop\\old.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n;
  // The five bytes written here are the size the bin reports below.
  WriteFile(f, "hello", 5, &n, nullptr);
  CloseHandle(f);
  SHFILEOPSTRUCTW op;
  op.wFunc = FO_DELETE;
  std::u16string from = u"C:\\Users\\user\\Desktop\\old.txt";
  // The source is a list of names closed by an empty one, so it needs two nulls: this one and the
  // one c_str adds.
  from.push_back(0);
  op.pFrom = from.c_str();
  // FOF_ALLOWUNDO is what sends the file to the bin; the other flags keep the call from asking or
  // showing anything.
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  ASSERT_EQ(SHFileOperationW(&op), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Users\\user\\Desktop\\old.txt"), INVALID_FILE_ATTRIBUTES);
  SHQUERYRBINFO q;
  ASSERT_EQ(SHQueryRecycleBinW(nullptr, &q), S_OK);
  EXPECT_EQ(q.i64NumItems, 1);
  EXPECT_EQ(q.i64Size, 5);
  EXPECT_TRUE(std::filesystem::is_directory(session->running.root() + "/C/$Recycle.Bin")) << "the drive's bin is in the session";
  // A null root covers all drives. One drive can be named in either case, and a drive without a
  // bin answers S_OK with zero items.
  ASSERT_EQ(SHQueryRecycleBinW(u"c:\\", &q), S_OK);
  EXPECT_EQ(q.i64NumItems, 1);
  ASSERT_EQ(SHQueryRecycleBinW(u"Z:\\", &q), S_OK);
  EXPECT_EQ(q.i64NumItems, 0);
  ASSERT_EQ(SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION), S_OK);
  SHQueryRecycleBinW(nullptr, &q);
  EXPECT_EQ(q.i64NumItems, 0);
}


TEST_F(Shell, ADriveWithoutABinAsksBeforeDeletingForGoodAndNeverBinsOutsideTheSession) {
  // A folder of this machine outside the session, reached through Z:.
  std::string host = (std::filesystem::temp_directory_path() / "winsim-bin-XXXXXX").string();
  // mkdtemp writes the real name over the X characters, so the path must not be copied before this
  // call.
  ASSERT_NE(::mkdtemp(host.data()), nullptr);
  std::u16string folder = u"Z:" + std::u16string(host.begin(), host.end());
  // Builds the drive path from the host path, for example /tmp/x becomes Z:\\tmp\\x. Characters
  // are widened one by one, which suits plain ASCII names.
  for (auto& c : folder) c = c == u'/' ? u'\\' : c;
  std::u16string file = folder + u"\\keep.txt";
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // The handle was opened without sharing, so it is closed before the delete is tried.
  CloseHandle(f);
  std::u16string from = file;
  from.push_back(0);
  SHFILEOPSTRUCTW op;
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_SILENT;  // no bin to keep it: Windows asks before deleting for good
  ASSERT_TRUE(sim::answer_confirmations(false));
  // Saying no is not an error: the call returns 0, and only fAnyOperationsAborted tells that
  // nothing was deleted.
  EXPECT_EQ(SHFileOperationW(&op), 0);
  EXPECT_TRUE(op.fAnyOperationsAborted);
  EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing is lost when the user says no";
  auto asked = sim::confirmations();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].question, u"delete_permanently");
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT;
  EXPECT_EQ(SHFileOperationW(&op), 0);
  EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  // The count is still the one question from the first attempt.
  EXPECT_EQ(sim::confirmations().size(), 1u) << "told not to ask";
  // Checks both places where a bin could have appeared, beside the file and at the root that Z:
  // stands for.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(host) / "$Recycle.Bin"));
  EXPECT_FALSE(std::filesystem::exists("/$Recycle.Bin")) << "Z:\\$Recycle.Bin would lie outside the session";
  SHQUERYRBINFO q;
  ASSERT_EQ(SHQueryRecycleBinW(u"Z:\\", &q), S_OK);
  EXPECT_EQ(q.i64NumItems, 0);
  std::filesystem::remove_all(host);
}

}  // namespace
