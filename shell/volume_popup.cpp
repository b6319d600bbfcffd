// The native volume and brightness popup: placement, the one reused window, its procedure (activation,
// Escape, painting, hit tests, drags with capture) and its GDI painting in a 343-unit design space.
#include "shell/volume_popup.h"

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "platform/win/gdi32.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "shell/brightness.h"
#include "shell/system_controls.h"

namespace shell {

namespace {

// Declared ahead because apply_pointer and hit_test call it, while its definition stands further
// down, after the placement and window code.
void set_volume_from_pointer(win::HWND popup, int x);

using namespace win;

constexpr int kVolumeHeight = 64;
constexpr int kRowHeight = 58;
// Added once to the brightness rows: one row gives 8 + 58 = 66, the same as kPoisonedHeight, and
// two give 124.
constexpr int kRowsTop = 8;
constexpr int kPoisonedHeight = 66;
// Half of the 343-unit width, rounded down, so that place_popup centres the popup on its anchor.
constexpr int kAnchorHalf = 171;
constexpr int kBelowTopBar = 36;
// Passed to CreateRoundRectRgn as the width and height of the corner ellipse, which makes the
// corner radius 8.
constexpr int kCorner = 16;
// The range a pointer is measured against. paint_volume draws the same 66 to 265 with literal
// numbers, so a change here has to be made there as well, or the knob parts from the pointer.
constexpr int kVolumeTrackLeft = 66, kVolumeTrackRight = 265;
constexpr char16_t kClass[] = u"OrvelaneVolumePopup";

// UI-thread state of the popup.
struct Popup {
  // Outlives a hide, so the next showing reuses the window; WM_DESTROY sets it back to null.
  HWND hwnd = nullptr;
  PopupMode mode = PopupMode::volume;
  // The last percent a sound port reported, clamped to 100. set_volume_from_pointer compares with
  // it to skip calls that would change nothing.
  std::uint8_t shown_volume = 0;
  bool shown_muted = false;
  // -1 without a drag, 0 for the volume track, otherwise the index of the brightness row being
  // dragged.
  int drag_row = -1;
  // Held only while a shown popup did not get the activation: its close comes from a foreground change
  // or a button press outside it instead of WM_ACTIVATE.
  HWINEVENTHOOK foreground_hook = nullptr;
  // True while the popup holds the mouse capture just to hear of presses outside itself.
  bool outside_watch = false;
};

// The popup's process-wide state; tests put their own ports in through `set_volume_popup_ports`.
struct PopupState {
  Popup ui;
  std::atomic<bool> dragging{false};  // read off the UI thread too
  base::Guarded<VolumePopupPorts> ports{system_volume_popup_ports()};
};

PopupState& popup_state() {
  static PopupState s;
  return s;
}

Popup& popup() { return popup_state().ui; }

// Hands out a copy, so the lock is already released when a caller runs a port, and a replacement
// during that call does not disturb it.
VolumePopupPorts current_ports() {
  // The ports are only ever replaced whole: even after a failed replace they are usable.
  return *popup_state().ports.lock_ignoring_poison();
}

base::Result<PopupSound> no_sound() { return base::err("系统音量控制不可用"); }

void end_drag() {
  popup_state().dragging = false;
  popup().drag_row = -1;
}

void stop_watching() {
  Popup& p = popup();
  // The field is emptied before the unhook, so a repeated call finds nothing left to remove.
  if (p.foreground_hook) UnhookWinEvent(std::exchange(p.foreground_hook, nullptr));
  if (p.outside_watch) {
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight back into the window
    // procedure. That message also ends a running drag, which is why WM_ACTIVATE does not call
    // this during one.
    p.outside_watch = false;
    if (GetCapture() == p.hwnd) ReleaseCapture();
  }
}

// Hidden: no drag, no hook and no capture stay behind.
void hide_popup(HWND hwnd) {
  // Has to be read first, because the next two calls clear both flags.
  const bool had_capture = popup_state().dragging || popup().outside_watch;
  end_drag();
  stop_watching();
  // After an outside watch the capture is usually gone by now; the GetCapture test then skips this
  // and also spares a capture that belongs to another window.
  if (had_capture && GetCapture() == hwnd) ReleaseCapture();
  ShowWindow(hwnd, SW_HIDE);
}

// An out-of-context hook is called on the thread that installed it, through its message loop, so
// the UI state can be used here without a lock. A change to the popup itself is ignored.
void on_foreground(HWINEVENTHOOK, DWORD, HWND hwnd, LONG, LONG, DWORD, DWORD) {
  Popup& p = popup();
  if (p.hwnd && hwnd != p.hwnd) hide_popup(p.hwnd);
}

// The activation was refused: watch the foreground and presses outside instead.
void watch_without_activation(HWND hwnd) {
  Popup& p = popup();
  // An existing hook is kept: a second one would overwrite the handle and the first could no
  // longer be removed.
  if (!p.foreground_hook)
    p.foreground_hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_foreground, 0, 0,
                                        WINEVENT_OUTOFCONTEXT);
  // With the capture, a press beyond the popup's edge can arrive as its own WM_LBUTTONDOWN, which
  // closes it there.
  SetCapture(hwnd);
  p.outside_watch = true;
}

// Keeps a reported value such as 130 from being painted as "130%" with the knob beyond the end of
// the track.
std::uint8_t clamp_percent(std::uint8_t v) { return v > 100 ? 100 : v; }

// Takes x in client pixels, not design units; the functions it calls do their own scaling.
void apply_pointer(HWND hwnd, int x) {
  Popup& p = popup();
  if (p.mode == PopupMode::brightness) {
    if (p.drag_row >= 0) set_brightness_from_pointer(hwnd, static_cast<std::size_t>(p.drag_row), x);
  } else {
    set_volume_from_pointer(hwnd, x);
  }
}

void start_drag(HWND hwnd, int row) {
  popup_state().dragging = true;
  popup().drag_row = row;
  SetCapture(hwnd);
}

// Raises an extent to at least 1, so an empty client area neither divides by zero in hit_test nor
// gives the mapping in paint a zero extent.
int design_extent(int v) { return v < 2 ? 1 : v; }

void hit_test(HWND hwnd, int px, int py) {
  Popup& p = popup();
  RECT client{};
  GetClientRect(hwnd, &client);
  const int h = popup_design_height();
  // Client pixels to design units, multiplied in 64 bits before dividing: px 200 in a client 686
  // wide becomes 200 * 343 / 686 = 100.
  const int x = static_cast<int>(std::int64_t{px} * kPopupWidth / design_extent(client.right - client.left));
  const int y = static_cast<int>(std::int64_t{py} * h / design_extent(client.bottom - client.top));
  if (p.mode == PopupMode::volume) {
    if (x >= 11 && x <= 53 && y >= 11 && y <= 53) {
      const auto ports = current_ports();
      // Asks for the opposite of the mute state on show, then stores what the port reports back.
      // On failure the old values stay and are painted again.
      auto r = ports.set_mute ? ports.set_mute(!p.shown_muted) : no_sound();
      if (r) {
        p.shown_volume = clamp_percent(r->percent);
        p.shown_muted = r->muted;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
    } else if (x >= 56 && x <= 275 && y >= 11 && y <= 53) {
      start_drag(hwnd, 0);
      // The raw px goes on, not x, because the callee scales by the client width itself.
      set_volume_from_pointer(hwnd, px);
    }
    return;
  }
  // Turning away y below 4 also keeps y - 4 from going negative before the cast to an unsigned
  // row.
  if (x < 56 || x > 326 || y < 4) return;
  // Each row owns a band of 58 units that starts at 4: y 61 gives 57 / 58 = row 0, y 62 gives row
  // 1.
  const std::size_t row = static_cast<std::size_t>((y - 4) / kRowHeight);
  std::size_t rows = 0;
  {
    // Only the count is read under the lock. The scope ends before the drag starts and the
    // brightness is set, so neither runs with the list locked.
    auto targets = brightness_targets().lock(kBrightnessStateUnavailable);
    if (!targets) return;
    rows = (*targets)->size();
  }
  // A press below the last row, or with an empty list, starts no drag.
  if (row >= rows) return;
  start_drag(hwnd, static_cast<int>(row));
  set_brightness_from_pointer(hwnd, row, px);
}

// ---- painting ----
struct Tools {
  HBRUSH background, tile_fill, icon_fill, knob_fill;
  HPEN tile_outline, icon_stroke, track, track_filled, knob_outline;
};

void line(HDC dc, int x1, int y1, int x2, int y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

void draw_text(HDC dc, const std::string& text, RECT r, UINT format) {
  const std::u16string w = win::text::wide(text);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, format);
}

void paint_volume(HDC dc, const Tools& t) {
  const Popup& p = popup();
  const int v = p.shown_volume;
  // Filled length on the 199-unit track: 50 percent gives 99, so the line ends at 165 and the knob
  // spans 157 to 174, centred on that end.
  const int k = v * 199 / 100;
  SelectObject(dc, t.tile_fill);
  SelectObject(dc, t.tile_outline);
  RoundRect(dc, 11, 11, 53, 53, 11, 11);
  SelectObject(dc, t.icon_stroke);
  SelectObject(dc, t.icon_fill);
  const POINT speaker[] = {{22, 29}, {27, 29}, {34, 24}, {34, 40}, {27, 35}, {22, 35}};
  Polygon(dc, speaker, 6);
  // Start point shared by both branches: the first stroke of the mute cross or the sound wave.
  MoveToEx(dc, 39, 27, nullptr);
  std::string text;
  // Muting replaces the percent text, but the track below still shows the stored volume.
  if (p.shown_muted) {
    LineTo(dc, 47, 37);
    MoveToEx(dc, 47, 27, nullptr);
    LineTo(dc, 39, 37);
    text = "已静音";
  } else {
    LineTo(dc, 44, 31);
    LineTo(dc, 44, 33);
    LineTo(dc, 39, 37);
    text = std::to_string(v) + "%";
  }
  draw_text(dc, text, RECT{275, 18, 336, 47}, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  SelectObject(dc, t.track);
  line(dc, 66, 32, 265, 32);
  SelectObject(dc, t.track_filled);
  line(dc, 66, 32, 66 + k, 32);
  SelectObject(dc, t.knob_fill);
  SelectObject(dc, t.knob_outline);
  Ellipse(dc, k + 58, 24, k + 75, 41);
}

void paint_brightness(HDC dc, const Tools& t) {
  std::vector<BrightnessTarget> rows;
  // Copies the rows, so the lock is not held while drawing. When the lock fails the list stays
  // empty and just the background shows.
  if (auto targets = brightness_targets().lock(kBrightnessStateUnavailable)) rows = **targets;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Top of the row; the coordinates below add to it. Row 1 has r = 58, which puts its track at y
    // 101.
    const int r = kRowHeight * static_cast<int>(i);
    const int p = rows[i].percent;
    // This track is 260 units long, from 66 to 326: 50 percent gives 130 and a filled line up to
    // 196.
    const int k = p * 260 / 100;
    draw_text(dc, rows[i].name, RECT{66, r + 6, 264, r + 26}, DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER);
    draw_text(dc, std::to_string(p) + "%", RECT{275, r + 6, 336, r + 26}, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    SelectObject(dc, t.track);
    line(dc, 66, r + 43, 326, r + 43);
    SelectObject(dc, t.track_filled);
    line(dc, 66, r + 43, 66 + k, r + 43);
    SelectObject(dc, t.knob_fill);
    SelectObject(dc, t.knob_outline);
    Ellipse(dc, k + 58, r + 35, k + 75, r + 52);
    SelectObject(dc, t.tile_fill);
    RoundRect(dc, 11, r + 12, 53, r + 54, 11, 11);
    SelectObject(dc, t.icon_stroke);
    SelectObject(dc, t.icon_fill);
    // A sun: a disc centred on (33, r + 33), two vertical and two horizontal rays, then four
    // diagonal ones.
    Ellipse(dc, 27, r + 27, 39, r + 39);
    line(dc, 33, r + 21, 33, r + 24);
    line(dc, 33, r + 42, 33, r + 45);
    line(dc, 21, r + 33, 24, r + 33);
    line(dc, 42, r + 33, 45, r + 33);
    line(dc, 24, r + 24, 26, r + 26);
    line(dc, 40, r + 40, 42, r + 42);
    line(dc, 40, r + 26, 42, r + 24);
    line(dc, 24, r + 42, 26, r + 40);
  }
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT client;
  if (!GetClientRect(hwnd, &client)) {
    // BeginPaint has succeeded by now, so this early way out needs its EndPaint too.
    EndPaint(hwnd, &ps);
    return;
  }
  const int h = popup_design_height();
  // From here on drawing uses design units, which GDI stretches separately in x and y to fill the
  // client area.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, design_extent(kPopupWidth), design_extent(h), nullptr);
  SetViewportExtEx(dc, design_extent(client.right - client.left), design_extent(client.bottom - client.top), nullptr);
  Tools t;
  t.background = CreateSolidBrush(RGB(0x1F, 0x2D, 0x33));
  RECT design{0, 0, kPopupWidth, h};
  // The window's only background fill, since WM_ERASEBKGND leaves the erasing to this function.
  FillRect(dc, &design, t.background);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0xF4, 0xF4, 0xF4));
  t.tile_fill = CreateSolidBrush(RGB(0x25, 0x2E, 0x32));
  t.tile_outline = CreatePen(PS_SOLID, 1, RGB(0x2A, 0x34, 0x38));
  t.icon_stroke = CreatePen(PS_SOLID, 2, RGB(0xDE, 0xE1, 0xE3));
  t.icon_fill = CreateSolidBrush(RGB(0xDE, 0xE1, 0xE3));
  t.track = CreatePen(PS_SOLID, 4, RGB(0x4C, 0x5B, 0x62));
  t.track_filled = CreatePen(PS_SOLID, 4, RGB(0x00, 0x7A, 0xFF));
  t.knob_fill = CreateSolidBrush(RGB(0x00, 0x7A, 0xFF));
  t.knob_outline = CreatePen(PS_SOLID, 2, RGB(0xEE, 0xF6, 0xFF));
  // The DC's own pen and brush are kept to be put back before the deletes, because a GDI object
  // must not be deleted while it is selected into a DC.
  HGDIOBJ old_pen = SelectObject(dc, t.tile_outline);
  HGDIOBJ old_brush = SelectObject(dc, t.tile_fill);
  if (popup().mode == PopupMode::volume)
    paint_volume(dc, t);
  else
    paint_brightness(dc, t);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  for (HGDIOBJ o : std::initializer_list<HGDIOBJ>{t.background, t.tile_fill, t.icon_fill, t.knob_fill, t.tile_outline,
                                                  t.icon_stroke, t.track, t.track_filled, t.knob_outline})
    DeleteObject(o);
  EndPaint(hwnd, &ps);
}

}  // namespace

