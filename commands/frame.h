// The frame of one command call: the argument readers with their exact texts, decoded arguments, and the
// success or error value that answers the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/command_table.h"

namespace commands {

// A call's payload as the frame reads it: one JSON object of named arguments, or a raw byte payload.
struct Payload {
  const nlohmann::json* args = nullptr;  // null or not an object: no keys
  bool bytes = false;                    // the call carried raw bytes instead of arguments
};

// One decoded argument; `none` is an optional string left out or null.
struct None {};
using ArgValue = std::variant<None, std::string, std::vector<std::string>, bool, double, std::uint64_t,
                              std::int32_t, std::uint32_t, nlohmann::json>;

// Reads one argument of a command: "invalid args `key` for command `name`: " + the reason on failure.
// A text (alone, in a list or optional) holding a NUL is refused here, for every command.
// A settings record is handed back as its JSON value for the settings reader.
base::Result<ArgValue> read_command_arg(std::string_view command, const Payload& payload, std::string_view key,
                                        ArgKind kind);

// The frame's argument text around a reason.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// The named arguments of one command, generated from command_table.json (command_args.inc, included
// below): one accessor per key, so a body names the key it reads (`a.thickness()`), a renamed key does not
// compile and a key that moves in the table takes its value along.
template <CommandId Id>
struct ArgsOf;

// The arguments of one call, in the command's key order; read through ArgsOf, never by position.
class Args {
 public:
  std::vector<ArgValue> values;

 private:
  template <CommandId>
  friend struct ArgsOf;

  const std::string& string(std::size_t i) const { return std::get<std::string>(values.at(i)); }
  const std::vector<std::string>& strings(std::size_t i) const {
    return std::get<std::vector<std::string>>(values.at(i));
  }
  bool boolean(std::size_t i) const { return std::get<bool>(values.at(i)); }
  double f64(std::size_t i) const { return std::get<double>(values.at(i)); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values.at(i)); }
  std::int32_t i32(std::size_t i) const { return std::get<std::int32_t>(values.at(i)); }
  std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(values.at(i)); }
  std::optional<std::string> optional_string(std::size_t i) const {
    const ArgValue& v = values.at(i);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
  }
  const nlohmann::json& json(std::size_t i) const { return std::get<nlohmann::json>(values.at(i)); }
};

// Reads every argument of a command in key order; the first failure is the answer.
base::Result<Args> read_command_args(CommandId id, const Payload& payload);

// A success value: compact JSON text, or raw bytes for a binary result.
struct Reply {
  std::string json = "null";
  std::optional<std::vector<std::uint8_t>> bytes;
};
using Outcome = base::Result<Reply>;

Reply reply_null();
Reply reply_bool(bool value);
Reply reply_string(std::string_view value);
Reply reply_optional_string(const std::optional<std::string>& value);
Reply reply_json(const nlohmann::json& value);
Reply reply_json(const nlohmann::ordered_json& value);  // keys in insertion order
Reply reply_bytes(std::vector<std::uint8_t> bytes);

// A body's outcome as the call's answer: null, the text, the text or null, or the flag; an error unchanged.
Outcome answer(const base::Status& s);
Outcome answer(const base::Result<std::string>& r);
Outcome answer(const base::Result<std::optional<std::string>>& r);
Outcome answer(const base::Result<bool>& r);

// A result record as its compact JSON; the writer is found beside the record, in its owner's header.
template <class T>
Reply reply_record(const T& value) {
  return Reply{write_json(value), std::nullopt};
}
template <class T>
Outcome answer_record(const base::Result<T>& r) {
  if (!r) return base::err(r.error());
  return reply_record(*r);
}

// A text in double quotes with quote, backslash and control characters escaped, as error messages show it.
std::string quote_text(std::string_view text);

// A string as compact JSON; ill-formed UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

}  // namespace commands

#include "commands/command_args.inc"
