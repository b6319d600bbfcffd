// UI Automation's element trees: every window of the session is an element, and providers add the
// items some windows show (the desktop list view's icons). The requests of ops/uiautomation.cpp read
// elements through these functions, by key, afresh each time.
#include <algorithm>
#include <functional>
#include <string>

#include "platform/winsim/ops.h"
#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

namespace {

// Names each window and each item inside a window with a text key, and answers what an element is,
// where it sits in the tree and which one lies at a point. Keys are the only link between
// requests: each one is parsed, its window looked up and the window's provider asked for its items
// again. kProviders pairs a test for a window with the functions that list and invoke its items,
// and the taskbar's list joins the task buttons built here with the notification items. Invoking
// goes from a node's key back to the same provider.
constexpr int kButton = 50000;
constexpr int kListItem = 50007;
constexpr int kList = 50008;
constexpr int kToolBar = 50021;
constexpr int kWindowType = 50032;
constexpr int kPane = 50033;
constexpr int kRuntimeIdWindow = 42;  // the prefix of a window's runtime id
constexpr int kRuntimeIdItem = 4;

// The right and bottom edges are outside, so of two rectangles that touch only one holds a point
// on their common edge.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// ---- providers ----

bool serves_desktop_list_view(State& s, const Window& w) { return w.hwnd != 0 && w.hwnd == s.explorer.listview; }

// Each desktop icon is a list item at the rectangle the view draws, while the icons are shown.
std::vector<UiaItem> desktop_list_view_items(State& s, const Window& w) {
  std::vector<UiaItem> items;
  if (!shown(s, w)) return items;
  s.answer_reads_files = true;
  for (DesktopIcon& icon : desktop_icons(s)) {
    UiaItem item;
    // Copied before the next lines move the name out of the icon; in the other order the id would
    // be lost.
    item.id = icon.name;
    item.control_type = kListItem;
    item.name = std::move(icon.name);
    item.rect = icon.rect;
    item.invokable = true;  // opens the item
    items.push_back(std::move(item));
  }
  return items;
}

std::string image_stem(const std::string& image) {
  const std::size_t slash = image.find_last_of("\\/");
  std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // C:\Apps\a.b.exe gives a.b. A name whose only dot comes first, such as .tool, is kept whole
  // rather than cut to nothing.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One button per group of taskbar windows, in the order the groups' first windows were made.
std::vector<UiaItem> taskbar_button_items(State& s, const Window& tray) {
  struct Group {
    std::string key, automation_id, stem;
    int windows = 0;
  };
  std::vector<Group> groups;
  for (auto& [h, w] : s.windows) {
    if (!on_taskbar(s, w)) continue;
    const std::string key = taskbar_group_key(s, w);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (it == groups.end()) {
      // on_taskbar has already made sure that the process exists, so this lookup adds no empty
      // entry. The group's first window alone decides the automation id and the stem.
      const Process& p = s.processes[w.pid];
      groups.push_back({key, w.app_id ? *w.app_id : p.image, image_stem(p.image.empty() ? p.name : p.image), 0});
      it = groups.end() - 1;
    }
    ++it->windows;
  }
  std::vector<UiaItem> items;
  const LONG size = tray.rect.bottom - tray.rect.top;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    const TaskbarButton* given = nullptr;
    // A button the session describes itself overrides the defaults one field at a time: a missing
    // name or automation id still comes from the group.
    if (auto b = s.taskbar_buttons.find(g.key); b != s.taskbar_buttons.end()) given = &b->second;
    UiaItem item;
    item.id = g.key;
    item.control_type = kButton;
    item.class_name = "Taskbar.TaskListButtonAutomationPeer";
    item.name = given && given->name ? *given->name : g.stem + " - " + std::to_string(g.windows) + " 个运行窗口";
    item.automation_id = given && given->automation_id ? *given->automation_id : g.automation_id;
    if (given) {
      item.help_text = given->help_text;
      item.item_status = given->item_status;
    }
    // Buttons are squares as wide as the taskbar is high, and the first two places are left free:
    // at a height of 48 the first button starts at 96.
    const LONG left = tray.rect.left + size * static_cast<LONG>(i + 2);
    item.rect = RECT{left, tray.rect.top, left + size, tray.rect.bottom};
    item.invokable = true;
    items.push_back(std::move(item));
  }
  return items;
}

// The task buttons stay readable while the taskbar is hidden; the notification area's do not.
std::vector<UiaItem> taskbar_tree_items(State& s, const Window& tray) {
  // The task buttons go first, so the runtime ids that uia_node makes from their positions do not
  // depend on whether notification items follow.
  std::vector<UiaItem> items = taskbar_button_items(s, tray);
  for (UiaItem& item : taskbar_items(s, tray)) items.push_back(std::move(item));
  return items;
}

// The first provider that serves a window wins. The last function may be null, which uia_invoke
// checks before calling it.
const UiaProvider kProviders[] = {
    {serves_desktop_list_view, desktop_list_view_items, nullptr},
    {serves_taskbar, taskbar_tree_items, invoke_taskbar_item},
    {serves_overflow, overflow_items, invoke_taskbar_item},
};

const UiaProvider* provider_of(State& s, const Window& w) {
  for (const UiaProvider& p : kProviders) {
    if (p.serves(s, w)) return &p;
  }
  return nullptr;
}

std::vector<UiaItem> provider_items(State& s, const Window& w) {
  const UiaProvider* p = provider_of(s, w);
  return p ? p->items(s, w) : std::vector<UiaItem>{};
}

// ---- keys ----

struct ParsedKey {
  std::uint64_t hwnd = 0;
  std::optional<std::string> item;  // none: the window itself
};

std::optional<ParsedKey> parse_key(const std::string& key) {
  if (key.size() < 3 || key[1] != ':' || (key[0] != 'w' && key[0] != 'i')) return std::nullopt;
  // Only the first colon after the handle separates, so an item id may contain colons itself:
  // i:500:icon:77:1 is the item icon:77:1 of window 500.
  const std::size_t end = key.find(':', 2);
  const std::string number = key.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  // Checked before the conversion, which would otherwise accept leading blanks and signs and throw
  // on plain text.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  ParsedKey k;
  k.hwnd = std::stoull(number);
  if (key[0] == 'i') {
    // An item key needs its second colon, and a window key must not have one.
    if (end == std::string::npos) return std::nullopt;
    k.item = key.substr(end + 1);
  } else if (end != std::string::npos) {
    return std::nullopt;
  }
  return k;
}

std::string item_key(std::uint64_t hwnd, const std::string& id) { return "i:" + std::to_string(hwnd) + ":" + id; }

int window_control_type(const Window& w) {
  if (w.cls == "SysListView32") return kList;
  if (w.cls == "ToolbarWindow32") return kToolBar;
  if (w.cls == "Button") return kButton;
  // The caption style is two bits, so both have to be set; a window with a thin border alone stays
  // a pane.
  if (w.parent == 0 && (w.style & WS_CAPTION) == WS_CAPTION) return kWindowType;
  return kPane;
}

UiaNode window_node(const Window& w) {
  UiaNode n;
  n.key = uia_window_key(w.hwnd);
  n.hwnd = w.hwnd;
  n.control_type = window_control_type(w);
  n.class_name = w.cls;
  n.name = w.title;
  n.rect = w.rect;
  n.pid = w.pid;
  n.runtime_id = json::array({kRuntimeIdWindow, static_cast<std::uint32_t>(w.hwnd)});
  return n;
}

UiaNode root_node(State& s) {
  UiaNode n;
  n.key = uia_window_key(s.desktop_hwnd);
  n.hwnd = s.desktop_hwnd;
  n.control_type = kPane;
  n.class_name = "#32769";
  n.name = "Desktop";
  n.rect = virtual_screen(s);
  n.runtime_id = json::array({kRuntimeIdWindow, static_cast<std::uint32_t>(s.desktop_hwnd)});
  return n;
}

// The deepest shown window at the point, as WindowFromPoint finds it.
std::uint64_t window_at(State& s, const std::vector<std::uint64_t>& list, POINT p) {
  // Takes the list as running from front to back, so the first window that holds the point hides
  // the ones after it.
  for (auto h : list) {
    Window* w = find_window(s, h);
    if (!w || !(w->style & WS_VISIBLE) || !contains(w->rect, p)) continue;
    // A layered window with an alpha of 0 is invisible, so the point falls through it to the
    // windows behind, and its children are not tried either.
    if ((w->ex & WS_EX_LAYERED) && w->layered_set && (w->layered_flags & LWA_ALPHA) && w->alpha == 0) continue;
    // Children are searched only once their parent holds the point, so a part of a child outside
    // its parent is never found.
    std::uint64_t inner = window_at(s, w->children, p);
    return inner ? inner : h;
  }
  return 0;
}

}  // namespace

