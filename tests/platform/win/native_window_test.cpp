// Native windows: the drawing half of GDI (display lists, objects, regions) and the messages the session
// sends them (WM_PAINT, WM_ERASEBKGND, WM_ACTIVATE, mouse, click activation, keys, WM_CAPTURECHANGED).
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/platform/win/fixture.h"

using namespace win;
using wintest::pump_until;

namespace {

class NativeWindows : public wintest::ViewSessionTest {};

struct Seen {
  UINT msg = 0;
  HWND hwnd = nullptr;
  WPARAM w = 0;
  LPARAM l = 0;
};

// What the windows of the test thread heard, and what their WM_PAINT draws.
thread_local std::vector<Seen>* t_seen = nullptr;
thread_local std::function<void(HWND, HDC)>* t_draw = nullptr;
thread_local LRESULT t_erase_answer = 1;
// WM_MOUSEACTIVATE answers by window; others leave it to DefWindowProc.
thread_local std::map<HWND, LRESULT>* t_mouse_activate = nullptr;

bool interesting(UINT msg) {
  return msg == WM_PAINT || msg == WM_ERASEBKGND || msg == WM_ACTIVATE || msg == WM_CAPTURECHANGED || msg == WM_MOUSEACTIVATE ||
         (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || msg == WM_KEYDOWN || msg == WM_KEYUP || msg >= WM_USER;
}

LRESULT proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (t_seen && interesting(msg)) t_seen->push_back(Seen{msg, hwnd, w, l});
  if (msg == WM_ERASEBKGND) return t_erase_answer;
  if (msg == WM_MOUSEACTIVATE && t_mouse_activate && t_mouse_activate->count(hwnd)) return t_mouse_activate->at(hwnd);
  if (msg == WM_PAINT && t_draw && *t_draw) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    (*t_draw)(hwnd, dc);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

HWND make(RECT r, DWORD style = WS_POPUP | WS_VISIBLE, DWORD ex = 0, HWND parent = nullptr) {
  WNDCLASSW wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = u"NativeTestWindow";
  RegisterClassW(&wc);
  return CreateWindowExW(ex, u"NativeTestWindow", u"native", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         parent, nullptr, nullptr, nullptr);
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

std::vector<UINT> messages_of(const std::vector<Seen>& seen, HWND hwnd) {
  std::vector<UINT> out;
  for (auto& s : seen)
    if (s.hwnd == hwnd) out.push_back(s.msg);
  return out;
}

const Seen* last(const std::vector<Seen>& seen, UINT msg, HWND hwnd = nullptr) {
  for (auto it = seen.rbegin(); it != seen.rend(); ++it)
    if (it->msg == msg && (!hwnd || it->hwnd == hwnd)) return &*it;
  return nullptr;
}

struct Listen {
  std::vector<Seen> seen;
  std::function<void(HWND, HDC)> draw;
  std::map<HWND, LRESULT> mouse_activate;
  Listen() {
    t_seen = &seen;
    t_draw = &draw;
    t_erase_answer = 1;
    t_mouse_activate = &mouse_activate;
  }
  ~Listen() {
    t_seen = nullptr;
    t_draw = nullptr;
    t_mouse_activate = nullptr;
  }
  // A left click at `at`, and what the windows heard of it once the thread took it all.
  void click(POINT at) {
    seen.clear();
    ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, at));
    ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, at));
    HWND any = WindowFromPoint(at);
    PostMessageW(any, WM_USER + 9, 0, 0);
    ASSERT_TRUE(pump_until([&] { return last(seen, WM_USER + 9) != nullptr; }));
  }
};

// A class brush given as a system colour (COLOR_WINDOW + 1) erases the background as on Windows: in
// that colour, both through DefWindowProc's WM_ERASEBKGND and as FillRect's own brush.
TEST_F(NativeWindows, ASystemColourServesAsABrush) {
  WNDCLASSW wc;
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT corner{0, 0, 4, 4};
      constexpr int kWindowText = 8;  // COLOR_WINDOWTEXT
      FillRect(dc, &corner, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(kWindowText + 1)));
      EXPECT_EQ(FillRect(dc, &corner, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(0x77))), 0) << "no brush";
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  };
  wc.lpszClassName = u"NativeClassBrushWindow";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"NativeClassBrushWindow", u"brush", WS_POPUP | WS_VISIBLE, 10, 10, 40, 30, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(pump_until([&] {
    auto r = sim::paint_record(w);
    return r && r->paints > 0;
  }));
  auto r = sim::paint_record(w);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->ops, (std::vector<std::string>{"FillRect 0 0 40 30 brush #FFFFFF", "FillRect 0 0 4 4 brush #000000"}));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  DestroyWindow(w);
}

