// The top bar: the `top-bar` web-view window across the top of one monitor, 30 px × scale high,
// reserved as a top-edge AppBar so the work area starts below it; never focused, never topmost, and
// sunk to the bottom while the foreground application fills its monitor. Also the ready gate that lets
// start-up hide the taskbar only once the page has rendered, the taskbar follow-up thread and the
// settle worker that re-places the bar after a taskbar change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"

namespace shell {

inline constexpr const char* kTopBarLabel = "top-bar";
inline constexpr const char* kTopBarAppBarMessage = "OrvelaneTopBarAppBarMessage";

inline constexpr const char* kTopBarMonitorUnknown = "无法确定顶部栏所在显示器";
inline constexpr const char* kTopBarShellNotReady = "Windows Shell 任务栏尚未就绪，顶部栏 AppBar 暂缓注册";
inline constexpr const char* kTopBarMessageFailed = "无法注册顶部栏 AppBar 回调消息";
inline constexpr const char* kTopBarNewFailed = "无法注册顶部栏 AppBar";
inline constexpr const char* kTopBarSetPosFailed = "无法设置顶部栏 AppBar 位置";
inline constexpr const char* kTopBarRemoveFailed = "无法释放顶部栏 AppBar 工作区";
inline constexpr const char* kTopBarWindowMissing = "顶部栏窗口不可用";
inline constexpr const char* kTopBarRestoreFailure = "failed to restore top bar after hiding taskbar: ";

// round(30 × scale), halves away from zero, at least 1, saturated to 32 bits.
std::int32_t top_bar_height(double scale);

// What follows the bar taking or moving its strip (the application keeps its main window out of
// it), set once by the application; unset, nothing.
using StripTakenFn = std::function<void(const appshell::AppHandle&)>;
void set_top_bar_strip_taken(StripTakenFn taken);

// ---- the ready gate (set once, never cleared) ----
void mark_top_bar_ready();
bool wait_top_bar_ready();  // blocks until the gate is set
bool top_bar_ready();

// ---- window and AppBar ----
// True: creates the window when missing, registers the AppBar, shows it without activation and places
// it. False: hides it and gives its strip back (nothing when it was never created). UI thread.
base::Status set_top_bar_window_visible(const appshell::AppHandle& app, bool visible);
// Every exit: gives back the strip of the window the bar registered, without the shell (any thread).
base::Status release_top_bar_app_bar();
// Registers a shown bar whose strip is not held (Explorer restarted, the strip was lost) before another
// bar of this program takes its strip: the shell gives the edge to the bar that asks first, and the top
// of the monitor is the top bar's. Nothing for a hidden or missing bar.
base::Status claim_top_bar_strip(const appshell::AppHandle& app);
// Moves and sizes the bar to its monitor's top strip; the z-order stays.
base::Status reposition_top_bar(const appshell::AppHandle& app);
// After a display change (a resolution, a scale, another primary monitor, a monitor gone): a visible
// bar moves to the primary monitor's top strip at that monitor's scale and asks the shell for its
// strip there again (its earlier request named the old layout). Nothing for a hidden or missing bar.
base::Status follow_display_change(const appshell::AppHandle& app);
// Re-registers a visible bar whose reservation is gone, then applies the z-order rule; true when the
// foreground application is maximized or full screen.
base::Result<bool> sync_top_bar_placement(const appshell::AppHandle& app);
// The same with the boolean dropped.
base::Status apply_top_bar_placement(const appshell::AppHandle& app);
// The registered flag and the remembered taskbar handle (for tests and diagnostics).
bool top_bar_app_bar_registered();

// ---- threads ----
// Six rounds of reposition and sync with pauses of 16, 24, 40, 80 and 120 ms; every result dropped.
void top_bar_settle_worker(const appshell::AppHandle& app, const base::Clock& clock = {});
void spawn_top_bar_worker(const appshell::AppHandle& app);

// What the start-up follow-up needs that lives outside the shell.
struct TaskbarFollowupPorts {
  // `enabled` of the dock's file; none when missing or unreadable (the dock then counts as enabled).
  std::function<std::optional<bool>()> read_dock_enabled;
  std::function<void(const std::string&)> report;  // standard error in the program
};
// Waits for the ready gate, then hides (or shows) the taskbar as the settings ask, tells the page and
// restores the top bar; the thread body started at start-up.
void taskbar_visibility_followup(const appshell::AppHandle& app, const TaskbarFollowupPorts& ports);

}  // namespace shell
