// user32 calls answered by the session (everything but queues and local procedures, see client.cpp).
#include "platform/win/user32.h"

#include <chrono>
#include <thread>

#include "platform/win/client.h"
#include "platform/win/imm32.h"
#include "platform/win/kernel32.h"
#include "platform/win/wire.h"

namespace win {

using client::call;
using client::id;
using client::Kept;
using client::json;

namespace {

// Calls that change state drop the enumeration snapshot first.
json change(const json& request) {
  // An enumeration callback may change a window while the snapshot from enumerate() is in use.
  // Reads after this point must go to the session, or they would report the rows as they were
  // before the change.
  client::drop_cache();
  return call(request);
}

// Accepts both reply forms: true and any nonzero integer give TRUE. Null, a string or any other
// kind gives FALSE, so a failed call reads as "no".
BOOL as_bool(const json& r) { return r.is_boolean() ? (r.get<bool>() ? TRUE : FALSE) : (r.is_number() && r.get<std::int64_t>() != 0); }

// A reply that is not a number becomes zero, which is also a possible real value. Callers that
// must tell the two apart check the reply itself, as SetWindowLongPtrW does.
template <class T>
T as_num(const json& r) {
  return r.is_number() ? r.get<T>() : T{};
}

HWND as_hwnd(const json& r) { return client::handle<HWND>(r); }

json hw(HWND h) { return id(h); }

// Expects left, top, right, bottom in that order. On a reply of any other shape the target keeps
// its old contents, so the return value matters before the rectangle is used.
bool rect_from(const json& r, RECT* out) {
  if (!r.is_array() || r.size() != 4 || !out) return false;
  *out = RECT{r[0].get<LONG>(), r[1].get<LONG>(), r[2].get<LONG>(), r[3].get<LONG>()};
  return true;
}

// Fetches the rows in one call and publishes them as the snapshot, so that queries the callback
// makes about a listed window can be answered without a round trip. A row holds, by index: 0
// handle, 1 class, 2 title, 3 style, 4 extended style, 5 process id, 6 thread id, 7 rectangle, 8
// parent (0 for a top-level window), 9 owner. Code in this namespace reads the rows by these
// numbers, so their order must stay in step with the session.
BOOL enumerate(const char* op, json extra, WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  extra["op"] = op;
  json rows = call(extra);
  // A failed call leaves before a snapshot is set. An empty array does not fail: the callback runs
  // zero times and the result is TRUE.
  if (!rows.is_array()) return FALSE;
  client::set_cache(rows);
  // Walks the local rows, not the snapshot, so a callback that changes a window and thereby drops
  // the snapshot does not end the walk.
  for (const auto& row : rows) {
    if (!proc(client::handle<HWND>(row[0]), lparam)) {
      client::drop_cache();
      return FALSE;  // stopped by the callback (Windows leaves the last error as the callback set it)
    }
  }
  // The snapshot must not outlive the walk: later queries would see windows as they stood when it
  // began.
  client::drop_cache();
  return TRUE;
}

}  // namespace

BOOL IsWindow(HWND hwnd) {
  if (client::cached_window(id(hwnd))) return TRUE;
  return as_bool(call({{"op", "IsWindow"}, {"hwnd", hw(hwnd)}}));
}
// The style bit in the row settles the answer just for a top-level window (row[8] == 0). A child
// with WS_VISIBLE is still invisible when an ancestor is hidden, so a child's case goes to the
// session.
BOOL IsWindowVisible(HWND hwnd) {
  if (auto* row = client::cached_window(id(hwnd)); row && (*row)[8] == 0)
    return ((*row)[3].get<LONG>() & WS_VISIBLE) ? TRUE : FALSE;
  // Kept::kFacts marks answers that do not hang on z-order, Kept::kOrderToo those that a raise can
  // alter as well; compare FindWindowExW and GetWindowLongPtrW.
  return as_bool(client::call_kept({{"op", "IsWindowVisible"}, {"hwnd", hw(hwnd)}}, Kept::kFacts));
}
BOOL IsIconic(HWND hwnd) {
  if (auto* row = client::cached_window(id(hwnd))) return ((*row)[3].get<LONG>() & WS_MINIMIZE) ? TRUE : FALSE;
  return as_bool(client::call_kept({{"op", "IsIconic"}, {"hwnd", hw(hwnd)}}, Kept::kFacts));
}
BOOL IsZoomed(HWND hwnd) {
  if (auto* row = client::cached_window(id(hwnd))) return ((*row)[3].get<LONG>() & WS_MAXIMIZE) ? TRUE : FALSE;
  return as_bool(call({{"op", "IsZoomed"}, {"hwnd", hw(hwnd)}}));
}
BOOL IsChild(HWND parent, HWND hwnd) {
  return as_bool(call({{"op", "IsChild"}, {"parent", hw(parent)}, {"hwnd", hw(hwnd)}}));
}
BOOL IsHungAppWindow(HWND hwnd) { return as_bool(call({{"op", "IsHungAppWindow"}, {"hwnd", hw(hwnd)}})); }

BOOL IsWindowEnabled(HWND hwnd) {
  // IsWindow comes first because GetWindowLongW gives 0 for a window that does not exist, and 0
  // has no WS_DISABLED bit: a dead handle would pass as enabled.
  return IsWindow(hwnd) && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_DISABLED);
}
// Reads the style, flips WS_DISABLED and writes it back through SetWindowLongW, so a window of
// this thread hears the style messages. The result is the state before the call: TRUE when the
// window was disabled.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  SetWindowLongW(hwnd, GWL_STYLE, enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED));
  return (style & WS_DISABLED) ? TRUE : FALSE;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) { return FindWindowExW(nullptr, nullptr, class_name, window_name); }