// Adapts the system sound calls to the popup's ports, passing errors on. The percent goes through
// unclamped; the popup clamps it when storing.
VolumePopupPorts system_volume_popup_ports() {
  auto shown = [](const base::Result<SystemSoundState>& r) -> base::Result<PopupSound> {
    if (!r) return base::err(r.error());
    return PopupSound{r->volumePercent, r->muted};
  };
  return {[shown] { return shown(get_system_sound_state()); }, [shown](bool muted) { return shown(set_system_mute(muted)); },
          [shown](std::uint8_t percent) { return shown(set_system_volume(percent)); }};
}

void set_volume_popup_ports(VolumePopupPorts p) {
  *popup_state().ports.lock_ignoring_poison() = std::move(p);
}

// Rounds 2.5 to 3 and -2.5 to -3. NaN gives 0, and 1e12 gives the largest int32; the limits are
// tested before the cast because converting an out-of-range double is undefined.
std::int32_t round_half_away_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

PopupPlacement place_popup(appshell::PhysicalPosition top_bar, double scale, double anchor_x,
                           const appshell::Monitor& monitor, int height) {
  auto clamp = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  const std::int64_t mx = monitor.position.x, my = monitor.position.y;
  // The scale applies to the anchor and the drop below the bar, not to the popup's own width. With
  // the bar at 0, scale 1.5 and anchor 200, x is 300 - 171 = 129 and y is 54.
  const std::int64_t x = std::int64_t{top_bar.x} + round_half_away_saturating(anchor_x * scale) - kAnchorHalf;
  const std::int64_t y = std::int64_t{top_bar.y} + round_half_away_saturating(kBelowTopBar * scale);
  // On a monitor 1920 wide at 0 the limit is 1577, so an x of 1729 moves back to it. The max
  // covers a monitor narrower than the popup, which then starts at the monitor's left edge.
  const std::int64_t x_max = std::max(mx, mx + std::int64_t{monitor.size.width} - kPopupWidth);
  const std::int64_t y_max = std::max(my, my + std::int64_t{monitor.size.height} - height);
  return PopupPlacement{static_cast<std::int32_t>(clamp(x, mx, x_max)), static_cast<std::int32_t>(clamp(y, my, y_max))};
}

