#include "commands/frame.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace commands {
namespace {

std::string format_float(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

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

std::string found(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + quote_text(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "null";
  }
}

std::string value_mismatch_text(const nlohmann::json& v, std::string_view expected) {
  return "invalid value: " + found(v) + ", expected " + std::string(expected);
}

// An integer argument in [lo, hi]; floats and other values are the wrong type, integers outside the range the
// wrong value.
template <class T>
base::Result<T> read_integer(const nlohmann::json& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return base::err(value_mismatch_text(v, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return base::err(value_mismatch_text(v, expected));
    } else {
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return base::err(value_mismatch_text(v, expected));
    }
    return static_cast<T>(i);
  }
  return base::err(type_mismatch_text(v, expected));
}

base::Result<ArgValue> read_value(const nlohmann::json& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::string:
    case ArgKind::optional_string:
      if (kind == ArgKind::optional_string && v.is_null()) return ArgValue(None{});
      if (!v.is_string()) return base::err(type_mismatch_text(v, "a string"));
      return ArgValue(v.get<std::string>());
    case ArgKind::string_list: {
      if (!v.is_array()) return base::err(type_mismatch_text(v, "a sequence"));
      std::vector<std::string> list;
      list.reserve(v.size());
      for (const auto& e : v) {
        if (!e.is_string()) return base::err(type_mismatch_text(e, "a string"));
        list.push_back(e.get<std::string>());
      }
      return ArgValue(std::move(list));
    }
    case ArgKind::bool_:
      if (!v.is_boolean()) return base::err(type_mismatch_text(v, "a boolean"));
      return ArgValue(v.get<bool>());
    case ArgKind::f64:
      if (!v.is_number()) return base::err(type_mismatch_text(v, "f64"));
      return ArgValue(v.get<double>());
    case ArgKind::u64: {
      auto r = read_integer<std::uint64_t>(v, "u64");
      if (!r) return base::err(std::move(r).error());
      return ArgValue(*r);
    }
    case ArgKind::i32: {
      auto r = read_integer<std::int32_t>(v, "i32");
      if (!r) return base::err(std::move(r).error());
      return ArgValue(*r);
    }
    case ArgKind::u32: {
      auto r = read_integer<std::uint32_t>(v, "u32");
      if (!r) return base::err(std::move(r).error());
      return ArgValue(*r);
    }
    case ArgKind::settings:
      if (!v.is_object() && !v.is_array()) return base::err(type_mismatch_text(v, "struct AppSettings"));
      return ArgValue(v);
  }
  return base::err(std::string("unknown argument kind"));
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string t = "invalid args `";
  t.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return t;
}

std::string type_mismatch_text(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

base::Result<ArgValue> read_command_arg(std::string_view command, const Payload& payload, std::string_view key,
                                        ArgKind kind) {
  std::string name(command), k(key);
  if (payload.bytes)
    return base::err(invalid_args_text(
        command, key, "command " + name + " expected a value for key " + k + " but the IPC call used a bytes payload"));
  const nlohmann::json* value = nullptr;
  if (payload.args && payload.args->is_object()) {
    auto it = payload.args->find(k);
    if (it != payload.args->end()) value = &*it;
  }
  if (!value) {
    if (kind == ArgKind::optional_string) return ArgValue(None{});
    return base::err(invalid_args_text(command, key, "command " + name + " missing required key " + k));
  }
  auto r = read_value(*value, kind);
  if (!r) return base::err(invalid_args_text(command, key, r.error()));
  return r;
}

base::Result<Args> read_command_args(CommandId id, const Payload& payload) {
  Args args;
  const auto keys = args_of(id);
  args.values.reserve(keys.size());
  for (const ArgSpec& a : keys) {
    auto v = read_command_arg(spec(id).name, payload, a.key, a.kind);
    if (!v) return base::err(std::move(v).error());
    args.values.push_back(std::move(*v));
  }
  return args;
}

std::string json_string(std::string_view text) {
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

}  // namespace commands
