/*
 * Decodes the arguments of a command call and turns the outcome of a command body into its reply.
 * read_command_args walks the command's key table and calls read_command_arg for each key, which
 * finds the JSON value, converts it by its kind and refuses text holding a NUL. Failures on that
 * path go through invalid_args_text, so the message names both key and command. The answer
 * overloads pass errors on unchanged and hand values to the reply functions. No state is kept
 * between calls.
 */
#include "commands/frame.h"

#include <cstdio>

#include "app/records/codec.h"
#include "app/records/json_reader.h"

namespace commands {

namespace {

// The JSON reader's description of a value that does not fit ("invalid type: integer `5`, expected a string").
std::string type_mismatch_text(const nlohmann::json& found, std::string_view expected);

}  // namespace

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[12];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// One argument through the records' value reader: the same kinds, range checks and messages as
// every record the program reads.
template <class T>
base::Result<ArgValue> read_as(const nlohmann::json& v) {
  T out{};
  std::string err;
  if (!records::Codec<T>::read(v, out, err)) return base::err(std::move(err));
  return ArgValue(std::move(out));
}

base::Result<ArgValue> read_value(const nlohmann::json& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::string: return read_as<std::string>(v);
    case ArgKind::optional_string: {
      // Null is settled before the string reader sees it. A present value of another type, such as
      // 5, still fails as it would for a required string.
      if (v.is_null()) return ArgValue(None{});
      return read_as<std::string>(v);
    }
    case ArgKind::string_list: return read_as<std::vector<std::string>>(v);
    case ArgKind::bool_: return read_as<bool>(v);
    case ArgKind::f64: return read_as<double>(v);
    case ArgKind::u64: return read_as<std::uint64_t>(v);
    case ArgKind::i32: return read_as<std::int32_t>(v);
    case ArgKind::u32: return read_as<std::uint32_t>(v);
    case ArgKind::settings:
      // Only the outer shape is checked here, object or array; the value is then passed on
      // undecoded.
      if (!v.is_object() && !v.is_array()) return base::err(type_mismatch_text(v, "struct AppSettings"));
      return ArgValue(v);
  }
  return base::err(std::string("unknown argument kind"));
}

// Windows ends every text it is handed at the first NUL, so a text holding one would name another
// file, folder, program or window than the one asked for; no command takes such a text.
base::Status refuse_nul(const ArgValue& v) {
  auto check = [](const std::string& s) -> base::Status {
    if (s.find('\0') == std::string::npos) return base::ok();
    return base::err(records::value_message(records::describe_string(s), "a string without NUL characters"));
  };
  if (const auto* s = std::get_if<std::string>(&v)) return check(*s);
  if (const auto* list = std::get_if<std::vector<std::string>>(&v))
    for (const std::string& s : *list)
      if (base::Status c = check(s); !c) return c;
  return base::ok();
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string t = "invalid args `";
  t.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return t;
}

namespace {

std::string type_mismatch_text(const nlohmann::json& v, std::string_view expected) {
  return records::type_message(records::describe_value(v), expected);
}

}  // namespace

base::Result<ArgValue> read_command_arg(std::string_view command, const Payload& payload, std::string_view key,
                                        ArgKind kind) {
  std::string name(command), k(key);
  // A byte payload has no keys to look up, so it is refused before the optional case below: even
  // an optional string fails here instead of reading as None.
  if (payload.bytes)
    return base::err(invalid_args_text(
        command, key, "command " + name + " expected a value for key " + k + " but the IPC call used a bytes payload"));
  const nlohmann::json* value = nullptr;
  if (payload.args && payload.args->is_object()) {
    auto it = payload.args->find(k);
    if (it != payload.args->end()) value = &*it;
  }
  // The pointer stays null when the arguments are absent, are not an object or lack the key, and
  // all three are treated alike. A key present with JSON null is not missing and goes on to
  // read_value.
  if (!value) {
    if (kind == ArgKind::optional_string) return ArgValue(None{});
    return base::err(invalid_args_text(command, key, "command " + name + " missing required key " + k));
  }
  auto r = read_value(*value, kind);
  if (!r) return base::err(invalid_args_text(command, key, r.error()));
  if (base::Status text = refuse_nul(*r); !text) return base::err(invalid_args_text(command, key, text.error()));
  return r;
}

base::Result<Args> read_command_args(CommandId id, const Payload& payload) {
  Args args;
  const auto keys = args_of(id);
  args.values.reserve(keys.size());
  for (const ArgSpec& a : keys) {
    auto v = read_command_arg(spec(id).name, payload, a.key, a.kind);
    if (!v) return base::err(std::move(v).error());
    // Appended in key order because Args fetches values by index. An optional string left out
    // still takes its slot as None, so later indexes do not shift.
    args.values.push_back(std::move(*v));
  }
  return args;
}

std::string json_string(std::string_view text) {
  // With the library's default strict handler, dump would throw on ill-formed UTF-8 instead of
  // returning text.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply reply_null() { return Reply{}; }
Reply reply_bool(bool value) { return Reply{value ? "true" : "false", std::nullopt}; }
Reply reply_string(std::string_view value) { return Reply{json_string(value), std::nullopt}; }
Reply reply_optional_string(const std::optional<std::string>& value) {
  return value ? reply_string(*value) : reply_null();
}
Reply reply_json(const nlohmann::json& value) {
  return Reply{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::nullopt};
}
Reply reply_json(const nlohmann::ordered_json& value) {
  return Reply{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), std::nullopt};
}
// The JSON text is set empty in place of the default null; the engaged bytes member, even at
// length zero, is what sets this reply apart from the text ones.
Reply reply_bytes(std::vector<std::uint8_t> bytes) { return Reply{std::string(), std::move(bytes)}; }

Outcome answer(const base::Status& s) {
  if (!s) return base::err(s.error());
  return reply_null();
}
Outcome answer(const base::Result<std::string>& r) {
  if (!r) return base::err(r.error());
  return reply_string(*r);
}
Outcome answer(const base::Result<std::optional<std::string>>& r) {
  if (!r) return base::err(r.error());
  return reply_optional_string(*r);
}
Outcome answer(const base::Result<bool>& r) {
  if (!r) return base::err(r.error());
  return reply_bool(*r);
}

}  // namespace commands