// Depends on the current mode, so show_native_popup sets that first. It locks the brightness list
// itself; that caller has dropped its own guard by then.
int popup_design_height() {
  if (popup().mode == PopupMode::volume) return kVolumeHeight;
  auto targets = brightness_targets().lock(kBrightnessStateUnavailable);
  if (!targets) return kPoisonedHeight;
  // An empty list still gets the height of one row, 66; three rows give 182.
  return kRowsTop + kRowHeight * static_cast<int>(std::max<std::size_t>((*targets)->size(), 1));
}

namespace {

base::Result<HWND> ensure_volume_popup_window(HWND owner) {
  Popup& p = popup();
  // The window is owned by the top bar and destroyed along with it, so a stored handle is tested
  // before reuse.
  if (p.hwnd && IsWindow(p.hwnd)) return p.hwnd;
  p.hwnd = nullptr;
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return base::err(win::text::last_windows_error_text());
  WNDCLASSW wc;
  wc.lpfnWndProc = volume_popup_proc;
  wc.hInstance = module;
  wc.lpszClassName = kClass;
  (void)RegisterClassW(&wc);  // may exist already
  // Created hidden at 1 by 1; show_native_popup gives it its real place and size. The owner counts
  // only here, as a reused window keeps the one it was created with.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClass, u"Orvelane Volume", WS_POPUP, 0, 0, 1, 1, owner,
                              nullptr, module, nullptr);
  if (!hwnd) return base::err("无法创建音量浮窗: " + win::text::last_windows_error_text());
  p.hwnd = hwnd;
  return hwnd;
}

}  // namespace

