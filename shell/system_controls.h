// The system's status for the top bar and the dock, read afresh on every call: the default playback
// device's mute switch and volume (Core Audio), the battery (GetSystemPowerStatus), the current media
// session, and the Windows shortcuts sent as keystrokes. Each call creates its COM objects and
// releases them before it returns; the sound calls initialise COM multithreaded for the call (on the
// UI thread, already single-threaded, they go on in its apartment).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.h"
#include "base/result.h"

namespace records {

struct MediaSessionState {
  bool available = false;
  std::string title, artist, sourceAppId;
  bool playing = false;
  bool canTogglePlayPause = false;
};

struct TopBarSystemState {
  std::string inputMethod, inputMethodId;
  std::optional<std::string> inputMethodIcon;
  bool muted = false;
  std::optional<std::uint8_t> batteryPercent;
  bool charging = false;
};

struct SystemSoundState {
  bool muted = false;
  std::uint8_t volumePercent = 0;
};

std::string write_json(const MediaSessionState& v);
std::string write_json(const TopBarSystemState& v);
std::string write_json(const SystemSoundState& v);

template <>
struct Record<MediaSessionState> {
  using T = MediaSessionState;
  static constexpr std::string_view name = "MediaSessionState";
  static constexpr auto fields = std::make_tuple(
      required("available", &T::available), required("title", &T::title), required("artist", &T::artist),
      required("sourceAppId", &T::sourceAppId), required("playing", &T::playing),
      required("canTogglePlayPause", &T::canTogglePlayPause));
};

template <>
struct Record<TopBarSystemState> {
  using T = TopBarSystemState;
  static constexpr std::string_view name = "TopBarSystemState";
  static constexpr auto fields = std::make_tuple(
      required("inputMethod", &T::inputMethod), required("inputMethodId", &T::inputMethodId),
      optional("inputMethodIcon", &T::inputMethodIcon), required("muted", &T::muted),
      optional("batteryPercent", &T::batteryPercent), required("charging", &T::charging));
};

template <>
struct Record<SystemSoundState> {
  static constexpr std::string_view name = "SystemSoundState";
  static constexpr auto fields = std::make_tuple(required("muted", &SystemSoundState::muted),
                                                 required("volumePercent", &SystemSoundState::volumePercent));
};

}  // namespace records

namespace shell {

using records::SystemSoundState;

// ---- sound ----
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

// ---- media ----
inline constexpr const char* kNoMediaSession = "当前没有可控制的媒体会话";
// Without a current session: available false, empty texts, false flags. A failed read after the
// session was found leaves its field empty or false.
base::Result<records::MediaSessionState> get_system_media_state();
// The session's own answer; whether toggling is enabled is not asked first.
base::Result<bool> toggle_system_media_play_pause();

// ---- keystrokes ----
void press_win_space();  // the next input method
void press_win_a();      // Quick Settings
void press_win_key();    // Start

}  // namespace shell
