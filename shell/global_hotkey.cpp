/*
 * Turns two quick presses of the chosen key or middle button into a toggle of the main window. The
 * hook procedures and the poller end in on_hotkey_key or on_hotkey_middle_button, which look up
 * the process-wide slot, compare the input with the selection and hand a match to
 * register_hotkey_press. When that fires, the toggle is posted to the UI thread.
 * update_global_hotkey has to fill the slot first, as input is dropped until then. It also starts
 * the threads in a fixed order: hook thread, its report, poller, and the stored HotkeyHook last.
 */
#include "shell/global_hotkey.h"

#include <array>
#include <mutex>
#include <utility>

#include "app/records/codec.h"
#include "app/records/events.h"
#include "base/channel.h"
#include "platform/appshell/app.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace shell {

namespace {

// Input reported by the hooks and the poller; they act only once the application slot is set.
void on_hotkey_key(win::DWORD vk, bool extended, bool down);
void on_hotkey_middle_button(bool down);
// UI thread: toggles the main window; when it showed it, asks the main page to focus its search box.
void on_global_hotkey_triggered(const appshell::AppHandle& app);

using Instant = HotkeyState::Instant;

// The index of a name is its code, so the order must match the kHotkey constants of the header:
// "right_alt" at index 2 is kHotkeyRightAlt.
constexpr std::array<std::string_view, 5> kHotkeyNames = {"middle_mouse", "left_alt", "right_alt", "left_ctrl",
                                                          "right_ctrl"};

// What the hook procedures and the poller reach: the application (its UI thread) and its hotkey state.
// Set by the first update; a slot whose application has ended counts as empty.
struct AppSlot {
  // Weak, so the slot does not keep the application alive; read_slot turns it into a strong
  // pointer for the time of one use.
  std::weak_ptr<appshell::Shell> shell;
  std::shared_ptr<HotkeyState> state;
};

struct HotkeyProcessState {
  base::Guarded<AppSlot> app;
  // Two updates at once (the deferred start-up and the settings dialog) must not both start a hook.
  std::mutex updates;
};

// Windows passes no user pointer to a hook procedure, so the procedures reach their state through
// this function. It is built on first use.
HotkeyProcessState& hotkey_process_state() {
  static HotkeyProcessState s;
  return s;
}

struct SlotView {
  appshell::AppHandle app;
  std::shared_ptr<HotkeyState> state;
};

// Empty when the lock fails, the application has ended or no state was set. The returned view owns
// copies of the pointers, so callers work on without the slot's lock.
std::optional<SlotView> read_slot() {
  auto held = hotkey_process_state().app.lock();
  if (!held) return std::nullopt;
  std::shared_ptr<appshell::Shell> shell = (*held)->shell.lock();
  if (!shell || !(*held)->state) return std::nullopt;
  return SlotView{appshell::AppHandle{std::move(shell)}, (*held)->state};
}

void fill_slot(const appshell::AppHandle& app, const std::shared_ptr<HotkeyState>& state) {
  auto held = hotkey_process_state().app.lock();
  if (!held) return;
  // The first live application keeps the slot; later updates leave it alone. Only an ended
  // application or a missing state lets a new pair in.
  if (!(*held)->shell.expired() && (*held)->state) return;
  (*held)->shell = app.shell;
  (*held)->state = state;
}

// Copies the value out, so the lock ends with the call. An empty result means the lock failed; for
// an item that is itself optional, that differs from a result holding an empty value.
template <class T>
std::optional<T> read(base::Guarded<T>& item) {
  auto held = item.lock();
  if (!held) return std::nullopt;
  return **held;
}

template <class T>
void write(base::Guarded<T>& item, T value) {
  if (auto held = item.lock()) **held = std::move(value);
}

// Called from the hook thread or the poller. It only queues the toggle, because a low-level hook
// that is slow to return delays input for the whole session.
void post_trigger() {
  std::optional<SlotView> slot = read_slot();
  if (!slot) return;
  appshell::AppHandle app = slot->app;
  (void)appshell::run_on_ui_thread(app, [app] { on_global_hotkey_triggered(app); });
}

using HookReport = base::Result<win::DWORD>;

// Body of the hook thread. It sends exactly one report, either its thread id or the error text,
// and update_global_hotkey blocks until that arrives. The id is what WM_QUIT is later posted to.
// Low-level hooks are called through the message loop of the thread that installed them, so the
// loop below must run although it dispatches nothing.
void global_hotkey_input_hook_loop(base::OneshotSender<HookReport> reply) {
  const win::DWORD thread_id = win::GetCurrentThreadId();
  win::MSG msg{};
  // A message queue before anyone posts WM_QUIT to this thread.
  win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
  win::HMODULE module = win::GetModuleHandleW(nullptr);
  win::HHOOK keyboard = win::SetWindowsHookExW(win::WH_KEYBOARD_LL, keyboard_hook_proc, module, 0);
  if (!keyboard) {
    (void)reply.send(base::err(win::text::last_windows_error_text()));
    return;
  }
  win::HHOOK mouse = win::SetWindowsHookExW(win::WH_MOUSE_LL, mouse_hook_proc, module, 0);
  if (!mouse) {
    // The text is taken before the unhook call, which could overwrite the thread's last error.
    std::string error = win::text::last_windows_error_text();
    win::UnhookWindowsHookEx(keyboard);
    (void)reply.send(base::err(std::move(error)));
    return;
  }
  (void)reply.send(thread_id);
  // -1 (the session is gone) ends the loop too: it would otherwise spin.
  while (win::GetMessageW(&msg, nullptr, 0, 0) > 0) {
  }
  win::UnhookWindowsHookEx(mouse);
  win::UnhookWindowsHookEx(keyboard);
}

std::optional<std::uint64_t> ms_since(const base::Clock& clock, const std::optional<Instant>& t) {
  if (!t) return std::nullopt;
  // A negative span is cut to 0; the cast to unsigned would otherwise turn -1 ms into a huge age.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - *t).count();
  return static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
}

}  // namespace

