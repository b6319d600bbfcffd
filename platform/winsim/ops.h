// The session's request handlers: one table from op name to handler, filled by one file per library
// the requests stand for (platform/winsim/ops/<library>.cpp). Internal to platform/winsim; how to add
// a file or an op is in platform/winsim/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "platform/win/wire.h"
#include "platform/winsim/state.h"

namespace winsim {

// One request being answered, with the state lock held. A handler that waits releases the lock only
// through `lock` (a condition-variable wait or an explicit unlock/lock around work outside the state).
struct Call {
  State& s;
  Connection& conn;
  const json& req;
  Lock& lock;

  // The window named by the request's `key` member, null when there is none.
  Window* window(const char* key = "hwnd") const;
  // Request members as numbers: absent or non-numeric members read as 0; negative integers keep their
  // bits (handles such as HWND_MESSAGE travel as -3).
  std::uint64_t u64(const char* key) const;
  // The calling client closed its connection (a waiting handler gives up).
  bool caller_gone() const;
};

using Handler = json (*)(Call&);

// The table of every op the session answers. `add` refuses a name registered twice (a programming
// error, reported when the table is built).
class OpTable {
 public:
  void add(std::string_view op, Handler handler);
  Handler find(const std::string& op) const;
  size_t size() const { return ops_.size(); }

 private:
  std::unordered_map<std::string, Handler> ops_;
};

const OpTable& op_table();
// Answers one request (unknown ops get an error reply naming them).
json dispatch(Call& call);

// One registration function per handler file; op_table() calls each of them once.
void register_session_ops(OpTable& t);    // ops/session.cpp: attach, hello, bye, reply
void register_user32_ops(OpTable& t);     // ops/user32.cpp
void register_user32_menu_ops(OpTable& t);  // ops/user32_menus.cpp
void register_user32_icon_ops(OpTable& t);  // ops/user32_icons.cpp: icons, shell icons, the system image list
void register_gdi32_paint_ops(OpTable& t);  // ops/gdi32_paint.cpp: paints handed over, window regions
void register_monitor_ops(OpTable& t);    // ops/monitors.cpp: dxva2, display configuration, WMI and their sim.* controls
void register_kernel32_ops(OpTable& t);   // ops/kernel32.cpp
void register_kernel32_file_ops(OpTable& t);  // ops/kernel32_files.cpp: drive types, enumeration faults
void register_kernel32_memory_ops(OpTable& t);  // ops/kernel32_memory.cpp: other processes' memory
void register_shell32_ops(OpTable& t);    // ops/shell32.cpp
void register_shell32_file_ops(OpTable& t);  // ops/shell32_files.cpp: folder views, questions, packaged apps
void register_advapi32_ops(OpTable& t);   // ops/advapi32.cpp
void register_dwmapi_ops(OpTable& t);     // ops/dwmapi.cpp
void register_uiautomation_ops(OpTable& t);  // ops/uiautomation.cpp: elements over uia.cpp's trees
void register_geolocation_ops(OpTable& t);  // ops/geolocation.cpp: the location service and its sim.location* controls
void register_oledb_ops(OpTable& t);      // ops/oledb.cpp: the Windows Search index and its sim.search_* controls
void register_sim_ops(OpTable& t);        // ops/sim.cpp: the stand-in controls (sim.*, screenshot)
void register_sim_file_ops(OpTable& t);   // ops/sim_files.cpp: the files subsystem's controls
void register_user32_mouse_ops(OpTable& t);  // ops/user32_mouse.cpp: TrackMouseEvent
void register_propsys_ops(OpTable& t);     // ops/propsys.cpp: property stores of windows and files
void register_sim_running_app_ops(OpTable& t);  // ops/sim_running_apps.cpp: program icons, closes, taskbar buttons
void register_shell32_app_ops(OpTable& t);  // ops/shell32_apps.cpp: the Applications folder and its faults
void register_gdi32_capture_ops(OpTable& t);  // ops/gdi32_capture.cpp: the screen's pixels
void register_media_ops(OpTable& t);      // ops/media.cpp: the programs' media session and its control
void register_device_ops(OpTable& t);     // ops/devices.cpp: the audio endpoint, power status and their controls
void register_input_method_ops(OpTable& t);  // ops/input_methods.cpp: keyboard layouts, imm32, msctf

// Shared by the handler files (called with the lock held):
// the scripted answer for a ShellExecute request's file and verb, null when none was scripted;
json scripted_shell_execute(Call& c);
// a simulated program with one window, in front unless told otherwise (its process id);
DWORD start_simulated_program(State& s, const std::string& name, const std::string& image, const std::string& title,
                              bool foreground = true);
// a new icon held by the session for `owner` (it goes with that process): drawn, or from the pixels
// of an image {w, h, bgra, mask} (Base64);
std::uint64_t new_icon(State& s, const std::string& design, DWORD rgb, DWORD size, DWORD owner);
base::Result<std::uint64_t> new_icon_from_pixels(State& s, const json& image, DWORD owner);
// the live thumbnails as sim.thumbnails lists them (the desktop view draws them);
json thumbnails_json(State& s);
// whether a foreign program keeps the clipboard open (sim.hold_clipboard).
bool clipboard_held_by_foreign_program(const State& s);
// WM_IME_CONTROL and the rest of what a thread's IME window is sent: answered, never answered (the
// sender's time-out runs out), or not an IME window.
enum class ImeAnswer { kNotIme, kAnswered, kHangs };
ImeAnswer ime_control(State& s, const Window& w, UINT msg, std::uint64_t wp, std::int64_t* result);

// ---- replies ----
constexpr const char* kShutdownMark = "shutdown";  // taken off the reply by the connection before sending
inline json ok(json r) { return json{{"r", std::move(r)}}; }
inline json fail(DWORD e, json r = nullptr) { return json{{"r", std::move(r)}, {"e", e}}; }
// A reply carrying an error text, for requests Windows has no last error for.
inline json fail_text(DWORD e, const std::string& text, json r = nullptr) {
  return json{{"r", std::move(r)}, {"e", e}, {"error", text}};
}
// No reply at all (messages on the event connection, "bye").
inline json no_reply() { return json(); }
// The reply goes out, then the session ends.
inline json reply_then_shutdown(json r) { return json{{"r", std::move(r)}, {kShutdownMark, true}}; }

// Runs `F` on the window the request names; a missing window fails with ERROR_INVALID_WINDOW_HANDLE
// and a null result (or false, for the calls that answer FALSE).
template <json (*F)(Call&, Window&), bool kFalseOnMissing = false>
json on_window(Call& c) {
  Window* w = c.window();
  if (!w) return fail(win::ERROR_INVALID_WINDOW_HANDLE, kFalseOnMissing ? json(false) : json(nullptr));
  return F(c, *w);
}

// ---- names for the numbers of the protocol and of Windows that handlers compare with ----
constexpr std::int64_t kMessageOnlyParent = -3;   // HWND_MESSAGE
constexpr std::uint64_t kBroadcastHwnd = 0xFFFF;  // HWND_BROADCAST
constexpr win::LONG_PTR kModuleBase = 0x140000000;     // GWLP_HINSTANCE of every window
constexpr DWORD kMaxHostPid = 4194304;            // PID_MAX_LIMIT of this machine

// Lower-case UTF-8 (the session's case-insensitive keys).
std::string lower8(const std::string& s);

}  // namespace winsim
