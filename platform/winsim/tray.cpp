// The notification area as Explorer lays it out: one button per promoted icon, left to right in the
// primary taskbar's promoted-icons toolbar, each 24 × 40 pixels × the monitor's scale, centred on the
// taskbar's height, with a 16-pixel picture in its middle.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

namespace {

// Turns the session's list of tray icons into places on the screen, and serves those places to the
// drawn view, to UI Automation and to programs that question the toolbar by message. The layout
// functions walk State::tray in order and hand out buttons that carry an index into it, so
// pictures, accessible items and toolbar slots agree on which icon stands where. Layouts are
// worked out afresh on each call, so an index or rectangle holds only until the tray list or the
// windows change. Clicks go the other way: an item id is matched to its icon, and a message is
// posted to the icon's owner window.
constexpr double kButtonWidth = 24, kButtonHeight = 40, kPicture = 16;

// Rounds to the nearest whole pixel instead of cutting off: 16 at a scale of 1.1 is 17.6 and gives
// 18.
LONG scaled(double v, double scale) { return static_cast<LONG>(std::lround(v * scale)); }

double primary_scale(const State& s) {
  for (const Monitor& m : s.monitors)
    if (m.primary) return m.scale;
  // With no monitor marked primary the layout falls back to unscaled pixels.
  return 1.0;
}

// The taskbar's toolbar of promoted icons (under TrayNotifyWnd and SysPager), null without one.
Window* promoted_toolbar(State& s) {
  Window* tray = find_window(s, s.explorer.tray);
  if (!tray) return nullptr;
  for (auto n : tray->children) {
    Window* notify = find_window(s, n);
    // A handle in a children list may no longer resolve to a window, so a null is skipped and the
    // search goes on with the next sibling.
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

// The icon's picture in the middle of its button.
TrayPicture picture_in(State& s, const TrayButton& b) {
  const LONG size = scaled(kPicture, primary_scale(s));
  // Half of what the button has left over goes on each side: in a button 24 wide at 100 a picture
  // of 16 starts at 104. The button's index must still be valid for State::tray, as it is used
  // below without a check.
  const LONG x = b.rect.left + (b.rect.right - b.rect.left - size) / 2;
  const LONG y = b.rect.top + (b.rect.bottom - b.rect.top - size) / 2;
  return TrayPicture{RECT{x, y, x + size, y + size}, s.tray[b.index].icon, b.index};
}

}  // namespace

// Fixed pixels whatever the scale: on a taskbar from 0 to 1920 the strip runs from 1620 to 1800.
RECT promoted_icons_area(const RECT& r) { return RECT{r.right - 300, r.top, r.right - 120, r.bottom}; }

std::vector<TrayButton> tray_buttons(State& s) {
  std::vector<TrayButton> out;
  Window* bar = promoted_toolbar(s);
  Window* taskbar = find_window(s, s.explorer.tray);
  // Past this test a missing toolbar means that the taskbar exists, which the choice of area below
  // relies on.
  if (!bar && !taskbar) return out;
  // Without the toolbar window the icons still stand where it would (as on a newer taskbar).
  const RECT area = bar ? bar->rect : promoted_icons_area(taskbar->rect);
  const double scale = primary_scale(s);
  const LONG w = scaled(kButtonWidth, scale), h = scaled(kButtonHeight, scale);
  // A taskbar 48 high at scale 1 leaves 8 pixels over, so the buttons start 4 below its top.
  const LONG top = area.top + (area.bottom - area.top - h) / 2;
  LONG left = area.left;
  for (std::size_t i = 0; i < s.tray.size(); ++i) {
    // A skipped icon takes no room, since left moves on only for a button that was added. The
    // index stored is still the one in the full tray list, not the place in the row.
    if (!s.tray[i].promoted || s.tray[i].hidden) continue;
    out.push_back(TrayButton{i, RECT{left, top, left + w, top + h}});
    left += w;
  }
  return out;
}

std::vector<TrayPicture> tray_pictures(State& s, std::uint64_t taskbar) {
  std::vector<TrayPicture> out;
  // Only the primary taskbar has a notification area here; for any other handle the answer is
  // empty.
  if (taskbar != s.explorer.tray) return out;
  for (const TrayButton& b : tray_buttons(s)) out.push_back(picture_in(s, b));
  return out;
}

bool click_tray_icon(State& s, TrayIcon& icon, UINT mouse) {
  // An icon that registered no callback message cannot be told of a click; false says that nothing
  // was posted.
  if (!icon.callback) return false;
  // From version 4 on, the first parameter carries the cursor position and the second the mouse
  // message with the icon's id in its high word. Older icons get the id first and the bare mouse
  // message second. A cursor at 300, 20 is packed as 0x0014012C.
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

// The owner window is part of the id because two programs may both number their icon 1.
// invoke_taskbar_item builds the same text again to find the icon, so both sides must keep using
// this function.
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
      // Only direct children of the notification window are tried and the first of the class wins;
      // promoted_toolbar has to go one level deeper, through the pager.
      if (w && w->cls == cls) return w;
    }
  }
  return nullptr;
}

