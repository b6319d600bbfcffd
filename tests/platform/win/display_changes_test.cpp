// The display changes Windows makes while programs run: a resolution or scale changed in place, another
// monitor made primary, a monitor removed with windows on it, and show desktop (Win+D); what every
// program's windows hear, where they end, and what the shell's work areas and taskbars do.
#include <algorithm>
#include <functional>
#include <vector>

#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"

using namespace win;
using wintest::pump_until;

namespace {

// Drives the simulated session through monitor changes, window moves and show desktop, then checks
// the messages windows received and the rectangles they ended with. Windows made by the fixture
// share one window procedure, which appends the messages of interest to a list reached through a
// global pointer. A test sets up its monitors and windows, empties that list, makes one change,
// pumps until an expected message is in, and only then reads the entries. Programs started through
// the simulator stand for other processes, so they are judged by their rectangles and state alone.
constexpr UINT kDisplayChange = 0x007E;

// One received message. The rectangle is stored by value because the pointer in WM_DPICHANGED's
// lParam is good only while that message is being handled.
struct Heard {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
  RECT rect;  // WM_DPICHANGED's suggested rectangle
};
// Null outside a test, which turns recording off. It points into the running fixture, so it must
// be cleared before the fixture dies.
std::vector<Heard>* g_heard = nullptr;
// Zero until SetUp registers the message. The procedure tests for zero first, since message 0 is
// WM_NULL and would otherwise be recorded as a bar's callback.
UINT g_callback = 0;

// Records and then passes the message on to default handling. It never resizes the window on
// WM_DPICHANGED, which lets the tests tell a suggested rectangle from an applied one.
LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_heard && (m == kDisplayChange || m == WM_DPICHANGED || (g_callback && m == g_callback))) {
    Heard e{h, m, w, l, {}};
    if (m == WM_DPICHANGED && l) e.rect = *reinterpret_cast<const RECT*>(l);
    g_heard->push_back(e);
  }
  return DefWindowProcW(h, m, w, l);
}

// RECT has no comparison of its own. Taking both by value lets callers write the expected edges as
// a braced list.
bool same(RECT a, RECT b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }

RECT rect_of(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

MONITORINFO info_of(HMONITOR m) {
  MONITORINFO mi;
  GetMonitorInfoW(m, &mi);
  return mi;
}

class Displays : public wintest::SessionTest {
 protected:
  // The base session starts first because registering a message and a class needs it. Recording is
  // switched on before the class exists, so no window of it can miss being heard.
  void SetUp() override {
    SessionTest::SetUp();
    g_heard = &heard;
    // Registered messages get numbers from 0xC000 up, so this one cannot be mistaken for the two
    // fixed messages that are recorded with it.
    g_callback = RegisterWindowMessageW(u"DisplaysBarCallback");
    WNDCLASSW wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"DisplaysWindow";
    RegisterClassW(&wc);
  }
  // Recording stops before the session goes down, so messages sent during the shutdown are not
  // added to the list.
  void TearDown() override {
    g_heard = nullptr;
    SessionTest::TearDown();
  }
  // Takes edges as the tests state them and turns them into the position and size that creation
  // wants: {1500, 800, 1900, 1000} becomes 400 × 200 at (1500, 800).
  HWND window(RECT r, DWORD ex = WS_EX_APPWINDOW, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
    return CreateWindowExW(ex, u"DisplaysWindow", u"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr,
                           nullptr, nullptr, nullptr);
  }
  // A top-edge AppBar holding `strip`.
  HWND app_bar(RECT strip) {
    HWND h = window(strip, WS_EX_TOOLWINDOW, WS_POPUP | WS_VISIBLE);
    APPBARDATA d;
    d.hWnd = h;
    d.uCallbackMessage = g_callback;
    d.uEdge = ABE_TOP;
    d.rc = strip;
    // A bar must be registered before it can ask for a place, and the same structure carries the
    // answer to ABM_QUERYPOS on into ABM_SETPOS. These are EXPECTs because an ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &d));
    EXPECT_TRUE(SHAppBarMessage(ABM_QUERYPOS, &d));
    EXPECT_TRUE(SHAppBarMessage(ABM_SETPOS, &d));
    return h;
  }
  // Entries come in order of arrival, so index 0 is the first since the list was last cleared.
  // Callers make sure the result is not empty before indexing it.
  std::vector<Heard> of(HWND h, UINT msg) {
    std::vector<Heard> out;
    for (const Heard& e : heard)
      if (e.hwnd == h && e.msg == msg) out.push_back(e);
    return out;
  }
  // Looks at all that was recorded since the last clear, so a message that came earlier counts
  // too. Clear the list before the change under test.
  bool hears(HWND h, UINT msg) {
    return pump_until([&] { return !of(h, msg).empty(); });
  }
  // The primary monitor's top-left corner is the origin of the desktop. Ask again after a change
  // of primary, as the answer is then another handle.
  HMONITOR primary() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }
  std::vector<Heard> heard;
};

