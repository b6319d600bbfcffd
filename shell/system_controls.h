// The system's status for the top bar and the dock, read afresh on every call: the default playback
// device's mute switch and volume (Core Audio), the battery (GetSystemPowerStatus), the current media
// session, and the Windows shortcuts sent as keystrokes. Each call creates its COM objects and
// releases them before it returns; the sound calls initialise COM multithreaded for the call (on the
// UI thread, already single-threaded, they go on in its apartment).
#pragma once

#include <cstdint>
#include <optional>

#include "app/records/results.h"
#include "base/result.h"

namespace shell {

using records::SystemSoundState;

// ---- sound ----
SystemSoundState sound_state_of(bool muted, float scalar);  // the volume as a whole percentage
base::Result<SystemSoundState> get_system_sound_state();
// The answer carries the requested switch and the volume read just before.
base::Result<SystemSoundState> set_system_mute(bool muted);
// Percentages above 100 count as 100; 0 mutes the device, any other volume unmutes it.
base::Result<SystemSoundState> set_system_volume(std::uint8_t percent);

// ---- battery ----
struct PowerReading {
  std::optional<std::uint8_t> battery_percent;  // none: no battery or an unknown charge
  bool charging = false;                        // on mains power
};
// A failed read reads as no battery, not charging.
PowerReading read_power_status();

// The sound first (its failure is the answer), then the battery and the input method without icon.
base::Result<records::TopBarSystemState> get_top_bar_system_state();

// ---- keystrokes ----
void press_win_space();  // the next input method
void press_win_a();      // Quick Settings
void press_win_key();    // Start

}  // namespace shell
