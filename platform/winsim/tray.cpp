// The notification area as Explorer lays it out: one button per promoted icon, left to right in the
// primary taskbar's promoted-icons toolbar, each 24 × 40 pixels × the monitor's scale, centred on the
// taskbar's height, with a 16-pixel picture in its middle.
#include <algorithm>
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

bool click_tray_icon(State& s, TrayIcon& icon, UINT mouse) {
  if (!icon.callback) return false;
  if (icon.version >= NOTIFYICON_VERSION_4)
    post_message(s, icon.hwnd, icon.callback,
                 static_cast<std::uint64_t>(MAKELONG(static_cast<WORD>(s.cursor.x), static_cast<WORD>(s.cursor.y))),
                 MAKELONG(static_cast<WORD>(mouse), static_cast<WORD>(icon.uid)));
  else
    post_message(s, icon.hwnd, icon.callback, icon.uid, mouse);
  return true;
}

namespace {

constexpr int kButtonType = 50000;
constexpr const char* kSystemButtonClass = "SystemTray.NormalButton";

std::string icon_item_id(const TrayIcon& t) { return "icon:" + std::to_string(t.hwnd) + ":" + std::to_string(t.uid); }

// The child of the taskbar's notification window of that class, null without one.
Window* notify_child(State& s, const char* cls) {
  Window* tray = find_window(s, s.explorer.tray);
  if (!tray) return nullptr;
  for (auto n : tray->children) {
    Window* notify = find_window(s, n);
    if (!notify || notify->cls != "TrayNotifyWnd") continue;
    for (auto c : notify->children) {
      Window* w = find_window(s, c);
      if (w && w->cls == cls) return w;
    }
  }
  return nullptr;
}

UiaItem system_button(const std::string& id, const std::string& name, RECT rect) {
  UiaItem item;
  item.id = id;
  item.control_type = kButtonType;
  item.class_name = kSystemButtonClass;
  item.automation_id = "SystemTrayIcon";
  item.name = name;
  item.rect = rect;
  item.invokable = true;
  return item;
}

}  // namespace

bool serves_taskbar(State& s, const Window& w) { return w.hwnd != 0 && w.hwnd == s.explorer.tray; }

std::vector<UiaItem> taskbar_items(State& s, const Window& w) {
  std::vector<UiaItem> items;
  if (!shown(s, w) || (w.ex & WS_EX_TRANSPARENT)) return items;
  if (Window* chevron = notify_child(s, "Button")) items.push_back(system_button("chevron", "显示隐藏的图标", chevron->rect));
  for (const TrayButton& b : tray_buttons(s)) {
    const TrayIcon& t = s.tray[b.index];
    UiaItem item;
    item.id = icon_item_id(t);
    item.control_type = kButtonType;
    item.class_name = kSystemButtonClass;
    item.automation_id = "NotifyItemIcon";
    item.name = t.tip;
    item.rect = b.rect;
    item.invokable = true;
    item.native = t.hwnd;
    item.offscreen = b.rect.right > w.rect.right || b.rect.left < w.rect.left;
    item.runtime_id = json::array({42, static_cast<std::uint32_t>(w.hwnd), 4, static_cast<std::uint32_t>(t.hwnd & 0xFFFFFF), t.uid});
    items.push_back(std::move(item));
  }
  if (Window* clock = notify_child(s, "TrayClockWClass")) {
    RECT volume = clock->rect, time = clock->rect;
    volume.right = volume.left + (clock->rect.right - clock->rect.left) / 5;
    time.left = volume.right;
    items.push_back(system_button("volume", "扬声器", volume));
    items.push_back(system_button("clock", "时钟", time));
  }
  return items;
}

void invoke_taskbar_item(State& s, const Window&, const std::string& item_id) {
  for (TrayIcon& t : s.tray) {
    if (icon_item_id(t) == item_id) {
      click_tray_icon(s, t, WM_LBUTTONUP);
      return;
    }
  }
}

}  // namespace winsim
