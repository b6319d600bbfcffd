// The native volume and brightness popup: one small GDI window under the top bar's sound or brightness
// button, owned by the `top-bar` window, hidden as soon as it loses activation or Escape is pressed.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "platform/appshell/app.h"
#include "platform/appshell/window.h"
#include "platform/win/types.h"

namespace shell {

// The system volume as the popup shows it.
struct PopupSound {
  std::uint8_t percent = 0;
  bool muted = false;
};
// How the popup reads and changes the system volume; tests put a device of their own in.
struct VolumePopupPorts {
  std::function<base::Result<PopupSound>()> sound_state;
  std::function<base::Result<PopupSound>(bool muted)> set_mute;
  std::function<base::Result<PopupSound>(std::uint8_t percent)> set_volume;
};
// The default playback device (shell/system_controls); the popup uses these until told otherwise.
VolumePopupPorts system_volume_popup_ports();
void set_volume_popup_ports(VolumePopupPorts ports);

inline constexpr int kPopupWidth = 343;
enum class PopupMode { volume, brightness };

// Where the popup goes: under the top bar at the anchor (page CSS pixels), on the monitor.
struct PopupPlacement {
  std::int32_t x = 0, y = 0;
};
// Nearest integer, halves away from zero, saturated to 32 bits (NaN: 0).
std::int32_t round_half_away_saturating(double v);
PopupPlacement place_popup(appshell::PhysicalPosition top_bar, double scale, double anchor_x,
                           const appshell::Monitor& monitor, int height);

base::Status show_native_popup(const appshell::AppHandle& app, double anchor_x, bool brightness);
int popup_design_height();
win::LRESULT volume_popup_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);

// Whether the showing was placed from another layout than the top bar's of now (a display change
// moved or scaled the bar or its monitor); true before any showing. UI thread.
bool volume_popup_anchored_elsewhere(const appshell::AppHandle& app);

// For tests: the popup window (null before the first show) and whether a drag runs.
win::HWND volume_popup_window();
bool volume_popup_dragging();

}  // namespace shell
