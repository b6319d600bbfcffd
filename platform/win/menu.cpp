// Popup menus: the menus themselves live in this process; tracking hands the items to the session,
// which shows them and tells the tracking thread which one was chosen.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"

namespace win {

namespace {

// One entry of a menu. `flags` holds just the grayed, disabled, checked and separator bits that
// make_item lets through.
struct Item {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;
};

// `mu` guards both the counter and the map. A pointer to an Item is good only while the lock is
// held, since an append or delete may move the items.
struct Menus {
  std::mutex mu;
  std::uint64_t next = 0x70010;
  std::map<std::uint64_t, std::vector<Item>> menus;
};

Menus& menus() {
  static Menus* m = new Menus;  // outlives threads still calling in at exit
  return *m;
}

constexpr UINT kUnsupported = MF_POPUP | MF_BITMAP | MF_OWNERDRAW;

// The item `item` names (by command or position); null when none. Called with the lock held.
Item* find_item(std::vector<Item>& items, UINT item, UINT flags) {
  // Positions count separators too, and one past the end gives null.
  if (flags & MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
  // By command, the first item with the id wins when ids repeat. Separators are passed over, so an
  // id stored with one is never matched.
  for (auto& i : items)
    if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
  return nullptr;
}

// Builds an item without touching any menu, so callers run it before taking the lock. Popup,
// bitmap and owner-drawn items are refused with the last error set.
std::optional<Item> make_item(UINT flags, UINT_PTR id, LPCWSTR text) {
  if (flags & kUnsupported) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return std::nullopt;
  }
  // The mask drops bits that say how to find an item rather than what state it has. A separator's
  // text is not read.
  Item i{flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR), id, {}};
  if (!(flags & MF_SEPARATOR)) i.text = wire::from_wide(text);
  return i;
}

// Runs `f` on the menu's items with the lock held. The mutex is not recursive, so `f` must not
// call another menu function that locks. An unknown handle returns a value-initialised result,
// which is FALSE for the BOOL callers here.
template <class F>
auto with_menu(HMENU menu, F&& f) -> decltype(f(std::declval<std::vector<Item>&>())) {
  auto& m = menus();
  std::lock_guard lock(m.mu);
  auto it = m.menus.find(client::id(menu));
  if (it == m.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return {};
  }
  return f(it->second);
}

}  // namespace

HMENU CreatePopupMenu() {
  auto& m = menus();
  std::lock_guard lock(m.mu);
  std::uint64_t h = m.next;
  // The counter only moves forward, so a destroyed menu's handle is not given to a later one: the
  // first two menus get 0x70010 and 0x70012.
  m.next += 2;
  m.menus[h] = {};
  return reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(h));
}

HMENU CreateMenu() { return CreatePopupMenu(); }

BOOL DestroyMenu(HMENU menu) {
  auto& m = menus();
  std::lock_guard lock(m.mu);
  if (!m.menus.erase(client::id(menu))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  auto item = make_item(flags, id, text);
  if (!item) return FALSE;
  return with_menu(menu, [&](std::vector<Item>& items) -> BOOL {
    items.push_back(*item);
    return TRUE;
  });
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  // MF_BYPOSITION tells how to read `position` and is no part of the new item. The lookup below
  // still gets the full flags.
  auto item = make_item(flags & ~MF_BYPOSITION, id, text);
  if (!item) return FALSE;
  return with_menu(menu, [&](std::vector<Item>& items) -> BOOL {
    // The whole item is replaced, so a check mark or grayed state is lost unless `flags` gives it
    // again.
    Item* i = find_item(items, position, flags);
    if (!i) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
    *i = *item;
    return TRUE;
  });
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  return with_menu(menu, [&](std::vector<Item>& items) -> BOOL {
    Item* i = find_item(items, position, flags);
    if (!i) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
    // Turns the pointer back into an index, which works because a vector is contiguous. Later
    // items move down, so their positions drop by one.
    items.erase(items.begin() + (i - items.data()));
    return TRUE;
  });
}

int GetMenuItemCount(HMENU menu) {
  auto& m = menus();
  std::lock_guard lock(m.mu);
  auto it = m.menus.find(client::id(menu));
  if (it == m.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    // An existing empty menu returns 0, so -1 is left to mean a bad handle.
    return -1;
  }
  return static_cast<int>(it->second.size());
}

// `check` carries both the new state and, through MF_BYPOSITION, how to read `item`. Returns the
// earlier state, MF_CHECKED or 0; a missing menu or item gives 0xFFFFFFFF.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  auto& m = menus();
  std::lock_guard lock(m.mu);
  auto it = m.menus.find(client::id(menu));
  Item* i = it == m.menus.end() ? nullptr : find_item(it->second, item, check);
  if (!i) return static_cast<DWORD>(-1);
  DWORD old = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  auto& m = menus();
  std::lock_guard lock(m.mu);
  auto it = m.menus.find(client::id(menu));
  Item* i = it == m.menus.end() ? nullptr : find_item(it->second, item, enable);
  if (!i) return -1;
  BOOL old = static_cast<BOOL>(i->flags & (MF_GRAYED | MF_DISABLED));
  // Grayed and disabled are replaced as a pair, so passing neither bit enables the item.
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

// Copies the items under the lock, then releases it before calling the session and running the
// message loop. Window procedures called from that loop can therefore use the menu functions
// without deadlock, but their edits do not reach the items already sent.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  client::json items = client::json::array();
  {
    auto& m = menus();
    std::lock_guard lock(m.mu);
    auto it = m.menus.find(client::id(menu));
    if (it == m.menus.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    for (auto& i : it->second)
      items.push_back({{"id", i.id}, {"text", wire::utf8(i.text)}, {"flags", i.flags}});
  }
  client::drop_cache();
  client::json r = client::call({{"op", "menu_track"},
                                 {"owner", client::id(owner)},
                                 {"x", x},
                                 {"y", y},
                                 {"flags", flags},
                                 {"items", items},
                                 {"tid", GetCurrentThreadId()}});
  if (!r.is_number()) return FALSE;
  // Names this tracking, so the loop can tell its own end message from that of another menu.
  const auto serial = r.get<std::uint64_t>();
  UINT_PTR chosen = 0;
  {
    client::HeldThreadMessages held;
    MSG msg;
    for (;;) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      // A failed read leaves `chosen` at 0, as if nothing had been picked.
      if (got == -1) break;
      if (got == 0) {  // WM_QUIT ends the menu and stays in the queue for the caller's loop
        client::call({{"op", "menu_end"}, {"serial", serial}});
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (!msg.hwnd && msg.message == wire::kMenuEnded && msg.wParam == serial) {
        chosen = static_cast<UINT_PTR>(msg.lParam);
        break;
      }
      if (!msg.hwnd) {  // the end of an outer menu (opening this one ended it) goes back to its loop too
        // Kept aside rather than posted back at once, since GetMessageW would then keep returning
        // it to this loop.
        held.held.push_back(msg);
        continue;
      }
      // The thread's windows go on getting their messages while the menu is up.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // With TPM_RETURNCMD the result is the command itself, 0 for none, and no WM_COMMAND is posted.
  // Otherwise choosing 42 posts WM_COMMAND with wParam 42, and TRUE comes back even when nothing
  // was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, chosen & 0xFFFF, 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
  // Serial 0 stands in place of a particular tracking's number. The reply is not looked at, so the
  // result does not tell whether a menu was open.
  client::call({{"op", "menu_end"}, {"serial", 0}});
  return TRUE;
}

}  // namespace win
