// The session client inside each process: per-thread connections for calls, one event connection
// whose reader fills the per-thread message queues, and the process-local window and hook tables.
// Internal to platform/win.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/win/focus_page.h"
#include "platform/win/types.h"

namespace win::client {

using json = nlohmann::json;

// Sends one request on this thread's connection and returns the reply's "r" value. When the reply
// carries "e", the thread's last error is set to it. Detached or a broken session: null with
// ERROR_NOT_READY.
json call(const json& request);
// The same for calls that may wait on another thread (window changes, sent messages): while waiting,
// messages sent to this thread's windows are answered.
json call_pumping(const json& request);
// The whole reply object ({"r", "e", "error", …}), null when the session cannot be reached.
json call_reply(const json& request, bool pump_sent = false);
// A reply's "r", setting the thread's last error from its "e".
json result_of(const json& reply);
// A request standing for a COM method: its HRESULT (the session answers failures as the last error,
// an HRESULT or a Windows error); `out`, when given, gets the value.
HRESULT com_request(const json& request, json* out);
// The same for a read-only method on a device (sound, media, power), answered as call_kept answers.
HRESULT com_request_kept(const json& request, json* out);
// WINDOWPOS as the protocol carries it.
WINDOWPOS windowpos_from(const json& j, HWND hwnd);
json windowpos_json(const WINDOWPOS& wp);
// Thread messages a modal loop takes from the queue are kept and posted again when it ends, so the
// thread's own loop still sees them (Windows would drop them, and a wake-up posted to the thread with them).
struct HeldThreadMessages {
  std::vector<MSG> held;
  HeldThreadMessages() = default;
  HeldThreadMessages(const HeldThreadMessages&) = delete;
  HeldThreadMessages& operator=(const HeldThreadMessages&) = delete;
  ~HeldThreadMessages();
};
// The session facts sent at attach time ("root", "env", "user", "http").
json session_info();
std::string session_root();  // "" when detached
std::uint64_t session_root_changes();  // moves whenever session_root() may answer otherwise
std::string socket_path();  // of the attached session
// Key state from the session's shared page, without a round trip: GetAsyncKeyState's value (`async`,
// which takes the pressed-since bit) or the held bit alone. Nullopt when the page is not mapped.
std::optional<SHORT> key_state(int vk, bool async);
// The foreground, focus, cursor and input-method facts from the session's shared page, without a
// round trip, for the call `ask` (a focuspage::Ask bit). Nullopt when the page is not mapped or not
// live, or failures are injected for that call: the caller asks the session then.
std::optional<focuspage::Facts> focus_facts(std::uint32_t ask);
// A value that changes whenever the session's file records (attribute bits, reparse tags, listing
// faults) may have changed, read from the same page; nullopt without it.
std::optional<std::uint64_t> file_record_changes();
// A read-only window, monitor or device query answered from this process's last answer to the same
// request while the session's page says nothing it depends on changed since that answer was asked for, and
// asked otherwise (as call() does, the last error included). kOrderToo: the answer depends on z-order
// or the topmost band as well, as it does when the session's reply says it read them ("order"); an
// answer that read the files (the desktop's items, "files") is asked each time.
enum class Kept { kFacts, kOrderToo };
json call_kept(const json& request, Kept kind);
// WaitForSingleObject on a session handle. After the session answered WAIT_TIMEOUT for a process
// whose end it hears of, later waits on that handle sleep on the page's process-end count instead of
// asking, until any process ends (or the handle is closed: forget_wait).
DWORD wait_for_object(std::uint64_t handle, DWORD ms);
void forget_wait(std::uint64_t handle);

inline std::uint64_t id(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
template <class H>
H handle(std::uint64_t v) {
  return reinterpret_cast<H>(static_cast<std::uintptr_t>(v));
}
template <class H>
H handle(const json& v) {
  return v.is_number() ? reinterpret_cast<H>(static_cast<std::uintptr_t>(v.get<std::uint64_t>())) : H{};
}
std::string text(LPCWSTR s);       // UTF-8 of a wide C string (null → "")
std::u16string wide(const json& v);  // UTF-16 of a JSON string (other → "")
// Copies `s` into a Windows-style buffer of `count` characters with truncation; returns the length copied.
int copy_out(const std::u16string& s, LPWSTR buffer, int count);

// The enumeration snapshot: during EnumWindows/EnumChildWindows callbacks, reads of the listed windows
// are answered from it; any call that changes state drops it.
const json* cached_window(std::uint64_t hwnd);
void drop_cache();
void set_cache(json rows);  // rows: [hwnd, class, title, style, ex_style, pid, tid, [l,t,r,b], parent, owner]

// Process-local parts of windows and hooks.
bool local_long(HWND hwnd, int index, LONG_PTR* value, const LONG_PTR* set);
bool owned_by_this_thread(HWND hwnd);
LRESULT direct_call(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// PostMessageW to a window this process made, or (null) to this thread once it has a queue: queued
// directly, without the session. False when the session must take it.
bool post_to_own_window(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// Painting of this process's windows (false: not one of them). `validate` ends the wait for WM_PAINT
// and tells whether WM_ERASEBKGND was due; `paint_due` is true for this thread's visible window that
// waits; `hands_over_paint` says whether a finished paint goes to the session: once the window drew
// anything, every later paint does (an empty one too).
bool invalidate(HWND hwnd, bool erase);
bool validate(HWND hwnd, bool* erase);
bool paint_due(HWND hwnd);
bool hands_over_paint(HWND hwnd, bool drew);
void register_winevent_hook(std::uint64_t hook, WINEVENTPROC proc);
void register_ll_hook(std::uint64_t hook, HOOKPROC proc);
void forget_hook(std::uint64_t hook);

// A process attached to a session starts with that session's environment: what it set or removed
// before belonged to the session it was attached to then.
void forget_environment_changes();

}  // namespace win::client