win::LRESULT keyboard_hook_proc(int code, win::WPARAM wparam, win::LPARAM lparam) {
  // A negative code must be passed on without looking at the message.
  if (code >= 0) {
    // Alt arrives as WM_SYSKEYDOWN rather than WM_KEYDOWN, so both pairs count; without the SYS
    // ones the Alt choices would miss presses.
    const bool down = wparam == win::WM_KEYDOWN || wparam == win::WM_SYSKEYDOWN;
    const bool up = wparam == win::WM_KEYUP || wparam == win::WM_SYSKEYUP;
    if (down || up) {
      const auto* key = reinterpret_cast<const win::KBDLLHOOKSTRUCT*>(lparam);
      on_hotkey_key(key->vkCode, (key->flags & win::LLKHF_EXTENDED) != 0, down);
    }
  }
  return win::CallNextHookEx(nullptr, code, wparam, lparam);
}

win::LRESULT mouse_hook_proc(int code, win::WPARAM wparam, win::LPARAM lparam) {
  if (code >= 0) {
    // Mouse moves come through here too, so other messages cost just these two comparisons.
    if (wparam == win::WM_MBUTTONDOWN) on_hotkey_middle_button(true);
    if (wparam == win::WM_MBUTTONUP) on_hotkey_middle_button(false);
  }
  return win::CallNextHookEx(nullptr, code, wparam, lparam);
}

