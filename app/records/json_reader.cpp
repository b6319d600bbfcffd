/*
 * Reads JSON from a text or a chunked stream through one byte cursor, and words the errors. Bytes
 * come through peek, which refills the buffer when it runs out; the body parsers build strings and
 * numbers on that, and the typed, container and whole-tree readers build on them. Container
 * readers share a protocol: enter, then next_element or next_key until it stops returning 1, then
 * the matching end call and leave. The first failure is recorded with its position and kept, so
 * callers need only pass false upward.
 */
#include "app/records/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/records/json_writer.h"

namespace records {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Encodes one code point in one to four bytes, so U+20AC becomes E2 82 AC. There is no check for
// surrogates or values past U+10FFFF; string_body rejects or combines surrogates before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decimal exponent of the first significant digit of a number text, to tell overflow from underflow.
long long leading_exponent(std::string_view text) {
  // The result is the power of ten of the leading digit: "123.4" gives 2, "0.001" gives -3 (two
  // leading zeros), and "0.5e400" gives 399. The text must already have passed the number grammar,
  // as characters are not checked here.
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  long long int_digits = 0, lead_zeros = 0;
  bool seen_nonzero = false, in_fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char c = text[i];
    if (c == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction) {
      if (seen_nonzero || c != '0') {
        seen_nonzero = true;
        ++int_digits;
      }
    } else if (!seen_nonzero) {
      if (c == '0') {
        ++lead_zeros;
      } else {
        seen_nonzero = true;
      }
    }
  }
  long long exp = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Once past a trillion the exponent stops growing, so a very long run of exponent digits
      // cannot overflow it; its sign and rough size are all that matter.
      if (exp < 1'000'000'000'000LL) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return (int_digits > 0 ? int_digits - 1 : -lead_zeros - 1) + exp;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    // ASCII eight bytes at a time.
    std::uint64_t word;
    // memcpy allows an unaligned read. A set top bit in one of the eight bytes means non-ASCII,
    // and the code below then goes byte by byte.
    if (n - i >= 8 && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    // Lead bytes C0 and C1 could only begin overlong forms, and F5 and above only values past
    // U+10FFFF, so they fall through to the rejection.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone does not exclude everything: E0 80 80 decodes to 0 (overlong), ED A0 80
    // to the surrogate U+D800, and F4 90 80 80 to U+110000.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int simple_escape(int c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': return 0;
    default: return -1;
  }
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::i64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::f64: break;
  }
  std::string s = "floating point `";
  append_f64(s, n.f);
  return s + "`";
}

std::string describe_string(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp = c;
    // U+0080 to U+009F are encoded as C2 followed by the code point's own value, so the second
    // byte is taken as the code point and consumed here.
    bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c1) cp = static_cast<unsigned char>(s[++i]);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F || c1) {
      out += "\\u{";
      if (cp >= 16) out += hex[cp >> 4];
      out += hex[cp & 15];
      out += '}';
      continue;
    }
    out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string length_message(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string string_bound_message(std::size_t max_bytes) {
  return "string longer than " + std::to_string(max_bytes) + " bytes";
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

namespace {

std::string duplicate_field_message(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

}  // namespace

// The list's wording depends on its length: "expected `a`", "expected `a` or `b`", or "expected
// one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view name, const std::vector<std::string_view>& allowed) {
  std::string s = "unknown variant `" + std::string(name) + "`, expected ";
  if (allowed.size() > 2) s += "one of ";
  for (std::size_t k = 0; k < allowed.size(); ++k) {
    if (k > 0) s += allowed.size() == 2 ? " or " : ", ";
    s += "`" + std::string(allowed[k]) + "`";
  }
  return s;
}

// The reader points into the caller's text without copying it, so the text must outlive the
// reader. The whole text counts as a single last chunk: with eof_ set from the start, refill never
// calls the empty fill_.
TextReader::TextReader(std::string_view text)
    : p_(reinterpret_cast<const unsigned char*>(text.data())), len_(text.size()), eof_(true) {}

// Nothing is read yet; the first peek finds an empty chunk and calls the source. A buffer size of
// 0 selects 8192 bytes.
TextReader::TextReader(Fill fill, std::size_t buffer_size) : fill_(std::move(fill)), storage_(buffer_size ? buffer_size : 8192) {}

// Moves the position bases past the current chunk, which must happen before its bytes are
// replaced. After "ab\ncd" the line base has grown by one and the column base is 2; a following
// "ef" without a line feed raises the column base to 4.
void TextReader::account_chunk() {
  const unsigned char* last = nullptr;
  for (const unsigned char* q = p_; q < p_ + len_;) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(p_ + len_ - q));
    if (!nl) break;
    last = static_cast<const unsigned char*>(nl);
    ++line_base_;
    q = last + 1;
  }
  col_base_ = last ? static_cast<std::uint64_t>(p_ + len_ - last - 1) : col_base_ + len_;
}