TEST_F(NativeWindows, APaintIsRecordedAsItsDisplayListAndLeavesNoObjectAlive) {
  Listen l;
  const std::size_t objects_before = sim::gdi_objects();
  l.draw = [](HWND, HDC dc) {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 343, 64, nullptr);
    SetViewportExtEx(dc, 686, 128, nullptr);
    HBRUSH back = CreateSolidBrush(RGB(0x1F, 0x2D, 0x33));
    RECT all{0, 0, 343, 64};
    FillRect(dc, &all, back);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xF4, 0xF4, 0xF4));
    HPEN outline = CreatePen(PS_SOLID, 2, RGB(0xEE, 0xF6, 0xFF));
    HBRUSH fill = CreateSolidBrush(RGB(0, 0x7A, 0xFF));
    HGDIOBJ old_pen = SelectObject(dc, outline);
    HGDIOBJ old_brush = SelectObject(dc, fill);
    EXPECT_FALSE(DeleteObject(outline)) << "a selected pen is not deleted";
    RoundRect(dc, 11, 11, 53, 53, 11, 11);
    POINT tri[3] = {{1, 2}, {3, 4}, {5, 6}};
    Polygon(dc, tri, 3);
    MoveToEx(dc, 39, 27, nullptr);
    LineTo(dc, 44, 31);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, 58, 24, 75, 41);
    RECT text{275, 18, 336, 47};
    DrawTextW(dc, u"35%", -1, &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    EXPECT_TRUE(DeleteObject(outline));
    EXPECT_TRUE(DeleteObject(fill));
    EXPECT_TRUE(DeleteObject(back));
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock objects stay";
  };
  HWND w = make({100, 100, 443, 164});
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(SetWindowRgn(w, CreateRoundRectRgn(0, 0, 343, 64, 16, 16), TRUE), 1);
  ASSERT_TRUE(pump_until([&] {
    auto r = sim::paint_record(w);
    return r && r->paints > 0;
  }));
  auto r = sim::paint_record(w);
  ASSERT_TRUE(r) << r.error();
  const std::vector<std::string> expected = {
      "SetMapMode 8",
      "SetWindowExtEx 343 64",
      "SetViewportExtEx 686 128",
      "FillRect 0 0 343 64 brush #1F2D33",
      "SetBkMode 1",
      "SetTextColor #F4F4F4",
      "RoundRect 11 11 53 53 11 11 pen #EEF6FF 2 brush #007AFF",
      "Polygon 1 2 3 4 5 6 pen #EEF6FF 2 brush #007AFF",
      "MoveToEx 39 27",
      "LineTo 44 31 pen #EEF6FF 2",
      "Ellipse 58 24 75 41 pen #EEF6FF 2 brush none",
      "DrawTextW 275 18 336 47 0x26 35%",
  };
  EXPECT_EQ(r->ops, expected);
  EXPECT_EQ(r->region, "round 0 0 343 64 16 16");
  EXPECT_EQ(sim::gdi_objects(), objects_before) << "the region belongs to the system, the paint DC is gone";

  // The desktop view draws the window from that paint, scaled by the mapping, clipped to its region.
  const std::string screen = http("GET", "/screen");
  EXPECT_NE(screen.find("<clipPath id=\"rgn-"), std::string::npos);
  EXPECT_NE(screen.find("rx=\"8\" ry=\"8\""), std::string::npos);
  EXPECT_NE(screen.find("transform=\"scale(2,2)\""), std::string::npos);
  EXPECT_NE(screen.find(">35%</text>"), std::string::npos);
}