namespace {

// What a showing is placed from: the top bar's place and scale and its monitor.
struct PopupAnchor {
  std::uintptr_t native = 0;
  appshell::PhysicalPosition bar;
  double scale = 1.0;
  appshell::Monitor monitor;
};

// Compares what was read, with no tolerance. The native handle is left out, so a new top bar
// window in the same place counts as the same anchor, while a changed work area does not.
bool same_anchor(const PopupAnchor& a, const PopupAnchor& b) {
  const appshell::Monitor& m = a.monitor;
  const appshell::Monitor& n = b.monitor;
  return a.bar.x == b.bar.x && a.bar.y == b.bar.y && a.scale == b.scale && m.position.x == n.position.x &&
         m.position.y == n.position.y && m.size.width == n.size.width && m.size.height == n.size.height &&
         m.work_position.x == n.work_position.x && m.work_position.y == n.work_position.y &&
         m.work_size.width == n.work_size.width && m.work_size.height == n.work_size.height && m.scale_factor == n.scale_factor;
}

base::Result<PopupAnchor> read_anchor(const appshell::AppHandle& app) {
  auto top_bar = appshell::get_window(app, "top-bar");
  if (!top_bar) return base::err("顶部栏窗口不可用");
  auto native = appshell::native_handle(*top_bar);
  if (!native) return base::err(native.error());
  auto position = appshell::outer_position(*top_bar);
  if (!position) return base::err(position.error());
  auto scale = appshell::scale_factor(*top_bar);
  if (!scale) return base::err(scale.error());
  auto current = appshell::current_monitor(*top_bar);
  if (!current) return base::err(current.error());
  std::optional<appshell::Monitor> monitor = *current;
  // The bar may lie on no monitor at all; the primary one then stands in, and its lookup error is
  // folded into the message below.
  if (!monitor) {
    auto primary = appshell::primary_monitor(app);
    if (primary) monitor = *primary;
  }
  if (!monitor) return base::err("无法确定音量浮窗所在显示器");
  return PopupAnchor{*native, *position, *scale, *monitor};
}

// The anchor of the showing on screen; only the UI thread reads or writes it.
std::optional<PopupAnchor>& shown_anchor() {
  static std::optional<PopupAnchor> a;
  return a;
}

}  // namespace