// Replaces the used-up chunk with the next one. Any index or pointer into the old chunk is void
// afterwards, so callers must first save the bytes they need. Returns false both at the end and on
// a read failure; failed_ tells the two apart.
bool TextReader::refill() {
  if (eof_ || failed_) return false;
  account_chunk();
  p_ = reinterpret_cast<const unsigned char*>(storage_.data());
  len_ = 0;
  i_ = 0;
  std::string err;
  std::optional<std::size_t> n = fill_(storage_.data(), storage_.size(), err);
  if (!n) {
    eof_ = true;
    fail_plain(err);
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  len_ = *n;
  return true;
}

int TextReader::peek_ws() {
  for (;;) {
    while (i_ < len_) {
      unsigned char c = p_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    if (!refill()) return -1;
  }
}

// Finds line and column by counting line feeds up to index, so ordinary reading pays nothing for
// positions. index is the number of bytes of this chunk to count, which makes the column that of
// the last counted byte, starting from 1. An earlier failure is left untouched.
bool TextReader::fail_at(std::size_t index, std::string_view message) {
  if (failed_) return false;
  std::uint64_t line = line_base_, col = col_base_;
  const unsigned char* last = nullptr;
  for (const unsigned char* q = p_; q < p_ + index;) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(p_ + index - q));
    if (!nl) break;
    last = static_cast<const unsigned char*>(nl);
    ++line;
    q = last + 1;
  }
  col = last ? static_cast<std::uint64_t>(p_ + index - last - 1) : col + index;
  failed_ = true;
  error_ = std::string(message) + " at line " + std::to_string(line + 1) + " column " + std::to_string(col);
  return false;
}

bool TextReader::fail(std::string_view message) { return fail_at(i_, message); }

bool TextReader::fail_peek(std::string_view message) {
  if (failed_) return false;
  // Peeking first may load a new chunk, so the offset is taken only afterwards. At the end of the
  // text there is no next byte to count, and the position stays after the last one.
  peek();
  return fail_at(i_ < len_ ? i_ + 1 : i_, message);
}

bool TextReader::fail_plain(std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  error_ = std::string(message);
  return false;
}

// Matches the rest of a literal whose first letter the caller has already eaten. A wrong byte is
// eaten before the failure, so the reported column points at it.
bool TextReader::ident(const char* rest) {
  for (; *rest; ++rest) {
    int c = peek();
    if (c < 0) return fail("EOF while parsing a value");
    eat();
    if (c != static_cast<unsigned char>(*rest)) return fail("expected ident");
  }
  return true;
}

