// The global hotkey: a double press (within 400 ms) of one chosen button or modifier key anywhere in
// Windows toggles the main window. A hook thread owns global low-level keyboard and mouse hooks; a
// poller samples the chosen modifier every 8 ms. Both feed one double-press detector in `HotkeyState`,
// the shell-managed state registered before the event loop runs.
//
// shell/ never reaches the dock: the toggle of the main window is a function app/ hands the state.
#pragma once

#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/sync.h"
#include "base/thread.h"
#include "platform/appshell/handle.h"
#include "platform/win/types.h"

namespace records {

struct HotkeyDiagnostics {
  std::optional<std::string> selectedHotkey;
  bool hookRunning = false;
  std::optional<unsigned __int128> lastMatchedKeyMsAgo;
  std::optional<unsigned __int128> lastTriggeredMsAgo;
};

std::string write_json(const HotkeyDiagnostics& v);

template <>
struct Record<HotkeyDiagnostics> {
  using T = HotkeyDiagnostics;
  static constexpr std::string_view name = "HotkeyDiagnostics";
  static constexpr auto fields = std::make_tuple(
      optional("selectedHotkey", &T::selectedHotkey), required("hookRunning", &T::hookRunning),
      optional("lastMatchedKeyMsAgo", &T::lastMatchedKeyMsAgo), optional("lastTriggeredMsAgo", &T::lastTriggeredMsAgo));
};

}  // namespace records

namespace shell {

// Codes of the choices; the names are compared byte for byte.
inline constexpr std::uint8_t kHotkeyMiddleMouse = 0;
inline constexpr std::uint8_t kHotkeyLeftAlt = 1;
inline constexpr std::uint8_t kHotkeyRightAlt = 2;
inline constexpr std::uint8_t kHotkeyLeftCtrl = 3;
inline constexpr std::uint8_t kHotkeyRightCtrl = 4;
inline constexpr std::uint8_t kHotkeyOff = 255;

inline constexpr std::chrono::milliseconds kDoublePressWindow{400};
inline constexpr std::chrono::milliseconds kKeyPollInterval{8};

inline constexpr const char* kHotkeyHookDidNotStart = "global hotkey hook did not start: ";
inline constexpr const char* kHotkeyStatePoisoned = "全局快捷键状态锁已损坏";

std::uint8_t hotkey_code(std::string_view name);
// The name of a code; none for off.
std::optional<std::string_view> hotkey_name(std::uint8_t code);
// Whether a key of the keyboard hook (its virtual-key code and extended flag) is the chosen key.
bool key_matches_hotkey(std::uint8_t code, win::DWORD vk, bool extended);
// The left or right key the poller samples for a code; none for the middle button and off.
std::optional<int> polled_key(std::uint8_t code);

// Shows or hides the main window; true when it showed it. Runs on the UI thread.
using ToggleMainWindow = std::function<base::Result<bool>(const appshell::AppHandle&)>;

// The poller's stop flag; setting it also wakes the poller from its 8 ms wait.
class PollerStop {
 public:
  void request();
  // A new choice: wakes a poller parked while the old one had no key to sample.
  void selection_changed();
  // Waits `d` on `clock`; true when the stop was asked for.
  bool wait(const base::Clock& clock, base::Clock::Duration d);
  // Waits for a new choice or the stop, without a limit; true when the stop was asked for.
  bool park();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool changed_ = false;
};

struct HotkeyHook {
  base::Thread hook_thread;
  win::DWORD hook_thread_id = 0;
  base::Thread poller;
  std::shared_ptr<PollerStop> stop_poller;
};

// Each item has a lock of its own, held only for one read or write.
struct HotkeyState {
  using Instant = base::Clock::Instant;

  explicit HotkeyState(ToggleMainWindow toggle = {}, base::Clock clock = {})
      : toggle_main(std::move(toggle)), clock(std::move(clock)) {}

  ToggleMainWindow toggle_main;
  base::Clock clock;
  base::Guarded<std::uint8_t> selected{kHotkeyOff};
  base::Guarded<std::uint8_t> key_down{kHotkeyOff};  // the selected code while its key is held
  base::Guarded<std::optional<Instant>> last_press;
  base::Guarded<std::optional<Instant>> last_matched;
  base::Guarded<std::optional<Instant>> last_triggered;
  base::Guarded<std::optional<HotkeyHook>> hook;
};

// The double-press detector: a repeat (a down while the key is held) is ignored; a second press less
// than 400 ms after the first fires and clears it, so a third press starts a new pair. True when it
// fired; the caller then posts the trigger.
bool register_hotkey_press(HotkeyState& state, std::uint8_t code, bool down);

// The low-level hook procedures: they copy the codes, take short locks and always chain.
win::LRESULT keyboard_hook_proc(int code, win::WPARAM wparam, win::LPARAM lparam);
win::LRESULT mouse_hook_proc(int code, win::WPARAM wparam, win::LPARAM lparam);

// Selects the hotkey; "off" joins both threads, a valid name starts them (or keeps them running).
// Waits without a limit for the hook thread's report.
base::Status update_global_hotkey(const appshell::AppHandle& app, std::string_view hotkey);
records::HotkeyDiagnostics get_global_hotkey_diagnostics(const appshell::AppHandle& app);

}  // namespace shell
