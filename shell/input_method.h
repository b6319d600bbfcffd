// The input method of the foreground window's thread: "中" or "EN" and a stable id ("hkl:" and the
// keyboard layout in lowercase hexadecimal; "default" without a foreground window), and the watcher
// that tells the top bar about every change, polling every 200 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/records/results.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/appshell/handle.h"

namespace shell {

using records::InputMethodInfo;

inline constexpr const char* kInputMethodMonitorPoisoned = "输入法状态监听锁已损坏";

std::string input_method_id(std::uint64_t layout);   // "hkl:4090409"
std::string input_method_label(std::uint64_t layout);  // "中" for a Chinese layout, else "EN"
// Never fails. No icon is found here: the session models no input-method icons.
InputMethodInfo detect_input_method(const std::optional<std::string>& previous_id, bool want_icon);

base::Status start_input_method_monitor(const appshell::AppHandle& app, const base::Clock& clock = {});
void stop_input_method_monitor();

}  // namespace shell