// Reads up to and including the closing quote; the opening one must already be eaten. With out
// null the string is only skipped: escape letters, hex digits and control characters are checked,
// but not UTF-8, surrogate pairing or the length bound.
bool TextReader::string_body(std::string* out) {
  const bool validate = out != nullptr;
  for (;;) {
    std::size_t start = i_;
    while (i_ < len_) {
      unsigned char c = p_[i_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    // The run is copied out before refill can overwrite the buffer. Every escape is followed by
    // another pass through here, even with an empty run, so decoded escapes count towards the
    // bound as well.
    if (out) {
      out->append(reinterpret_cast<const char*>(p_ + start), i_ - start);
      if (out->size() > max_string_) return fail(string_bound_message(max_string_));
    }
    if (i_ == len_) {
      if (!refill()) return fail("EOF while parsing a string");
      continue;
    }
    unsigned char c = p_[i_];
    if (c == '"') {
      eat();
      // UTF-8 is checked on the finished string, because a multi-byte character may be split
      // between two chunks.
      if (validate && !valid_utf8(*out)) return fail("invalid unicode code point");
      return true;
    }
    if (c < 0x20) {
      if (!validate) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      eat();
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    eat();  // backslash
    int e = peek();
    if (e < 0) return fail("EOF while parsing a string");
    eat();
    const int simple = simple_escape(e);
    if (simple < 0) return fail("invalid escape");
    if (simple > 0) {
      if (out) *out += static_cast<char>(simple);
      continue;
    }
    auto hex4 = [&](std::uint32_t& v) {
      v = 0;
      for (int k = 0; k < 4; ++k) {
        int h = peek();
        if (h < 0) return fail("EOF while parsing a string");
        eat();
        int d = hex_value(h);
        if (d < 0) return fail("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(d);
      }
      return true;
    };
    std::uint32_t n;
    if (!hex4(n)) return false;
    // A skipped string needs nothing beyond four valid hex digits, and out is null here, so the
    // decoding below must not be reached.
    if (!validate) continue;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (n >= 0xD800 && n <= 0xDBFF) {
      for (char want : {'\\', 'u'}) {
        int h = peek();
        if (h < 0) return fail("EOF while parsing a string");
        eat();
        if (h != want) return fail("unexpected end of hex escape");
      }
      std::uint32_t n2;
      if (!hex4(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
      // Each half carries ten bits: D83D and DE00 give (3D << 10 | 200) + 10000 = 1F600 in
      // hexadecimal.
      n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    }
    append_utf8(*out, n);
  }
}

bool TextReader::skip_string() { return string_body(nullptr); }

// Checks the JSON number grammar while collecting the text in scratch_, since a number may span
// chunks and its bytes would be lost on refill. Plain integers are built in sig as they are read;
// anything else is converted from scratch_ at the end.
bool TextReader::number_body(Number* out) {
  scratch_.clear();
  bool neg = false;
  if (peek() == '-') {
    eat();
    neg = true;
    scratch_ += '-';
  }
  int c = peek();
  if (c < 0) return fail("EOF while parsing a value");
  eat();
  scratch_ += static_cast<char>(c);
  std::uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (is_digit(c = peek())) {
      eat();
      scratch_ += static_cast<char>(c);
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying whether the next digit still fits. 18446744073709551615 stays an
      // integer; with a final 6 the limit drops to 1844674407370955160, below sig, and the number
      // becomes a float. From then on sig may wrap, as it is no longer used.
      if (!is_float && (sig > (UINT64_MAX - d) / 10)) is_float = true;
      sig = sig * 10 + d;
    }
  } else {
    return fail("invalid number");
  }
  if (peek() == '.') {
    eat();
    scratch_ += '.';
    is_float = true;
    c = peek();
    if (!is_digit(c)) return fail_peek(c < 0 ? "EOF while parsing a value" : "invalid number");
    while (is_digit(c = peek())) {
      eat();
      scratch_ += static_cast<char>(c);
    }
  }
  c = peek();
  if (c == 'e' || c == 'E') {
    eat();
    scratch_ += 'e';
    is_float = true;
    c = peek();
    if (c == '+' || c == '-') {
      eat();
      scratch_ += static_cast<char>(c);
    }
    c = peek();
    if (c < 0) return fail("EOF while parsing a value");
    eat();
    if (!is_digit(c)) return fail("invalid number");
    scratch_ += static_cast<char>(c);
    while (is_digit(c = peek())) {
      eat();
      scratch_ += static_cast<char>(c);
    }
  }
  if (!out) return true;  // skipped numbers are not converted
  Number& n = *out;
  if (!is_float) {
    if (!neg) {
      n.kind = Number::Kind::u64;
      n.u = sig;
      return true;
    }
    // The magnitude may reach 2^63, so the lowest 64-bit integer still fits, and negating in
    // unsigned arithmetic avoids signed overflow. "-0" is left out because an integer would lose
    // its sign; like larger magnitudes, it becomes a float.
    if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::i64;
      n.i = static_cast<std::int64_t>(0 - sig);
      return true;
    }
  }
  n.kind = Number::Kind::f64;
  double v = 0;
  auto r = std::from_chars(scratch_.data(), scratch_.data() + scratch_.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike, and the leading exponent separates them:
    // "1e400" gives 400 and fails, while "1e-400" gives -400 and becomes a zero that keeps its
    // sign.
    if (leading_exponent(scratch_) > 0) return fail("number out of range");
    v = neg ? -0.0 : 0.0;
  } else if (std::isinf(v)) {
    return fail("number out of range");
  }
  n.f = v;
  return true;
}

// Scalars are read completely so that the message can quote them, which puts the position at their
// end. If the scalar is itself malformed, its syntax error is reported instead of the type
// mismatch. Containers are named but not consumed.
bool TextReader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      if (!string_body(&s)) return false;
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      if (!number_body(&n)) return false;
      found = describe_number(n);
    }
  }
  return fail(type_message(found, expected));
}

// v is set before the rest of the literal is checked, so its value counts only when the call
// returns true.
bool TextReader::read_bool(bool& v, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c == 't') {
    eat();
    v = true;
    return ident("rue");
  }
  if (c == 'f') {
    eat();
    v = false;
    return ident("alse");
  }
  return invalid_type(expected);
}