// However the monitors change, the change ends alike: every AppBar hears ABN_POSCHANGED and every
// top-level window, a hidden one too, hears WM_DISPLAYCHANGE with the primary monitor's size.
TEST_F(Displays, EveryKindOfChangeTellsEachBarAndEveryTopLevelWindowHiddenOnesToo) {
  // No WS_VISIBLE in the style, so this window is never shown.
  HWND hidden = window({100, 100, 500, 400}, WS_EX_APPWINDOW, WS_OVERLAPPEDWINDOW);
  HWND upper = app_bar({0, 0, 1920, 40});
  HWND lower = app_bar({0, 40, 1920, 80});
  HMONITOR first = primary();
  // Filled in by the first case and captured by reference, so the later cases see the handle.
  HMONITOR second = nullptr;
  struct Case {
    const char* change;
    std::function<bool()> make;
    // Laid out as WM_DISPLAYCHANGE's lParam: height in the high word, width in the low word.
    LPARAM primary_size;
  };
  // The order matters, as the cases share one session. The primary stays 1600 × 900 while the
  // second monitor's scale changes, and the first monitor can be removed only after the second has
  // become primary.
  const Case cases[] = {
      {"a monitor added", [&] { return (second = sim::add_monitor({1920, 0, 3840, 1080}, 1.0)) != nullptr; }, (1080 << 16) | 1920},
      {"a resolution", [&] { return bool(sim::set_monitor(first, {0, 0, 1600, 900}, 1.0)); }, (900 << 16) | 1600},
      {"a scale", [&] { return bool(sim::set_monitor(second, info_of(second).rcMonitor, 1.5)); }, (900 << 16) | 1600},
      {"another primary", [&] { return bool(sim::set_primary_monitor(second)); }, (1080 << 16) | 1920},
      {"a monitor removed", [&] { return bool(sim::remove_monitor(first)); }, (1080 << 16) | 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Without this, index 0 below would still be the message of the previous case.
    heard.clear();
    ASSERT_TRUE(c.make());
    for (HWND b : {upper, lower}) {
      ASSERT_TRUE(hears(b, g_callback));
      EXPECT_EQ(of(b, g_callback)[0].w, static_cast<WPARAM>(ABN_POSCHANGED));
    }
    ASSERT_TRUE(hears(hidden, kDisplayChange));
    // WM_DISPLAYCHANGE's wParam is the colour depth in bits per pixel.
    EXPECT_EQ(of(hidden, kDisplayChange)[0].w, 32u);
    EXPECT_EQ(of(hidden, kDisplayChange)[0].l, c.primary_size);
    EXPECT_FALSE(IsWindowVisible(hidden));
  }
}

// Shrinks the primary monitor from 1920 × 1080 to 1280 × 720. The 400 × 200 corner window no
// longer fits where it was, so it ends against the new edges: 1280 - 400 = 880 and 720 - 200 =
// 520.
TEST_F(Displays, AResolutionChangedInPlaceKeepsWindowsOnItAndEveryoneHearsOfIt) {
  HWND corner = window({1500, 800, 1900, 1000});
  HWND bar = app_bar({0, 0, 1920, 40});
  auto maximised = sim::start_program(wintest::program(u"notepad.exe"));
  ASSERT_TRUE(maximised);
  ShowWindow(maximised->hwnd, SW_MAXIMIZE);
  // Cleared after the setup, so that messages from creating the bar and maximising do not count.
  heard.clear();

  ASSERT_TRUE(sim::set_monitor(primary(), {0, 0, 1280, 720}, 1.0));
  const MONITORINFO mi = info_of(primary());
  EXPECT_TRUE(same(mi.rcMonitor, {0, 0, 1280, 720}));
  EXPECT_TRUE(same(mi.rcWork, {0, 40, 1280, 672})) << "below the bar, above the 48 px taskbar";
  EXPECT_TRUE(same(rect_of(FindWindowW(u"Shell_TrayWnd", nullptr)), {0, 672, 1280, 720}));
  EXPECT_TRUE(same(rect_of(corner), {880, 520, 1280, 720})) << "moved back onto the smaller screen, same size";
  EXPECT_TRUE(same(rect_of(maximised->hwnd), mi.rcWork)) << "a maximised window takes the new work area";

  ASSERT_TRUE(hears(corner, kDisplayChange));
  EXPECT_EQ(of(corner, kDisplayChange)[0].w, 32u);
  EXPECT_EQ(of(corner, kDisplayChange)[0].l, (720 << 16) | 1280);
  ASSERT_TRUE(hears(bar, g_callback));
  EXPECT_EQ(of(bar, g_callback)[0].w, static_cast<WPARAM>(ABN_POSCHANGED));
  EXPECT_TRUE(of(corner, WM_DPICHANGED).empty()) << "the scale stayed";

  // The same resolution again still tells every bar and window.
  heard.clear();
  ASSERT_TRUE(sim::set_monitor(primary(), {0, 0, 1280, 720}, 1.0));
  EXPECT_TRUE(hears(bar, g_callback));
  EXPECT_TRUE(hears(bar, kDisplayChange));
  // A monitor without width and an unknown handle are both refused.
  EXPECT_FALSE(sim::set_monitor(primary(), {0, 0, 0, 720}, 1.0));
  EXPECT_FALSE(sim::set_monitor(reinterpret_cast<HMONITOR>(0x7777), {0, 0, 800, 600}, 1.0));
}

// A scale of 1.5 is 96 × 1.5 = 144 DPI. The 800 × 600 window is offered 1200 × 900, and the
// program's 400 × 300 becomes 600 × 450, both from an unchanged top-left corner.
TEST_F(Displays, AScaleChangeSuggestsTheNewSizeToTheWindowsOnThatMonitorOnly) {
  HMONITOR second = sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  HWND there = window({2000, 100, 2800, 700});
  HWND here = window({100, 100, 900, 700});
  // Called on the spot, so the program's rectangle is set before it starts and it opens on the
  // second monitor.
  auto program = sim::start_program([] {
    auto p = wintest::program(u"paint.exe");
    p.rect = {2100, 200, 2500, 500};
    return p;
  }());
  ASSERT_TRUE(program);
  heard.clear();

  ASSERT_TRUE(sim::set_monitor(second, {1920, 0, 3840, 1080}, 1.5));
  ASSERT_TRUE(hears(there, WM_DPICHANGED));
  const Heard dpi = of(there, WM_DPICHANGED)[0];
  // The horizontal and vertical DPI sit in the low and high words and are equal.
  EXPECT_EQ(dpi.w, static_cast<WPARAM>((144 << 16) | 144));
  EXPECT_TRUE(same(dpi.rect, {2000, 100, 3200, 1000})) << "same corner, 1.5 × the size";
  EXPECT_TRUE(same(rect_of(there), {2000, 100, 2800, 700})) << "the program applies the suggestion itself";
  EXPECT_TRUE(same(rect_of(program->hwnd), {2100, 200, 2700, 650})) << "the session's own program applies it";
  // Waits for a message this window does get, so that the empty result below is not just a check
  // made too early.
  ASSERT_TRUE(hears(here, kDisplayChange));
  EXPECT_TRUE(of(here, WM_DPICHANGED).empty());
  UINT dx = 0, dy = 0;
  ASSERT_EQ(GetDpiForMonitor(second, MDT_EFFECTIVE_DPI, &dx, &dy), S_OK);
  EXPECT_EQ(dx, 144u);
  HWND taskbar = FindWindowExW(nullptr, nullptr, u"Shell_SecondaryTrayWnd", nullptr);
  EXPECT_EQ(rect_of(taskbar).bottom - rect_of(taskbar).top, 72) << "48 px × 1.5";
}

// As on Windows, a move is a DPI change too: a window moved onto a monitor of another scale hears
// WM_DPICHANGED with its size there (kept on that monitor where the new size would tip it back onto
// the other); one moved within a monitor, or between two of one scale, hears nothing, and the
// session's own programs take the size at once.
TEST_F(Displays, AWindowMovedOntoAMonitorOfAnotherScaleHearsItsSizeThere) {
  // Left to right the scales are 100 %, the primary's 100 %, 125 % and 100 %, so a window can
  // cross both equal and different scales.
  sim::add_monitor({1920, 0, 3840, 1080}, 1.25);
  sim::add_monitor({3840, 0, 5760, 1080}, 1.0);
  sim::add_monitor({-1920, 0, 0, 1080}, 1.0);
  // 64 pixels square, which is 80 at 125 %.
  HWND w = window({100, 100, 164, 164});
  auto program = sim::start_program([] {
    auto p = wintest::program(u"paint.exe");
    p.rect = {200, 200, 600, 500};
    return p;
  }());
  ASSERT_TRUE(program);
  struct Case {
    const char* move;
    POINT to;
    UINT dpi;  // 0: no WM_DPICHANGED
    RECT suggested;
  };
  // Each case starts where the last one ended. In the third the window is still 80 wide, so at
  // 3801 it has 39 pixels left of 3840 and 41 right of it. At 64 wide only 25 would be on the
  // right, so the suggestion starts at 3840 instead.
  const Case cases[] = {
      {"within the primary monitor", {300, 300}, 0, {}},
      {"onto the monitor at 125 %", {2900, 500}, 120, {2900, 500, 2980, 580}},
      {"just over half onto the monitor at 100 % beside it", {3801, 500}, 96, {3840, 500, 3904, 564}},
      {"back onto the monitor at 125 %", {2900, 500}, 120, {2900, 500, 2980, 580}},
      {"back to the primary at 100 %", {400, 400}, 96, {400, 400, 464, 464}},
      {"onto another monitor at 100 %", {-1000, 400}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    heard.clear();
    // Taken before the move, to show below that the move itself left the width alone.
    const RECT r = rect_of(w);
    ASSERT_TRUE(SetWindowPos(w, nullptr, c.to.x, c.to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    PostMessageW(w, kDisplayChange, 0, 0);  // heard after anything the move sent
    ASSERT_TRUE(hears(w, kDisplayChange));
    const std::vector<Heard> dpi = of(w, WM_DPICHANGED);
    if (c.dpi == 0) {
      EXPECT_TRUE(dpi.empty());
      continue;
    }
    ASSERT_EQ(dpi.size(), 1u);
    EXPECT_EQ(dpi[0].w, static_cast<WPARAM>((c.dpi << 16) | c.dpi));
    EXPECT_TRUE(same(dpi[0].rect, c.suggested)) << "the place moved to, its size at the new scale";
    EXPECT_EQ(rect_of(w).right - rect_of(w).left, r.right - r.left) << "the program applies the suggestion itself";
    // Does what a real program would do with the suggestion, so the next case starts at the right
    // size for its monitor.
    ASSERT_TRUE(SetWindowPos(w, nullptr, c.suggested.left, c.suggested.top, c.suggested.right - c.suggested.left,
                             c.suggested.bottom - c.suggested.top, SWP_NOZORDER | SWP_NOACTIVATE));
  }
  // 400 × 300 at 125 % is 500 × 375. The rectangle is read without pumping because the new size is
  // there when the call returns.
  ASSERT_TRUE(SetWindowPos(program->hwnd, nullptr, 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_TRUE(same(rect_of(program->hwnd), {2000, 100, 2500, 475}));
}

// The new primary's corner becomes the origin, so x coordinates drop by 1920: the window at 2000
// reads 80, and the bar at 0 reads -1920. Nothing has moved on the screens themselves.
TEST_F(Displays, AnotherPrimaryMonitorMovesEveryCoordinateAndTheMainTaskbarGoesWithIt) {
  HMONITOR right = sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  HWND there = window({2000, 100, 2400, 400});
  HWND bar = app_bar({0, 0, 1920, 40});
  heard.clear();

  ASSERT_TRUE(sim::set_primary_monitor(right));
  EXPECT_EQ(primary(), right);
  EXPECT_TRUE(same(info_of(right).rcMonitor, {0, 0, 1920, 1080}));
  // With MONITOR_DEFAULTTONULL a point on no monitor gives null, so this proves that a monitor now
  // lies left of the origin.
  HMONITOR left = MonitorFromPoint(POINT{-10, 10}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(same(info_of(left).rcMonitor, {-1920, 0, 0, 1080}));
  EXPECT_TRUE(same(rect_of(there), {80, 100, 480, 400})) << "the window stays on its screen";
  EXPECT_TRUE(same(rect_of(bar), {-1920, 0, 0, 40}));
  EXPECT_TRUE(same(info_of(left).rcWork, {-1920, 40, 0, 1032})) << "the bar's strip moved with it";
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  EXPECT_TRUE(same(rect_of(tray), {0, 1032, 1920, 1080}));
  // Its parts go with it: where the icons, the clock and the overflow chevron are pressed.
  HWND notify = FindWindowExW(tray, nullptr, u"TrayNotifyWnd", nullptr);
  ASSERT_NE(notify, nullptr);
  // The notification area is the last 300 pixels of the bar, and the clock the last 120 of those.
  EXPECT_TRUE(same(rect_of(notify), {1620, 1032, 1920, 1080}));
  EXPECT_TRUE(same(rect_of(FindWindowExW(notify, nullptr, u"TrayClockWClass", nullptr)), {1800, 1032, 1920, 1080}));
  EXPECT_TRUE(same(rect_of(FindWindowExW(tray, nullptr, u"Start", nullptr)), {0, 1032, 48, 1080}));
  std::vector<HWND> secondary;
  // Each search starts after the window found last, and null ends the walk. One match means the
  // old primary gained a secondary taskbar and the new one gave its up.
  for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, u"Shell_SecondaryTrayWnd", nullptr));) secondary.push_back(h);
  ASSERT_EQ(secondary.size(), 1u);
  EXPECT_TRUE(same(rect_of(secondary[0]), {-1920, 1032, 0, 1080}));
  ASSERT_TRUE(hears(bar, g_callback));
  ASSERT_TRUE(hears(there, kDisplayChange));
  EXPECT_TRUE(sim::set_primary_monitor(right)) << "already primary: nothing changes";
  EXPECT_FALSE(sim::remove_monitor(right)) << "the primary one cannot go";
}

// Windows keep their offset from the removed monitor's corner: 2000 - 1920 = 80. The edge window
// would then span 1780 to 2080 and 900 to 1100, so it is pushed back to 1920 - 300 = 1620 and 1080
// - 200 = 880.
TEST_F(Displays, AMonitorThatGoesAwayLeavesItsWindowsOnThePrimaryOne) {
  HMONITOR right = sim::add_monitor({1920, 0, 3840, 1080}, 1.25);
  HWND there = window({2000, 100, 2400, 400});
  HWND edge = window({3700, 900, 4000, 1100});
  auto maximised = sim::start_program([] {
    auto p = wintest::program(u"mail.exe");
    p.rect = {2100, 200, 2900, 800};
    return p;
  }());
  ASSERT_TRUE(maximised);
  ShowWindow(maximised->hwnd, SW_MAXIMIZE);
  HWND bar = app_bar({0, 0, 1920, 40});
  heard.clear();

  ASSERT_TRUE(sim::remove_monitor(right));
  EXPECT_TRUE(same(rect_of(there), {80, 100, 480, 400})) << "same place on the primary monitor";
  EXPECT_TRUE(same(rect_of(edge), {1620, 880, 1920, 1080})) << "kept inside it";
  EXPECT_TRUE(same(rect_of(maximised->hwnd), info_of(primary()).rcWork));
  EXPECT_EQ(MonitorFromWindow(there, MONITOR_DEFAULTTONULL), primary());
  ASSERT_TRUE(hears(there, kDisplayChange));
  ASSERT_TRUE(hears(bar, g_callback));
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, u"Shell_SecondaryTrayWnd", nullptr), nullptr);
  // From 125 % to 100 %: each moved window hears its size at the primary monitor's scale.
  ASSERT_TRUE(hears(there, WM_DPICHANGED));
  EXPECT_EQ(of(there, WM_DPICHANGED)[0].w, static_cast<WPARAM>((96 << 16) | 96));
  // 400 × 300 divided by 1.25 is 320 × 240. This is only the suggestion; the window itself kept
  // its size, as checked above.
  EXPECT_TRUE(same(of(there, WM_DPICHANGED)[0].rect, {80, 100, 400, 340}));
  EXPECT_TRUE(of(bar, WM_DPICHANGED).empty()) << "the primary monitor's own windows stay";
}

TEST_F(Displays, ShowDesktopMinimisesNormalWindowsOnlyAndAgainBringsThemBack) {
  HWND normal = window({100, 100, 500, 400});
  HWND tool = window({600, 100, 700, 200}, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WS_POPUP | WS_VISIBLE);
  HWND bar = app_bar({0, 0, 1920, 40});
  auto maximised = sim::start_program(wintest::program(u"notepad.exe"));
  ASSERT_TRUE(maximised);
  ShowWindow(maximised->hwnd, SW_MAXIMIZE);
  // Makes sure of the starting point, so that the later check of the foreground window shows it
  // was given back.
  ASSERT_EQ(GetForegroundWindow(), maximised->hwnd);

  // Win+D from the keyboard.
  ASSERT_TRUE(sim::key(VK_LWIN, true));
  ASSERT_TRUE(sim::key('D', true));
  ASSERT_TRUE(sim::key('D', false));
  ASSERT_TRUE(sim::key(VK_LWIN, false));
  EXPECT_TRUE(IsIconic(normal));
  EXPECT_TRUE(IsIconic(maximised->hwnd));
  EXPECT_FALSE(IsIconic(tool)) << "a topmost tool window stays";
  EXPECT_TRUE(IsWindowVisible(tool));
  EXPECT_FALSE(IsIconic(bar)) << "an AppBar stays";
  EXPECT_TRUE(same(rect_of(bar), {0, 0, 1920, 40}));
  char16_t cls[64]{};
  GetClassNameW(GetForegroundWindow(), cls, 64);
  EXPECT_EQ(std::u16string(cls), u"Progman") << "the desktop comes in front";

  // Returns true when it shows the desktop and false when it brings the windows back. It shares
  // its state with the shortcut, so this first call undoes the key press and the next one
  // minimises again.
  EXPECT_FALSE(sim::show_desktop()) << "again: the windows come back";
  EXPECT_FALSE(IsIconic(normal));
  EXPECT_TRUE(same(rect_of(normal), {100, 100, 500, 400}));
  EXPECT_TRUE(IsZoomed(maximised->hwnd)) << "maximised as it was";
  EXPECT_EQ(GetForegroundWindow(), maximised->hwnd);
  EXPECT_TRUE(sim::show_desktop());
  EXPECT_TRUE(IsIconic(normal));
}

}  // namespace
