// The dock's AppBar strip: a never-shown host window registers it with Explorer, so that maximized
// windows stop short of the dock, and hears Explorer's position changes. The reservation, its removal,
// the detection of a restarted Explorer and the release at exit.
//
// The whole reservation runs on the UI thread, which owns the host and the dock: a caller on another
// thread (the taskbar follow-up) hands it over and waits at most 5 s, holding no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/sync.h"
#include "dock/dock_state.h"
#include "dock/dock_window.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace dock {

inline constexpr const char16_t* kHostClass = u"OrvelaneDockAppBarHost";
inline constexpr const char16_t* kHostTitle = u"Orvelane Dock AppBar Host";
inline constexpr const char16_t* kAppBarMessageName = u"OrvelaneDockAppBarMessage";
inline constexpr win::UINT kRepositionMessage = win::WM_APP + 0x341;

inline constexpr const char* kHostLockFailed = "Dock AppBar lock failed";
inline constexpr const char* kRequestLockFailed = "Dock AppBar request lock failed";
inline constexpr const char* kShellLockFailed = "Dock AppBar Shell lock failed";
inline constexpr const char* kDockNotAvailable = "Dock window is not available";
inline constexpr const char* kTaskbarNotReady = "Windows Shell taskbar is not ready for Dock AppBar registration";
inline constexpr const char* kMessageNotRegistered = "Unable to register the Dock AppBar callback message";
inline constexpr const char* kRegisterFailed = "Unable to register the Dock screen work area";
inline constexpr const char* kSetPosFailed = "Unable to position the Dock screen work area";
inline constexpr const char* kHostMoveFailed = "Unable to position the Dock AppBar host: ";
inline constexpr const char* kHostCreateFailed = "Unable to create Dock AppBar host: ";
inline constexpr const char* kReleaseFailed = "Unable to release the Dock screen work area";

struct DockAppBarHost {
  bool created = false;
  win::HWND hwnd = nullptr;
};
// The layout a strip's thickness was computed for: the size and scale of the monitor it is on.
struct DockLayout {
  std::uint32_t width = 0, height = 0;  // physical pixels
  double scale = 1.0;
  bool operator==(const DockLayout&) const = default;
};
struct DockAppBarRequest {
  std::uint32_t edge_code = win::ABE_BOTTOM;  // ABE_LEFT, ABE_TOP, ABE_RIGHT or ABE_BOTTOM
  std::uint32_t thickness = 1;  // physical pixels, at least 1
  bool taskbar_hidden = false;
  std::optional<DockLayout> layout;  // the layout it was applied on
  bool operator==(const DockAppBarRequest&) const = default;
};
struct DockAppBarShell {
  win::HWND taskbar = nullptr;  // "Shell_TrayWnd" when the AppBar was registered
};

// The records behind their own locks, each created on first use.
base::Guarded<DockAppBarHost>& dock_app_bar_host_lock();
base::Guarded<std::optional<DockAppBarRequest>>& dock_app_bar_request_lock();
base::Guarded<std::optional<DockAppBarShell>>& dock_app_bar_shell_lock();

struct DockReservation {
  bool enabled = false;
  std::string edge;
  std::uint32_t thickness = 0;
  bool taskbar_hidden = false;
  bool keep_window_position = false;
  bool ignore_button = false;  // true only for the repeat after a taskbar change
  // The layout the thickness was computed for; none: the one on screen. The page's request for a
  // layout that has passed is dropped (it succeeds and changes nothing): the changes, the page's
  // measures and the repeats after them arrive in any order, and the strip applied last must be the
  // one for the layout on screen, which its own request brings.
  std::optional<DockLayout> layout;
  // The native side's repeat of the last request: for a layout that has passed it is carried over to
  // the one on screen (the same logical thickness), so that the strip follows a change the page has
  // not measured yet (or never will), until the page's own request for that layout replaces it.
  bool carry_over = false;
};
base::Status set_dock_reserved_space(const appshell::AppHandle& app, const DockReservation& request);
// What must step out of a freshly reserved strip before the dock moves into it (the floating ball
// names itself when its window is made); run on the UI thread.
using StepAsideFn = void (*)(const appshell::AppHandle& app);
void set_dock_strip_step_aside(StepAsideFn step_aside);
// The last request again, as a repair asks it (`taskbar_hidden` none: as it was), for the layout it
// was applied on; nothing without one.
base::Status repeat_dock_reservation(const appshell::AppHandle& app, std::optional<bool> taskbar_hidden, bool ignore_button);

base::Status forget_stale_dock_app_bar();
base::Status release_dock_app_bar();
std::optional<DockAppBarRequest> last_dock_app_bar_request();
std::optional<DockAppBarPlacement> dock_app_bar_placement();
// The strip the dock's AppBar holds now, with its edge; none while nothing is reserved.
struct DockReservedStrip {
  win::RECT rect{};
  DockEdge edge = DockEdge::Bottom;
};
std::optional<DockReservedStrip> dock_reserved_strip();

win::LRESULT dock_app_bar_host_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
std::optional<win::HWND> dock_app_bar_host();  // the host once created

}  // namespace dock
