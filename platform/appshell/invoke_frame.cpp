/*
 * Reads a page's JSON call into an id, a command name and arguments, or into an error with the id
 * where one can be found. The text is first read completely, collecting the known keys in whatever
 * order they come and skipping others. Only then are their types checked, so a wrong type does not
 * stop the reading before the id is seen. If the reading itself fails, a second, more lenient pass
 * looks for the id alone.
 */
#include "platform/appshell/invoke_frame.h"

#include "app/records/json_reader.h"

namespace appshell {

namespace {

constexpr std::string_view kPrefix = "malformed invoke frame: ";

std::string fault(std::string_view text) { return std::string(kPrefix) + std::string(text); }

std::string key_fault(std::string_view key, const std::string& message) {
  return fault("key `" + std::string(key) + "`: " + message);
}

// The id alone, for a frame that failed to read as a whole: every other value is only skipped (its
// grammar checked, its numbers not converted), so a malformed argument does not hide a good id.
std::optional<std::uint64_t> scan_id(std::string_view text) {
  records::TextReader r(text);
  if (r.peek_ws() != '{' || !r.enter()) return std::nullopt;
  bool first = true;
  std::string key;
  while (r.next_key(first, key) == 1) {
    if (!r.colon()) return std::nullopt;
    if (key != "id") {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    records::Number n;
    // A negative or fractional number is readable but cannot be an id, so the search ends without
    // one.
    if (!r.read_number(n, "u64") || n.kind != records::Number::Kind::u64) return std::nullopt;
    return n.u;
  }
  return std::nullopt;
}

}  // namespace

InvokeFrame read_invoke_frame(std::string_view text) {
  InvokeFrame f;
  records::TextReader r(text);
  // Empty means that the key was absent, which differs from a JSON null: missing args are
  // accepted, while "args":null is refused as not being a map.
  std::optional<nlohmann::json> type, cmd, args;
  bool bad_id = false;
  const bool read = [&] {
    const int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    bool first = true, seen_id = false;
    std::string key;
    int more;
    while ((more = r.next_key(first, key)) == 1) {
      if (!r.colon()) return false;
      std::optional<nlohmann::json>* slot = key == "type" ? &type : key == "cmd" ? &cmd : key == "args" ? &args : nullptr;
      // A repeated known key fails the frame, so neither value silently wins. Repeated unknown
      // keys are not noticed.
      if ((slot && *slot) || (key == "id" && seen_id)) return r.fail_duplicate(key);
      if (key == "id") {
        seen_id = true;
        records::Number n;
        if (!r.read_number(n, "u64")) return false;
        if (n.kind == records::Number::Kind::u64) f.id = n.u;
        else bad_id = true;
      } else if (slot) {
        nlohmann::json v;
        if (!r.read_any(v)) return false;
        *slot = std::move(v);
      } else if (!r.skip_value()) {
        return false;
      }
    }
    if (more < 0 || !r.end_object()) return false;
    r.leave();
    return r.finish();
  }();
  if (!read) {
    // An id met before the fault is kept. For {"args":1e400,"id":7} the reading stops at the
    // number out of range, and the scan still finds 7. After a bad id a scan would be pointless.
    if (!f.id && !bad_id) f.id = scan_id(text);
    f.error = fault(r.error());
    return f;
  }
  if (!f.id) {
    f.error = std::string(kNoIdText);
    return f;
  }
  // The checks run in a fixed order and the first fault is the one reported; cmd and args are
  // filled in only when all pass.
  if (!type) {
    f.error = fault(records::missing_field_message("type"));
  } else if (!type->is_string()) {
    f.error = key_fault("type", records::type_message(records::describe_value(*type), "a string"));
  } else if (type->get_ref<const std::string&>() != "invoke") {
    f.error = key_fault("type", records::unknown_variant_message(type->get_ref<const std::string&>(), {"invoke"}));
  } else if (!cmd) {
    f.error = fault(records::missing_field_message("cmd"));
  } else if (!cmd->is_string()) {
    f.error = key_fault("cmd", records::type_message(records::describe_value(*cmd), "a string"));
  } else if (args && !args->is_object()) {
    f.error = key_fault("args", records::type_message(records::describe_value(*args), "a map"));
  } else {
    f.cmd = std::move(cmd->get_ref<std::string&>());
    if (args) f.args = std::move(*args);
  }
  return f;
}

}  // namespace appshell