HWND FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name) {
  json req{{"op", "FindWindowExW"}, {"parent", hw(parent)}, {"after", hw(child_after)}};
  if (class_name) {
    // A class may be given as an atom: a value below 0x10000 in place of a pointer. It must not be
    // read as text, so 0x8002 travels as the number 32770 under "atom", while a real pointer is
    // converted and sent as "class".
    if (reinterpret_cast<std::uintptr_t>(class_name) < 0x10000)
      req["atom"] = reinterpret_cast<std::uintptr_t>(class_name);
    else
      req["class"] = client::text(class_name);
  }
  if (window_name) req["title"] = client::text(window_name);
  // The first match in z-order: the answer stands apart from z-order only when it is the one match.
  return as_hwnd(client::call_kept(req, child_after ? Kept::kOrderToo : Kept::kFacts));
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam) { return enumerate("enum", {{"parent", 0}}, proc, lparam); }
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
  // A null parent means the top-level windows, as on Windows. With a parent, "deep" asks for the
  // descendants below the direct children too.
  if (!parent) return EnumWindows(proc, lparam);
  return enumerate("enum", {{"parent", hw(parent)}, {"deep", true}}, proc, lparam);
}
BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM lparam) {
  return enumerate("enum", {{"parent", 0}, {"tid", thread_id}}, proc, lparam);
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  // The owner is the one relation a row holds. The other commands need the window's neighbours or
  // children and go to the session.
  if (const json* row = client::cached_window(id(hwnd)); row && cmd == GW_OWNER) return as_hwnd((*row)[9]);
  return as_hwnd(call({{"op", "GetWindow"}, {"hwnd", hw(hwnd)}, {"cmd", cmd}}));
}
HWND GetParent(HWND hwnd) { return as_hwnd(call({{"op", "GetParent"}, {"hwnd", hw(hwnd)}})); }
HWND SetParent(HWND child, HWND parent) {
  return as_hwnd(change({{"op", "SetParent"}, {"hwnd", hw(child)}, {"parent", hw(parent)}}));
}
HWND GetAncestor(HWND hwnd, UINT flags) {
  // During an enumeration of top-level windows the owner chain is read from its rows when they hold it.
  if (flags == GA_ROOTOWNER || flags == GA_ROOT) {
    const json* row = client::cached_window(id(hwnd));
    // A top-level row answers GA_ROOT at once, while GA_ROOTOWNER climbs row[9] until an owner of
    // 0. For a dialog A owned by B, with B unowned, GA_ROOT gives A and GA_ROOTOWNER gives B on
    // the second pass. A child window, an owner missing from the snapshot or a chain of 64 hops
    // (which also ends a cycle) falls out of the loop, and the session is asked afresh about the
    // original window.
    for (int hops = 0; row && (*row)[8] == 0 && hops < 64; ++hops) {
      const std::uint64_t owner = (*row)[9].get<std::uint64_t>();
      if (flags == GA_ROOT || owner == 0) return as_hwnd((*row)[0]);
      row = client::cached_window(owner);
    }
  }
  return as_hwnd(client::call_kept({{"op", "GetAncestor"}, {"hwnd", hw(hwnd)}, {"flags", flags}}, Kept::kFacts));
}
HWND GetDesktopWindow() { return as_hwnd(call({{"op", "GetDesktopWindow"}})); }
HWND GetShellWindow() { return as_hwnd(call({{"op", "GetShellWindow"}})); }
// Null stands for the desktop, so the result is then the first child of the desktop window.
HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : GetDesktopWindow(), GW_CHILD); }
HWND WindowFromPoint(POINT p) { return as_hwnd(call({{"op", "WindowFromPoint"}, {"x", p.x}, {"y", p.y}})); }

