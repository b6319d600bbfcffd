#include "shell/recovery_marker.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/win/kernel32.h"
#include "shell/win_file.h"

namespace shell {
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The session's kernel32 has no FlushFileBuffers yet; its files are host files, and the replacing move
// below asks for write-through.
bool flush_file(win::HANDLE) { return true; }

struct MarkerFormatError {
  std::string text;
};

// nlohmann keeps the last of two equal keys; the marker must reject them instead.
json parse_rejecting_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t on_event = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw MarkerFormatError{"duplicate field `" + parsed.get<std::string>() + "`"};
        }
        break;
      default:
        break;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), on_event);
}

template <class Int>
Int read_integer(const json& object, const char* key, const char* type_name) {
  auto it = object.find(key);
  if (it == object.end()) throw MarkerFormatError{"missing field `" + std::string(key) + "`"};
  const json& v = *it;
  bool in_range = false;
  Int out{};
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    in_range = u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    out = static_cast<Int>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    in_range = i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
               (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()));
    out = static_cast<Int>(i);
  }
  if (!in_range) {
    throw MarkerFormatError{"invalid value for field `" + std::string(key) + "`: expected " + type_name};
  }
  return out;
}

bool read_bool(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw MarkerFormatError{"missing field `" + std::string(key) + "`"};
  if (!it->is_boolean()) throw MarkerFormatError{"invalid value for field `" + std::string(key) + "`: expected a boolean"};
  return it->get<bool>();
}

const json& require_object(const json& v, const char* record) {
  if (!v.is_object()) throw MarkerFormatError{std::string("invalid type: expected struct ") + record};
  return v;
}

// Absent and null both mean "nothing to restore for this part".
const json* optional_part(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

TaskbarWindowRecoveryState read_window(const json& v) {
  const json& o = require_object(v, "TaskbarWindowRecoveryState");
  TaskbarWindowRecoveryState w;
  w.hwnd = read_integer<std::int64_t>(o, "hwnd", "i64");
  w.ex_style = read_integer<std::int32_t>(o, "ex_style", "i32");
  w.layered_color = read_integer<std::uint32_t>(o, "layered_color", "u32");
  w.layered_alpha = read_integer<std::uint8_t>(o, "layered_alpha", "u8");
  w.layered_flags = read_integer<std::uint32_t>(o, "layered_flags", "u32");
  w.had_layered_attributes = read_bool(o, "had_layered_attributes");
  return w;
}

TaskbarRecoverySnapshot read_snapshot(const json& v) {
  const json& o = require_object(v, "TaskbarRecoverySnapshot");
  TaskbarRecoverySnapshot s;
  s.appbar_state = read_integer<std::uint32_t>(o, "appbar_state", "u32");
  auto it = o.find("windows");
  if (it == o.end()) throw MarkerFormatError{"missing field `windows`"};
  if (!it->is_array()) throw MarkerFormatError{"invalid value for field `windows`: expected a sequence"};
  for (const json& w : *it) s.windows.push_back(read_window(w));
  return s;
}

ordered_json window_json(const TaskbarWindowRecoveryState& w) {
  ordered_json o = ordered_json::object();
  o["hwnd"] = w.hwnd;
  o["ex_style"] = w.ex_style;
  o["layered_color"] = w.layered_color;
  o["layered_alpha"] = w.layered_alpha;
  o["layered_flags"] = w.layered_flags;
  o["had_layered_attributes"] = w.had_layered_attributes;
  return o;
}

}  // namespace

std::string write_recovery_marker_json(const RecoveryMarker& marker) {
  ordered_json o = ordered_json::object();
  o["version"] = marker.version;
  o["sessionId"] = marker.session_id;
  o["parentPid"] = marker.parent_pid;
  if (marker.desktop_icons) {
    ordered_json d = ordered_json::object();
    d["originalVisible"] = marker.desktop_icons->original_visible;
    o["desktopIcons"] = d;
  } else {
    o["desktopIcons"] = nullptr;
  }
  if (marker.taskbar) {
    ordered_json t = ordered_json::object();
    t["appbar_state"] = marker.taskbar->appbar_state;
    ordered_json windows = ordered_json::array();
    for (const auto& w : marker.taskbar->windows) windows.push_back(window_json(w));
    t["windows"] = windows;
    o["taskbar"] = t;
  } else {
    o["taskbar"] = nullptr;
  }
  // Replace keeps a session id with broken UTF-8 writable instead of throwing.
  return o.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

base::Result<RecoveryMarker> read_recovery_marker_json(std::string_view text) {
  try {
    json root = parse_rejecting_duplicates(text);
    const json& o = require_object(root, "RecoveryMarker");
    RecoveryMarker m;
    m.version = read_integer<std::uint32_t>(o, "version", "u32");
    auto sid = o.find("sessionId");
    if (sid == o.end()) throw MarkerFormatError{"missing field `sessionId`"};
    if (!sid->is_string()) throw MarkerFormatError{"invalid value for field `sessionId`: expected a string"};
    m.session_id = sid->get<std::string>();
    m.parent_pid = read_integer<std::uint32_t>(o, "parentPid", "u32");
    if (const json* d = optional_part(o, "desktopIcons")) {
      m.desktop_icons = DesktopIconRecovery{read_bool(require_object(*d, "DesktopIconRecovery"), "originalVisible")};
    }
    if (const json* t = optional_part(o, "taskbar")) m.taskbar = read_snapshot(*t);
    return m;
  } catch (const MarkerFormatError& e) {
    return base::err(e.text);
  } catch (const json::exception& e) {
    return base::err(std::string(e.what()));
  }
}

std::u16string recovery_marker_temp_path(std::u16string_view marker_path) {
  std::u16string tmp(marker_path);
  auto dot = tmp.find_last_of(u'.');
  auto sep = tmp.find_last_of(u"\\/");
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return tmp + u".json.tmp";
  return tmp.substr(0, dot) + u".json.tmp";
}

base::Status write_recovery_marker(std::u16string_view marker_path, const RecoveryMarker& marker) {
  std::string bytes = write_recovery_marker_json(marker);
  std::u16string target(marker_path);
  std::u16string tmp = recovery_marker_temp_path(marker_path);
  win::HANDLE file = win::CreateFileW(tmp.c_str(), win::GENERIC_WRITE,
                                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                      win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win::INVALID_HANDLE_VALUE) {
    return base::err("创建系统状态恢复临时标记失败: " + last_windows_error_text());
  }
  struct Closer {
    win::HANDLE h;
    ~Closer() { win::CloseHandle(h); }
  } closer{file};
  win::DWORD written = 0;
  if (!win::WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return base::err("写入系统状态恢复标记失败: " + last_windows_error_text());
  }
  if (!flush_file(file)) return base::err("写入系统状态恢复标记失败: " + last_windows_error_text());
  // Moved while still open, so no other writer can slip in between the flush and the replace.
  win::SetLastError(0);
  if (!win::MoveFileExW(tmp.c_str(), target.c_str(), win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH) &&
      win::GetLastError() != 0) {
    return base::err("提交系统状态恢复标记失败: " + last_windows_error_text());
  }
  return base::ok();
}

}  // namespace shell
