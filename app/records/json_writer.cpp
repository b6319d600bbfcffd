/*
 * Turns nested calls into JSON text, appending straight to the caller's string with no tree in
 * between. A value first passes through before_value, which writes the comma and line break it
 * needs; key does that work itself and sets after_key_, so the value after it adds neither. stack_
 * holds one element count per open container, so begin and end calls must pair up and key needs an
 * open object. The append functions shape strings and numbers and need no writer.
 */
#include "app/records/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace records {

namespace {

void append_u128(std::string& out, unsigned __int128 v);

}  // namespace

void JsonWriter::new_line(std::size_t level) {
  out_ += '\n';
  out_.append(2 * level, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level there is no container to count in, so a second root value would follow the
  // first with no separator.
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.count++ > 0) out_ += ',';
  if (pretty_) new_line(stack_.size());
}

void JsonWriter::open(char c, bool array) {
  before_value();
  out_ += c;
  stack_.push_back({array, 0});
}

// Needs an open container. The line break uses the depth after the pop, so the bracket lines up
// with the line that opened it; an empty container stays {} or [] in pretty form too.
void JsonWriter::close(char c) {
  std::size_t count = stack_.back().count;
  stack_.pop_back();
  if (pretty_ && count > 0) new_line(stack_.size());
  out_ += c;
}

void JsonWriter::begin_object() { open('{', false); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('[', true); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  Level& top = stack_.back();
  if (top.count++ > 0) out_ += ',';
  if (pretty_) new_line(stack_.size());
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::string(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  // The longest value, 18446744073709551615, has 20 digits, so to_chars always has room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::u128(unsigned __int128 v) {
  before_value();
  append_u128(out_, v);
}

void JsonWriter::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void JsonWriter::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void append_json_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fall into the escapes;
    // as unsigned they pass through unchanged.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain bytes since the last escape in one go. For a"b the quote at index 1
    // flushes a, run becomes 2, and the append after the loop adds b.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

namespace {

// Lays out the shortest digits: plain between the exponents lo and hi, else d.ddde±x.
template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Scientific form gives digits and exponent apart: 1500 comes as 1.5e+03, so digits is 15 and
  // exp is 3. A single digit, as in 1e+16, has no point to skip.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  std::size_t e = s.find('e');
  std::string digits(1, s[0]);
  if (e > 1) digits.append(s.substr(2, e - 2));
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  int n = static_cast<int>(digits.size());
  // With digits 15 and exp 3, two zeros and .0 are added: 1500.0. Digits 125 and exp 1 split into
  // 12.5. Digits 25 and exp -4 get three zeros after the point: 0.00025.
  if (exp >= lo && exp <= hi) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (n <= exp + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
}

}  // namespace

// The ranges differ by width: 0.000001 has exponent -6, so it stays plain as a float but becomes
// 1e-6 as a double.
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }
void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

namespace {

void append_u128(std::string& out, unsigned __int128 v) {
  // The largest 128-bit value has 39 digits. They are filled in from the back, and do-while makes
  // zero give one digit.
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, buf + sizeof buf);
}

}  // namespace

}  // namespace records