int GetClassNameW(HWND hwnd, LPWSTR buffer, int count) {
  if (auto* row = client::cached_window(id(hwnd))) return client::copy_out(client::wide((*row)[1]), buffer, count);
  json r = call({{"op", "GetClassNameW"}, {"hwnd", hw(hwnd)}});
  if (!r.is_string()) return 0;
  // Checked after the reply, so on this path ERROR_INSUFFICIENT_BUFFER is set just for a window
  // whose class the session could name.
  if (!buffer || count <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return client::copy_out(client::wide(r), buffer, count);
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int count) {
  // Terminates the buffer before anything can fail, so a caller that ignores a result of 0 reads
  // an empty string and not old contents.
  if (buffer && count > 0) buffer[0] = 0;
  if (auto* row = client::cached_window(id(hwnd))) return client::copy_out(client::wide((*row)[2]), buffer, count);
  json r = call({{"op", "GetWindowTextW"}, {"hwnd", hw(hwnd)}});
  if (!r.is_string()) return 0;
  return client::copy_out(client::wide(r), buffer, count);
}

int GetWindowTextLengthW(HWND hwnd) {
  // Measures the text after conversion by wide(), the same form GetWindowTextW copies, so that the
  // length fits a buffer for that call. The session's own text form may have a different length.
  if (auto* row = client::cached_window(id(hwnd))) return static_cast<int>(client::wide((*row)[2]).size());
  json r = call({{"op", "GetWindowTextW"}, {"hwnd", hw(hwnd)}});
  return r.is_string() ? static_cast<int>(client::wide(r).size()) : 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  return as_bool(change({{"op", "SetWindowTextW"}, {"hwnd", hw(hwnd)}, {"title", client::text(text)}}));
}

// Tries three sources from cheapest to dearest: the enumeration row, the focus page when the
// window is the foreground one, then the session.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid) {
  if (auto* row = client::cached_window(id(hwnd))) {
    if (pid) *pid = (*row)[5].get<DWORD>();
    return (*row)[6].get<DWORD>();
  }
  // The test of hwnd keeps a null handle from matching a foreground of 0, which would report ids
  // for no window.
  if (const auto facts = client::focus_facts(focuspage::kThreadProcessId); facts && hwnd && facts->foreground == id(hwnd)) {
    if (pid) *pid = facts->foreground_pid;
    return facts->foreground_tid;
  }
  json r = call({{"op", "GetWindowThreadProcessId"}, {"hwnd", hw(hwnd)}});
  // On failure the process id is cleared too, so a caller that looks at *pid alone sees 0. A good
  // reply is the pair process id, thread id.
  if (!r.is_array()) {
    if (pid) *pid = 0;
    return 0;
  }
  if (pid) *pid = r[0].get<DWORD>();
  return r[1].get<DWORD>();
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  LONG_PTR local = 0;
  // The null last argument makes this a read; SetWindowLongPtrW passes a value there to write.
  // Values that local_long handles are settled here and do not reach the session.
  if (client::local_long(hwnd, index, &local, nullptr)) return local;
  if (auto* row = client::cached_window(id(hwnd))) {
    if (index == GWL_STYLE) return (*row)[3].get<LONG>();
    if (index == GWL_EXSTYLE) return (*row)[4].get<LONG>();
  }
  // 0 is a legitimate value for many indexes. Clearing the last error lets the caller tell it from
  // a failure by checking GetLastError after a 0.
  SetLastError(0);
  // WS_EX_TOPMOST goes with the topmost band, which a raise moves.
  return as_num<LONG_PTR>(client::call_kept({{"op", "GetWindowLongPtrW"}, {"hwnd", hw(hwnd)}, {"index", index}},
                                            index == GWL_EXSTYLE ? Kept::kOrderToo : Kept::kFacts));
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  // When local_long takes the write, the old value is returned and the snapshot stays, since no
  // request is sent.
  if (client::local_long(hwnd, index, &old, &value)) return old;
  SetLastError(0);
  json request{{"op", "SetWindowLongPtrW"}, {"hwnd", hw(hwnd)}, {"index", index}, {"value", value}};
  client::drop_cache();
  bool style = index == GWL_STYLE || index == GWL_EXSTYLE;
  // Indexes other than the two styles have no messages around them, so one plain request does.
  if (!style) return as_num<LONG_PTR>(call(request));
  if (!client::owned_by_this_thread(hwnd)) return as_num<LONG_PTR>(client::call_pumping(request));
  // This thread's window: its procedure hears WM_STYLECHANGING (and may change the new style) and
  // WM_STYLECHANGED around the change.
  STYLESTRUCT ss{static_cast<DWORD>(GetWindowLongPtrW(hwnd, index)), static_cast<DWORD>(value)};
  // The procedure gets a pointer to ss and may edit styleNew. The request must therefore be filled
  // from ss after this call, not from the value passed in.
  client::direct_call(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
  // Sent as a signed 32-bit number, the form in which styles are read back: a style of 0x80000000
  // travels as -2147483648.
  request["value"] = static_cast<LONG>(ss.styleNew);
  // The procedure may have left an error behind. Without this reset, a previous style of 0 would
  // look like a failure to the caller.
  SetLastError(0);
  json r = client::call(request);
  if (r.is_number()) {
    // WM_STYLECHANGED runs caller code that may overwrite the last error, so the session call's
    // error is saved here and put back afterwards.
    DWORD error = GetLastError();
    // The reply holds the style that was actually replaced, which may differ from the one read
    // before WM_STYLECHANGING ran. A failed change gives no number, and then WM_STYLECHANGED is
    // not sent.
    ss.styleOld = static_cast<DWORD>(r.get<LONG_PTR>());
    client::direct_call(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    SetLastError(error);
  }
  return as_num<LONG_PTR>(r);
}

// The LONG forms pass through the pointer-sized ones and keep the low 32 bits.
LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  return as_num<ULONG_PTR>(call({{"op", "GetClassLongPtrW"}, {"hwnd", hw(hwnd)}, {"index", index}}));
}

// The reply is the triple key, alpha, flags. Each output is optional, and on failure none of them
// is written.
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  json r = client::call_kept({{"op", "GetLayeredWindowAttributes"}, {"hwnd", hw(hwnd)}}, Kept::kFacts);
  if (!r.is_array()) return FALSE;
  if (key) *key = r[0].get<COLORREF>();
  if (alpha) *alpha = r[1].get<BYTE>();
  if (flags) *flags = r[2].get<DWORD>();
  return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  return as_bool(change(
      {{"op", "SetLayeredWindowAttributes"}, {"hwnd", hw(hwnd)}, {"key", key}, {"alpha", alpha}, {"flags", flags}}));
}

