// The running applications as the pages see them: `RunningApp` with its `RunningWindow`s (compact
// JSON, every key written, absent values as null), their ids, and the equality that decides whether a
// rebuilt list is a change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/records/record.h"
#include "platform/win/types.h"

namespace dock {

struct RunningWindow {
  std::string id;  // the handle in lower-case hexadecimal, shortest form
  std::string title;
  bool active = false;
  bool minimized = false;
  bool operator==(const RunningWindow&) const = default;
};

struct RunningApp {
  std::string id;
  std::string identity;  // the same text as `id`: identity keys never leave the native side
  std::string name;
  std::optional<std::string> executablePath;
  std::optional<std::string> icon;
  bool active = false;
  bool minimized = false;
  std::optional<std::string> notificationBadge;  // "" a dot, "1".."99" a count, "99+"
  std::vector<RunningWindow> windows;
  bool operator==(const RunningApp&) const = default;
};

// "running-" + the 16 hexadecimal digits of FNV-1a 64 over the key's UTF-8 bytes.
std::string running_app_id(std::string_view identity_key);
std::string running_window_id(win::HWND hwnd);
// Same length and every field of every application and window equal, position by position.
bool running_app_list_eq(const std::vector<RunningApp>& a, const std::vector<RunningApp>& b);
std::string write_running_apps(const std::vector<RunningApp>& apps);

}  // namespace dock

namespace records {

template <>
struct Record<dock::RunningWindow> {
  using T = dock::RunningWindow;
  static constexpr std::string_view name = "RunningWindow";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("title", &T::title),
                                                 required("active", &T::active), required("minimized", &T::minimized));
};

template <>
struct Record<dock::RunningApp> {
  using T = dock::RunningApp;
  static constexpr std::string_view name = "RunningApp";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("identity", &T::identity), required("name", &T::name),
      optional("executablePath", &T::executablePath), optional("icon", &T::icon), required("active", &T::active),
      required("minimized", &T::minimized), optional("notificationBadge", &T::notificationBadge),
      required("windows", &T::windows));
};

}  // namespace records