std::string uia_window_key(std::uint64_t hwnd) { return "w:" + std::to_string(hwnd); }

bool on_taskbar(State& s, const Window& w) {
  if (w.parent != 0 || w.message_only || w.cloaked || !(w.style & WS_VISIBLE)) return false;
  // Tool windows are left out even when they also ask for a taskbar button. An owned window gets
  // one only by that extended style.
  if ((w.ex & WS_EX_TOOLWINDOW) || (w.owner != 0 && !(w.ex & WS_EX_APPWINDOW))) return false;
  if (s.explorer.running && w.pid == s.explorer.pid) return false;
  auto p = s.processes.find(w.pid);
  return p != s.processes.end() && p->second.alive;
}

std::string taskbar_group_key(State& s, const Window& w) {
  // The prefix keeps an app id from falling together with an image path of the same text, and
  // lower case keeps spelling from splitting a group.
  if (w.app_id) return "id:" + lower8(*w.app_id);
  const Process& p = s.processes[w.pid];
  return "exe:" + lower8(p.image.empty() ? p.name : p.image);
}

std::optional<UiaNode> uia_node(State& s, const std::string& key) {
  std::optional<ParsedKey> k = parse_key(key);
  if (!k) return std::nullopt;
  // The desktop is answered first, without a window lookup; everything after this line needs a
  // window that still exists.
  if (k->hwnd == s.desktop_hwnd && !k->item) return root_node(s);
  Window* w = find_window(s, k->hwnd);
  if (!w) return std::nullopt;
  if (!k->item) return window_node(*w);
  std::vector<UiaItem> items = provider_items(s, *w);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items are found by id, not by position, so a key survives a change of order. Once the item
    // is gone the key gives no element.
    if (items[i].id != *k->item) continue;
    UiaNode n;
    n.key = key;
    n.hwnd = w->hwnd;
    n.control_type = items[i].control_type;
    n.class_name = items[i].class_name;
    n.name = items[i].name;
    n.automation_id = items[i].automation_id;
    n.help_text = items[i].help_text;
    n.item_status = items[i].item_status;
    n.rect = items[i].rect;
    n.pid = w->pid;
    n.invokable = items[i].invokable;
    n.offscreen = items[i].offscreen;
    n.native = items[i].native;
    // An item without a runtime id of its own gets one from its place in the list, counted from 1:
    // the first item of window 500 is 42, 500, 4, 1.
    n.runtime_id = items[i].runtime_id.is_null()
                       ? json::array({kRuntimeIdWindow, static_cast<std::uint32_t>(w->hwnd), kRuntimeIdItem, i + 1})
                       : items[i].runtime_id;
    return n;
  }
  return std::nullopt;
}