namespace {

// The procedure of this thread's window hears WM_WINDOWPOSCHANGING (and may change the place in it)
// before the change and WM_WINDOWPOSCHANGED with the place the session reports after it.
json change_own_window_pos(HWND hwnd, json request, WINDOWPOS wp) {
  client::direct_call(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // Edits the procedure made to wp are merged into a SetWindowPos request, replacing fields of the
  // same name. A "show" request carries a command instead of a place, so it is sent unchanged.
  if (request["op"] == "SetWindowPos") {
    json pos = client::windowpos_json(wp);
    for (auto& [k, v] : pos.items()) request[k] = v;
  }
  // Takes the whole reply, because the final place stands in "pos" beside the result and
  // result_of() yields just the latter.
  json reply = client::call_reply(request);
  json r = client::result_of(reply);
  if (reply.is_object() && reply.contains("pos")) {  // only a change that happened has a place
    WINDOWPOS done = client::windowpos_from(reply["pos"], hwnd);
    client::direct_call(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
  }
  return r;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int cmd) {
  json request{{"op", "show"}, {"hwnd", hw(hwnd)}, {"cmd", cmd}};
  client::drop_cache();
  if (!client::owned_by_this_thread(hwnd)) return as_bool(client::call_pumping(request));
  // Showing or hiding moves nothing, so the no-move, no-size and no-z-order flags are set and the
  // procedure learns the direction from SWP_HIDEWINDOW or SWP_SHOWWINDOW.
  WINDOWPOS wp;
  wp.hwnd = hwnd;
  wp.flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (cmd == SW_HIDE ? SWP_HIDEWINDOW : SWP_SHOWWINDOW);
  return as_bool(change_own_window_pos(hwnd, request, wp));
}

// Nonzero when the change was started (not whether the window was visible before).
BOOL ShowWindowAsync(HWND hwnd, int cmd) {
  // A window of this thread is changed at once, and the comma drops ShowWindow's own result, which
  // would be FALSE in cases where the call still did its work.
  if (client::owned_by_this_thread(hwnd)) return (ShowWindow(hwnd, cmd), TRUE);
  client::drop_cache();
  // Tests the kind of the reply, not its value: a plain false is still an answer and counts as
  // started, while any other kind of reply gives FALSE.
  return call({{"op", "show"}, {"hwnd", hw(hwnd)}, {"cmd", cmd}, {"async", true}}).is_boolean() ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  // "after" is sent as a signed number so that the special values survive: HWND_TOPMOST goes as
  // -1, not as a huge unsigned handle.
  json request{{"op", "SetWindowPos"},
               {"hwnd", hw(hwnd)},
               {"after", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(after))},
               {"x", x},
               {"y", y},
               {"cx", cx},
               {"cy", cy},
               {"flags", flags}};
  client::drop_cache();
  if (!client::owned_by_this_thread(hwnd)) {
    // SWP_ASYNCWINDOWPOS: the owner thread carries the change out when it pumps; no wait here.
    return as_bool((flags & SWP_ASYNCWINDOWPOS) ? call(request) : client::call_pumping(request));
  }
  // The asynchronous flag is removed because the owner is the calling thread: the change is
  // carried out before this call returns.
  WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags & ~SWP_ASYNCWINDOWPOS};
  return as_bool(change_own_window_pos(hwnd, request, wp));
}

// The null "after" is harmless because of SWP_NOZORDER. The repaint argument is ignored.
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (auto* row = client::cached_window(id(hwnd))) return rect_from((*row)[7], rect) ? TRUE : FALSE;
  return rect_from(client::call_kept({{"op", "GetWindowRect"}, {"hwnd", hw(hwnd)}}, Kept::kFacts), rect) ? TRUE : FALSE;
}