TEST_F(NativeWindows, WmPaintComesWhenTheQueueIsEmptyOnlyForShownWindowsAndAtOnceFromUpdateWindow) {
  Listen l;
  HWND w = make({0, 0, 100, 100}, WS_POPUP);  // hidden
  ASSERT_NE(w, nullptr);
  InvalidateRect(w, nullptr, TRUE);
  pump();
  EXPECT_TRUE(messages_of(l.seen, w).empty()) << "a hidden window is not painted";

  ShowWindow(w, SW_SHOWNA);
  PostMessageW(w, WM_USER + 1, 0, 0);
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_PAINT, w) != nullptr; }));
  EXPECT_EQ(messages_of(l.seen, w), (std::vector<UINT>{WM_USER + 1, WM_PAINT, WM_ERASEBKGND}))
      << "posted messages first, then one paint (DefWindowProc erases and validates)";

  l.seen.clear();
  InvalidateRect(w, nullptr, FALSE);
  UpdateWindow(w);
  EXPECT_EQ(messages_of(l.seen, w), (std::vector<UINT>{WM_PAINT})) << "no erase asked, painted before UpdateWindow returned";
  pump();
  EXPECT_EQ(messages_of(l.seen, w).size(), 1u) << "validated: no second WM_PAINT";
  l.seen.clear();
  UpdateWindow(w);
  EXPECT_TRUE(messages_of(l.seen, w).empty()) << "nothing to paint";

  // An erase the window refuses (0) is left to its paint.
  t_erase_answer = 0;
  bool erase_flag = false;
  l.draw = [&](HWND hwnd, HDC) { erase_flag = true, (void)hwnd; };
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_TRUE(erase_flag);
}

TEST_F(NativeWindows, BothWindowsOfAnActivationChangeHearWmActivate) {
  Listen l;
  HWND a = make({0, 0, 100, 100});
  HWND b = make({200, 0, 300, 100});
  ASSERT_TRUE(SetForegroundWindow(a));
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_ACTIVATE, a) && LOWORD(last(l.seen, WM_ACTIVATE, a)->w) == WA_ACTIVE; }));
  l.seen.clear();
  ASSERT_TRUE(SetForegroundWindow(b));
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_ACTIVATE, a) && last(l.seen, WM_ACTIVATE, b); }));
  EXPECT_EQ(LOWORD(last(l.seen, WM_ACTIVATE, a)->w), WA_INACTIVE);
  EXPECT_EQ(reinterpret_cast<HWND>(last(l.seen, WM_ACTIVATE, a)->l), b);
  EXPECT_EQ(LOWORD(last(l.seen, WM_ACTIVATE, b)->w), WA_ACTIVE);
  EXPECT_EQ(reinterpret_cast<HWND>(last(l.seen, WM_ACTIVATE, b)->l), a);

  // Hidden, the foreground window is deactivated; under the foreground lock nothing changes.
  l.seen.clear();
  ShowWindow(b, SW_HIDE);
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_ACTIVATE, b) != nullptr; }));
  EXPECT_EQ(LOWORD(last(l.seen, WM_ACTIVATE, b)->w), WA_INACTIVE);
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), true));
  l.seen.clear();
  EXPECT_FALSE(SetForegroundWindow(a));
  PostMessageW(a, WM_USER + 2, 0, 0);
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_USER + 2) != nullptr; }));
  EXPECT_EQ(last(l.seen, WM_ACTIVATE), nullptr);
}

