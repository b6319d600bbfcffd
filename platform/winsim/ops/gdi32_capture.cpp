// Requests standing for reads of the screen's pixels (GetDC, BitBlt from the screen or a window,
// PrintWindow). The screen is drawn when it is read: the wallpaper, then every shown top-level window
// from the bottom of the z-order up, each a fill of its own colour blended by its layered alpha, the
// taskbars with their background and notification icons.
#include <algorithm>
#include <cstring>

#include "base/codec.h"
#include "platform/win/icon_art.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kWallpaper = 0x1F4E79;     // 0xRRGGBB
constexpr DWORD kTaskbarFill = 0x202020;
constexpr DWORD kWebViewFill = 0x111318;
constexpr std::int64_t kMaxCapturePixels = 8192LL * 8192;

struct Canvas {
  RECT area{};  // screen coordinates of the first pixel and past the last
  std::vector<std::uint8_t> bgra;
  LONG width() const { return area.right - area.left; }
};

Canvas canvas_of(RECT area) {
  Canvas c;
  c.area = area;
  c.bgra.assign(static_cast<std::size_t>(c.width()) * (area.bottom - area.top) * 4, 0);
  return c;
}

// Blends `rgb` (0xRRGGBB) at `alpha` over the part of `r` inside the canvas.
void fill(Canvas& c, const RECT& r, DWORD rgb, unsigned alpha) {
  const LONG left = std::max(r.left, c.area.left), right = std::min(r.right, c.area.right);
  const LONG top = std::max(r.top, c.area.top), bottom = std::min(r.bottom, c.area.bottom);
  const unsigned channel[3] = {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF};  // B, G, R
  for (LONG y = top; y < bottom; ++y) {
    std::uint8_t* p = &c.bgra[(static_cast<std::size_t>(y - c.area.top) * c.width() + (left - c.area.left)) * 4];
    for (LONG x = left; x < right; ++x, p += 4) {
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((channel[k] * alpha + p[k] * (255 - alpha) + 127) / 255);
      p[3] = 0;
    }
  }
}

// An icon's picture with its mask, scaled (nearest pixel) into the rectangle.
void draw_icon(Canvas& c, const IconObject& icon, const RECT& at, unsigned alpha) {
  const icon_art::Pixels px = icon_picture(icon);
  const LONG w = at.right - at.left, h = at.bottom - at.top;
  if (px.width == 0 || px.height == 0 || w <= 0 || h <= 0 ||
      px.bgra.size() != static_cast<std::size_t>(px.width) * px.height * 4)
    return;
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * px.height / h * px.width + static_cast<std::size_t>(x) * px.width / w;
      if (!px.mask.empty() && px.mask[i]) continue;
      const std::uint8_t* s = &px.bgra[i * 4];
      const unsigned a = s[3] * alpha / 255;
      if (a == 0) continue;
      const DWORD rgb = (DWORD{s[2]} << 16) | (DWORD{s[1]} << 8) | s[0];
      fill(c, RECT{at.left + x, at.top + y, at.left + x + 1, at.top + y + 1}, rgb, a);
    }
  }
}

bool is_taskbar(const State& s, const Window& w) {
  if (w.hwnd == s.explorer.tray) return true;
  return std::any_of(s.explorer.secondary.begin(), s.explorer.secondary.end(),
                     [&](const auto& m) { return m.second == w.hwnd; });
}

// A colour of the window's own, never the wallpaper's.
DWORD window_fill(const State& s, const Window& w) {
  if (is_taskbar(s, w)) return kTaskbarFill;
  if (!w.page_url.empty()) return kWebViewFill;
  const DWORD rgb = icon_art::colour_of(std::to_string(w.hwnd)) & 0xFFFFFF;
  return rgb == kWallpaper ? rgb ^ 0x404040 : rgb;
}