bool volume_popup_anchored_elsewhere(const appshell::AppHandle& app) {
  // Nothing has been shown yet. Hiding does not empty the anchor, so later calls compare with the
  // last showing.
  if (!shown_anchor()) return true;
  base::Result<PopupAnchor> now = read_anchor(app);
  // An anchor that cannot be read counts as moved.
  return !now || !same_anchor(*now, *shown_anchor());
}

base::Status show_native_popup(const appshell::AppHandle& app, double anchor_x, bool brightness) {
  base::Result<PopupAnchor> anchor = read_anchor(app);
  if (!anchor) return base::err(std::move(anchor).error());
  if (brightness) {
    // The handles are refreshed before the list is built, and the lock is taken only afterwards to
    // store the finished rows.
    if (auto st = refresh_brightness_monitor_handles(app); !st) return st;
    auto rows = list_brightness_monitors();
    if (!rows) return base::err(rows.error());
    auto targets = brightness_targets().lock(kBrightnessStateUnavailable);
    if (!targets) return base::err(targets.error());
    **targets = std::move(*rows);
  } else {
    auto targets = brightness_targets().lock(kBrightnessStateUnavailable);
    if (!targets) return base::err(targets.error());
    (*targets)->clear();
  }
  Popup& p = popup();
  // Has to precede popup_design_height, which picks the height by mode.
  p.mode = brightness ? PopupMode::brightness : PopupMode::volume;
  const int h = popup_design_height();
  const PopupPlacement at = place_popup(anchor->bar, anchor->scale, anchor_x, anchor->monitor, h);
  if (!brightness) {
    const auto sound_ports = current_ports();
    auto sound = sound_ports.sound_state ? sound_ports.sound_state() : no_sound();
    if (!sound) return base::err(sound.error());
    p.shown_volume = clamp_percent(sound->percent);
    p.shown_muted = sound->muted;
  }
  auto hwnd = ensure_volume_popup_window(reinterpret_cast<HWND>(anchor->native));
  if (!hwnd) return base::err(hwnd.error());
  // A drag of an earlier showing never outlives it.
  if (popup_state().dragging && GetCapture() == *hwnd) ReleaseCapture();
  end_drag();
  // Drops the hook and capture of an earlier showing; whether this one needs them is decided after
  // the activation attempt.
  stop_watching();
  HRGN region = CreateRoundRectRgn(0, 0, kPopupWidth, h, kCorner, kCorner);
  // On success the system owns the region and it must not be deleted here; on failure it is still
  // ours.
  if (!SetWindowRgn(*hwnd, region, TRUE)) DeleteObject(region);
  InvalidateRect(*hwnd, nullptr, TRUE);
  if (!SetWindowPos(*hwnd, HWND_TOPMOST, at.x, at.y, kPopupWidth, h, SWP_SHOWWINDOW))
    return base::err(win::text::last_windows_error_text());
  // Recorded once the window is really up, so a failed showing leaves the earlier anchor in place.
  shown_anchor() = *anchor;
  SetForegroundWindow(*hwnd);
  // Refused, no WM_ACTIVATE would ever close the popup.
  if (GetForegroundWindow() != *hwnd) watch_without_activation(*hwnd);
  return base::ok();
}