TEST_F(NativeWindows, MouseGoesToTheWindowUnderTheCursorOrTheCaptureInClientCoordinates) {
  Listen l;
  HWND w = make({100, 100, 443, 164});
  HWND other = make({600, 100, 700, 200});
  ASSERT_EQ(SetWindowRgn(w, CreateRoundRectRgn(0, 0, 343, 64, 16, 16), FALSE), 1);
  EXPECT_NE(WindowFromPoint({101, 101}), w) << "the rounded corner is outside the region";
  EXPECT_EQ(WindowFromPoint({110, 130}), w);

  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, {130, 140}));
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_LBUTTONDOWN) != nullptr; }));
  const Seen* down = last(l.seen, WM_LBUTTONDOWN);
  EXPECT_EQ(down->hwnd, w);
  EXPECT_EQ(GET_X_LPARAM(down->l), 30);
  EXPECT_EQ(GET_Y_LPARAM(down->l), 40);
  EXPECT_EQ(down->w & MK_LBUTTON, MK_LBUTTON);

  // Captured, the window hears the pointer far outside it (negative coordinates too). A run of moves
  // nobody took yet arrives as its latest one (the click's own move included), a button keeps its place.
  // The session hands the thread events as they come, without waiting for it to ask, so any move may
  // already have been taken on its own: what arrives is the whole sequence less earlier moves of a
  // run, and never loses the last move of a run.
  SetCapture(w);
  l.seen.clear();
  ASSERT_TRUE(sim::mouse_move({650, 150}));
  ASSERT_TRUE(sim::mouse_move({660, 150}));
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, {50, 90}));
  ASSERT_TRUE(sim::mouse_move({40, 80}));
  ASSERT_TRUE(sim::mouse_move({41, 81}));
  PostMessageW(w, WM_USER + 3, 0, 0);
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_USER + 3) != nullptr; }));
  std::vector<std::pair<UINT, std::pair<int, int>>> got;
  for (auto& s : l.seen)
    if (s.msg >= WM_MOUSEFIRST && s.msg <= WM_MOUSELAST) got.push_back({s.msg, {GET_X_LPARAM(s.l), GET_Y_LPARAM(s.l)}});
  const std::vector<std::pair<UINT, std::pair<int, int>>> every = {
      {WM_MOUSEMOVE, {550, 50}},  {WM_MOUSEMOVE, {560, 50}},  {WM_MOUSEMOVE, {-50, -10}},
      {WM_LBUTTONUP, {-50, -10}}, {WM_MOUSEMOVE, {-60, -20}}, {WM_MOUSEMOVE, {-59, -19}}};
  const std::vector<bool> always = {false, false, true, true, false, true};
  std::size_t at = 0;
  for (std::size_t i = 0; i < every.size(); ++i) {
    if (at < got.size() && got[at] == every[i]) {
      ++at;
      continue;
    }
    EXPECT_FALSE(always[i]) << "message " << i << " of the sequence is missing";
  }
  EXPECT_EQ(at, got.size()) << "a message out of order or not sent";
  for (auto& s : l.seen) EXPECT_NE(s.hwnd, other);

  // Losing the capture is heard, whoever takes it.
  l.seen.clear();
  SetCapture(other);
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_CAPTURECHANGED, w) != nullptr; }));
  EXPECT_EQ(reinterpret_cast<HWND>(last(l.seen, WM_CAPTURECHANGED, w)->l), other);
  ReleaseCapture();
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_CAPTURECHANGED, other) != nullptr; }));
  EXPECT_EQ(last(l.seen, WM_CAPTURECHANGED, other)->l, 0);
}

TEST_F(NativeWindows, KeysGoToTheForegroundWindow) {
  Listen l;
  HWND w = make({0, 0, 100, 100});
  ASSERT_TRUE(SetForegroundWindow(w));
  ASSERT_TRUE(sim::key(VK_ESCAPE, true));
  ASSERT_TRUE(sim::key(VK_ESCAPE, true));
  ASSERT_TRUE(sim::key(VK_ESCAPE, false));
  ASSERT_TRUE(pump_until([&] { return last(l.seen, WM_KEYUP, w) != nullptr; }));
  std::vector<std::pair<UINT, unsigned>> got;
  for (auto& s : l.seen)
    if (s.msg == WM_KEYDOWN || s.msg == WM_KEYUP) got.push_back({s.msg, static_cast<unsigned>(s.l) >> 30});
  // Bit 30: the key was down before (a repeat); bit 31: released.
  EXPECT_EQ(got, (std::vector<std::pair<UINT, unsigned>>{{WM_KEYDOWN, 0}, {WM_KEYDOWN, 1}, {WM_KEYUP, 3}}));
  EXPECT_EQ(last(l.seen, WM_KEYDOWN)->w, static_cast<WPARAM>(VK_ESCAPE));
}