UiaItem notify_item(const TrayIcon& t, RECT rect, const Window& host) {
  UiaItem item;
  item.id = icon_item_id(t);
  item.control_type = kButtonType;
  item.class_name = kSystemButtonClass;
  item.automation_id = "NotifyItemIcon";
  item.name = t.tip;
  item.rect = rect;
  item.invokable = true;
  item.native = t.hwnd;
  // Only the left and right edges are compared, and a button that crosses one of them counts as
  // offscreen although part of it is still inside.
  item.offscreen = rect.right > host.rect.right || rect.left < host.rect.left;
  // Built from the host, the owner window and the icon's id, so it stays the same when icons are
  // added or change places, unlike the id uia_node derives from an item's position.
  item.runtime_id = json::array({42, static_cast<std::uint32_t>(host.hwnd), 4, static_cast<std::uint32_t>(t.hwnd & 0xFFFFFF), t.uid});
  return item;
}

// The flyout's grid: four buttons a row above the chevron, at least one row.
constexpr int kOverflowColumns = 4;

std::size_t unpromoted_count(const State& s) {
  // Hidden icons count too, because overflow_buttons gives them a cell as well. Both must apply
  // the same test, or the flyout's height no longer fits its grid.
  return static_cast<std::size_t>(std::count_if(s.tray.begin(), s.tray.end(), [](const TrayIcon& t) { return !t.promoted; }));
}

RECT overflow_rect(State& s) {
  const double scale = primary_scale(s);
  const LONG cell = scaled(kButtonHeight, scale);
  // Rounds up to full rows: 4 icons make (4 + 3) / 4 = 1 row and 5 make 2, while none still leaves
  // one empty row.
  const auto rows = static_cast<LONG>(std::max<std::size_t>(1, (unpromoted_count(s) + kOverflowColumns - 1) / kOverflowColumns));
  RECT anchor{};
  if (Window* chevron = notify_child(s, "Button")) anchor = chevron->rect;
  const LONG width = cell * kOverflowColumns, height = cell * rows;
  // Centred over the chevron: with the chevron from 1600 to 1624 and a width of 160, the flyout
  // runs from 1532 to 1692. Its bottom edge is the chevron's top.
  const LONG left = (anchor.left + anchor.right) / 2 - width / 2;
  return RECT{left, anchor.top - height, left + width, anchor.top};
}

