// What the dock does around a change of the Windows taskbar (the taskbar command calls these): put an
// auto-hidden dock at its hidden place before the change and keep it there for a while after, or repeat
// the strip request (or the snap) once the work area has changed.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/handle.h"

namespace dock {

// Pauses of the re-hide thread between its six calls.
inline constexpr std::chrono::milliseconds kRehidePauses[] = {std::chrono::milliseconds{16}, std::chrono::milliseconds{24},
                                                              std::chrono::milliseconds{40}, std::chrono::milliseconds{80},
                                                              std::chrono::milliseconds{120}};

base::Status reapply_dock_after_taskbar_change(const appshell::AppHandle& app);
// The edge the dock was hidden on, none when it was not auto-hidden, or the settings' error text.
base::Result<std::optional<std::string>> reset_dock_after_taskbar_change(const appshell::AppHandle& app);
// After a display change: a dock that is not on the primary monitor goes there (the top bar, whose
// edge it shares, goes there too), its last strip request is repeated (which changes nothing once the
// layout it was computed for has passed), and its page hears `dock-window-reset-position` so that it
// places the dock again and asks for the strip at the monitor's new size and scale.
base::Status reapply_dock_after_display_change(const appshell::AppHandle& app);
// Starts dock_rehide_thread and returns at once; a thread that cannot start skips the re-hide.
void schedule_dock_reposition(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock = {});
// Re-applies the hidden place at once and after each pause; every result is dropped.
void dock_rehide_thread(const appshell::AppHandle& app, const std::string& edge, const base::Clock& clock = {});

}  // namespace dock
