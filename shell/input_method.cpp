/*
 * Works out the input method of the foreground window as an id, a short label and an icon, and
 * reports changes to the pages. detect_input_method takes the thread and layout of that window,
 * gets the id and icon from describe_input_method and, for Chinese layouts, asks the focus window
 * for its mode. The watcher thread repeats this about every 200 ms and emits an event when the id
 * or label differs from the last one sent. The icon cache and the running monitor are
 * process-wide, each behind its own lock.
 */
#include "shell/input_method.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "app/records/codec.h"
#include "app/records/events.h"
#include "base/sync.h"
#include "base/thread.h"
#include "files/file_icon.h"
#include "files/launcher.h"
#include "platform/appshell/app.h"
#include "platform/win/advapi32.h"
#include "platform/win/com_ptr.h"
#include "platform/win/imm32.h"
#include "platform/win/kernel32.h"
#include "platform/win/msctf.h"
#include "platform/win/win_text.h"
#include "shell/top_bar.h"

namespace shell {

namespace {

constexpr std::uint64_t kChineseLanguage = 4;  // primary language, the low 10 bits
constexpr win::UINT kImeQueryTimeoutMs = 50;
constexpr win::DWORD kImeFileNameUnits = 32768;

struct TextService {
  win::LANGID langid = 0;
  win::CLSID clsid{};
  win::GUID profile{};
};

// An all-zero GUID stands for no service or no profile.
bool is_zero(const win::GUID& g) { return g == win::GUID{}; }

std::string guid_text(const win::GUID& g) {
  // The text form has 32 hex digits, 4 hyphens and 2 braces, 38 units, plus the closing NUL: 39.
  // Any other result gives an empty string.
  win::OLECHAR buffer[39];
  if (win::StringFromGUID2(g, buffer, 39) != 39) return {};
  return win::text::narrow(std::u16string_view(buffer, 38));
}

// The keyboard profile active now, when it is a text service's.
std::optional<TextService> active_profile() {
  // Declared before the COM pointer, so it is destroyed after it and the pointer is released
  // first.
  win::ComInit com(win::COINIT_MULTITHREADED);
  win::ComPtr<win::ITfInputProcessorProfileMgr> mgr;
  if (win::FAILED(win::CoCreateInstance(win::CLSID_TF_InputProcessorProfiles, nullptr, win::CLSCTX_INPROC_SERVER,
                                   win::IID_ITfInputProcessorProfileMgr, mgr.put())))
    return std::nullopt;
  win::TF_INPUTPROCESSORPROFILE profile{};
  if (win::FAILED(mgr->GetActiveProfile(win::GUID_TFCAT_TIP_KEYBOARD, &profile))) return std::nullopt;
  // A plain keyboard layout is not a text service, and a zero id names nothing; both return none
  // so that the caller tries its next source.
  if (profile.dwProfileType != win::TF_PROFILETYPE_INPUTPROCESSOR || is_zero(profile.clsid) ||
      is_zero(profile.guidProfile))
    return std::nullopt;
  return TextService{profile.langid, profile.clsid, profile.guidProfile};
}

// The first of the thread's text services with an active language profile.
std::optional<TextService> thread_text_service(win::DWORD thread) {
  win::ComInit com(win::COINIT_MULTITHREADED);
  win::ComPtr<win::ITfLangBarMgr> bar;
  if (win::FAILED(win::CoCreateInstance(win::CLSID_TF_LangBarMgr, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_ITfLangBarMgr,
                                   bar.put())))
    return std::nullopt;
  win::ComPtr<win::ITfInputProcessorProfiles> profiles;
  win::DWORD thread_out = 0;
  if (win::FAILED(bar->GetInputProcessorProfiles(thread, profiles.out(), &thread_out)) || !profiles) return std::nullopt;
  win::ComPtr<win::IEnumGUID> services;
  if (win::FAILED(profiles->EnumInputProcessorInfo(services.out())) || !services) return std::nullopt;
  for (;;) {
    win::CLSID clsid{};
    win::ULONG fetched = 0;
    // Asks for one service at a time; the end of the list and an error both finish the search with
    // none.
    if (services->Next(1, &clsid, &fetched) != win::S_OK || fetched != 1) return std::nullopt;
    TextService found{0, clsid, {}};
    // The call fills in the language and the profile. Only S_OK counts, so a success code such as
    // S_FALSE moves on to the next service.
    if (profiles->GetActiveLanguageProfile(clsid, &found.langid, &found.profile) == win::S_OK && !is_zero(found.profile))
      return found;
  }
}

// A REG_SZ or REG_EXPAND_SZ value up to its first NUL, references expanded; none when unreadable or
// shorter than one unit.
std::optional<std::u16string> registry_text(const std::u16string& key, const char16_t* name) {
  // RRF_NOEXPAND keeps the raw text and its real type, which the expansion below depends on.
  constexpr win::DWORD kFlags = win::RRF_RT_REG_SZ | win::RRF_RT_REG_EXPAND_SZ | win::RRF_NOEXPAND;
  win::DWORD size = 0, type = 0;
  // The first call asks only for the size in bytes. Less than 2 bytes cannot hold one UTF-16 unit.
  if (win::RegGetValueW(win::HKEY_LOCAL_MACHINE, key.c_str(), name, kFlags, &type, nullptr, &size) != win::ERROR_SUCCESS ||
      size < 2)
    return std::nullopt;
  // An odd byte is dropped: 13 bytes give 6 units, and the size is set to 12 to match the buffer.
  // If the value grows between the two calls, the second one fails and the result is none.
  std::vector<char16_t> data(size / 2);
  size = static_cast<win::DWORD>(data.size() * 2);
  if (win::RegGetValueW(win::HKEY_LOCAL_MACHINE, key.c_str(), name, kFlags, &type, data.data(), &size) != win::ERROR_SUCCESS)
    return std::nullopt;
  std::u16string text(data.data(), std::min<std::size_t>(data.size(), size / 2));
  if (auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  if (type != win::REG_EXPAND_SZ) return text;
  // The size comes back in units with the NUL included. If either expansion call fails, the
  // unexpanded text is returned rather than nothing.
  const win::DWORD needed = win::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<char16_t> expanded(needed);
  if (win::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed) == 0) return text;
  return std::u16string(expanded.data());
}

// An error and a file without an icon look the same to the callers: none.
std::optional<std::string> icon_or_none(const files::IconOutcome& outcome) {
  return outcome ? *outcome : std::nullopt;
}

// The icon a text service's language profile names in the registry.
std::optional<std::string> text_service_icon(const TextService& ts) {
  char language[16];
  // The registry key names the language with eight hex digits, so 0x0804 becomes "0x00000804".
  std::snprintf(language, sizeof language, "0x%08x", static_cast<unsigned>(ts.langid));
  const std::u16string key = win::text::wide("SOFTWARE\\Microsoft\\CTF\\TIP\\" + guid_text(ts.clsid) +
                                             "\\LanguageProfile\\" + language + "\\" + guid_text(ts.profile));
  const std::optional<std::u16string> file = registry_text(key, u"IconFile");
  if (!file) return std::nullopt;
  win::DWORD index = 0, size = sizeof index;
  if (win::RegGetValueW(win::HKEY_LOCAL_MACHINE, key.c_str(), u"IconIndex", win::RRF_RT_REG_DWORD, nullptr, &index,
                        &size) != win::ERROR_SUCCESS)
    index = 0;
  // A missing index was set to 0 above. The cast keeps negative indexes, which the registry holds
  // as large unsigned numbers: 0xFFFFFFFF becomes -1.
  return icon_or_none(files::icon_from_file_index(win::text::narrow(*file), static_cast<int>(index)));
}

// The icon of the layout's IME file; a bare file name lies in the system folder.
std::optional<std::string> ime_file_icon(win::HKL layout) {
  std::vector<char16_t> buffer(kImeFileNameUnits);
  // Returns the length copied, 0 when the layout has no IME file.
  const win::UINT n = win::ImmGetIMEFileNameW(layout, buffer.data(), kImeFileNameUnits);
  if (n == 0) return std::nullopt;
  std::string path = win::text::narrow(std::u16string_view(buffer.data(), std::min<win::UINT>(n, kImeFileNameUnits)));
  if (!win::text::is_absolute_windows_path(path))
    path = win::text::join_path(win::text::join_path(files::windows_directory(), "System32"), path);
  return icon_or_none(files::icon_for_path(path));
}

// The flag is shared with the thread's closure, so it lives as long as either side needs it.
struct Monitor {
  std::shared_ptr<std::atomic<bool>> stop;
  base::Thread thread;
};

// The module's process-wide state, never destroyed: the icons found per input method, and the
// running monitor.
struct InputMethodState {
  base::Guarded<std::map<std::string, std::optional<std::string>>> icons;
  base::Guarded<std::optional<Monitor>> monitor;
};

// As no destructor runs at exit, a thread that is still working then does not find the state gone.
InputMethodState& input_method_state() {
  static auto* s = new InputMethodState;
  return *s;
}

// Only the lookup and the insert hold the lock, never the extraction.
std::optional<std::string> cached_icon(const std::string& id, const std::optional<TextService>& ts, win::HKL layout) {
  {
    auto cache = input_method_state().icons.lock();
    if (cache) {
      // An entry may hold no icon. That is a hit as well, so a method without one is not searched
      // for again.
      if (auto it = (*cache)->find(id); it != (*cache)->end()) return it->second;
    }
  }
  std::optional<std::string> icon = ts ? text_service_icon(*ts) : ime_file_icon(layout);
  if (auto cache = input_method_state().icons.lock()) (**cache)[id] = icon;
  return icon;
}

// A WM_IME_CONTROL query of the IME window; none when it fails or times out.
std::optional<win::DWORD_PTR> ime_query(win::HWND ime, win::WPARAM command) {
  win::DWORD_PTR answer = 0;
  // Cleared first, so an error left by an earlier call is not taken for a failure of this one.
  win::SetLastError(0);
  if (!win::SendMessageTimeoutW(ime, win::WM_IME_CONTROL, command, 0, win::SMTO_ABORTIFHUNG, kImeQueryTimeoutMs,
                                &answer) &&
      win::GetLastError() != 0)
    return std::nullopt;
  return answer;
}

// Tries the IME window first and turns to the input context only if the open status cannot be read
// there. "中" needs an open IME in native mode: open with the native bit clear gives "EN". If the
// mode alone is unreadable, the open status decides.
std::string chinese_label(win::HWND target) {
  if (win::HWND ime = win::ImmGetDefaultIMEWnd(target)) {
    if (std::optional<win::DWORD_PTR> open = ime_query(ime, win::IMC_GETOPENSTATUS)) {
      std::optional<win::DWORD_PTR> mode = ime_query(ime, win::IMC_GETCONVERSIONMODE);
      if (!mode) return *open ? "中" : "EN";
      return *open && (*mode & win::IME_CMODE_NATIVE) ? "中" : "EN";
    }
  }
  win::HIMC context = win::ImmGetContext(target);
  // Without a context there is nothing to ask, and the label falls back to the layout's own
  // language.
  if (!context) return "中";
  const bool open = win::ImmGetOpenStatus(context) != win::FALSE;
  win::DWORD conversion = 0;
  const bool read = win::ImmGetConversionStatus(context, &conversion, nullptr) != win::FALSE;
  // Both answers are copied by now, and a context that was obtained must be released on every path
  // below.
  win::ImmReleaseContext(target, context);
  if (!open) return "EN";
  if (!read) return "中";
  return conversion & win::IME_CMODE_NATIVE ? "中" : "EN";
}

// The cheap detection without an icon runs each round; the icon is fetched only when the id
// changed. Both last values start empty, so the first round emits an event. The stop flag is
// tested once a round, so a stop can take a full sleep to be seen.
void watch_loop(const appshell::AppHandle& app, const std::shared_ptr<std::atomic<bool>>& stop, const base::Clock& clock) {
  std::optional<std::string> last_id, last_label;
  while (!stop->load()) {
    InputMethodInfo current = detect_input_method(last_id, false);
    if (last_id == current.id && last_label == current.label) {
      clock.sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    // A label-only change keeps the null icon: the page keeps the one it shows for that id.
    if (last_id != current.id) current = detect_input_method(last_id, true);
    // Taken from the result that is sent, since the second detection may differ from the first if
    // the user switched in between.
    last_id = current.id;
    last_label = current.label;
    (void)appshell::emit_event(app, records::event<records::EventId::system_input_method_changed>(current));
    clock.sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

// Hex without leading zeros: the layout 0x08040804 gives "hkl:8040804". The buffer has room for 16
// digits and the NUL.
std::string input_method_id(std::uint64_t layout) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(layout));
  return std::string("hkl:") + buffer;
}

// Prefers the active profile, then a text service of the thread, then the layout handle. The
// prefixes "tsf:" and "hkl:" keep the two kinds of id apart, which matters because the id is also
// the key of the icon cache.
DescribedInputMethod describe_input_method(win::DWORD thread, win::HKL layout, bool with_icon) {
  std::optional<TextService> ts = active_profile();
  if (!ts) ts = thread_text_service(thread);
  DescribedInputMethod out;
  out.id = ts ? "tsf:" + guid_text(ts->clsid) + ":" + guid_text(ts->profile)
              : input_method_id(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(layout)));
  if (with_icon) out.icon = cached_icon(out.id, ts, layout);
  return out;
}

InputMethodInfo detect_input_method(const std::optional<std::string>& previous_id, bool want_icon) {
  const win::HWND foreground = win::GetForegroundWindow();
  // No window has the foreground, for instance while focus is moving, so a fixed answer is given.
  if (!foreground) return InputMethodInfo{"EN", "default", std::nullopt};
  const win::DWORD thread = win::GetWindowThreadProcessId(foreground, nullptr);
  const win::HKL layout = win::GetKeyboardLayout(thread);
  InputMethodInfo info;
  info.id = describe_input_method(thread, layout, false).id;
  // An empty previous id differs from any id, so a caller that passes none and wants an icon has
  // it looked up.
  if (want_icon && previous_id != info.id) info.icon = describe_input_method(thread, layout, true).icon;
  // The language sits in the low word of the layout: 0x0804 & 0x3FF is 4, Chinese, while 0x0409
  // gives 9 and the label "EN".
  const auto language = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(layout)) & 0x3FF;
  if (language != kChineseLanguage) {
    info.label = "EN";
    return info;
  }
  // Only the Chinese label asks the focus window, so the watcher's rounds skip that query otherwise.
  win::GUITHREADINFO gui{};
  // The call fails unless the structure's size is set.
  gui.cbSize = sizeof gui;
  // The focus is often in a child window with its own input state; the top-level window is used if
  // the thread reports none.
  const win::HWND target = win::GetGUIThreadInfo(thread, &gui) && gui.hwndFocus ? gui.hwndFocus : foreground;
  info.label = chinese_label(target);
  return info;
}

base::Status start_input_method_monitor(const appshell::AppHandle& app, const base::Clock& clock) {
  auto slot = input_method_state().monitor.lock(kInputMethodMonitorPoisoned);
  if (!slot) return base::err(std::move(slot).error());
  // A second start is a no-op and keeps the first application and clock. The lock stays held while
  // the thread starts, so two callers cannot both start one.
  if (**slot) return base::ok();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Captured by value, because the thread outlives this call.
  base::Result<base::Thread> thread = base::spawn_thread([app, stop, clock] { watch_loop(app, stop, clock); }, 0, "input-method");
  if (!thread) return base::err("输入法状态监听线程启动失败: " + thread.error());
  **slot = Monitor{stop, std::move(*thread)};
  return base::ok();
}

void stop_input_method_monitor() {
  std::optional<Monitor> running;
  {
    auto slot = input_method_state().monitor.lock(kInputMethodMonitorPoisoned);
    if (!slot) return;
    // Emptied under the lock and joined outside it, so other callers are not blocked while the
    // watcher finishes its round. A later start creates a new flag and thread.
    running = std::exchange(**slot, std::nullopt);
  }
  if (!running) return;
  running->stop->store(true);
  (void)running->thread.join();
}

}  // namespace shell

namespace records {

std::string write_json(const InputMethodInfo& v) { return to_json(v); }

}  // namespace records
