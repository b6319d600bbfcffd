// JSON text output of records: the compact form and the two-space pretty form, string escaping
// and the shortest float layout. Writing cannot fail; non-finite floats become null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace records {

enum class Style { compact, pretty };

// Appends one JSON value, built from nested begin/key/end calls, to `out`.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, Style style = Style::compact) : out_(out), pretty_(style == Style::pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool v);
  void string(std::string_view v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void u128(unsigned __int128 v);
  void f32(float v);
  void f64(double v);

 private:
  struct Level {
    bool array;
    std::size_t count;
  };
  void before_value();
  void new_line(std::size_t level);
  void open(char c, bool array);
  void close(char c);

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
};

// A JSON string literal: quote, backslash and control characters escaped, nothing else.
void append_json_string(std::string& out, std::string_view s);

// Shortest text that reads back as the same value of the given width; null when not finite.
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);

}  // namespace records