bool TextReader::read_string(std::string& v, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '"') return invalid_type(expected);
  eat();
  v.clear();
  return string_body(&v);
}

bool TextReader::read_number(Number& n, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  return number_body(&n);
}

bool TextReader::read_null(bool& is_null) {
  is_null = peek_ws() == 'n';
  // At the end of the text this still succeeds with is_null false, leaving the reader of the value
  // to report the missing input. Only an earlier or a read failure returns false.
  if (!is_null) return !failed_;
  eat();
  return ident("ull");
}

bool TextReader::enter() {
  // The level is counted before the test, so 127 open containers pass and the 128th fails. A
  // failed call needs no matching leave, as the reader is finished by then.
  if (++depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  eat();
  return true;
}

// The caller sets first to true before the loop and passes the same variable each time; it is what
// tells a missing comma from the start of the array. A comma right after the bracket returns 1 and
// is left for the element reader to reject.
int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
    if (c == ']') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek("EOF while parsing a value"), -1;
    return 1;
  }
  if (c < 0) return fail_peek("EOF while parsing a list"), -1;
  if (!first) return fail_peek("expected `,` or `]`"), -1;
  first = false;
  return 1;
}

// Follows next_element, but also reads the key, replacing the old content of key. The colon is
// left to the caller, who must call colon before reading the value.
int TextReader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    return fail_peek("EOF while parsing an object"), -1;
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `}`"), -1;
  }
  if (c == '"') {
    eat();
    key.clear();
    return string_body(&key) ? 1 : -1;
  }
  if (c == '}') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek("EOF while parsing a value"), -1;
  return fail_peek("key must be a string"), -1;
}