void draw_window(State& s, const Window& w, Canvas& c, unsigned alpha) {
  fill(c, w.rect, window_fill(s, w), alpha);
  if (!is_taskbar(s, w)) return;
  for (const TrayPicture& p : tray_pictures(s, w.hwnd)) {
    auto icon = s.files.icons.find(p.icon);
    if (icon != s.files.icons.end()) draw_icon(c, icon->second, p.rect, alpha);
  }
}

// The layered alpha the screen shows a window at; none when it is not drawn at all (a layered window
// without attributes is invisible, and a copy without CAPTUREBLT leaves layered windows out).
std::optional<unsigned> screen_alpha(const Window& w, bool with_layered) {
  if (!(w.ex & WS_EX_LAYERED)) return 255u;
  if (!with_layered || !w.layered_set) return std::nullopt;
  return (w.layered_flags & LWA_ALPHA) ? w.alpha : 255u;
}

Canvas render_screen(State& s, RECT area, bool with_layered) {
  Canvas c = canvas_of(area);
  for (const Monitor& m : s.monitors) fill(c, m.rect, kWallpaper, 255);
  for (auto it = s.z.rbegin(); it != s.z.rend(); ++it) {
    Window* w = find_window(s, *it);
    if (!w || w->message_only || w->cloaked || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) continue;
    if (w->hwnd == s.explorer.progman || w->cls == "WorkerW") continue;  // the desktop shows the wallpaper
    if (std::optional<unsigned> alpha = screen_alpha(*w, with_layered)) draw_window(s, *w, c, *alpha);
  }
  return c;
}

bool size_ok(std::int64_t w, std::int64_t h) { return w > 0 && h > 0 && w * h <= kMaxCapturePixels; }

json pixels_reply(const Canvas& c) {
  return ok(base::base64_encode({reinterpret_cast<const char*>(c.bgra.data()), c.bgra.size()}));
}

// GetDC: the screen (hwnd 0) or a window that exists.
json on_get_dc(Call& c) {
  if (c.u64("hwnd") != 0 && !c.window()) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  return ok(true);
}

// The screen's pixels of a rectangle (a window DC's rectangle starts at the window's corner).
json on_bitblt(Call& c) {
  const LONG x = number(c.req, "x", LONG{0}), y = number(c.req, "y", LONG{0});
  const LONG w = number(c.req, "w", LONG{0}), h = number(c.req, "h", LONG{0});
  if (!size_ok(w, h)) return fail(ERROR_INVALID_PARAMETER);
  std::int64_t left = x, top = y;
  if (c.u64("hwnd") != 0) {
    Window* win = c.window();
    if (!win) return fail(ERROR_INVALID_WINDOW_HANDLE);
    left += win->rect.left;
    top += win->rect.top;
  }
  if (left + w > INT32_MAX || top + h > INT32_MAX || left < INT32_MIN || top < INT32_MIN)
    return fail(ERROR_INVALID_PARAMETER);
  const RECT area{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + w), static_cast<LONG>(top + h)};
  return pixels_reply(render_screen(c.s, area, c.req.value("layered", false)));
}

// The window alone, opaque, on black: its top-left corner at the first pixel.
json on_print_window(Call& c) {
  Window* win = c.window();
  if (!win) return fail(ERROR_INVALID_WINDOW_HANDLE);
  const LONG w = number(c.req, "w", LONG{0}), h = number(c.req, "h", LONG{0});
  if (!size_ok(w, h)) return fail(ERROR_INVALID_PARAMETER);
  Canvas canvas = canvas_of(RECT{win->rect.left, win->rect.top, win->rect.left + w, win->rect.top + h});
  draw_window(c.s, *win, canvas, 255);
  return pixels_reply(canvas);
}

}  // namespace

void register_gdi32_capture_ops(OpTable& t) {
  t.add("GetDC", on_get_dc);
  t.add("BitBlt", on_bitblt);
  t.add("PrintWindow", on_print_window);
}

}  // namespace winsim
