// The notification area as Explorer lays it out: one button per promoted icon, left to right in the
// primary taskbar's promoted-icons toolbar, each 24 × 40 pixels × the monitor's scale, centred on the
// taskbar's height, with a 16-pixel picture in its middle.
#include <cmath>

#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

namespace {

constexpr double kButtonWidth = 24, kButtonHeight = 40, kPicture = 16;

LONG scaled(double v, double scale) { return static_cast<LONG>(std::lround(v * scale)); }

double primary_scale(const State& s) {
  for (const Monitor& m : s.monitors)
    if (m.primary) return m.scale;
  return 1.0;
}

// The taskbar's toolbar of promoted icons (under TrayNotifyWnd and SysPager), null without one.
Window* promoted_toolbar(State& s) {
  Window* tray = find_window(s, s.explorer.tray);
  if (!tray) return nullptr;
  for (auto n : tray->children) {
    Window* notify = find_window(s, n);
    if (!notify || notify->cls != "TrayNotifyWnd") continue;
    for (auto p : notify->children) {
      Window* pager = find_window(s, p);
      if (!pager || pager->cls != "SysPager") continue;
      for (auto t : pager->children) {
        Window* bar = find_window(s, t);
        if (bar && bar->cls == "ToolbarWindow32") return bar;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::vector<TrayButton> tray_buttons(State& s) {
  std::vector<TrayButton> out;
  Window* bar = promoted_toolbar(s);
  if (!bar) return out;
  const double scale = primary_scale(s);
  const LONG w = scaled(kButtonWidth, scale), h = scaled(kButtonHeight, scale);
  const LONG top = bar->rect.top + (bar->rect.bottom - bar->rect.top - h) / 2;
  LONG left = bar->rect.left;
  for (std::size_t i = 0; i < s.tray.size(); ++i) {
    if (!s.tray[i].promoted) continue;
    out.push_back(TrayButton{i, RECT{left, top, left + w, top + h}});
    left += w;
  }
  return out;
}

std::vector<TrayPicture> tray_pictures(State& s, std::uint64_t taskbar) {
  std::vector<TrayPicture> out;
  if (taskbar != s.explorer.tray) return out;
  const LONG size = scaled(kPicture, primary_scale(s));
  for (const TrayButton& b : tray_buttons(s)) {
    const LONG x = b.rect.left + (b.rect.right - b.rect.left - size) / 2;
    const LONG y = b.rect.top + (b.rect.bottom - b.rect.top - size) / 2;
    out.push_back(TrayPicture{RECT{x, y, x + size, y + size}, s.tray[b.index].icon});
  }
  return out;
}

}  // namespace winsim