std::optional<std::string> uia_parent(State& s, const std::string& key) {
  std::optional<ParsedKey> k = parse_key(key);
  if (!k || (k->hwnd == s.desktop_hwnd && !k->item)) return std::nullopt;
  if (k->item) return uia_window_key(k->hwnd);
  Window* w = find_window(s, k->hwnd);
  // A top-level window hangs under the desktop, and so does a window that no longer exists.
  if (!w || !w->parent) return uia_window_key(s.desktop_hwnd);
  return uia_window_key(w->parent);
}

std::vector<std::string> uia_children(State& s, const std::string& key) {
  std::vector<std::string> out;
  std::optional<ParsedKey> k = parse_key(key);
  // Items are leaves: an item key has no children, as an unreadable key has none.
  if (!k || k->item) return out;
  const bool root = k->hwnd == s.desktop_hwnd;
  Window* w = root ? nullptr : find_window(s, k->hwnd);
  if (!root && !w) return out;
  if (root) s.answer_reads_order = true;
  for (auto h : root ? s.z : w->children) {
    Window* c = find_window(s, h);
    // A hidden window is not listed, yet uia_node still answers for it when its key is known.
    if (c && !c->message_only && (c->style & WS_VISIBLE)) out.push_back(uia_window_key(h));
  }
  if (w) {
    for (const UiaItem& item : provider_items(s, *w)) out.push_back(item_key(w->hwnd, item.id));
  }
  return out;
}

std::string uia_element_at(State& s, POINT p) {
  const std::uint64_t hwnd = window_at(s, s.z, p);
  if (!hwnd) return uia_window_key(s.desktop_hwnd);
  Window* w = find_window(s, hwnd);
  // The point lies over this window itself and not a child, so only its own items are tried; the
  // first that holds the point wins.
  for (const UiaItem& item : provider_items(s, *w)) {
    if (contains(item.rect, p)) return item_key(hwnd, item.id);
  }
  return uia_window_key(hwnd);
}

json uia_property(const UiaNode& n, int property) {
  switch (property) {
    case 30000: return n.runtime_id;
    case 30001: return rect_json(n.rect);
    case 30002: return n.pid;
    case 30003: return n.control_type;
    case 30005: return n.name;
    case 30011: return n.automation_id;
    case 30012: return n.class_name;
    case 30013: return n.help_text;
    // A window gives its own handle; an item gives the one its provider set, which for a
    // notification icon is the owner's window.
    case 30020: return n.key[0] == 'w' ? n.hwnd : n.native;
    case 30022: return n.offscreen;
    case 30026: return n.item_status;
    default: return nullptr;
  }
}

void uia_invoke(State& s, const UiaNode& n) {
  // Recorded before anything is looked up, so the call is noted even when the window has gone or
  // its provider cannot invoke.
  keep_latest(s.uia_invocations, n.name);
  std::optional<ParsedKey> k = parse_key(n.key);
  Window* w = k && k->item ? find_window(s, k->hwnd) : nullptr;
  if (!w) return;
  if (const UiaProvider* p = provider_of(s, *w); p && p->invoke) p->invoke(s, *w, *k->item);
}

}  // namespace winsim
