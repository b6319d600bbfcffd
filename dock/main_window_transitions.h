// The main window's show, hide and toggle transitions. Every road that brings `main` back goes
// through here. Showing is a handshake with the page: "main-window-show-animation-prepare-requested"
// carries a generation; the page's answer (or, 120 ms later, the fall-back thread) makes the window
// visible, brings it to the front and asks for the show animation. Late, repeated and stale answers
// do nothing. Hiding is immediate; a toggle of a `main` in use asks the page to minimise it.
//
// Everything runs on the UI thread; other threads post closures. app/ calls this module, never the
// reverse: what it needs of the application core comes in `MainWindowPorts`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/records/event_table.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/sync.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"
#include "platform/win/types.h"

namespace dock {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kTransitionLockPoisoned = "main window transition lock is poisoned";
inline constexpr const char* kMainWindowUnavailable = "Main window is not available";
inline constexpr std::chrono::milliseconds kMainShowFallbackDelay{120};

inline constexpr std::string_view kShowPrepareEvent =
    records::event_name(records::EventId::main_window_show_animation_prepare_requested);

struct MainWindowTransitionState {
  // A hide waiting for the page's hide animation. No operation records one: hides are immediate.
  std::optional<std::uint64_t> pending_hide;
  std::optional<std::uint64_t> pending_show;
  // Increased before each new show handshake and whenever a cancel removes a pending step.
  std::uint64_t latest_generation = 0;
};

base::Guarded<MainWindowTransitionState>& main_window_transition_state();
// Set when the user hides `main`; only the start-up thread's automatic shows read it.
std::atomic<bool>& main_hidden_by_user();

// What the transitions use of the application core, registered as managed state by app/. Without
// it: the real clock, no geometry saved and no saved maximised state.
struct MainWindowPorts {
  base::Clock clock;
  std::function<base::Status(const appshell::AppHandle&)> save_geometry;
  std::function<bool(const appshell::AppHandle&)> saved_maximized;
  // Moves a window that is not maximized inside its monitor's work area, before it is shown.
  std::function<void(const appshell::AppHandle&)> keep_inside_work_area;
};

// The attributes of `main` when the transitions have to create it.
appshell::WindowConfig main_window_config();

// The show routine (also the body of `show_main_from_floating_ball`).
base::Status show_main_from_floating_ball(const appshell::AppHandle& app);
base::Status finish_main_window_show_animation_preparation(const appshell::AppHandle& app, std::uint64_t generation);
base::Status finish_main_window_hide_animation(const appshell::AppHandle& app, std::uint64_t generation);

// Global hotkey and tray click: hides `main` when it (or a window of its family) is in front; true
// when it shows.
base::Result<bool> toggle_main_from_shortcut(const appshell::AppHandle& app);
// True when `main` is being shown; false when a minimise was requested or a pending show cancelled.
base::Result<bool> toggle_main_window(const appshell::AppHandle& app);
base::Status minimize_main_window(const appshell::AppHandle& app);
base::Status focus_main_from_floating_ball(const appshell::AppHandle& app);
// The start-up thread's show: nothing while the user hid `main` or while it is visible.
base::Status show_main_window_unless_hidden(const appshell::AppHandle& app);
// After one of this program's bars took or moved its strip, or the displays changed: a shown main
// window that is neither maximized nor minimized steps inside its monitor's work area.
void keep_main_window_clear_of_strips(const appshell::AppHandle& app);
// The command `hide_main_window` and the close request: both pending steps cancelled, the flag set,
// `main` hidden at once.
base::Status hide_main_window(const appshell::AppHandle& app);

// How many fall-backs have run their finishing so far (for tests and measurements).
std::uint64_t main_show_fallbacks_answered();

}  // namespace dock
