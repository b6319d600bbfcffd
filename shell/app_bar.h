// One AppBar strip of this program, written once for the top bar and the dock: registration with
// Explorer, the strip's position, its removal, the shell's notices and the strips that could not be
// given back yet. Each bar's own rules (the rectangle it asks for, where its window goes, what it does
// when the shell moved the bars) are parameters of its placement and its notice.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "platform/win/types.h"

namespace shell {

enum class AppBarFailure {
  NoTaskbar,      // Explorer has no "Shell_TrayWnd" (not started yet, or restarting)
  NoMessage,      // RegisterWindowMessageW gave 0
  NewRefused,     // ABM_NEW answered 0
  SetPosRefused,  // ABM_SETPOS answered 0; the bar was removed
  OwnStep,        // one of the bar's own steps below; `text` says why
  Ended,          // the program is quitting: no strip is reserved any more
};
struct AppBarError {
  AppBarFailure kind = AppBarFailure::NoTaskbar;
  std::string text;
};

struct AppBarPlacement {
  win::UINT edge = win::ABE_LEFT;  // ABE_LEFT, ABE_TOP, ABE_RIGHT or ABE_BOTTOM
  win::RECT bounds{};  // the rectangle of ABM_NEW and ABM_QUERYPOS: the bar's monitor
  // The monitor's scale the strip was computed for (0: any); with `bounds`, the layout it belongs to.
  double scale = 0;
  // The rectangle ABM_SETPOS asks for, from the one ABM_QUERYPOS left.
  std::function<win::RECT(const win::RECT& queried)> strip;
  // Puts the bar's window onto the rectangle ABM_SETPOS left; `move_on_notice` instead when a notice
  // re-asserts the strip (unset: the same).
  std::function<base::Status(const win::RECT& set)> move_window;
  std::function<base::Status(const win::RECT& set)> move_on_notice;
  // After ABM_NEW succeeded, with the taskbar it was made with; its failure ends the placement there.
  std::function<base::Status(win::HWND taskbar)> registered;
};

// One bar, process-wide and never destroyed (its notices and the exit's release may come late).
// The flags are single atomics: the owner's UI thread, workers and the exit all reach them. The
// registered flag is the bar's own (the dock's is read by its other modules).
struct AppBar {
  AppBar(const char16_t* callback_name, win::UINT reassert, std::atomic<bool>& registered_flag)
      : message_name(callback_name), reassert_message(reassert), registered(registered_flag) {}
  const char16_t* const message_name;  // the callback message's registered name
  const win::UINT reassert_message;    // private message that carries a notice to the owner's next pump
  std::atomic<win::HWND> window{nullptr};  // the window the registration names
  std::atomic<bool>& registered;
  std::atomic<win::HWND> taskbar{nullptr};  // "Shell_TrayWnd" when registered: another one means a new Explorer
  std::atomic<bool> held{false};  // its ABM_REMOVE went unanswered: the strip is still reserved
  std::atomic<win::UINT> callback{0};
  std::atomic<bool> reassert_posted{false};  // a burst of notices makes one answer
  std::atomic<win::WNDPROC> subclassed_from{nullptr};
  base::Guarded<std::optional<AppBarPlacement>> last;  // what a notice re-asserts
  base::Guarded<std::optional<win::RECT>> set;  // the strip ABM_SETPOS left last; none while unregistered
};

// Clears `registered` when Explorer's taskbar is another (or none) than at registration; true then.
bool app_bar_taskbar_changed(AppBar& bar);

// The callback message, then ABM_NEW when not registered (after the recovery marker names the window).
base::Result<void, AppBarError> register_app_bar(AppBar& bar, win::HWND window, const AppBarPlacement& placement);
// ABM_QUERYPOS, ABM_SETPOS with the placement's strip (refused: the bar is removed), then the
// placement's move; the rectangle ABM_SETPOS left. The placement is kept for the notices. When the
// strip is another than before, every other bar of this program answers as to ABN_POSCHANGED: the
// shell tells a bar only of the changes that move a work area, and a strip that grew into a
// neighbour's (a new scale) leaves that neighbour narrowed against it until it asks again, whoever
// asked first.
base::Result<win::RECT, AppBarError> position_app_bar(AppBar& bar, win::HWND window, AppBarPlacement placement);
// Both.
base::Result<win::RECT, AppBarError> place_app_bar(AppBar& bar, win::HWND window, AppBarPlacement placement);
// The last placement again (a notice's answer), the strip it set; none while unregistered or when
// the placement was made for another layout (its monitor is gone or now of another size or scale:
// the display change's own steps place the bar on the new one).
base::Result<std::optional<win::RECT>> reassert_app_bar(AppBar& bar);

// From the quit on no bar registers again: a page's late sync or a settle worker would otherwise
// reserve a strip after its release for a window about to be gone. A registration under way when
// this is called has ended when it returns, so the release that follows sees its window.
void end_app_bar_registrations();
// Opens them again, for another session in the same process.
void resume_app_bar_registrations();

// ABM_REMOVE for `window`; false when the bar was registered and Explorer did not take the removal
// back (the strip then counts as held until a later removal gets through).
bool remove_app_bar(AppBar& bar, win::HWND window);
// The same for the window the registration names, from any thread (the exit).
bool release_app_bar(AppBar& bar);

// Notices. `app_bar_notice` takes the bar's callback message: ABN_POSCHANGED posts one
// `reassert_message` to `window` (while one waits, later notices add nothing); every other notice
// counts as taken. `app_bar_answer_due` takes that posted message. Both false for any other message.
bool app_bar_notice(AppBar& bar, win::HWND window, win::UINT message, win::WPARAM wparam);
bool app_bar_answer_due(AppBar& bar, win::UINT message);
// For a window whose procedure is not ours (a web view): puts `proc` in front of it once; `proc`
// hands what it does not take to `app_bar_previous_proc`.
void hear_app_bar_notices(AppBar& bar, win::HWND window, win::WNDPROC proc);
win::LRESULT app_bar_previous_proc(AppBar& bar, win::HWND window, win::UINT message, win::WPARAM wparam,
                                   win::LPARAM lparam);

}  // namespace shell
