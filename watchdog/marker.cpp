#include "watchdog/marker.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "shell/restore/marker_file.h"

namespace watchdog {

namespace {

using nlohmann::json;

struct ReadError {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw ReadError{std::move(text)}; }

json parse_rejecting_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t on_event = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) {
        fail("duplicate field `" + parsed.get<std::string>() + "`");
      }
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), on_event);
}

std::string type_name(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number()) return "integer `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

template <class Int>
Int as_integer(const json& v, const char* expected) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(u);
    fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
      return static_cast<Int>(i);
    }
    fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
  }
  fail("invalid type: " + type_name(v) + ", expected " + expected);
}

bool as_bool(const json& v) {
  if (!v.is_boolean()) fail("invalid type: " + type_name(v) + ", expected a boolean");
  return v.get<bool>();
}

std::string as_string(const json& v) {
  if (!v.is_string()) fail("invalid type: " + type_name(v) + ", expected a string");
  return v.get<std::string>();
}

// The fields of one record, by name, from either of its two JSON forms. Missing optional fields stay
// out of the map; required ones are reported.
struct Field {
  const char* name;
  bool required;
};

std::map<std::string, const json*> fields_of(const json& v, const char* record, std::initializer_list<Field> fields) {
  std::map<std::string, const json*> out;
  std::string name = std::string("struct ") + record;
  std::string expected = name + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
  if (v.is_array()) {
    if (v.size() != fields.size()) fail("invalid length " + std::to_string(v.size()) + ", expected " + expected);
    std::size_t i = 0;
    for (const Field& f : fields) out[f.name] = &v[i++];
    return out;
  }
  if (!v.is_object()) fail("invalid type: " + type_name(v) + ", expected " + name);
  for (const Field& f : fields) {
    auto it = v.find(f.name);
    if (it != v.end()) {
      out[f.name] = &*it;
    } else if (f.required) {
      fail(std::string("missing field `") + f.name + "`");
    }
  }
  return out;
}

// Absent and null both mean "nothing to restore for this part".
const json* optional_value(const std::map<std::string, const json*>& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() || it->second->is_null() ? nullptr : it->second;
}

TaskbarWindowRecoveryState read_window(const json& v) {
  auto f = fields_of(v, "TaskbarWindowRecoveryState",
                     {{"hwnd", true}, {"ex_style", true}, {"layered_color", true}, {"layered_alpha", true},
                      {"layered_flags", true}, {"had_layered_attributes", true}});
  TaskbarWindowRecoveryState w;
  w.hwnd = as_integer<std::int64_t>(*f["hwnd"], "i64");
  w.ex_style = as_integer<std::int32_t>(*f["ex_style"], "i32");
  w.layered_color = as_integer<std::uint32_t>(*f["layered_color"], "u32");
  w.layered_alpha = as_integer<std::uint8_t>(*f["layered_alpha"], "u8");
  w.layered_flags = as_integer<std::uint32_t>(*f["layered_flags"], "u32");
  w.had_layered_attributes = as_bool(*f["had_layered_attributes"]);
  return w;
}

TaskbarRecoverySnapshot read_snapshot(const json& v) {
  auto f = fields_of(v, "TaskbarRecoverySnapshot", {{"appbar_state", true}, {"windows", true}});
  TaskbarRecoverySnapshot s;
  s.appbar_state = as_integer<std::uint32_t>(*f["appbar_state"], "u32");
  const json& windows = *f["windows"];
  if (!windows.is_array()) fail("invalid type: " + type_name(windows) + ", expected a sequence");
  for (const json& w : windows) s.windows.push_back(read_window(w));
  return s;
}

}  // namespace

base::Result<RecoveryMarker> parse_recovery_marker(std::string_view text) {
  try {
    json root = parse_rejecting_duplicates(text);
    auto f = fields_of(root, "RecoveryMarker",
                       {{"version", true}, {"sessionId", true}, {"desktopIcons", false}, {"taskbar", false}});
    RecoveryMarker m;
    m.version = as_integer<std::uint32_t>(*f["version"], "u32");
    m.session_id = as_string(*f["sessionId"]);
    if (const json* d = optional_value(f, "desktopIcons")) {
      auto df = fields_of(*d, "DesktopIconRecovery", {{"originalVisible", true}});
      m.desktop_icons = DesktopIconRecovery{as_bool(*df["originalVisible"])};
    }
    if (const json* t = optional_value(f, "taskbar")) m.taskbar = read_snapshot(*t);
    if (root.is_object()) {
      auto bars = root.find("appBarWindows");
      if (bars != root.end() && !bars->is_null()) {
        if (!bars->is_array()) fail("invalid type: " + type_name(*bars) + ", expected a sequence");
        for (const json& hwnd : *bars) {
          if (m.app_bar_windows.size() == shell::restore::kMaxAppBarWindows) break;
          m.app_bar_windows.push_back(as_integer<std::int64_t>(hwnd, "i64"));
        }
      }
    }
    return m;
  } catch (const ReadError& e) {
    return base::err(e.text);
  } catch (const json::exception& e) {
    return base::err(std::string(e.what()));
  }
}

}  // namespace watchdog
