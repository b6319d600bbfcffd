/*
 * Turns marker text into a RecoveryMarker or an error text. The text is first parsed whole, with
 * duplicate keys refused, and the root is then read by position if it is an array or by key if it
 * is an object. Helpers report a bad value by throwing through fail, and parse_recovery_marker
 * catches that and the JSON library's own exceptions, so callers see only a Result.
 */
#include "watchdog/marker.h"

#include <set>

#include "app/records/codec.h"
#include "shell/restore/marker_file.h"

namespace watchdog {

namespace {

using records::Json;

struct ReadError {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw ReadError{std::move(text)}; }

// A key given twice at any depth is refused, whether this rule reads the key or skips it.
Json parse_rejecting_duplicates(std::string_view text) {
  // One set of seen keys per object still open, innermost last. {"a":1,"b":{"a":2}} passes because
  // each "a" lands in its own set; {"a":1,"a":2} fails at the second insert.
  std::vector<std::set<std::string>> open_objects;
  Json::parser_callback_t on_event = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) {
        fail("duplicate field `" + parsed.get<std::string>() + "`");
      }
    }
    // Returning true keeps the value in the parsed tree; this callback only checks and filters
    // nothing.
    return true;
  };
  return Json::parse(text.begin(), text.end(), on_event);
}

// A value through the records' own codec (the parts' tables are the same in both programs' rules).
template <class T>
void read_into(const Json& value, T& member) {
  std::string error;
  if (!records::Codec<T>::read(value, member, error)) fail(std::move(error));
}

// The strips past the bound are skipped, not kept.
void read_app_bar_windows(const Json& value, std::optional<std::vector<std::int64_t>>& out) {
  // Null leaves the member unset, while an empty array sets it to an empty list.
  if (value.is_null()) return;
  if (!value.is_array()) fail(records::type_message(records::describe_value(value), "a sequence"));
  std::vector<std::int64_t> windows;
  for (const Json& hwnd : value) {
    // The bound is tested before the element is read, so entries past it are not checked for type
    // or range either.
    if (windows.size() == shell::restore::kMaxAppBarWindows) break;
    read_into(hwnd, windows.emplace_back());
  }
  out = std::move(windows);
}

// The returned pointer refers into the given object and is valid only while that object lives.
// With required set it is never null, since a missing key throws; the callers that dereference it
// directly rely on this.
const Json* member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  if (required) fail(records::missing_field_message(key));
  return nullptr;
}

}  // namespace

base::Result<RecoveryMarker> parse_recovery_marker(std::string_view text) {
  try {
    const Json root = parse_rejecting_duplicates(text);
    RecoveryMarker m;
    if (root.is_array()) {
      constexpr std::size_t kFields = 4;
      // The count must match exactly, so a fifth element is refused rather than skipped, unlike an
      // unknown key in the object form.
      if (root.size() != kFields) {
        fail(records::length_message(root.size(), "struct RecoveryMarker with 4 elements"));
      }
      read_into(root[0], m.version);
      read_into(root[1], m.sessionId);
      read_into(root[2], m.desktopIcons);
      read_into(root[3], m.taskbar);
      return m;
    }
    if (!root.is_object()) fail(records::type_message(records::describe_value(root), "struct RecoveryMarker"));
    read_into(*member(root, "version", true), m.version);
    read_into(*member(root, "sessionId", true), m.sessionId);
    if (const Json* icons = member(root, "desktopIcons", false)) read_into(*icons, m.desktopIcons);
    if (const Json* taskbar = member(root, "taskbar", false)) read_into(*taskbar, m.taskbar);
    if (const Json* bars = member(root, "appBarWindows", false)) read_app_bar_windows(*bars, m.appBarWindows);
    return m;
  } catch (const ReadError& e) {
    return base::err(e.text);
  } catch (const Json::exception& e) {
    return base::err(std::string(e.what()));
  }
}

}  // namespace watchdog