// The client area is taken to be the whole window, with no frame or caption: a window at (100, 50,
// 500, 350) gives (0, 0, 400, 300). ClientToScreen and ScreenToClient rest on the same rule and
// must change together with it.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  RECT r;
  if (!GetWindowRect(hwnd, &r) || !rect) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
  RECT r;
  if (!p || !GetWindowRect(hwnd, &r)) return FALSE;
  // The client origin is the window's top left corner: with the window at (100, 50), client point
  // (10, 20) becomes screen point (110, 70).
  p->x += r.left;
  p->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* p) {
  RECT r;
  if (!p || !GetWindowRect(hwnd, &r)) return FALSE;
  // The inverse of ClientToScreen; on failure the point is left as it was.
  p->x -= r.left;
  p->y -= r.top;
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
  // The zero place and size are ignored through SWP_NOMOVE and SWP_NOSIZE. SWP_NOACTIVATE is left
  // out, unlike in MoveWindow.
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}
// Windows of this process wait for WM_PAINT here (the session keeps no update regions); another
// process's window is only checked.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  // The order matters: null succeeds without marking a window, then invalidate() gets its chance,
  // and IsWindow is asked just when that declines. The rectangle is ignored, so a request for a
  // part covers the whole window.
  return hwnd == nullptr || client::invalidate(hwnd, erase != FALSE) || IsWindow(hwnd);
}
// WM_PAINT at once to this thread's window when it waits for one.
BOOL UpdateWindow(HWND hwnd) {
  if (client::paint_due(hwnd)) {
    // Calls the procedure directly, so the paint is done before this returns and does not pass
    // through the message queue.
    client::direct_call(hwnd, WM_PAINT, 0, 0);
    return TRUE;
  }
  return IsWindow(hwnd);
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  return as_bool(change({{"op", "SetPropW"}, {"hwnd", hw(hwnd)}, {"name", client::text(name)}, {"value", id(data)}}));
}
HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  // A missing property and a failed call come back alike, as the handle made from a reply that
  // holds none.
  return client::handle<HANDLE>(call({{"op", "GetPropW"}, {"hwnd", hw(hwnd)}, {"name", client::text(name)}}));
}
HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  return client::handle<HANDLE>(change({{"op", "RemovePropW"}, {"hwnd", hw(hwnd)}, {"name", client::text(name)}}));
}