namespace {

void set_volume_from_pointer(HWND hwnd, int x) {
  RECT client;
  if (!GetClientRect(hwnd, &client)) return;
  auto percent = track_percent(client.right - client.left, x, kVolumeTrackLeft, kVolumeTrackRight);
  // Mouse moves that stay on the same percent stop here, so a drag calls the port only when the
  // value changes.
  if (!percent || *percent == popup().shown_volume) return;
  const auto sound_ports = current_ports();
  auto r = sound_ports.set_volume ? sound_ports.set_volume(*percent) : no_sound();
  if (r) {
    // Stores the percent the port reports, which may differ from the one asked for. After a
    // failure the old value is repainted.
    popup().shown_volume = clamp_percent(r->percent);
    popup().shown_muted = r->muted;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

}  // namespace

LRESULT volume_popup_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_ACTIVATE:
      // The session tells activation changes afterwards: a deactivation that a later show has
      // already undone closes nothing.
      if (LOWORD(wparam) == WA_INACTIVE) {
        if (GetForegroundWindow() != hwnd) hide_popup(hwnd);
        return 0;
      }
      // Activated after all: the ordinary close takes over.
      if (popup().outside_watch && !popup_state().dragging) stop_watching();
      // DefWindowProcW gives an activated window the keyboard focus, which the Escape handling
      // below relies on.
      break;
    case WM_KEYDOWN:
      if (wparam == static_cast<WPARAM>(VK_ESCAPE)) {
        hide_popup(hwnd);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Reports the background as erased, which avoids a flash before paint fills it.
      return 1;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_LBUTTONDOWN: {
      // The signed macros matter: under capture a press left of or above the popup has negative
      // coordinates, and LOWORD would turn -5 into 65531.
      const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
      RECT client{};
      GetClientRect(hwnd, &client);
      // Under the outside watch such a press only closes the popup and is not hit-tested.
      if (popup().outside_watch && (x < 0 || y < 0 || x >= client.right || y >= client.bottom)) {
        hide_popup(hwnd);
        return 0;
      }
      hit_test(hwnd, x, y);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (popup_state().dragging) apply_pointer(hwnd, GET_X_LPARAM(lparam));
      return 0;
    case WM_LBUTTONUP:
      if (popup_state().dragging) {
        // The release point counts before the capture goes (its WM_CAPTURECHANGED ends the drag).
        apply_pointer(hwnd, GET_X_LPARAM(lparam));
        end_drag();
        ReleaseCapture();
        // The drag and the outside watch share one capture, so it is taken again after the drag's
        // release; otherwise presses outside would no longer arrive.
        if (popup().outside_watch) SetCapture(hwnd);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // A drag that lost the mouse is over: later moves without a button change nothing.
      if (reinterpret_cast<HWND>(lparam) != hwnd) end_drag();
      return 0;
    case WM_DESTROY:
      // Clears the state only for the recorded window; the null handle makes the next showing
      // create a new one.
      if (popup().hwnd == hwnd) {
        end_drag();
        stop_watching();
        popup().hwnd = nullptr;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Null before the first showing and after the window is destroyed, but not while it is merely
// hidden.
HWND volume_popup_window() { return popup().hwnd; }
bool volume_popup_dragging() { return popup_state().dragging; }

}  // namespace shell
