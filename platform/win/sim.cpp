// Stand-in controls: each is one "sim.*" request to the session.
#include "platform/win/sim.h"

#include "base/codec.h"
#include "base/text.h"

#include "platform/win/advapi32.h"
#include "platform/win/client.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"

namespace win::sim {

using client::json;

namespace {

// Turns a reply into a Status for requests that answer with a plain boolean. Just JSON true
// passes; false, null, a number or an object becomes an error. Requests that answer with another
// kind of value test the reply themselves. The error number is read here, so no call that could
// change the last error belongs between the request and this function.
base::Status status(const json& r, const char* what) {
  if (r.is_boolean() && r.get<bool>()) return base::ok();
  return base::err(std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")");
}

// The fields shared by the requests that start a program or open a window. There is no "op" in it,
// so the caller has to add one before sending. Text is converted to UTF-8, and the rectangle goes
// as four edges: left, top, right, bottom.
json program_json(const Program& p) {
  return json{{"name", wire::utf8(p.image_name)},
              {"image", wire::utf8(p.image_path)},
              {"class", wire::utf8(p.class_name)},
              {"title", wire::utf8(p.title)},
              {"rect", {p.rect.left, p.rect.top, p.rect.right, p.rect.bottom}},
              {"style", p.style},
              {"ex", p.ex_style},
              {"foreground", p.foreground},
              {"owner", client::id(p.owner)}};
}

// For error messages: a request without "op" is called "request". `req` must be an object, because
// value() throws on other JSON kinds; control() checks that before it gets here.
std::string op_name(const json& req) { return req.value("op", std::string("request")); }

}  // namespace

std::string session_root() { return paths::root(); }

// Translates a session path into the host's path for it. Null is treated as an empty path, and a
// mapping failure is reported with its error number.
base::Result<std::string> host_path(LPCWSTR windows_path) {
  auto m = paths::map(windows_path ? windows_path : u"");
  if (m.error) return base::err("not a path of the session (error " + std::to_string(m.error) + ")");
  return m.host;
}

base::Status set_window_page_url(HWND hwnd, const std::string& url) {
  return status(client::call({{"op", "sim.set_page_url"}, {"hwnd", client::id(hwnd)}, {"url", url}}), "set_window_page_url");
}

// Uses the ordinary registry and message calls instead of a "sim.*" request, so programs see the
// change the way they would see a real one: a new value, then a notification.
base::Status set_system_color_mode(bool light) {
  HKEY key = nullptr;
  // Opens the key or creates it if missing, so this also works where no theme value has been
  // stored yet.
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                               nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return base::err("set_system_color_mode failed (error " + std::to_string(rc) + ")");
  const DWORD value = light ? 1 : 0;
  rc = RegSetValueExW(key, u"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  // Closed before the result is looked at, so the handle is released on the failure path too.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return base::err("set_system_color_mode failed (error " + std::to_string(rc) + ")");
  // Sent after the value is written, so a window that reads the setting again on this message
  // finds the new one. If the broadcast fails, the registry value stays changed although an error
  // is returned.
  if (!PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0)) return base::err("set_system_color_mode: broadcast failed");
  return base::ok();
}

base::Status explorer_set_hung(bool hung) {
  return status(client::call({{"op", "sim.explorer_hung"}, {"hung", hung}}), "explorer_set_hung");
}

// The reply here is an object instead of true, so status() would reject it. Its contents are
// dropped; that it arrived is the success.
base::Status explorer_restart(bool broadcast) {
  json r = client::call({{"op", "sim.explorer_restart"}, {"broadcast", broadcast}});
  return r.is_object() ? base::ok() : base::err("explorer_restart failed");
}

base::Status explorer_stop() { return status(client::call({{"op", "sim.explorer_stop"}}), "explorer_stop"); }

base::Status explorer_fail_app_bar_messages(DWORD message, unsigned count) {
  return status(client::call({{"op", "sim.fail_app_bar_messages"}, {"msg", message}, {"count", count}}),
                "explorer_fail_app_bar_messages");
}

base::Status explorer_forget_app_bar(HWND hwnd) {
  return status(client::call({{"op", "sim.forget_app_bar"}, {"hwnd", client::id(hwnd)}}), "explorer_forget_app_bar");
}

base::Status set_taskbar_edge(UINT edge) {
  return status(client::call({{"op", "sim.set_taskbar_edge"}, {"edge", edge}}), "set_taskbar_edge");
}
// Either boolean counts as success, so a reply of false is not an error here, unlike in
// explorer_stop, where status() insists on true.
base::Status explorer_start() {
  json r = client::call({{"op", "sim.explorer_start"}});
  return r.is_boolean() ? base::ok() : base::err("explorer_start failed");
}

// Three outcomes: an error when there is no proper reply, true when the session ended, and false
// when it did not. A reply object without "ended" reads as false.
base::Result<bool> end_session(bool logoff, bool force) {
  json r = client::call({{"op", "sim.end_session"}, {"logoff", logoff}, {"force", force}});
  if (!r.is_object()) return base::err("end_session failed");
  return r.value("ended", false);
}

HWND desktop_list_view() { return client::handle<HWND>(client::call({{"op", "sim.desktop_list_view"}})); }

// The rectangle is sent as edges, not as a size: {1920, 0, 3840, 1080} is a monitor 1920 wide
// whose left edge is at 1920. set_monitor uses the same form.
HMONITOR add_monitor(RECT rect, double scale) {
  return client::handle<HMONITOR>(
      client::call({{"op", "sim.add_monitor"}, {"rect", {rect.left, rect.top, rect.right, rect.bottom}}, {"scale", scale}}));
}

base::Status remove_monitor(HMONITOR monitor) {
  return status(client::call({{"op", "sim.remove_monitor"}, {"monitor", client::id(monitor)}}), "remove_monitor");
}

base::Status set_monitor(HMONITOR monitor, RECT rect, double scale) {
  return status(client::call({{"op", "sim.set_monitor"},
                              {"monitor", client::id(monitor)},
                              {"rect", {rect.left, rect.top, rect.right, rect.bottom}},
                              {"scale", scale}}),
                "set_monitor");
}

base::Status set_primary_monitor(HMONITOR monitor) {
  return status(client::call({{"op", "sim.set_primary_monitor"}, {"monitor", client::id(monitor)}}), "set_primary_monitor");
}

// False covers both a failed request and a desktop that was not shown; the caller can't tell them
// apart.
bool show_desktop() {
  const json r = client::call({{"op", "sim.show_desktop"}});
  return r.is_object() && r.value("shown", false);
}

// Starts a program together with its first window and returns the ids of both.
base::Result<StartedProgram> start_program(const Program& program) {
  json req = program_json(program);
  req["op"] = "sim.start_program";
  json r = client::call(req);
  if (!r.is_object()) return base::err("start_program failed");
  // An object reply must carry "pid" and "tid" as numbers. A missing one would be read as null,
  // and get() throws on that instead of returning an error.
  return StartedProgram{r["pid"].get<DWORD>(), r["tid"].get<DWORD>(), client::handle<HWND>(r["hwnd"])};
}

// Adds a window to the process `pid`. The same Program fields are sent as for a start, image name
// and path included, with "pid" naming the process that gets the window.
base::Result<HWND> open_program_window(DWORD pid, const Program& window) {
  json req = program_json(window);
  req["op"] = "sim.open_window";
  req["pid"] = pid;
  json r = client::call(req);
  if (!r.is_object()) return base::err("open_program_window failed");
  return client::handle<HWND>(r["hwnd"]);
}

base::Status close_window(HWND hwnd) {
  return status(client::call({{"op", "sim.close_window"}, {"hwnd", client::id(hwnd)}}), "close_window");
}
base::Status exit_program(DWORD pid, DWORD code) {
  return status(client::call({{"op", "sim.exit_program"}, {"pid", pid}, {"code", code}}), "exit_program");
}
base::Status set_program_hung(DWORD pid, bool hung) {
  return status(client::call({{"op", "sim.set_program_hung"}, {"pid", pid}, {"hung", hung}}), "set_program_hung");
}
base::Status set_fullscreen(HWND hwnd, bool fullscreen) {
  return status(client::call({{"op", "sim.set_fullscreen"}, {"hwnd", client::id(hwnd)}, {"fullscreen", fullscreen}}),
                "set_fullscreen");
}
// Takes no process id from the caller, unlike open_program_window, and adds the last error to its
// failure message.
base::Result<HWND> open_explorer_window(const Program& window) {
  json req = program_json(window);
  req["op"] = "sim.open_explorer_window";
  json r = client::call(req);
  if (!r.is_object()) return base::err("open_explorer_window failed (error " + std::to_string(GetLastError()) + ")");
  return client::handle<HWND>(r["hwnd"]);
}

base::Result<HWND> open_file_dialog(DWORD pid) {
  json r = client::call({{"op", "sim.open_file_dialog"}, {"pid", pid}});
  // This reply is the bare window handle as a number, not an object with an "hwnd" field.
  if (!r.is_number()) return base::err("open_file_dialog failed (error " + std::to_string(GetLastError()) + ")");
  return client::handle<HWND>(r);
}

base::Status set_cloaked(HWND hwnd, bool cloaked) {
  return status(client::call({{"op", "sim.set_cloaked"}, {"hwnd", client::id(hwnd)}, {"cloaked", cloaked}}), "set_cloaked");
}

base::Status location_storm(HWND hwnd, int count, int per_second) {
  return status(client::call({{"op", "sim.location_storm"}, {"hwnd", client::id(hwnd)}, {"count", count},
                              {"per_second", per_second}}),
                "location_storm");
}

base::Status set_window_title(HWND hwnd, const std::u16string& title) {
  return status(client::call({{"op", "sim.set_title"}, {"hwnd", client::id(hwnd)}, {"title", wire::utf8(title)}}),
                "set_window_title");
}

// The absolute flag makes pt a position and not a distance. The coordinates are passed as given,
// without the scaling to 0..65535 that SendInput expects for absolute moves.
base::Status mouse_move(POINT pt) {
  return status(client::call({{"op", "sim.input"}, {"mouse", {{"x", pt.x}, {"y", pt.y}, {"flags", MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE}}}}),
                "mouse_move");
}

// Moves and presses in one event, so the button changes state at pt without an earlier mouse_move.
// WM_LBUTTONDOWN, for example, gives move, absolute and left-down: 0x0001 | 0x8000 | 0x0002 =
// 0x8003.
base::Status mouse_button(UINT message, POINT pt) {
  DWORD flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  switch (message) {
    case WM_LBUTTONDOWN: flags |= MOUSEEVENTF_LEFTDOWN; break;
    case WM_LBUTTONUP: flags |= MOUSEEVENTF_LEFTUP; break;
    case WM_RBUTTONDOWN: flags |= MOUSEEVENTF_RIGHTDOWN; break;
    case WM_RBUTTONUP: flags |= MOUSEEVENTF_RIGHTUP; break;
    case WM_MBUTTONDOWN: flags |= MOUSEEVENTF_MIDDLEDOWN; break;
    case WM_MBUTTONUP: flags |= MOUSEEVENTF_MIDDLEUP; break;
    // Refused before any request is sent. Double-click messages end up here as well; a caller has
    // to send the separate down and up messages.
    default: return base::err("mouse_button: not a button message");
  }
  return status(client::call({{"op", "sim.input"}, {"mouse", {{"x", pt.x}, {"y", pt.y}, {"flags", flags}}}}), "mouse_button");
}

base::Status key(WORD vk, bool down, bool extended) {
  // A press is the absence of the key-up flag, so a plain key going down sends 0. Releasing an
  // extended key sends 0x0002 | 0x0001 = 3.
  const DWORD flags = (down ? 0u : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0u);
  return status(client::call({{"op", "sim.input"}, {"key", {{"vk", vk}, {"flags", flags}}}}), "key");
}

base::Status set_double_click(UINT time_ms, int width, int height) {
  return status(client::call({{"op", "sim.set_double_click"}, {"time", time_ms}, {"cx", width}, {"cy", height}}),
                "set_double_click");
}

base::Status set_foreground_lock(DWORD pid, bool locked) {
  return status(client::call({{"op", "sim.set_foreground_lock"}, {"pid", pid}, {"locked", locked}}), "set_foreground_lock");
}

// Like the other counters here, returns 0 when the reply is not a number, so a zero alone does not
// prove that the request worked.
unsigned topmost_changes(HWND hwnd) {
  json r = client::call({{"op", "sim.topmost_changes"}, {"hwnd", client::id(hwnd)}});
  return r.is_number() ? r.get<unsigned>() : 0;
}

unsigned app_bar_count() {
  json r = client::call({{"op", "sim.state"}});
  // The count is one field of the general state reply. The contains() test is needed because [] on
  // a missing key yields null, and get() throws on null.
  return r.is_object() && r.contains("appbars") ? r["appbars"].get<unsigned>() : 0;
}

// Shares its request with winevent_hook_count. The field sent decides what is counted: "kind"
// here, "event" there.
unsigned hook_count(int kind) {
  json r = client::call({{"op", "sim.hook_count"}, {"kind", kind}});
  return r.is_number() ? r.get<unsigned>() : 0;
}

unsigned winevent_hook_count(DWORD event) {
  json r = client::call({{"op", "sim.hook_count"}, {"event", event}});
  return r.is_number() ? r.get<unsigned>() : 0;
}

// `op` goes under "name" because "op" already names the request itself. The cast keeps a failure
// code unsigned in the JSON: E_FAIL is sent as 2147500037, not as -2147467259.
base::Status set_uia_failure(const std::string& op, HRESULT hr) {
  return status(client::call({{"op", "sim.uia_failure"}, {"name", op}, {"hr", static_cast<DWORD>(hr)}}), "set_uia_failure");
}

// The list readers in this file share this shape: a reply that is not an array gives an empty
// list, the same as when nothing was recorded.
std::vector<std::u16string> uia_invocations() {
  std::vector<std::u16string> out;
  json r = client::call({{"op", "sim.uia_invocations"}});
  if (!r.is_array()) return out;
  for (auto& n : r) out.push_back(client::wide(n));
  return out;
}

std::vector<TrayIcon> tray_icons() {
  std::vector<TrayIcon> out;
  json r = client::call({{"op", "sim.tray_icons"}});
  if (!r.is_array()) return out;
  // Each entry must have "id", "callback" and "version" as numbers, since get() throws on anything
  // else; there are no defaults for them.
  for (auto& t : r)
    out.push_back(TrayIcon{client::handle<HWND>(t["hwnd"]), t["id"].get<UINT>(), t["callback"].get<UINT>(),
                           client::wide(t["tip"]), t["version"].get<UINT>(), client::handle<HICON>(t["icon"])});
  return out;
}

// An entry is a flat array of five numbers: the four edges of the rectangle, then a 64-bit value.
std::vector<WindowMove> window_moves(HWND hwnd) {
  json r = client::call({{"op", "sim.window_moves"}, {"hwnd", client::id(hwnd)}});
  std::vector<WindowMove> out;
  if (!r.is_array()) return out;
  for (const json& m : r) {
    // Malformed entries are skipped. The size has to be checked first, because indexing a const
    // JSON array past its end is undefined.
    if (!m.is_array() || m.size() != 5) continue;
    out.push_back(WindowMove{RECT{m[0].get<LONG>(), m[1].get<LONG>(), m[2].get<LONG>(), m[3].get<LONG>()},
                             m[4].get<std::uint64_t>()});
  }
  return out;
}

base::Status click_tray_icon(HWND hwnd, UINT id, UINT mouse_message) {
  return status(client::call({{"op", "sim.click_tray_icon"}, {"hwnd", client::id(hwnd)}, {"id", id}, {"mouse", mouse_message}}),
                "click_tray_icon");
}

// No value means no menu is reported open; an open menu without items still comes back as a menu
// with an empty list.
std::optional<PopupMenu> popup_menu_open() {
  json r = client::call({{"op", "sim.popup_menu"}});
  if (!r.is_object()) return std::nullopt;
  PopupMenu m{client::handle<HWND>(r["owner"]), r.value("pid", 0u), r.value("tid", 0u), {}, {}};
  // The rectangle is optional: if it is missing or doesn't have four elements, m.rect stays all
  // zero.
  if (r["rect"].is_array() && r["rect"].size() == 4)
    m.rect = RECT{r["rect"][0].get<LONG>(), r["rect"][1].get<LONG>(), r["rect"][2].get<LONG>(), r["rect"][3].get<LONG>()};
  for (auto& i : r["items"]) {
    // Splits the Win32 menu flags into separate booleans. Either MF_GRAYED or MF_DISABLED is
    // enough to make an item unavailable: flags 0x9 (checked and grayed) gives an item that is
    // checked but not enabled.
    UINT flags = i.value("flags", 0u);
    m.items.push_back(PopupMenuItem{i.value("id", static_cast<UINT_PTR>(0)), client::wide(i["text"]),
                                    (flags & MF_SEPARATOR) != 0, !(flags & (MF_GRAYED | MF_DISABLED)),
                                    (flags & MF_CHECKED) != 0});
  }
  return m;
}

// The two overloads use one request and differ in the field that picks the item: "id" here, "text"
// in the other.
base::Status choose_popup_menu_item(UINT_PTR id) {
  return status(client::call({{"op", "sim.choose_popup_menu_item"}, {"id", id}}), "choose_popup_menu_item");
}
base::Status choose_popup_menu_item(const std::u16string& text) {
  return status(client::call({{"op", "sim.choose_popup_menu_item"}, {"text", wire::utf8(text)}}), "choose_popup_menu_item");
}
base::Status dismiss_popup_menu() {
  return status(client::call({{"op", "sim.dismiss_popup_menu"}}), "dismiss_popup_menu");
}

base::Status push_picker_answer(const std::vector<std::u16string>& paths) {
  // Made an array up front so that an empty `paths` is sent as [] and not as null, which is what a
  // default json value would be.
  json list = json::array();
  for (auto& p : paths) list.push_back(wire::utf8(p));
  return status(client::call({{"op", "sim.push_picker_answer"}, {"paths", list}}), "push_picker_answer");
}

// Text fields are taken directly from each entry, while a missing "show" or "pid" reads as 0.
std::vector<ShellExecution> shell_executions() {
  std::vector<ShellExecution> out;
  json r = client::call({{"op", "sim.shell_executions"}});
  if (!r.is_array()) return out;
  for (auto& e : r)
    out.push_back(ShellExecution{client::wide(e["verb"]), client::wide(e["file"]), client::wide(e["parameters"]),
                                 client::wide(e["directory"]), e.value("show", 0), e.value("pid", 0u)});
  return out;
}

std::vector<ProcessStart> process_starts() {
  std::vector<ProcessStart> out;
  json r = client::call({{"op", "sim.process_starts"}});
  if (!r.is_array()) return out;
  // "directory" may be missing from an entry; the default gives the conversion a JSON string to
  // work on instead of null.
  for (auto& e : r)
    out.push_back(ProcessStart{client::wide(e["image"]), client::wide(e["command_line"]), e.value("flags", 0u),
                               e.value("pid", 0u), client::wide(e.value("directory", json("")))});
  return out;
}

// Describes the whole location service in one request, so a call restates all of its fields, not
// just the ones that changed.
base::Status set_location_service(const LocationService& l) {
  auto fix = [](const LocationFix& f) { return json{{"lat", f.latitude}, {"lon", f.longitude}, {"alt", f.altitude}}; };
  json failures = json::object();
  // `failures` maps a step name to the result that step should give. It starts as an object so
  // that no failures is sent as {} and not as null.
  for (const auto& [step, hr] : l.failures) failures[step] = hr;
  // Two fields can hold either a number or the word "never": with prompt_never or fix_never set,
  // the matching milliseconds are ignored. A missing fix or status_after_timeout is sent as null,
  // while new_fix is always present.
  json req{{"op", "sim.location"},
           {"access", l.access},
           {"prompt", l.prompt_never ? json("never") : json(l.prompt_ms)},
           {"status", l.status},
           {"status_after_timeout", l.status_after_timeout ? json(*l.status_after_timeout) : json(nullptr)},
           {"fix", l.fix ? fix(*l.fix) : json(nullptr)},
           {"new_fix", fix(l.new_fix)},
           {"fix_delay", l.fix_never ? json("never") : json(l.fix_delay_ms)},
           {"failures", failures}};
  // Guarded because "fix" is null without a fix, and assigning a key in a null value would turn it
  // into an object holding an age but no position.
  if (l.fix) req["fix"]["age_ms"] = l.fix_age_ms;
  return status(client::call(req), "set_location_service");
}

// Success is a number in the reply, whatever its value; the number is not passed on.
base::Status answer_location_prompt(int access) {
  json r = client::call({{"op", "sim.location_answer_prompt"}, {"access", access}});
  return r.is_number() ? base::ok() : base::err(std::string("answer_location_prompt failed"));
}

// Shares its request with advance_location_clock: "manual" switches the mode, "advance" moves the
// clock by a number of milliseconds.
base::Status set_location_clock_manual(bool manual) {
  return status(client::call({{"op", "sim.location_clock"}, {"manual", manual}}), "set_location_clock_manual");
}

base::Status advance_location_clock(long long ms) {
  return status(client::call({{"op", "sim.location_clock"}, {"advance", ms}}), "advance_location_clock");
}

// A failed request gives a default-built record, and fields missing from a good reply read as 0.
LocationActivity location_activity() {
  json r = client::call({{"op", "sim.location_state"}});
  if (!r.is_object()) return {};
  return LocationActivity{r.value("requests", 0), r.value("running", 0), r.value("waiting", 0), r.value("activations", 0),
                          r.value("status", 0)};
}

base::Status set_system_message(DWORD code, const std::u16string& text) {
  return status(client::call({{"op", "sim.system_message"}, {"code", code}, {"text", wire::utf8(text)}}), "set_system_message");
}

// The letter is wrapped in a one-character string first: a WCHAR put straight into JSON would be
// stored as a number.
base::Status set_drive_type(WCHAR drive, UINT type) {
  return status(client::call({{"op", "sim.set_drive_type"}, {"drive", wire::utf8(std::u16string(1, drive))}, {"type", type}}),
                "set_drive_type");
}

// Server and share travel as separate names, not joined into a \\server\share path.
base::Status add_network_share(const std::u16string& server, const std::u16string& share) {
  return status(client::call({{"op", "sim.add_network_share"}, {"server", wire::utf8(server)}, {"share", wire::utf8(share)}}),
                "add_network_share");
}

// Makes a listing of `folder` fail with `error`; `entries` is sent as "after".
base::Status fail_enumeration(LPCWSTR folder, DWORD entries, DWORD error) {
  auto m = paths::map(folder ? folder : u"");
  // A path that can't be mapped is sent as the caller wrote it instead of being refused. Lower
  // case makes C:\Data and c:\data the same key.
  const std::u16string windows = m.error ? std::u16string(folder ? folder : u"") : m.windows;
  return status(client::call({{"op", "sim.fail_enumeration"},
                              {"folder", wire::utf8(wire::lower(windows))},
                              {"after", entries},
                              {"error", error}}),
                "fail_enumeration");
}

// Unlike fail_enumeration, refuses a path that does not map into the session.
base::Status set_reparse_tag(LPCWSTR path, DWORD tag) {
  auto m = paths::map(path ? path : u"", true);
  if (m.error) return base::err("not a path of the session (error " + std::to_string(m.error) + ")");
  return status(client::call({{"op", "sim.set_reparse_tag"}, {"path", wire::utf8(wire::lower(m.windows))}, {"tag", tag}}),
                "set_reparse_tag");
}

base::Status create_file_as_next_move_onto_starts(LPCWSTR path, const std::string& text) {
  auto m = paths::map(path ? path : u"", true);
  if (m.error) return base::err("not a path of the session (error " + std::to_string(m.error) + ")");
  // Both forms of the path are sent: the Windows one in lower case as a key, and the host one
  // untouched, because changing its case could name a different file on the host.
  return status(client::call({{"op", "sim.race_next_move"}, {"path", wire::utf8(wire::lower(m.windows))}, {"host", m.host}, {"text", text}}),
                "create_file_as_next_move_onto_starts");
}

// The request is keyed on the parent of `folder`, since it is a listing of the parent that shows
// `folder` as an entry. `folder` and `target` themselves go as host paths, and both must already
// exist.
base::Status swap_for_link_after_next_listing(LPCWSTR folder, LPCWSTR target) {
  auto m = paths::map(folder ? folder : u"", true);
  auto t = paths::map(target ? target : u"", true);
  if (m.error || t.error || !m.exists || !t.exists) return base::err("not a folder of the session");
  // Cuts at the last backslash: C:\a\b gives C:\a. For C:\a that leaves just "C:", which means the
  // drive's current directory and not its root, so the backslash is put back to make "C:\".
  std::u16string parent = m.windows.substr(0, m.windows.find_last_of(u'\\'));
  if (parent.size() == 2) parent += u'\\';
  return status(client::call({{"op", "sim.swap_after_listing"},
                              {"folder", wire::utf8(wire::lower(parent))},
                              {"host", m.host},
                              {"target", t.host}}),
                "swap_for_link_after_next_listing");
}

base::Status abort_next_file_operation() {
  return status(client::call({{"op", "sim.abort_next_file_operation"}}), "abort_next_file_operation");
}

base::Status script_shell_execute(LPCWSTR file, LPCWSTR verb, int result) {
  auto m = paths::map(file ? file : u"");
  // Something that is not an existing file, such as a web address, is matched by its text as
  // given; an existing file uses its mapped Windows path. Both are lower-cased, and so is the
  // verb, where null counts as empty.
  const std::u16string target = m.error || !m.exists ? std::u16string(file ? file : u"") : m.windows;
  return status(client::call({{"op", "sim.script_shell_execute"},
                              {"file", wire::utf8(wire::lower(target))},
                              {"verb", wire::utf8(wire::lower(verb ? verb : u""))},
                              {"result", result}}),
                "script_shell_execute");
}

std::vector<FolderView> folder_views() {
  std::vector<FolderView> out;
  json r = client::call({{"op", "sim.folder_views"}});
  if (!r.is_array()) return out;
  for (auto& v : r) {
    FolderView f{client::wide(v["folder"]), {}};
    // An entry without "selection" yields null here, and looping over null does nothing, so the
    // folder is still listed with an empty selection.
    for (auto& p : v["selection"]) f.selection.push_back(client::wide(p));
    out.push_back(std::move(f));
  }
  return out;
}

base::Status fail_next_folder_view() {
  return status(client::call({{"op", "sim.fail_next_folder_view"}}), "fail_next_folder_view");
}

base::Status answer_confirmations(bool yes) {
  return status(client::call({{"op", "sim.answer_confirmations"}, {"yes", yes}}), "answer_confirmations");
}

// Reports the questions asked and the answer given to each; an entry without "answer" counts as a
// yes.
std::vector<Confirmation> confirmations() {
  std::vector<Confirmation> out;
  json r = client::call({{"op", "sim.confirmations"}});
  if (!r.is_array()) return out;
  for (auto& c : r)
    out.push_back({client::handle<HWND>(c["owner"]), client::wide(c["question"]), c.value("answer", true)});
  return out;
}

base::Status register_packaged_app(const std::u16string& id, const std::u16string& name) {
  return status(client::call({{"op", "sim.register_packaged_app"}, {"id", wire::utf8(id)}, {"name", wire::utf8(name)}}),
                "register_packaged_app");
}

std::vector<PackagedAppStart> packaged_app_starts() {
  std::vector<PackagedAppStart> out;
  json r = client::call({{"op", "sim.packaged_app_starts"}});
  if (!r.is_array()) return out;
  for (auto& a : r) out.push_back({client::wide(a["id"]), client::wide(a["arguments"]), a.value("pid", 0u)});
  return out;
}

base::Status foreign_clipboard_files(const std::vector<std::u16string>& paths, std::optional<DWORD> drop_effect) {
  json list = json::array();
  for (auto& p : paths) list.push_back(wire::utf8(p));
  json req{{"op", "sim.foreign_clipboard"}, {"files", list}};
  // Left out when there is no effect, so "not given" stays distinct from an effect of 0.
  if (drop_effect) req["effect"] = *drop_effect;
  return status(client::call(req), "foreign_clipboard_files");
}

// The same request as foreign_clipboard_files, with "text" in place of "files".
base::Status foreign_clipboard_text(const std::u16string& text) {
  return status(client::call({{"op", "sim.foreign_clipboard"}, {"text", wire::utf8(text)}}), "foreign_clipboard_text");
}

base::Status hold_clipboard(DWORD ms) {
  return status(client::call({{"op", "sim.hold_clipboard"}, {"ms", ms}}), "hold_clipboard");
}

std::size_t live_icons() {
  json r = client::call({{"op", "sim.live_icons"}});
  return r.is_number() ? r.get<std::size_t>() : 0;
}

base::Status set_audio_endpoint(const AudioEndpoint& e) {
  return status(client::call({{"op", "sim.set_audio_endpoint"}, {"present", e.present}, {"scalar", e.scalar}, {"muted", e.muted}}),
                "set_audio_endpoint");
}

// A failed request is an error here, so it can't be mistaken for a machine without an endpoint,
// which is a normal result with `present` false.
base::Result<AudioEndpoint> audio_endpoint() {
  json r = client::call({{"op", "sim.audio_endpoint"}});
  if (!r.is_object()) return base::err("audio_endpoint failed");
  return AudioEndpoint{r.value("present", false), r.value("scalar", 0.0f), r.value("muted", false)};
}

base::Status set_tray_icon_promoted(HWND hwnd, UINT id, bool promoted) {
  return status(client::call({{"op", "sim.set_tray_promoted"}, {"hwnd", client::id(hwnd)}, {"id", id}, {"promoted", promoted}}),
                "set_tray_icon_promoted");
}

// All four switches are sent on each call, so a caller who wants to change one has to fill in the
// others as well.
base::Status set_overflow_faults(const OverflowFaults& f) {
  return status(client::call({{"op", "sim.overflow_faults"},
                              {"chevron_ignored", f.chevron_ignored},
                              {"refuses_hide", f.refuses_hide},
                              {"chevron_unnamed", f.chevron_unnamed},
                              {"refuses_show", f.refuses_show}}),
                "set_overflow_faults");
}

base::Status set_toolbar_faults(const ToolbarFaults& f) {
  return status(client::call({{"op", "sim.toolbar_faults"}, {"hung", f.hung}, {"corrupt", f.corrupt}, {"buttons", f.buttons}}),
                "set_toolbar_faults");
}

unsigned explorer_unanswered() {
  json r = client::call({{"op", "sim.explorer_unanswered"}});
  return r.is_number() ? r.get<unsigned>() : 0;
}

// Failure gives a default-built record, and a missing counter in a good reply reads as 0.
ToolbarRecord toolbar_record() {
  json r = client::call({{"op", "sim.toolbar_record"}});
  if (!r.is_object()) return {};
  return ToolbarRecord{r.value("messages", 0u), r.value("timeouts", 0u)};
}

// The pairs are process id first, requested access second, in the order of the reply.
std::vector<std::pair<DWORD, DWORD>> process_opens() {
  std::vector<std::pair<DWORD, DWORD>> out;
  json r = client::call({{"op", "sim.process_opens"}});
  if (!r.is_array()) return out;
  for (const json& e : r) out.emplace_back(e.value("pid", 0u), e.value("access", 0u));
  return out;
}

base::Status set_media_session(const std::optional<MediaSession>& m) {
  // Without a session just "present": false is sent, and the other fields are added below when
  // there is one to describe.
  json req{{"op", "sim.set_media_session"}, {"present", m.has_value()}};
  if (m) {
    req["app_id"] = base::utf16_to_utf8_lossy(m->app_id);
    req["title"] = base::utf16_to_utf8_lossy(m->title);
    req["artist"] = base::utf16_to_utf8_lossy(m->artist);
    req["status"] = m->status;
    req["toggle_enabled"] = m->toggle_enabled;
    req["accepts_toggle"] = m->accepts_toggle;
  }
  return status(client::call(req), "set_media_session");
}

// Reads back the fields that set_media_session sends, with empty text, 0 or false for whatever is
// missing. No value means that the reply held no session.
std::optional<MediaSession> media_session() {
  json r = client::call({{"op", "sim.media_session"}});
  if (!r.is_object()) return std::nullopt;
  return MediaSession{base::utf8_to_utf16_lossy(r.value("app_id", "")), base::utf8_to_utf16_lossy(r.value("title", "")),
                      base::utf8_to_utf16_lossy(r.value("artist", "")), r.value("status", 0),
                      r.value("toggle_enabled", false), r.value("accepts_toggle", false)};
}

// The bytes are sent as plain numbers with no range check, so 255, which Windows uses for an
// unknown battery level, can be passed too.
base::Status set_power_status(BYTE ac_line, BYTE battery_flag, BYTE battery_percent) {
  return status(client::call({{"op", "sim.set_power_status"}, {"ac", ac_line}, {"flag", battery_flag}, {"percent", battery_percent}}),
                "set_power_status");
}

base::Status install_input_methods(const std::vector<InputMethod>& methods, std::size_t active) {
  json list = json::array();
  for (const InputMethod& m : methods) {
    json v{{"layout", m.layout}, {"clsid", m.clsid}, {"profile", m.profile}, {"ime_file", base::utf16_to_utf8_lossy(m.ime_file)}};
    // A langid of 0 means none was given, and the field is then left out instead of being sent as
    // 0.
    if (m.langid) v["langid"] = m.langid;
    list.push_back(std::move(v));
  }
  return status(client::call({{"op", "sim.set_input_methods"}, {"methods", list}, {"active", active}}), "set_input_methods");
}

// A short form for tests of the layout alone: it wraps each layout in an InputMethod with nothing
// else filled in and hands over to install_input_methods. The zero langid means that field is not
// sent.
base::Status set_input_methods(const std::vector<std::uint64_t>& layouts, std::size_t active) {
  std::vector<InputMethod> methods;
  for (std::uint64_t layout : layouts) methods.push_back(InputMethod{layout, "", "", 0, u""});
  return install_input_methods(methods, active);
}

base::Status set_ime_state(DWORD thread_id, const ImeState& state) {
  unsigned hangs = 0;
  // Packs the list of hanging commands into a bit mask, one bit per command number: commands 1 and
  // 5 give 2 | 32 = 34. Duplicates do no harm. Numbers from 32 up are left out, because shifting a
  // 32-bit value that far is undefined.
  for (unsigned command : state.hanging)
    if (command < 32) hangs |= 1u << command;
  return status(client::call({{"op", "sim.set_ime_state"},
                              {"tid", thread_id},
                              {"window", state.has_window},
                              {"context", state.has_context},
                              {"open", state.open},
                              {"conversion", state.conversion},
                              {"hangs", hangs}}),
                "set_ime_state");
}

std::vector<std::pair<int, bool>> key_events() {
  std::vector<std::pair<int, bool>> out;
  json r = client::call({{"op", "sim.key_record"}});
  if (!r.is_array()) return out;
  // Takes entries of the form [number, boolean] in their recorded order and skips those that are
  // not two-element arrays.
  for (const json& e : r)
    if (e.is_array() && e.size() == 2) out.emplace_back(e[0].get<int>(), e[1].get<bool>());
  return out;
}

// `op` is the name of the request that should fail, sent as "name" because "op" is taken; `count`
// says how many calls and `code` gives the error.
base::Status fail_next_calls(const std::string& op, unsigned count, DWORD code) {
  return status(client::call({{"op", "sim.fail_calls"}, {"name", op}, {"count", count}, {"code", code}}), "fail_next_calls");
}

std::uint64_t requests_answered() {
  const json r = client::call({{"op", "sim.requests_answered"}});
  return r.is_number() ? r.get<std::uint64_t>() : 0;
}

// Looks up one request name in the table of totals by name. A name that is not in the table reads
// as 0, the same as a failed request.
std::uint64_t requests_answered(const std::string& op) {
  const json r = client::call({{"op", "sim.requests_by_op"}});
  return r.is_object() ? r.value(op, std::uint64_t{0}) : 0;
}

// Passes a request written as JSON text to the session and returns the result as JSON text. It
// needs the whole reply, error fields included, so it uses call_reply where the functions above
// use call.
base::Result<std::string> control(const std::string& request) {
  // With exceptions turned off, bad syntax gives a discarded value. That is not an object, so the
  // next line catches it along with arrays, numbers and the like.
  json req = json::parse(request, nullptr, false);
  if (!req.is_object()) return base::err("control: the request is not a JSON object");
  json reply = client::call_reply(req);
  if (!reply.is_object()) return base::err("the session did not answer");
  // An "error" text comes before the result: it is returned as it stands, without the request's
  // name or a code.
  if (auto text = reply.find("error"); text != reply.end() && text->is_string()) return base::err(text->get<std::string>());
  json r = reply.contains("r") ? reply["r"] : json();
  DWORD e = reply.value("e", 0u);
  // Both signs are needed for a failure: an empty or false result and a nonzero error number.
  // False with error 0 is a valid answer and is returned as "false"; a real result is returned
  // even if an error number came with it.
  if ((r.is_null() || r == false) && e != 0) {
    WCHAR message[256] = {};
    // IGNORE_INSERTS keeps placeholders such as %1 as text, since there are no arguments to fill
    // them. If the code has no message, n is 0 and the text stays empty.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, message, 256, nullptr);
    // System messages end in a line break, which the loop below strips so that the code can follow
    // on the same line. Error 5 from "sim.x" then reads "sim.x failed: Access is denied. (error
    // 5)".
    std::string text = wire::utf8(std::u16string_view(message, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return base::err(op_name(req) + " failed: " + (text.empty() ? "error" : text) + " (error " + std::to_string(e) + ")");
  }
  return r.dump();
}


// ---- running applications ----
namespace {

// The key under which a file's settings are sent: its mapped Windows path, or the text as given if
// it can't be mapped, in lower case. Callers that set different things for one file must all use
// this so that they reach the same entry.
json file_key(LPCWSTR path) {
  auto m = paths::map(path ? path : u"");
  return wire::utf8(wire::lower(m.error ? std::u16string(path ? path : u"") : m.windows));
}

// Keeps "no value" (null) apart from an empty string, which is sent as "".
json optional_text(const std::optional<std::u16string>& t) { return t ? json(wire::utf8(*t)) : json(nullptr); }

}  // namespace

// The window form of a request that set_file_app_user_model_id uses for files: "hwnd" or "path"
// says which is meant. An `id` without a value is sent as null.
base::Status set_app_user_model_id(HWND hwnd, const std::optional<std::u16string>& id) {
  return status(client::call({{"op", "sim.set_app_user_model_id"}, {"hwnd", client::id(hwnd)}, {"id", optional_text(id)}}),
                "set_app_user_model_id");
}

base::Status set_file_app_user_model_id(LPCWSTR path, const std::optional<std::u16string>& id) {
  return status(client::call({{"op", "sim.set_app_user_model_id"}, {"path", file_key(path)}, {"id", optional_text(id)}}),
                "set_file_app_user_model_id");
}

base::Status fail_property_store(HWND hwnd, bool fail) {
  return status(client::call({{"op", "sim.fail_property_store"}, {"hwnd", client::id(hwnd)}, {"fail", fail}}),
                "fail_property_store");
}

// The file counterpart of fail_property_store, using the same key as set_file_app_user_model_id,
// so both calls address the same file however its case is written.
base::Status fail_file_property_store(LPCWSTR path, bool fail) {
  return status(client::call({{"op", "sim.fail_property_store"}, {"path", file_key(path)}, {"fail", fail}}),
                "fail_file_property_store");
}

base::Status set_window_icon(HWND hwnd, int which, const WindowIcon& icon) {
  json req{{"op", "sim.set_window_icon"}, {"hwnd", client::id(hwnd)}, {"which", which}, {"hang", icon.hang}};
  // Without an image no "icon" field is sent, while `hang` goes along either way.
  if (icon.image) {
    const IconImage& im = *icon.image;
    // Pixels and mask are raw bytes, which a JSON string can't hold because it must be valid
    // UTF-8, so they are base64 encoded.
    req["icon"] = json{{"w", im.width},
                       {"h", im.height},
                       {"bgra", base::base64_encode(std::string(im.bgra.begin(), im.bgra.end()))},
                       {"mask", base::base64_encode(std::string(im.mask.begin(), im.mask.end()))}};
  }
  return status(client::call(req), "set_window_icon");
}

// Sends just its own field of the shared behaviour request; set_image_unreadable uses the same
// request with the other one.
base::Status set_close_ignored(DWORD pid, bool ignored) {
  return status(client::call({{"op", "sim.set_program_behaviour"}, {"pid", pid}, {"ignores_close", ignored}}),
                "set_close_ignored");
}

base::Status set_image_unreadable(DWORD pid, bool unreadable) {
  return status(client::call({{"op", "sim.set_program_behaviour"}, {"pid", pid}, {"image_unreadable", unreadable}}),
                "set_image_unreadable");
}

// The name and automation id can be absent, sent as null, which differs from an empty name. The
// help text and item status have no such state and are sent as strings.
base::Status set_taskbar_button(HWND hwnd, const TaskbarButton& button) {
  return status(client::call({{"op", "sim.set_taskbar_button"},
                              {"hwnd", client::id(hwnd)},
                              {"name", optional_text(button.name)},
                              {"automation_id", optional_text(button.automation_id)},
                              {"help_text", wire::utf8(button.help_text)},
                              {"item_status", wire::utf8(button.item_status)}}),
                "set_taskbar_button");
}

unsigned uia_find_all_walks() {
  json r = client::call({{"op", "sim.uia_find_all_walks"}});
  return r.is_number() ? r.get<unsigned>() : 0;
}


std::vector<Thumbnail> thumbnails() {
  std::vector<Thumbnail> out;
  json r = client::call({{"op", "sim.thumbnails"}});
  if (!r.is_array()) return out;
  for (const json& t : r) {
    Thumbnail th;
    // `t` is const, so [] can't supply a missing key: "dest", "src" and a "rect" with four numbers
    // must be in each entry. The fields after them have defaults.
    th.destination = client::handle<HWND>(t["dest"]);
    th.source = client::handle<HWND>(t["src"]);
    th.rect = RECT{t["rect"][0].get<LONG>(), t["rect"][1].get<LONG>(), t["rect"][2].get<LONG>(), t["rect"][3].get<LONG>()};
    // A missing opacity means fully opaque, 255, while a missing "visible" means hidden.
    th.opacity = t.value("opacity", 255u);
    th.visible = t.value("visible", false);
    th.client_only = t.value("client_only", false);
    out.push_back(th);
  }
  return out;
}

// `step` goes under "what" and names the thumbnail operation concerned; `fail` turns the failure
// on or off for thumbnails of `source`.
base::Status fail_thumbnails(HWND source, const std::string& step, bool fail) {
  return status(client::call({{"op", "sim.fail_thumbnails"}, {"src", client::id(source)}, {"what", step}, {"fail", fail}}),
                "fail_thumbnails");
}

}  // namespace win::sim