// ---- foreground, focus, capture ----
// The foreground, focus, capture and cursor are read from the session's focus page when it is there.
HWND GetForegroundWindow() {
  // focus_facts() yields nothing when the page cannot serve this query, and the request below then
  // gives the answer. GetFocus, GetCapture and GetCursorPos follow the same pattern.
  if (const auto facts = client::focus_facts(focuspage::kForegroundWindow)) return client::handle<HWND>(facts->foreground);
  return as_hwnd(call({{"op", "GetForegroundWindow"}}));
}
BOOL SetForegroundWindow(HWND hwnd) { return as_bool(change({{"op", "SetForegroundWindow"}, {"hwnd", hw(hwnd)}})); }
// Grants every request without asking the session.
BOOL AllowSetForegroundWindow(DWORD) { return TRUE; }
HWND GetActiveWindow() { return as_hwnd(call({{"op", "GetActiveWindow"}})); }
HWND SetActiveWindow(HWND hwnd) { return as_hwnd(change({{"op", "SetActiveWindow"}, {"hwnd", hw(hwnd)}})); }
HWND GetFocus() {
  if (const auto facts = client::focus_facts(focuspage::kFocus)) return client::handle<HWND>(facts->focus);
  return as_hwnd(call({{"op", "GetFocus"}}));
}
HWND SetFocus(HWND hwnd) { return as_hwnd(change({{"op", "SetFocus"}, {"hwnd", hw(hwnd)}})); }
HWND GetCapture() {
  if (const auto facts = client::focus_facts(focuspage::kCapture)) return client::handle<HWND>(facts->capture);
  return as_hwnd(call({{"op", "GetCapture"}}));
}
HWND SetCapture(HWND hwnd) { return as_hwnd(change({{"op", "SetCapture"}, {"hwnd", hw(hwnd)}})); }
BOOL ReleaseCapture() { return as_bool(change({{"op", "ReleaseCapture"}})); }
BOOL AttachThreadInput(DWORD a, DWORD b, BOOL) {
  // The ids are checked and nothing is sent. A thread cannot be attached to itself, and 0 names no
  // thread.
  if (a == b || a == 0 || b == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// ---- messages ----
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // Messages for this process's own windows are tried locally first; the session is asked when
  // post_to_own_window() declines.
  if (client::post_to_own_window(hwnd, msg, w, l)) return TRUE;
  return as_bool(call({{"op", "PostMessageW"}, {"hwnd", hw(hwnd)}, {"msg", msg}, {"w", w}, {"l", l}}));
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM w, LPARAM l, UINT flags, UINT timeout, DWORD_PTR* result) {
  // Cleared first, so that each path that returns 0 leaves a defined result behind.
  if (result) *result = 0;
  // The receiver may change any window while it handles the message, so the snapshot cannot be
  // relied on afterwards.
  client::drop_cache();
  if (client::owned_by_this_thread(hwnd)) {
    // A thread cannot wait for itself, so its own procedure is called straight away. The flags and
    // the timeout have no effect on this path.
    LRESULT r = client::direct_call(hwnd, msg, w, l);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  // The foreground thread's IME window answers its state queries from the focus page unless it hangs.
  if (const auto f = client::focus_facts(focuspage::kImeControl);
      f && msg == WM_IME_CONTROL && hwnd && f->ime_window == id(hwnd) && w < 32 && !(f->ime_hangs & (1u << w))) {
    // Bit w of ime_hangs marks a command that must not be answered here: IMC_GETOPENSTATUS is 5,
    // so its bit is 0x20. The limit w < 32 keeps that shift defined for a 32-bit value. Commands
    // other than the two named succeed with a result of 0.
    if (result) *result = w == IMC_GETOPENSTATUS ? (f->ime_open ? 1 : 0) : w == IMC_GETCONVERSIONMODE ? f->ime_conversion : 0;
    return 1;
  }
  json r = client::call_pumping({{"op", "SendMessageTimeoutW"},
                 {"hwnd", hw(hwnd)},
                 {"msg", msg},
                 {"w", w},
                 {"l", l},
                 {"flags", flags},
                 {"timeout", timeout}});
  // Anything but a number means the message got no answer, so the function returns 0. A window
  // procedure's own 0 still returns 1 here, with *result set to 0.
  if (!r.is_number()) return 0;
  if (result) *result = static_cast<DWORD_PTR>(r.get<std::int64_t>());
  return 1;
}

// Waits without a limit. A failed send returns 0 and cannot be told from a procedure that answered
// 0.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(hwnd, msg, w, l, SMTO_NORMAL, INFINITE, &result);
  return static_cast<LRESULT>(result);
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return PostMessageW(hwnd, msg, w, l); }

UINT RegisterWindowMessageW(LPCWSTR name) {
  // An empty name is refused like a null one, before it reaches the session.
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return as_num<UINT>(call({{"op", "RegisterWindowMessageW"}, {"name", client::text(name)}}));
}

// ---- mouse tracking ----
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  // Leave tracking is the one kind served, so a request for hover alone is refused. To cancel, the
  // caller must pass TME_CANCEL together with TME_LEAVE.
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT) || !(track->dwFlags & TME_LEAVE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  json r = call({{"op", "TrackMouseEvent"}, {"hwnd", hw(track->hwndTrack)}, {"cancel", (track->dwFlags & TME_CANCEL) != 0}});
  return r.is_boolean() && r.get<bool>() ? TRUE : FALSE;
}