bool TextReader::colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// After next_element has returned 0 this simply eats the bracket. The other branches serve a
// caller that stops after a fixed number of elements and finds more text than it expected.
bool TextReader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_peek(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

bool TextReader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  return fail_peek(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

// The failure is placed at the last consumed byte, so the white space skipped here moves the
// reported position, and so does a closing brace if one comes next.
bool TextReader::fail_duplicate(std::string_view key) {
  if (peek_ws() == '}') eat();
  return fail(duplicate_field_message(key));
}

// Each pass of the outer loop reads one value or opening bracket, and the inner loop then closes
// containers or steps to the next entry. For `[1,{}]` the stack goes "[", "[{", "[" and empty,
// where it returns. Nesting costs one byte of stack per level, so kMaxDepth does not apply.
bool TextReader::skip_value() {
  // Open containers as a stack of bytes: '[' or '{'. Skipped values count no nesting level.
  std::string stack;
  for (;;) {
    int c = peek_ws();
    if (c < 0) return fail_peek("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n': eat(); if (!ident("ull")) return false; break;
      case 't': eat(); if (!ident("rue")) return false; break;
      case 'f': eat(); if (!ident("alse")) return false; break;
      case '"': eat(); if (!skip_string()) return false; break;
      case '[':
      case '{':
        eat();
        stack += static_cast<char>(c);
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek("expected value");
        if (!number_body(nullptr)) return false;
      }
    }
    // False right after an opening bracket, where a first entry or the closing bracket may follow
    // but no comma. After a complete value it is true, and then only a comma or the closing
    // bracket is accepted.
    bool accept_comma = !opened;
    if (!opened && stack.empty()) return true;
    // After a value (or right after an opening bracket): close containers or move to the next entry.
    for (;;) {
      char frame = stack.back();
      c = peek_ws();
      if (c == ',' && accept_comma) {
        eat();
        // As in a read container: a comma right before the closing bracket is its own fault.
        c = peek_ws();
        if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) return fail_peek("trailing comma");
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        stack.pop_back();
        if (stack.empty()) return true;
        accept_comma = true;
        continue;
      }
      if (c < 0) return fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // A first entry comes next. Nothing has been consumed, so a stray comma or a wrong bracket
      // is rejected by the key check below or by the value switch above.
      break;
    }
    // In an object the key and colon are consumed here, so the top of the loop always begins at a
    // value.
    if (stack.back() == '{') {
      c = peek_ws();
      if (c < 0) return fail_peek("EOF while parsing an object");
      if (c != '"') return fail_peek("key must be a string");
      eat();
      if (!skip_string()) return false;
      if (!colon()) return false;
    }
  }
}

bool TextReader::finish() {
  if (failed_) return false;
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  // The end of input and a failed stream read both make peek_ws return -1, so the failure flag
  // decides whether the document really ended.
  return !failed_;
}

// Recurses once per nested container; enter limits the depth and thereby the call stack. On
// failure out may hold a partly built value and should not be used.
bool TextReader::read_any(nlohmann::json& out) {
  int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  switch (c) {
    case 'n': eat(); out = nullptr; return ident("ull");
    case 't': eat(); out = true; return ident("rue");
    case 'f': eat(); out = false; return ident("alse");
    case '"': {
      eat();
      std::string s;
      if (!string_body(&s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      out = nlohmann::json::array();
      bool first = true;
      int more;
      while ((more = next_element(first)) == 1) {
        nlohmann::json element;
        if (!read_any(element)) return false;
        out.push_back(std::move(element));
      }
      if (more < 0 || !end_array()) return false;
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      out = nlohmann::json::object();
      bool first = true;
      int more;
      std::string key;
      while ((more = next_key(first, key)) == 1) {
        if (!colon()) return false;
        nlohmann::json value;
        if (!read_any(value)) return false;
        // A repeated key is not an error here: the later value replaces the earlier one, so
        // {"a":1,"a":2} yields 2.
        out[key] = std::move(value);
      }
      if (more < 0 || !end_object()) return false;
      leave();
      return true;
    }
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek("expected value");
      Number n;
      if (!number_body(&n)) return false;
      // Keeping the kind of number lets the tree tell 5 from 5.0 and hold the full unsigned 64-bit
      // range.
      if (n.kind == Number::Kind::u64) out = n.u;
      else if (n.kind == Number::Kind::i64) out = n.i;
      else out = n.f;
      return true;
    }
  }
}

bool parse_json_document(std::string_view text, nlohmann::json& out, std::string& error) {
  TextReader r(text);
  // finish runs only after the value was read, and rejects anything but white space behind it.
  // error is written only on failure, when out may already be partly filled.
  if (r.read_any(out) && r.finish()) return true;
  error = r.error();
  return false;
}

// Uses the same wording as the messages of invalid_type, so a mismatch found in a parsed tree
// reads like one found in the text, only without a position.
std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
      Number n;
      n.kind = Number::Kind::f64;
      n.f = v.get<double>();
      return describe_number(n);
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

}  // namespace records
