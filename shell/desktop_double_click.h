// The desktop double-click gesture: a double click with the left button on an empty spot of the
// Windows desktop toggles the desktop icons (through the guarded change), stores the choice in
// `autoHideDesktopIcons` and tells every window; when Explorer rebuilds its desktop view while the
// setting is on, the icons are hidden again 250 ms later.
//
// Two threads, started once: a hook thread that owns a low-level mouse hook and a WinEvent hook and
// only forwards events into a bounded queue of 16, and a worker that does all the work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace shell {

inline constexpr std::size_t kDoubleClickQueueSize = 16;
inline constexpr std::chrono::milliseconds kDoubleClickHookRestart{1000};
inline constexpr std::chrono::milliseconds kDesktopViewSettle{250};

struct LeftButtonDown {
  win::POINT point{};
  win::DWORD time = 0;  // of the mouse event, milliseconds
};
struct DesktopViewCreated {};
using DesktopClickEvent = std::variant<LeftButtonDown, DesktopViewCreated>;

// The double-click rectangle: the system's time and the halved tolerances.
struct DoubleClickRule {
  win::DWORD time_ms = 500;
  int tolerance_x = 2;
  int tolerance_y = 2;
};
// A metric below 3 counts as 2; then halved (2 or less gives 1, the usual 4 gives 2).
int halved_double_click_tolerance(int metric);

struct PendingClick {
  win::DWORD time = 0;
  win::POINT point{};
};
// Whether a qualifying click at (time, point) is the second click of a pair with `first` (the time
// difference taken as unsigned 32-bit).
bool completes_double_click(const PendingClick& first, win::DWORD time, win::POINT point, const DoubleClickRule& rule);

// What the worker needs of the application: events to every window, the settings' folder, the log.
struct DoubleClickEnv {
  base::Clock clock;
  std::function<void(std::string_view event, const std::string& payload_json)> emit_to_all;
  std::function<base::Result<std::filesystem::path>()> settings_dir;
  std::function<void(std::string_view level, std::string_view context, std::string_view message)> log;
};

// Starts both threads once (detached); a second call drops its queue and starts nothing (false).
bool start_desktop_double_click(DoubleClickEnv env);
base::Status start_desktop_double_click(const appshell::AppHandle& app);
// Exit: ends the started hook thread's loop; an end asked for is not logged as a failure.
void stop_desktop_double_click();

// The hook procedures: they only queue the event (never waiting) and always chain.
win::LRESULT desktop_double_click_mouse_proc(int code, win::WPARAM wparam, win::LPARAM lparam);

// The pieces the start joins, exposed for tests.
// The process-wide sending end the hook procedures queue into; set by the start (and by tests).
void set_double_click_queue(std::optional<base::Sender<DesktopClickEvent>> sender);
// The hook thread: runs the loop, logs its end and starts again after 1 s, until `stop` (set at exit;
// a loop that ends once it is set is not logged).
void desktop_double_click_hook_thread(const DoubleClickEnv& env, const std::atomic<bool>* stop);
// Takes events until the queue is closed.
void desktop_double_click_worker(const DoubleClickEnv& env, base::Receiver<DesktopClickEvent> events);

}  // namespace shell