// ---- hooks ----
HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE, WINEVENTPROC proc, DWORD process_id,
                              DWORD thread_id, DWORD flags) {
  // Refuses an inverted range, where no event could match, and hooks that would run inside the
  // process raising the event. The module argument is unused.
  if (!proc || event_min > event_max || (flags & WINEVENT_INCONTEXT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  json r = call({{"op", "SetWinEventHook"},
                 {"min", event_min},
                 {"max", event_max},
                 {"pid", process_id},
                 {"tid", thread_id},
                 {"flags", flags},
                 {"owner_tid", GetCurrentThreadId()}});
  if (!r.is_number()) return nullptr;
  // The procedure stays in this process; the session knows the hook by its id alone. The pair can
  // be registered only now, because the id comes with the reply.
  client::register_winevent_hook(r.get<std::uint64_t>(), proc);
  return client::handle<HWINEVENTHOOK>(r);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
  // Removes the local entry before the session is told. Both kinds of hook are undone this way,
  // with the same "Unhook" request.
  client::forget_hook(id(hook));
  return as_bool(call({{"op", "Unhook"}, {"hook", id(hook)}}));
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
  if (!proc) {
    SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  // Just the two low-level kinds are served, and they run in the thread that set them, so no code
  // has to be loaded into other processes.
  if (kind != WH_KEYBOARD_LL && kind != WH_MOUSE_LL) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  if (thread_id != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // low-level hooks are global only
    return nullptr;
  }
  json r = call({{"op", "SetWindowsHookExW"}, {"kind", kind}, {"owner_tid", GetCurrentThreadId()}});
  if (!r.is_number()) return nullptr;
  client::register_ll_hook(r.get<std::uint64_t>(), proc);
  return client::handle<HHOOK>(r);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  client::forget_hook(id(hook));
  return as_bool(call({{"op", "Unhook"}, {"hook", id(hook)}}));
}

// There is no further hook to call from here. For a low-level hook, 0 is the result that lets the
// input pass on.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

// ---- input ----
// Read from the session's shared key page; the round trip is for a session that offers none.
SHORT GetAsyncKeyState(int vk) {
  if (std::optional<SHORT> state = client::key_state(vk, true)) return *state;
  return static_cast<SHORT>(as_num<int>(call({{"op", "GetAsyncKeyState"}, {"vk", vk}})));
}
// The held bit only: this stand-in keeps no toggle state, and a read here takes no press from GetAsyncKeyState.
SHORT GetKeyState(int vk) {
  if (std::optional<SHORT> held = client::key_state(vk, false)) return *held;
  // Keeps bit 15 and drops the low bit: a reply of 0x8001 becomes 0x8000, which as a SHORT is
  // negative, so the usual test for < 0 works.
  return static_cast<SHORT>(as_num<int>(call({{"op", "GetAsyncKeyState"}, {"vk", vk}})) & 0x8000);
}

BOOL GetCursorPos(POINT* p) {
  if (!p) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (const auto facts = client::focus_facts(focuspage::kCursorPos)) {
    *p = POINT{facts->cursor_x, facts->cursor_y};
    return TRUE;
  }
  json r = call({{"op", "GetCursorPos"}});
  if (!r.is_array()) return FALSE;
  *p = POINT{r[0].get<LONG>(), r[1].get<LONG>()};
  return TRUE;
}

// Travels as an absolute mouse move with x and y unscaled, and with "injected" false, which sets
// it apart from the events of SendInput.
BOOL SetCursorPos(int x, int y) { return as_bool(change({{"op", "input"}, {"mouse", {{"x", x}, {"y", y}, {"flags", MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE}}}, {"injected", false}})); }

UINT SendInput(UINT count, const INPUT* inputs, int size) {
  // The size check catches a caller built with another INPUT layout, whose array would be read at
  // the wrong offsets.
  if (!inputs || size != static_cast<int>(sizeof(INPUT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT sent = 0;
  // Sends one request per event in array order. A refused event does not stop the later ones, and
  // an entry that is neither keyboard nor mouse is skipped uncounted: key, hardware, mouse gives
  // at most 2.
  for (UINT i = 0; i < count; ++i) {
    const INPUT& in = inputs[i];
    json req{{"op", "input"}, {"injected", true}};
    if (in.type == INPUT_KEYBOARD)
      req["key"] = {{"vk", in.ki.wVk}, {"scan", in.ki.wScan}, {"flags", in.ki.dwFlags}};
    else if (in.type == INPUT_MOUSE)
      req["mouse"] = {{"x", in.mi.dx}, {"y", in.mi.dy}, {"data", in.mi.mouseData}, {"flags", in.mi.dwFlags}};
    else
      continue;
    if (as_bool(change(req))) ++sent;
  }
  return sent;
}

// One input method serves every thread, so any thread's layout is the active one.
HKL GetKeyboardLayout(DWORD thread_id) {
  if (const auto facts = client::focus_facts(focuspage::kKeyboardLayout)) return client::handle<HKL>(facts->layout);
  return client::handle<HKL>(client::call({{"op", "GetKeyboardLayout"}, {"tid", thread_id}}));
}

BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info) {
  if (!info || info->cbSize != sizeof(GUITHREADINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The foreground thread's answer is on the focus page; another thread's comes from the session.
  json r;
  // Thread 0 asks for the foreground thread. The page serves when there is a foreground window and
  // the thread asked for owns it.
  if (const auto f = client::focus_facts(focuspage::kGuiThreadInfo); f && f->foreground && (thread_id == 0 || thread_id == f->foreground_tid)) {
    // Focus and capture may belong to another thread than the foreground window. With foreground
    // thread 7 and capture held by thread 9, the capture is reported as 0 and not as a window of
    // thread 7.
    const auto of_thread = [&](std::uint64_t hwnd, std::uint32_t tid) { return tid == f->foreground_tid ? hwnd : 0; };
    r = json{{"active", f->foreground}, {"focus", of_thread(f->focus, f->focus_tid)},
             {"capture", of_thread(f->capture, f->capture_tid)}};
  } else {
    r = call({{"op", "GetGUIThreadInfo"}, {"tid", thread_id}});
  }
  if (!r.is_object()) return FALSE;
  // The object built from the page has no "flags", so that path reports 0. Missing handles
  // likewise fall back to a null value.
  info->flags = r.value("flags", DWORD{0});
  info->hwndActive = as_hwnd(r.value("active", json()));
  info->hwndFocus = as_hwnd(r.value("focus", json()));
  info->hwndCapture = as_hwnd(r.value("capture", json()));
  // Neither source gives menu, move-size or caret data, so these fields are cleared to keep the
  // caller's old contents from passing as an answer.
  info->hwndMenuOwner = info->hwndMoveSize = info->hwndCaret = nullptr;
  info->rcCaret = RECT{};
  return TRUE;
}

// Wraps the key in a single INPUT and takes the SendInput path. The extra information argument is
// dropped, and a refusal goes unreported, as there is no return value.
void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR) {
  INPUT in;
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  SendInput(1, &in, sizeof(INPUT));
}

UINT GetDoubleClickTime() { return as_num<UINT>(call({{"op", "GetDoubleClickTime"}})); }

// A failed call gives 0, which is also a valid value for some metrics.
int GetSystemMetrics(int index) { return as_num<int>(call({{"op", "GetSystemMetrics"}, {"index", index}})); }

// Refuses every hot key with an error, so callers can turn to another way of catching keys, such
// as a low-level keyboard hook.
BOOL RegisterHotKey(HWND, int, UINT, UINT) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}
BOOL UnregisterHotKey(HWND, int) { return FALSE; }

// ---- monitors ----
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  return client::handle<HMONITOR>(client::call_kept({{"op", "MonitorFrom"}, {"hwnd", hw(hwnd)}, {"flags", flags}}, Kept::kFacts));
}
HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
  // The point becomes a rectangle one pixel wide and high, since right and bottom are exclusive
  // and an empty one would overlap no monitor: (100, 200) is sent as (100, 200, 101, 201).
  return client::handle<HMONITOR>(
      client::call_kept({{"op", "MonitorFrom"}, {"rect", {p.x, p.y, p.x + 1, p.y + 1}}, {"flags", flags}}, Kept::kFacts));
}
HMONITOR MonitorFromRect(const RECT* r, DWORD flags) {
  if (!r) return nullptr;
  return client::handle<HMONITOR>(
      client::call_kept({{"op", "MonitorFrom"}, {"rect", {r->left, r->top, r->right, r->bottom}}, {"flags", flags}}, Kept::kFacts));
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  // cbSize tells which of the two structures the caller passed, so it must be set before the call.
  // It also decides below whether there is room for the device name.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  json r = client::call_kept({{"op", "GetMonitorInfoW"}, {"monitor", id(monitor)}}, Kept::kFacts);
  if (!r.is_object()) return FALSE;
  rect_from(r["rect"], &info->rcMonitor);
  rect_from(r["work"], &info->rcWork);
  info->dwFlags = r.value("primary", false) ? MONITORINFOF_PRIMARY : 0;
  // Writing szDevice into a plain MONITORINFO would run past its end. 32 is the size of that field
  // in characters.
  if (info->cbSize == sizeof(MONITORINFOEXW))
    client::copy_out(client::wide(r["device"]), reinterpret_cast<MONITORINFOEXW*>(info)->szDevice, 32);
  return TRUE;
}

// Lists the session's monitors unclipped: the device context and the rectangle are ignored, and
// the callback receives a null device context.
BOOL EnumDisplayMonitors(HDC, const RECT*, MONITORENUMPROC proc, LPARAM lparam) {
  json r = call({{"op", "EnumDisplayMonitors"}});
  if (!r.is_array() || !proc) return FALSE;
  for (const auto& m : r) {
    RECT rc;
    rect_from(m["rect"], &rc);
    // A callback that returns FALSE ends the walk early; the function's result is still TRUE.
    if (!proc(client::handle<HMONITOR>(m["id"]), nullptr, &rc, lparam)) break;
  }
  return TRUE;
}

// 0 means failure; no default DPI is put in its place.
UINT GetDpiForWindow(HWND hwnd) {
  json r = client::call_kept({{"op", "GetDpiForWindow"}, {"hwnd", hw(hwnd)}}, Kept::kFacts);
  return as_num<UINT>(r);
}

HRESULT GetDpiForMonitor(HMONITOR monitor, int dpi_type, UINT* dpi_x, UINT* dpi_y) {
  if (!dpi_x || !dpi_y || dpi_type != MDT_EFFECTIVE_DPI) return E_INVALIDARG;
  // Takes the scale from the same reply GetMonitorInfoW uses. 96 is the DPI at scale 1.0, and
  // adding 0.5 before the cast rounds to the nearest whole number: 1.25 gives 120, and 1.333 gives
  // 127.968, hence 128. A reply without a scale gives 96.
  json r = client::call_kept({{"op", "GetMonitorInfoW"}, {"monitor", id(monitor)}}, Kept::kFacts);
  if (!r.is_object()) return E_INVALIDARG;
  *dpi_x = *dpi_y = static_cast<UINT>(96 * r.value("scale", 1.0) + 0.5);
  return S_OK;
}

BOOL SystemParametersInfoW(UINT action, UINT, LPVOID pv, UINT) {
  // The work area is the one setting served. It is that of the primary monitor, found through the
  // point (0, 0), which lies on it by Windows convention; any other action fails with an error.
  if (action == SPI_GETWORKAREA && pv) {
    MONITORINFO mi;
    if (!GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) return FALSE;
    *static_cast<RECT*>(pv) = mi.rcWork;
    return TRUE;
  }
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

// ---- icons: icons.cpp ----

}  // namespace win
