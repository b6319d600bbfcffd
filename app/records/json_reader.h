// JSON text input of records: a byte cursor over a text or a stream with line and column, the
// reading primitives (values, objects, arrays, iterative skipping) and every reading message.
// The first failure sticks; later calls only return false.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace records {

// A JSON number as read: an integer that fits 64 bits, or a float.
struct Number {
  enum class Kind { u64, i64, f64 } kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `2.0`", "boolean `true`", "string \"a\"", "null", "sequence", "map".
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
std::string type_message(std::string_view found, std::string_view expected);
std::string value_message(std::string_view found, std::string_view expected);
std::string length_message(std::size_t n, std::string_view expected);
// "string longer than N bytes"
std::string string_bound_message(std::size_t max_bytes);
std::string missing_field_message(std::string_view key);
std::string unknown_variant_message(std::string_view name, const std::vector<std::string_view>& allowed);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(std::string_view s);
// The character a one-letter escape after a backslash stands for; 0 for 'u' (four hex digits
// follow), -1 for any other letter.
int simple_escape(int c);
// 0..15 for a hexadecimal digit of either case, else -1.
int hex_value(int c);

inline constexpr int kMaxDepth = 128;

class TextReader {
 public:
  // Fills `buf` with up to `cap` bytes; returns 0 at the end, or none with `error` set.
  using Fill = std::function<std::optional<std::size_t>(char* buf, std::size_t cap, std::string& error)>;

  explicit TextReader(std::string_view text);
  TextReader(Fill fill, std::size_t buffer_size);

  // Strings read into a value (not skipped ones) longer than `max_bytes` fail with
  // string_bound_message, so one value of a hostile text cannot take the memory.
  void bound_strings(std::size_t max_bytes) { max_string_ = max_bytes; }

  // Next byte (0..255) without consuming it, or -1 at the end of the text.
  int peek() {
    if (i_ < len_) return p_[i_];
    return refill() ? p_[i_] : -1;
  }
  void eat() { ++i_; }
  // Skips space, tab, line feed and carriage return, then peeks.
  int peek_ws();

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  // Fails at the last consumed byte / at the next byte; the message gets the position suffix.
  bool fail(std::string_view message);
  bool fail_peek(std::string_view message);
  // Fails with a message that carries no position (a stream's read failure).
  bool fail_plain(std::string_view message);

  // Describes the value that stands next (consuming it when it is a scalar) and fails with the type
  // message; a byte that cannot begin a value fails with "expected value".
  bool invalid_type(std::string_view expected);

  bool read_bool(bool& v, std::string_view expected = "a boolean");
  bool read_string(std::string& v, std::string_view expected = "a string");
  bool read_number(Number& n, std::string_view expected);
  // For "X or null": consumes null and sets `is_null`, else leaves the value for X.
  bool read_null(bool& is_null);

  // Opening bracket or brace: counts one nesting level (fails beyond kMaxDepth - 1 open levels).
  bool enter();
  void leave() { --depth_; }
  // Array elements: 1 when an element follows, 0 at the closing bracket (not consumed), -1 on failure.
  int next_element(bool& first);
  // Object entries: 1 with `key` read, 0 at the closing brace (not consumed), -1 on failure.
  int next_key(bool& first, std::string& key);
  bool colon();
  // Closing bracket/brace with the trailing-content checks of a record.
  bool end_array();
  bool end_object();
  // Repeated key: fails like the record reader does, after the white space that follows the key.
  bool fail_duplicate(std::string_view key);

  // Skips one well-formed value of any depth without recursion.
  bool skip_value();
  // Only white space may follow the document.
  bool finish();

  // Reads one value of any shape into a tree (nesting limited like records).
  bool read_any(nlohmann::json& out);

  // The parts used by the readers above, for readers of special forms.
  bool ident(const char* rest);
  bool string_body(std::string* out);
  bool number_body(Number* n);  // null: check the grammar only

 private:
  bool refill();
  void account_chunk();
  bool fail_at(std::size_t index, std::string_view message);
  bool skip_string();

  const unsigned char* p_ = nullptr;
  std::size_t len_ = 0;
  std::size_t i_ = 0;
  Fill fill_;
  std::vector<char> storage_;
  bool eof_ = false;
  std::uint64_t line_base_ = 0;
  std::uint64_t col_base_ = 0;
  int depth_ = 0;
  std::size_t max_string_ = ~std::size_t{0};
  bool failed_ = false;
  std::string error_;
  std::string scratch_;
};

// Reads a whole document into a tree: the value, then only white space.
bool parse_json_document(std::string_view text, nlohmann::json& out, std::string& error);

// Messages for an already-parsed value (no position).
std::string describe_value(const nlohmann::json& v);

}  // namespace records