// Anything not in the table, "off" included, gives kHotkeyOff, so an unknown name switches the
// hotkey off instead of failing.
std::uint8_t hotkey_code(std::string_view name) {
  for (std::size_t i = 0; i < kHotkeyNames.size(); ++i) {
    if (kHotkeyNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  return kHotkeyOff;
}

std::optional<std::string_view> hotkey_name(std::uint8_t code) {
  if (code >= kHotkeyNames.size()) return std::nullopt;
  return kHotkeyNames[code];
}

// Accepts the side-specific code as it is, and the generic code with the extended flag telling the
// side: VK_MENU with the flag set is the right Alt, without it the left. The middle button and off
// match no key.
bool key_matches_hotkey(std::uint8_t code, win::DWORD vk_code, bool extended) {
  const int vk = static_cast<int>(vk_code);
  switch (code) {
    case kHotkeyLeftAlt: return vk == win::VK_LMENU || (vk == win::VK_MENU && !extended);
    case kHotkeyRightAlt: return vk == win::VK_RMENU || (vk == win::VK_MENU && extended);
    case kHotkeyLeftCtrl: return vk == win::VK_LCONTROL || (vk == win::VK_CONTROL && !extended);
    case kHotkeyRightCtrl: return vk == win::VK_RCONTROL || (vk == win::VK_CONTROL && extended);
    default: return false;
  }
}

std::optional<int> polled_key(std::uint8_t code) {
  switch (code) {
    case kHotkeyLeftAlt: return win::VK_LMENU;
    case kHotkeyRightAlt: return win::VK_RMENU;
    case kHotkeyLeftCtrl: return win::VK_LCONTROL;
    case kHotkeyRightCtrl: return win::VK_RCONTROL;
    default: return std::nullopt;
  }
}

// Two sources may report one press: the first sets key_down, and the second then looks like a
// repeat and is dropped. With presses at 0, 300 and 500 ms, the one at 300 fires and empties
// last_press, so the one at 500 starts a new pair. When it fires, it posts the toggle itself
// before returning true.
bool register_hotkey_press(HotkeyState& state, std::uint8_t code, bool down) {
  if (!down) {
    // Only the release of the recorded key clears the mark; one for another code leaves it.
    if (auto held = state.key_down.lock(); held && **held == code) **held = kHotkeyOff;
    return false;
  }
  {
    auto held = state.key_down.lock();
    if (!held || **held == code) return false;  // a key repeat
    **held = code;
  }
  const Instant now = state.clock.now();
  bool fired = false;
  {
    auto last = state.last_press.lock();
    if (!last) return false;
    // With no earlier press the span is set to the full window. A gap of exactly 400 ms does not
    // fire either; that press becomes the first of a new pair.
    const auto elapsed =
        **last ? std::chrono::duration_cast<std::chrono::milliseconds>(now - ***last) : kDoublePressWindow;
    if (**last && elapsed < kDoublePressWindow) {
      **last = std::nullopt;
      fired = true;
    } else {
      **last = now;
    }
  }
  if (!fired) return false;
  write(state.last_triggered, std::optional<Instant>(now));
  post_trigger();
  return true;
}

namespace {

void on_hotkey_key(win::DWORD vk, bool extended, bool down) {
  std::optional<SlotView> slot = read_slot();
  if (!slot) return;
  std::optional<std::uint8_t> selected = read(slot->state->selected);
  if (!selected || !key_matches_hotkey(*selected, vk, extended)) return;
  // Written for releases and repeats as well, so the diagnostics show that input arrives even when
  // no double press follows.
  write(slot->state->last_matched, std::optional<Instant>(slot->state->clock.now()));
  register_hotkey_press(*slot->state, *selected, down);
}

void on_hotkey_middle_button(bool down) {
  std::optional<SlotView> slot = read_slot();
  // An empty read compares unequal to the code, so a failed lock returns here too.
  if (!slot || read(slot->state->selected) != kHotkeyMiddleMouse) return;
  write(slot->state->last_matched, std::optional<Instant>(slot->state->clock.now()));
  register_hotkey_press(*slot->state, kHotkeyMiddleMouse, down);
}

}  // namespace

// The flag changes under the mutex, so a waiter cannot miss it between testing its condition and
// going to sleep. It is never reset: a new poller needs a new PollerStop.
void PollerStop::request() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
}

void PollerStop::selection_changed() {
  {
    std::lock_guard lock(m_);
    changed_ = true;
  }
  cv_.notify_all();
}

// Looks at stop_ alone; a changed selection does not cut this wait short.
bool PollerStop::wait(const base::Clock& clock, base::Clock::Duration d) {
  std::unique_lock lock(m_);
  return clock.wait_for(lock, cv_, d, [this] { return stop_; });
}

bool PollerStop::park() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return stop_ || changed_; });
  // Cleared here and nowhere else. A change made after the poller read the selection but before it
  // parked is still set, so park returns at once and the change is not lost.
  changed_ = false;
  return stop_;
}

namespace {

// The poller's body, exposed for tests on a manual clock.
void global_hotkey_key_poller(std::shared_ptr<HotkeyState> state, std::shared_ptr<PollerStop> stop) {
  std::optional<std::uint8_t> previous;
  bool held = false;
  // The top bit says the key is down now; the other bits are ignored.
  const auto is_held = [](int vk) { return (win::GetAsyncKeyState(vk) & 0x8000) != 0; };
  while (!stop->wait(state->clock, kKeyPollInterval)) {
    if (!read_slot()) continue;
    std::optional<std::uint8_t> selected = read(state->selected);
    if (!selected) continue;
    const std::optional<int> vk = polled_key(*selected);
    if (selected != previous) {
      // A new choice: only learn the key's state, so the switch itself never counts as a press.
      previous = selected;
      held = vk && is_held(*vk);
      continue;
    }
    // Nothing to sample until the choice changes: 125 empty wake-ups a second cost more than the
    // rest of the idle program.
    if (!vk) {
      if (stop->park()) return;
      continue;
    }
    const bool now_held = is_held(*vk);
    if (now_held == held) continue;
    held = now_held;
    // The sampled code already names the side, so the extended flag is not needed to match it and
    // false is passed.
    on_hotkey_key(static_cast<win::DWORD>(*vk), false, now_held);
  }
}

}  // namespace