// A press on an inactive window asks it (WM_MOUSEACTIVATE: its top-level window, the hit-test code and
// the button) and activates that window unless the answer or WS_EX_NOACTIVATE refuses; the *ANDEAT
// answers swallow the press, never the release.
TEST_F(NativeWindows, APressActivatesTheWindowAsItsMouseActivateAnswerSays) {
  struct Case {
    const char* name;
    LRESULT answer;  // 0: DefWindowProc's
    DWORD ex;
    bool activated;
    bool press_heard;
  };
  const Case cases[] = {
      {"DefWindowProc", 0, 0, true, true},
      {"MA_ACTIVATE", MA_ACTIVATE, 0, true, true},
      {"MA_ACTIVATEANDEAT", MA_ACTIVATEANDEAT, 0, true, false},
      {"MA_NOACTIVATE", MA_NOACTIVATE, 0, false, true},
      {"MA_NOACTIVATEANDEAT", MA_NOACTIVATEANDEAT, 0, false, false},
      {"WS_EX_NOACTIVATE", 0, WS_EX_NOACTIVATE, false, true},
      {"WS_EX_NOACTIVATE, MA_ACTIVATEANDEAT", MA_ACTIVATEANDEAT, WS_EX_NOACTIVATE, false, false},
  };
  Listen l;
  HWND other = make({600, 0, 700, 100});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = make({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE, c.ex);
    if (c.answer) l.mouse_activate[w] = c.answer;
    ASSERT_TRUE(SetForegroundWindow(other));
    l.click({10, 20});
    const Seen* asked = last(l.seen, WM_MOUSEACTIVATE, w);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(asked->w), w);
    EXPECT_EQ(asked->l, static_cast<LPARAM>(MAKELONG(HTCLIENT, WM_LBUTTONDOWN)));
    EXPECT_EQ(GetForegroundWindow(), c.activated ? w : other);
    EXPECT_EQ(last(l.seen, WM_LBUTTONDOWN, w) != nullptr, c.press_heard);
    EXPECT_NE(last(l.seen, WM_LBUTTONUP, w), nullptr);
    DestroyWindow(w);
  }
}

TEST_F(NativeWindows, ClickActivationAsksParentsAndSkipsTheActiveWindowAndTheCapture) {
  Listen l;
  HWND other = make({600, 0, 700, 100});
  HWND top = make({0, 0, 200, 200});
  HWND child = make({10, 10, 110, 110}, WS_CHILD | WS_VISIBLE, 0, top);
  ASSERT_NE(child, nullptr);

  // The child leaves it to DefWindowProc, which asks the parent first: the parent's refusal holds.
  l.mouse_activate[top] = MA_NOACTIVATE;
  ASSERT_TRUE(SetForegroundWindow(other));
  l.click({20, 20});
  ASSERT_NE(last(l.seen, WM_MOUSEACTIVATE, child), nullptr);
  ASSERT_NE(last(l.seen, WM_MOUSEACTIVATE, top), nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(last(l.seen, WM_MOUSEACTIVATE, top)->w), top);
  EXPECT_EQ(GetForegroundWindow(), other);
  EXPECT_NE(last(l.seen, WM_LBUTTONDOWN, child), nullptr);

  // The parent agreeing (DefWindowProc), the click on the child activates the top-level window; the
  // active window is not asked again.
  l.mouse_activate.clear();
  l.click({20, 20});
  EXPECT_EQ(GetForegroundWindow(), top);
  l.click({20, 20});
  EXPECT_EQ(last(l.seen, WM_MOUSEACTIVATE), nullptr);
  EXPECT_NE(last(l.seen, WM_LBUTTONDOWN, child), nullptr);

  // With the capture taken, a press goes to the capture window and activates nothing.
  ASSERT_TRUE(SetForegroundWindow(other));
  SetCapture(other);
  l.click({20, 20});
  EXPECT_EQ(last(l.seen, WM_MOUSEACTIVATE), nullptr);
  EXPECT_NE(last(l.seen, WM_LBUTTONDOWN, other), nullptr);
  EXPECT_EQ(GetForegroundWindow(), other);
  ReleaseCapture();

  // A click is the user's own: the foreground lock of the process does not stop it.
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), true));
  l.click({150, 150});
  EXPECT_EQ(GetForegroundWindow(), top);
  ASSERT_TRUE(sim::set_foreground_lock(GetCurrentProcessId(), false));
}

TEST_F(NativeWindows, AClickOnASessionProgramOrTheDesktopActivatesIt) {
  Listen l;
  HWND mine = make({0, 0, 100, 100});
  auto prog = wintest::program(u"notes.exe", u"Notes");
  prog.rect = {300, 300, 600, 600};
  auto started = sim::start_program(prog);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(SetForegroundWindow(mine));
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, {400, 400}));
  EXPECT_EQ(GetForegroundWindow(), started->hwnd);
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, {400, 400}));
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONDOWN, {1500, 900}));
  EXPECT_EQ(GetForegroundWindow(), FindWindowW(u"Progman", nullptr)) << "the desktop under the pointer";
  ASSERT_TRUE(sim::mouse_button(WM_LBUTTONUP, {1500, 900}));
}

}  // namespace
