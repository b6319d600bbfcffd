// The table from op name to handler, filled once by every handler file, and the request helpers the
// handlers share.
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/win/wire.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

std::string lower8(const std::string& s) { return wire::utf8(wire::lower(wire::utf16(s))); }

Window* Call::window(const char* key) const { return find_window(s, u64(key)); }

std::uint64_t Call::u64(const char* key) const {
  const json& v = field(req, key);
  return v.is_number() ? as_number<std::uint64_t>(v, key) : 0;
}

bool Call::caller_gone() const {
  char c;
  ssize_t r = ::recv(conn.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void OpTable::add(std::string_view op, Handler handler) {
  if (!ops_.emplace(std::string(op), handler).second) {
    std::fprintf(stderr, "winsim: the op %.*s is registered twice\n", static_cast<int>(op.size()), op.data());
    std::abort();
  }
}

Handler OpTable::find(const std::string& op) const {
  auto it = ops_.find(op);
  return it == ops_.end() ? nullptr : it->second;
}

namespace {

// Requests that change no window, monitor or device: the read-only queries clients keep answers to, and
// the others a program at rest asks again and again. Any request not named here counts as a change.
const std::set<std::string, std::less<>>& leaving_windows_alone() {
  static const std::set<std::string, std::less<>> ops = {
      "FindWindowExW", "GetAncestor", "GetMonitorInfoW", "MonitorFrom", "IsWindowVisible", "IsIconic",
      "DwmGetWindowAttribute", "GetDpiForWindow", "GetWindowRect", "GetLayeredWindowAttributes",
      "GetWindowLongPtrW", "GetWindow", "GetClassNameW", "GetWindowTextW", "GetWindowThreadProcessId",
      "IsWindow", "IsZoomed", "IsChild", "GetParent", "WindowFromPoint", "GetForegroundWindow",
      "GetCursorPos", "GetAsyncKeyState", "enum", "EnumDisplayMonitors", "GetSystemMetrics",
      "hello", "WaitForSingleObject", "process_list", "GetSystemPowerStatus", "sim.requests_answered",
      "sim.requests_by_op", "sim.hook_count", "mmdevice.create", "mmdevice.GetDefaultAudioEndpoint",
      "mmdevice.Activate", "mmdevice.GetMute", "mmdevice.GetMasterVolumeLevelScalar", "uia.create", "uia.root",
      "uia.from_handle", "uia.walker", "uia.parent", "uia.children", "uia.get", "uia.find", "uia.invokable",
      "media.activate", "media.RequestAsync", "media.RequestAsync.await", "media.GetCurrentSession", "media.SourceAppUserModelId",
      "media.TryGetMediaPropertiesAsync", "media.TryGetMediaPropertiesAsync.await", "media.Title", "media.Artist",
      "media.GetPlaybackInfo", "media.PlaybackStatus", "media.Controls", "media.IsPlayPauseToggleEnabled"};
  return ops;
}

// What the kept answers are made of, but for z-order and the topmost band: a window move that leaves
// it as it was only reorders.
std::string window_facts_of(const State& s) {
  std::string out;
  auto add = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  for (const auto& [hwnd, w] : s.windows) {
    add(hwnd);
    add(w.parent);
    add(w.owner);
    add(w.style);
    add(w.ex & ~static_cast<LONG>(WS_EX_TOPMOST));
    add(w.rect);
    add(w.id);
    add(w.layered_set);
    add(w.key);
    add(w.layered_flags);
    add(w.alpha);
    add(w.message_only);
    add(w.cloaked);
    out += w.cls;
    out += '\0';
    out += w.title;
    out += '\0';
  }
  for (const auto& m : s.monitors) {
    add(m.id);
    add(m.rect);
    add(m.work);
    add(m.scale);
    add(m.primary);
    out += m.device;
    out += '\0';
  }
  return out;
}

}  // namespace

const OpTable& op_table() {
  static const OpTable table = [] {
    OpTable t;
    register_session_ops(t);
    register_user32_ops(t);
    register_user32_menu_ops(t);
    register_user32_icon_ops(t);
    register_gdi32_paint_ops(t);
    register_monitor_ops(t);
    register_kernel32_ops(t);
    register_kernel32_file_ops(t);
    register_kernel32_memory_ops(t);
    register_shell32_ops(t);
    register_shell32_file_ops(t);
    register_advapi32_ops(t);
    register_dwmapi_ops(t);
    register_uiautomation_ops(t);
    register_geolocation_ops(t);
    register_oledb_ops(t);
    register_sim_ops(t);
    register_sim_file_ops(t);
    register_user32_mouse_ops(t);
    register_propsys_ops(t);
    register_sim_running_app_ops(t);
    register_shell32_app_ops(t);
    register_gdi32_capture_ops(t);
    register_device_ops(t);
    register_input_method_ops(t);
    register_media_ops(t);
    return t;
  }();
  return table;
}

json dispatch(Call& call) {
  std::string op = call.req.value("op", "");
  Handler h = op_table().find(op);
  if (!h) return fail_text(ERROR_INVALID_FUNCTION, "unknown request: " + op);
  auto failing = call.s.call_failures.find(op);
  if (failing != call.s.call_failures.end() && failing->second.count > 0) {
    const DWORD code = failing->second.code;
    if (--failing->second.count == 0) {
      call.s.call_failures.erase(failing);
      publish_focus(call.s);
    }
    window_facts_changed(call.s);  // a kept failure would stand for the answers after it
    return fail(code);
  }
  ++call.s.requests_answered;
  ++call.s.requests_by_op[op];
  if (leaving_windows_alone().count(op)) {
    call.s.answer_reads_files = call.s.answer_reads_order = false;
    json reply = h(call);
    // A client keeps no answer that read the files and keeps one that read the z-order apart.
    if (call.s.answer_reads_files && reply.is_object()) reply["files"] = true;
    if (call.s.answer_reads_order && reply.is_object()) reply["order"] = true;
    return reply;
  }
  // Open from before the request's first step (its messages are heard while it waits for their
  // answers) and counted however it ends: one with a bad field throws after it may have changed something.
  struct CountedChange {
    State& s;
    const std::string* reorder_only;  // SetWindowPos: the facts a reorder leaves as they were
    CountedChange(State& state, const std::string* before) : s(state), reorder_only(before) { window_change_begin(s); }
    ~CountedChange() { window_change_end(s, reorder_only && window_facts_of(s) == *reorder_only); }
  };
  const bool move = op == "SetWindowPos";
  const std::string before = move ? window_facts_of(call.s) : std::string();
  CountedChange change{call.s, move ? &before : nullptr};
  return h(call);
}

}  // namespace winsim