base::Status update_global_hotkey(const appshell::AppHandle& app, std::string_view hotkey) {
  std::shared_ptr<HotkeyState> state = appshell::state<HotkeyState>(app);
  if (!state) return base::err("global hotkey state is not registered");
  // Held to the end of the function, thread joins included.
  std::lock_guard serial(hotkey_process_state().updates);

  // The selection is stored before threads are touched, so running hooks follow it at once; off
  // makes them match nothing even before they stop. The two resets below keep a half-finished pair
  // of the old key from completing with the new one.
  const std::uint8_t code = hotkey_code(hotkey);
  {
    auto selected = state->selected.lock(kHotkeyStatePoisoned);
    if (!selected) return base::err(selected.error());
    **selected = code;
  }
  write(state->last_press, std::optional<Instant>());
  write(state->key_down, kHotkeyOff);
  fill_slot(app, state);

  if (code == kHotkeyOff) {
    std::optional<HotkeyHook> running;
    {
      auto hook = state->hook.lock(kHotkeyStatePoisoned);
      if (!hook) return base::err(hook.error());
      // Moved out under the lock and joined after it, so the diagnostics can read the hook
      // meanwhile and see it as not running.
      running = std::exchange(**hook, std::nullopt);
    }
    if (!running) return base::ok();
    running->stop_poller->request();
    if (!win::PostThreadMessageW(running->hook_thread_id, win::WM_QUIT, 0, 0)) {
      std::string error = win::text::last_windows_error_text();
      // Without WM_QUIT the hook thread may never leave its loop, and a join could block forever.
      // The poller has been told to stop already.
      running->hook_thread.detach();
      running->poller.detach();
      return base::err(std::move(error));
    }
    (void)running->hook_thread.join();
    (void)running->poller.join();
    return base::ok();
  }

  {
    auto hook = state->hook.lock(kHotkeyStatePoisoned);
    if (!hook) return base::err(hook.error());
    if (**hook) {  // the new selection takes effect at once
      (**hook)->stop_poller->selection_changed();
      return base::ok();
    }
  }
  auto [reply, report] = base::oneshot<HookReport>();
  base::Result<base::Thread> hook_thread =
      base::spawn_thread([reply = std::move(reply)]() mutable { global_hotkey_input_hook_loop(std::move(reply)); }, 0,
                         "hotkey-hook");
  if (!hook_thread) return base::err(hook_thread.error());
  // Two layers of failure: the outer one means no report came at all, the inner one that a hook
  // could not be installed. Both join the thread before returning.
  base::Result<HookReport> reported = report.recv();
  if (!reported) {
    (void)hook_thread->join();
    return base::err(kHotkeyHookDidNotStart + reported.error());
  }
  if (!*reported) {
    (void)hook_thread->join();
    return base::err(reported->error());
  }
  auto stop = std::make_shared<PollerStop>();
  base::Result<base::Thread> poller =
      base::spawn_thread([state, stop] { global_hotkey_key_poller(state, stop); }, 0, "hotkey-poller");
  // The hook thread is already running with a message queue, so it is told to quit and joined;
  // otherwise its hooks would stay without a poller.
  if (!poller) {
    (void)win::PostThreadMessageW(**reported, win::WM_QUIT, 0, 0);
    (void)hook_thread->join();
    return base::err(poller.error());
  }
  // Stored only once both threads run, so a filled hook means a complete pair. The updates mutex
  // keeps another update from filling it in between.
  auto hook = state->hook.lock(kHotkeyStatePoisoned);
  if (!hook) {
    stop->request();
    (void)win::PostThreadMessageW(**reported, win::WM_QUIT, 0, 0);
    return base::err(hook.error());
  }
  **hook = HotkeyHook{std::move(*hook_thread), **reported, std::move(*poller), stop};
  return base::ok();
}

records::HotkeyDiagnostics get_global_hotkey_diagnostics(const appshell::AppHandle& app) {
  records::HotkeyDiagnostics d;
  std::shared_ptr<HotkeyState> state = appshell::state<HotkeyState>(app);
  if (!state) return d;
  if (std::optional<std::uint8_t> code = read(state->selected)) {
    if (std::optional<std::string_view> name = hotkey_name(*code)) d.selectedHotkey = std::string(*name);
  }
  if (auto hook = state->hook.lock()) d.hookRunning = (*hook)->has_value();
  // value_or folds a failed lock and an event that never happened into the same absent field.
  if (auto t = ms_since(state->clock, read(state->last_matched).value_or(std::nullopt))) d.lastMatchedKeyMsAgo = *t;
  if (auto t = ms_since(state->clock, read(state->last_triggered).value_or(std::nullopt))) d.lastTriggeredMsAgo = *t;
  return d;
}

namespace {

void on_global_hotkey_triggered(const appshell::AppHandle& app) {
  std::shared_ptr<HotkeyState> state = appshell::state<HotkeyState>(app);
  // An empty function would throw when called. The focus event below goes out only if the toggle
  // reports the window as shown, not when it hid it or failed.
  if (!state || !state->toggle_main) return;
  base::Result<bool> shown = state->toggle_main(app);
  if (shown && *shown) (void)appshell::emit_event(app, records::event<records::EventId::global_hotkey_focus_requested>());
}

}  // namespace

}  // namespace shell

namespace records {

std::string write_json(const HotkeyDiagnostics& v) { return to_json(v); }

}  // namespace records
