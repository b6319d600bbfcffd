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

json ok(json r) { return json{{"r", std::move(r)}}; }
json fail(DWORD e, json r = false) { return json{{"r", std::move(r)}, {"e", e}}; }

LONG item_height(const PopupItem& i) { return (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight; }

bool choosable(const PopupItem& i) { return !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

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

json menu_json(const PopupMenu& m) {
  json items = json::array();
  for (auto& i : m.items) items.push_back(json{{"id", i.id}, {"text", i.text}, {"flags", i.flags}});
  return json{{"serial", m.serial}, {"owner", m.owner}, {"pid", m.pid}, {"tid", m.tid},
              {"rect", rect_json(m.rect)}, {"items", items}};
}

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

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
          {"l", static_cast<std::int64_t>(chosen)}});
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
    if (inside(popup_item_rect(s.popup, i), s.cursor) && choosable(s.popup.items[i])) {
      end_popup_menu(s, s.popup.items[i].id);
      return;
    }
  }
}

json menu_op(State& s, const std::string& op, const json& req, DWORD pid, DWORD tid, bool* handled) {
  *handled = true;
  if (op == "menu_track") {
    auto owner = field(req, "owner").is_number() ? field(req, "owner").get<std::uint64_t>() : 0;
    if (!find_window(s, owner)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    end_popup_menu(s, 0);  // one menu at a time: an open one ends
    PopupMenu m;
    m.serial = s.next_menu_serial++;
    m.owner = owner;
    m.pid = pid;
    m.tid = tid;
    LONG height = 2 * kPadding;
    for (auto& i : field(req, "items")) {
      if (!i.is_object()) continue;
      PopupItem item{i.value("id", static_cast<std::uint64_t>(0)), i.value("text", ""), i.value("flags", 0u)};
      height += item_height(item);
      m.items.push_back(std::move(item));
    }
    m.rect = place(s, req.value("x", 0), req.value("y", 0), req.value("flags", 0u), height);
    s.popup = std::move(m);
    return ok(s.popup.serial);
  }
  if (op == "menu_end") {
    auto serial = req.value("serial", static_cast<std::uint64_t>(0));
    if (s.popup.serial && (serial == 0 || serial == s.popup.serial)) end_popup_menu(s, 0);
    return ok(true);
  }
  if (op == "sim.popup_menu") return ok(s.popup.serial ? menu_json(s.popup) : json());
  if (op == "sim.choose_popup_menu_item") {
    if (!s.popup.serial) return fail(ERROR_NOT_FOUND);
    const json& id = field(req, "id");
    const json& text = field(req, "text");
    for (auto& i : s.popup.items) {
      if (i.flags & MF_SEPARATOR) continue;
      bool match = id.is_number() ? id.get<std::uint64_t>() == i.id
                                  : text.is_string() && menu_label(i.text) == menu_label(text.get<std::string>());
      if (!match) continue;
      if (!choosable(i)) return fail(ERROR_INVALID_PARAMETER);
      end_popup_menu(s, i.id);
      return ok(true);
    }
    return fail(ERROR_NOT_FOUND);
  }
  if (op == "sim.dismiss_popup_menu") {
    if (!s.popup.serial) return fail(ERROR_NOT_FOUND);
    end_popup_menu(s, 0);
    return ok(true);
  }
  *handled = false;
  return json();
}

}  // namespace winsim
