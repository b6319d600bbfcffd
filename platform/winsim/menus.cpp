// The popup menu on screen: placed at the tracking point inside its monitor, chosen or dismissed by
// clicks, control requests or the tracking client, which hears the end as a posted thread message.
#include <algorithm>

#include "platform/win/wire.h"
#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

namespace {

constexpr LONG kWidth = 240;
constexpr LONG kItemHeight = 28;
constexpr LONG kSeparatorHeight = 9;
constexpr LONG kPadding = 4;

LONG item_height(const PopupItem& i) { return (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight; }

// Where Windows puts a menu: aligned to the point as asked, flipped to the other side of the point
// where it would leave the monitor, and kept inside it.
RECT place(State& s, int x, int y, UINT flags, LONG height) {
  LONG left = (flags & TPM_RIGHTALIGN) ? x - kWidth : (flags & TPM_CENTERALIGN) ? x - kWidth / 2 : x;
  LONG top = (flags & TPM_BOTTOMALIGN) ? y - height : (flags & TPM_VCENTERALIGN) ? y - height / 2 : y;
  if (Monitor* m = monitor_of_rect(s, RECT{x, y, x + 1, y + 1}, MONITOR_DEFAULTTONEAREST)) {
    const RECT& r = m->rect;
    if (left + kWidth > r.right) left = x - kWidth;
    if (top + height > r.bottom) top = y - height;
    left = std::clamp(left, r.left, std::max(r.left, r.right - kWidth));
    top = std::clamp(top, r.top, std::max(r.top, r.bottom - height));
  }
  return RECT{left, top, left + kWidth, top + height};
}

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

bool popup_item_choosable(const PopupItem& i) { return !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

json popup_menu_json(const PopupMenu& m) {
  json items = json::array();
  for (auto& i : m.items) items.push_back(json{{"id", i.id}, {"text", i.text}, {"flags", i.flags}});
  return json{{"serial", m.serial}, {"owner", m.owner}, {"pid", m.pid}, {"tid", m.tid},
              {"rect", rect_json(m.rect)}, {"items", items}};
}

std::string menu_label(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

RECT popup_item_rect(const PopupMenu& m, size_t index) {
  LONG top = m.rect.top + kPadding;
  for (size_t i = 0; i < index && i < m.items.size(); ++i) top += item_height(m.items[i]);
  LONG h = index < m.items.size() ? item_height(m.items[index]) : 0;
  return RECT{m.rect.left, top, m.rect.right, top + h};
}

void end_popup_menu(State& s, std::uint64_t chosen) {
  PopupMenu m = std::move(s.popup);
  s.popup = PopupMenu{};
  if (!m.serial) return;
  auto p = s.processes.find(m.pid);
  if (p != s.processes.end() && p->second.alive && p->second.connected)
    push(s, m.pid,
         {{"ev", "post"}, {"tid", m.tid}, {"hwnd", 0}, {"msg", wire::kMenuEnded}, {"w", m.serial},
          {"l", static_cast<std::int64_t>(chosen)}},
         Delivery::kAlways);
}

void drop_popup_menu_of(State& s, DWORD pid) {
  if (s.popup.serial && s.popup.pid == pid) s.popup = PopupMenu{};
}

// A button going down outside the menu dismisses it; going up over an item that can be chosen
// chooses it.
void popup_menu_input(State& s, DWORD f) {
  if (!s.popup.serial) return;
  const DWORD downs = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN;
  const DWORD ups = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_RIGHTUP;
  if ((f & downs) && !inside(s.popup.rect, s.cursor)) {
    end_popup_menu(s, 0);
    return;
  }
  if (!(f & ups)) return;
  for (size_t i = 0; i < s.popup.items.size(); ++i) {
    if (inside(popup_item_rect(s.popup, i), s.cursor) && popup_item_choosable(s.popup.items[i])) {
      end_popup_menu(s, s.popup.items[i].id);
      return;
    }
  }
}

std::uint64_t open_popup_menu(State& s, PopupMenu m, int x, int y, UINT flags) {
  end_popup_menu(s, 0);  // one menu at a time: an open one ends
  m.serial = s.next_menu_serial++;
  LONG height = 2 * kPadding;
  for (auto& i : m.items) height += item_height(i);
  m.rect = place(s, x, y, flags, height);
  s.popup = std::move(m);
  return s.popup.serial;
}

}  // namespace winsim