std::vector<TrayButton> overflow_buttons(State& s, RECT area) {
  std::vector<TrayButton> out;
  const LONG cell = scaled(kButtonHeight, primary_scale(s));
  int n = 0;
  for (std::size_t i = 0; i < s.tray.size(); ++i) {
    if (s.tray[i].promoted) continue;
    // Here n counts the cells handed out and i the tray entries. The sixth cell has n = 5, so it
    // lands in column 1 of row 1, one cell right and one down from the corner.
    const LONG x = area.left + cell * (n % kOverflowColumns), y = area.top + cell * (n / kOverflowColumns);
    out.push_back(TrayButton{i, RECT{x, y, x + cell, y + cell}});
    ++n;
  }
  return out;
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

// The test for zero keeps a window without a handle from matching while Explorer has no taskbar.
bool serves_taskbar(State& s, const Window& w) { return w.hwnd != 0 && w.hwnd == s.explorer.tray; }

std::vector<UiaItem> taskbar_items(State& s, const Window& w) {
  std::vector<UiaItem> items;
  // A taskbar that is not shown, or that lets the pointer through, lists none of these items.
  if (!shown(s, w) || (w.ex & WS_EX_TRANSPARENT)) return items;
  if (Window* chevron = notify_child(s, "Button"))
    items.push_back(system_button("chevron", s.explorer.overflow_faults.chevron_unnamed ? "" : "显示隐藏的图标", chevron->rect));
  for (const TrayButton& b : tray_buttons(s)) items.push_back(notify_item(s.tray[b.index], b.rect, w));
  if (Window* clock = notify_child(s, "TrayClockWClass")) {
    RECT volume = clock->rect, time = clock->rect;
    // The clock window is shared by two buttons: of 100 pixels the volume gets the first 20 and
    // the time the rest. The time starts where the volume ends, so rounding leaves no gap.
    volume.right = volume.left + (clock->rect.right - clock->rect.left) / 5;
    time.left = volume.right;
    items.push_back(system_button("volume", "扬声器", volume));
    items.push_back(system_button("clock", "时钟", time));
  }
  return items;
}

void invoke_taskbar_item(State& s, const Window&, const std::string& item_id) {
  if (item_id == "chevron") {
    toggle_overflow(s);
    return;
  }
  // The ids of the volume and clock buttons match no icon, and neither does one whose icon has
  // gone; invoking those does nothing.
  for (TrayIcon& t : s.tray) {
    if (icon_item_id(t) == item_id) {
      // Only the button's release is sent. The cursor is not moved first, so an icon of version 4
      // receives the session's current cursor position, not that of its button.
      click_tray_icon(s, t, WM_LBUTTONUP);
      return;
    }
  }
}

bool serves_overflow(State& s, const Window& w) { return w.hwnd != 0 && w.hwnd == s.explorer.overflow; }

std::vector<UiaItem> overflow_items(State& s, const Window& w) {
  std::vector<UiaItem> items;
  if (!shown(s, w)) return items;
  for (const TrayButton& b : overflow_buttons(s, w.rect)) items.push_back(notify_item(s.tray[b.index], b.rect, w));
  return items;
}

void toggle_overflow(State& s) {
  if (s.explorer.overflow_faults.chevron_ignored) return;
  Window* flyout = find_window(s, s.explorer.overflow);
  if (flyout && (flyout->style & WS_VISIBLE)) {
    if (!s.explorer.overflow_faults.refuses_hide) set_visible(s, *flyout, false);
    return;
  }
  // The flyout is made at the first opening, without the visible style, and the same window is
  // hidden and shown from then on.
  if (!flyout) {
    Window w;
    w.cls = "TopLevelWindowForOverflowXamlIsland";
    w.title = "系统托盘溢出窗口。";
    w.pid = s.explorer.pid;
    w.tid = s.explorer.pid + 4;
    w.style = WS_POPUP | WS_CLIPCHILDREN;
    w.ex = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOREDIRECTIONBITMAP;
    s.explorer.overflow = create_window(s, std::move(w));
    // The local window was moved into the session, so the one to work on has to be looked up by
    // its new handle.
    flyout = find_window(s, s.explorer.overflow);
    if (!flyout) return;
  }
  // Placed again at each opening, as icons may have come or gone since the last one, and before it
  // is shown, so that it appears in its final place.
  flyout->rect = overflow_rect(s);
  flyout->normal = flyout->rect;
  set_visible(s, *flyout, true);
  set_foreground(s, flyout->hwnd);
}

std::vector<TrayPicture> overflow_pictures(State& s) {
  std::vector<TrayPicture> out;
  Window* flyout = find_window(s, s.explorer.overflow);
  if (!flyout || !shown(s, *flyout)) return out;
  for (const TrayButton& b : overflow_buttons(s, flyout->rect)) out.push_back(picture_in(s, b));
  return out;
}

bool overflow_refuses_show(State& s, const Window& w) {
  return s.explorer.overflow_faults.refuses_show && w.hwnd != 0 && w.hwnd == s.explorer.overflow;
}

bool overflow_refuses_hide(State& s, const Window& w) {
  return s.explorer.overflow_faults.refuses_hide && w.hwnd != 0 && w.hwnd == s.explorer.overflow;
}

void fire_tray_event(State& s, DWORD event, std::size_t index) {
  // Child ids count from 1, since 0 means the toolbar itself: the button at index 0 is reported as
  // child 1. Without a toolbar there is no window to report on and no event is sent.
  if (Window* bar = promoted_toolbar(s)) fire_event(s, event, bar->hwnd, OBJID_CLIENT, static_cast<LONG>(index + 1));
}

// ---- the toolbar's messages, answered from Explorer's memory ----
namespace {

// One button of the toolbar: a promoted icon (hidden ones too), or one of the corrupt faults.
struct ToolbarSlot {
  // kDangling and kPartial spoil the data pointer that write_button hands out, kBogusIcon the icon
  // handle inside the data block, and kAbsurdRect the rectangle from write_item_rect.
  enum Kind { kIcon, kDangling, kPartial, kBogusIcon, kAbsurdRect } kind = kIcon;
  std::size_t icon = 0;  // index into State::tray
  bool hidden = false;
  RECT rect{};  // screen coordinates
};

constexpr std::size_t kTrayDataSize = 32, kTrayDataIcon = 24;
constexpr std::uint64_t kDanglingData = 0x00000BAD00000000ull, kBogusIcon = 0x00007FFFDEADBEE0ull;

std::vector<ToolbarSlot> toolbar_slots(State& s) {
  std::vector<ToolbarSlot> own;
  const std::vector<TrayButton> shown_buttons = tray_buttons(s);
  for (std::size_t i = 0; i < s.tray.size(); ++i) {
    if (!s.tray[i].promoted) continue;
    ToolbarSlot slot{ToolbarSlot::kIcon, i, s.tray[i].hidden, RECT{}};
    // A hidden icon has no button in the layout, so its rectangle stays all zero.
    for (const TrayButton& b : shown_buttons)
      if (b.index == i) slot.rect = b.rect;
    own.push_back(slot);
  }
  const ToolbarFaults& f = s.explorer.toolbar_faults;
  std::vector<ToolbarSlot> out;
  if (f.corrupt && !own.empty())
    for (auto kind : {ToolbarSlot::kDangling, ToolbarSlot::kPartial, ToolbarSlot::kBogusIcon, ToolbarSlot::kAbsurdRect}) {
      // Copies the first real slot, so its icon index stays valid for tray_data. The hidden mark
      // is cleared because write_item_rect answers nothing for hidden slots and would never reach
      // the absurd rectangle.
      ToolbarSlot bad = own.front();
      bad.kind = kind;
      bad.hidden = false;
      out.push_back(bad);
    }
  out.insert(out.end(), own.begin(), own.end());
  // Repeats the slots until the wanted number is reached: 3 slots and a wish for 7 add slots 0, 1,
  // 2 and 0. n keeps the count from before the growth, and a count of zero ends the loop before
  // the division.
  for (std::size_t i = 0, n = out.size(); n && out.size() < f.buttons; ++i) out.push_back(out[i % n]);
  return out;
}

template <class T>
void put(std::uint8_t* block, std::size_t offset, T v) {
  // Copies as many bytes as the value's type has, so the caller's type decides the width of the
  // field.
  std::memcpy(block + offset, &v, sizeof v);
}

// Explorer's data block per button (owner window, id, callback, icon at offset 24), rewritten for
// the buttons as they are; the region is made again when the buttons outgrow it.
std::uint64_t tray_data(State& s, const std::vector<ToolbarSlot>& slots) {
  Explorer& e = s.explorer;
  // Room for at least one block, so the region asked for below is never empty.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(1, slots.size()) * kTrayDataSize, 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const TrayIcon& t = s.tray[slots[i].icon];
    std::uint8_t* block = bytes.data() + i * kTrayDataSize;
    put(block, 0, t.hwnd);
    put(block, 8, t.uid);
    put(block, 12, t.callback);
    put(block, kTrayDataIcon, slots[i].kind == ToolbarSlot::kBogusIcon ? kBogusIcon : t.icon);
  }
  if (e.tray_data && e.tray_data_size < bytes.size()) {
    free_memory(s, e.pid, e.tray_data);
    e.tray_data = 0;
  }
  if (!e.tray_data) {
    e.tray_data = alloc_memory(s, e.pid, bytes.size());
    // The size is kept in whole pages of 4096 bytes: 10 buttons need 320 bytes and 129 need 4128,
    // which makes 8192. The test above compares with this size, so 128 buttons fit before the
    // region is made again at a possibly different address.
    e.tray_data_size = (bytes.size() + 0xFFF) / 0x1000 * 0x1000;
  }
  write_memory(s, e.pid, e.tray_data, bytes.data(), bytes.size());
  return e.tray_data;
}

std::int64_t write_button(State& s, const std::vector<ToolbarSlot>& slots, std::size_t i, std::uint64_t to) {
  // The data is rewritten before a pointer into it is given out, so the block a caller then reads
  // describes the current icons.
  const std::uint64_t data = tray_data(s, slots);
  std::uint64_t dw_data = data + i * kTrayDataSize;
  if (slots[i].kind == ToolbarSlot::kDangling) dw_data = kDanglingData;
  // Points half a block before the region's end, so only the first 16 of the 32 bytes can be read.
  if (slots[i].kind == ToolbarSlot::kPartial) dw_data = data + s.explorer.tray_data_size - kTrayDataSize / 2;
  // Laid out as a 64-bit TBBUTTON: image index, command id, state byte, data pointer at 16 and
  // text at 24. Fields not set here stay zero.
  std::uint8_t button[32] = {};
  put(button, 0, static_cast<std::int32_t>(i));
  put(button, 4, static_cast<std::int32_t>(i + 1));
  button[8] = static_cast<std::uint8_t>(TBSTATE_ENABLED | (slots[i].hidden ? TBSTATE_HIDDEN : 0));
  put(button, 16, dw_data);
  put(button, 24, std::int64_t{-1});
  return write_memory(s, s.explorer.pid, to, button, sizeof button) ? 1 : 0;
}

std::int64_t write_item_rect(State& s, const Window& bar, const ToolbarSlot& slot, std::uint64_t to) {
  if (slot.hidden) return 0;
  // Toolbars answer in their own client coordinates: a button at 1650 in a toolbar at 1620 is
  // reported at 30.
  RECT r{slot.rect.left - bar.rect.left, slot.rect.top - bar.rect.top, slot.rect.right - bar.rect.left,
         slot.rect.bottom - bar.rect.top};
  if (slot.kind == ToolbarSlot::kAbsurdRect) r = RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  std::uint8_t bytes[16];
  put(bytes, 0, r.left);
  put(bytes, 4, r.top);
  put(bytes, 8, r.right);
  put(bytes, 12, r.bottom);
  return write_memory(s, s.explorer.pid, to, bytes, sizeof bytes) ? 1 : 0;
}

}  // namespace

bool is_tray_toolbar(State& s, const Window& w) {
  Window* bar = promoted_toolbar(s);
  return bar && bar->hwnd == w.hwnd;
}

std::int64_t tray_toolbar_message(State& s, Window& bar, UINT msg, std::uint64_t wp, std::int64_t lp) {
  // Built anew for each message, so an index taken from an earlier count may mean another button
  // by now.
  const std::vector<ToolbarSlot> slots = toolbar_slots(s);
  // The address lies in Explorer's memory, not in the asking program's; the answer is written
  // there for the caller to read back.
  const auto to = static_cast<std::uint64_t>(lp);
  switch (msg) {
    case TB_BUTTONCOUNT:
      return static_cast<std::int64_t>(slots.size());
    case TB_GETBUTTON:
      // An index past the end answers 0 and writes nothing. The index is unsigned, so a -1 passed
      // by a caller fails the same test.
      return wp < slots.size() ? write_button(s, slots, static_cast<std::size_t>(wp), to) : 0;
    case TB_GETITEMRECT:
      return wp < slots.size() ? write_item_rect(s, bar, slots[static_cast<std::size_t>(wp)], to) : 0;
    default:
      return 0;
  }
}

}  // namespace winsim
