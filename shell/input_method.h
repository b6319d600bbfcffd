// The input method of the foreground window's thread: "中" or "EN", a stable id ("tsf:{CLSID}:{profile
// GUID}" for a text service, "hkl:" and the keyboard layout in lowercase hexadecimal, "default"
// without a foreground window) and, when asked, its icon as a PNG data URL, remembered per id for the
// life of the process; and the watcher that tells the top bar about every change, polling every 200 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/win/user32.h"

namespace records {

struct InputMethodInfo {
  std::string label, id;
  std::optional<std::string> icon;
};

std::string write_json(const InputMethodInfo& v);

template <>
struct Record<InputMethodInfo> {
  using T = InputMethodInfo;
  static constexpr std::string_view name = "InputMethodInfo";
  static constexpr auto fields = std::make_tuple(required("label", &T::label), required("id", &T::id), optional("icon", &T::icon));
};

}  // namespace records

namespace shell {

using records::InputMethodInfo;

inline constexpr const char* kInputMethodMonitorPoisoned = "输入法状态监听锁已损坏";

struct DescribedInputMethod {
  std::string id;
  std::optional<std::string> icon;
};

std::string input_method_id(std::uint64_t layout);  // "hkl:4090409"
// The active text service's id, else the layout's; with the icon when asked. Never fails.
DescribedInputMethod describe_input_method(win::DWORD thread, win::HKL layout, bool with_icon);
// The icon is looked for only when asked and `previous_id` differs from the id found. Never fails.
InputMethodInfo detect_input_method(const std::optional<std::string>& previous_id, bool want_icon);

base::Status start_input_method_monitor(const appshell::AppHandle& app, const base::Clock& clock = {});
void stop_input_method_monitor();

}  // namespace shell
