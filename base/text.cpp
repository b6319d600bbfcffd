/*
 * Converts text between UTF-8, UTF-16, UTF-32 and GBK with ICU, and lower-cases, classifies, trims
 * and escapes it by code point. Strict conversions stop at the first ill-formed sequence with an
 * error text, while lossy ones put U+FFFD in its place and go on. The two share their loops where
 * they can: append_utf16_as_utf8 takes a strict flag, and convert_lossy takes the function that
 * writes each code point.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <optional>

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Start index and length of the maximal ill-formed subpart that begins at `i`; `next` is where U8_NEXT
// resumed. A valid lead byte whose subpart runs to the end of the input is a truncated sequence.
std::string utf8_error_text(std::string_view s, int32_t i, int32_t next) {
  const auto lead = static_cast<uint8_t>(s[i]);
  // The bytes E4 BD at the end of the input are reported as incomplete, since more bytes could
  // have completed them; followed by "A" they are an invalid sequence of 2 bytes. C2 to F4 are the
  // lead bytes that well-formed UTF-8 can use.
  if (next == static_cast<int32_t>(s.size()) && lead >= 0xC2 && lead <= 0xF4) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  }
  return "invalid utf-8 sequence of " + std::to_string(next - i) + " bytes from index " + std::to_string(i);
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Code points above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Replaces every undecodable byte sequence by U+FFFD, whatever the converter's own substitute is.
void U_CALLCONV substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset/close/clone: nothing to write
  *status = U_ZERO_ERROR;
  // The status arrives holding the conversion error. It is cleared first because the ICU write
  // call does nothing when handed a failure.
  const UChar sub = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &sub, 1, 0, status);
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  // U8_APPEND_UNSAFE checks nothing, so surrogates and values beyond U+10FFFF are replaced before
  // they reach it. The lossy UTF-16 conversion relies on this for its lone surrogates.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  uint8_t buf[U8_MAX_LENGTH];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, c);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

namespace {

// False at the first unpaired surrogate when `strict`.
bool append_utf16_as_utf8(std::string& out, std::u16string_view utf16, bool strict) {
  // One byte per unit is the least the result can need; text beyond ASCII makes the string grow.
  out.reserve(out.size() + utf16.size());
  const auto n = static_cast<int32_t>(utf16.size());
  for (int32_t i = 0; i < n;) {
    if (utf16[i] < 0x80) {  // most text of file names is ASCII
      out.push_back(static_cast<char>(utf16[i++]));
      continue;
    }
    UChar32 c;
    U16_NEXT(utf16.data(), i, n, c);
    // U16_NEXT joins a proper pair into one code point, so a surrogate left in c had no partner.
    // The output then holds the text converted so far, which utf16_to_utf8 drops.
    if (strict && U_IS_SURROGATE(c)) return false;
    append_utf8(out, static_cast<char32_t>(c));
  }
  return true;
}

}  // namespace

Result<std::u16string> utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: sequences of 1 to 3 bytes give one unit and those of 4 bytes give two.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // A negative c marks an ill-formed sequence, and i already stands behind it, so start and i
    // delimit the bytes to report.
    if (c < 0) return err(utf8_error_text(utf8, start, i));
    append_utf16(out, static_cast<char32_t>(c));
  }
  return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  if (!append_utf16_as_utf8(out, utf16, true)) return err("invalid utf-16: lone surrogate found");
  return out;
}

namespace {

// Each code point of `utf8` (an ill-formed sequence as U+FFFD) through `append`, ASCII as it is.
template <class Text>
Text convert_lossy(std::string_view utf8, void (*append)(Text&, char32_t)) {
  Text out;
  // Only a starting size when the target is UTF-8, where a single bad byte turns into the three
  // bytes of U+FFFD.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<typename Text::value_type>(s[i++]));
      continue;
    }
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    append(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16_lossy(std::string_view utf8) { return convert_lossy<std::u16string>(utf8, append_utf16); }

std::u32string utf8_to_utf32_lossy(std::string_view utf8) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view utf16) {
  std::string out;
  append_utf16_as_utf8(out, utf16, false);  // append_utf8 turns each lone surrogate into U+FFFD
  return out;
}

// Decodes and encodes again: well-formed input comes back byte for byte, while the three bytes
// "a", FF, "b" become five.
std::string utf8_lossy(std::string_view bytes) { return convert_lossy<std::string>(bytes, append_utf8); }

std::string escape_ill_formed_utf8(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0) {
      // Well-formed sequences are copied from the input as they stand, without encoding them
      // again.
      out.append(bytes.data() + start, static_cast<size_t>(i - start));
      continue;
    }
    // Each byte of the bad sequence becomes four characters, so the byte E4 is written as \xE4.
    for (int32_t k = start; k < i; ++k) {
      out += "\\x";
      out += kHex[s[k] >> 4];
      out += kHex[s[k] & 0xF];
    }
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result independent of the machine's language; Turkish rules, for
  // one, would lower "I" to a dotless i. Working on the whole string also lets context count, so a
  // capital sigma at the end of a word gets its final form, which lower_char_into cannot do.
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

// Returns how many code points were written, 1 or 2, so `out` needs room for two.
int lower_char_into(char32_t c, char32_t* out) {
  if (c < 0x80) {
    out[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return 1;
  }
  // Without context the full mapping is the simple one but for U+0130, the one unconditional
  // multi-character lower-case mapping.
  if (c == 0x130) {
    out[0] = 0x69;
    out[1] = 0x307;
    return 2;
  }
  if (c > 0x10FFFF) {
    out[0] = kReplacement;
    return 1;
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return 1;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  // Covers more than decimal digits: Roman numeral characters are letter numbers, and fractions
  // such as U+00BD are other numbers.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < n) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    // An ill-formed sequence ends the trim like any visible character, so it stays in the text.
    // Since i moves only past whole code points, the cut never splits one.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = next;
  }
  return utf8.substr(static_cast<size_t>(i));
}

std::string_view trim_end(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t end = static_cast<int32_t>(utf8.size());
  while (end > 0) {
    int32_t prev = end;
    UChar32 c;
    // Steps back over one whole code point: for the ideographic space U+3000 (E3 80 80) prev drops
    // by 3.
    U8_PREV(s, 0, prev, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return utf8.substr(0, static_cast<size_t>(end));
}

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

namespace {

std::optional<std::u16string> decode_gbk(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open("windows-936", &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // Must be set before converting, so that undecodable bytes come out as U+FFFD.
  ucnv_setToUCallBack(cnv.get(), substitute_fffd, nullptr, nullptr, nullptr, &status);
  // A character of this code page is one unit and at least one byte, so one pass nearly always fits.
  std::u16string out(bytes.size() + 1, u'\0');
  auto convert = [&] {
    return ucnv_toUChars(cnv.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  };
  int32_t n = convert();
  // On overflow ICU returns the full length needed, so the second pass gets a buffer that fits,
  // with one unit for the terminator. The status must be cleared, as ICU calls return at once on
  // an earlier failure, and ucnv_toUChars resets the converter, so the retry starts at the first
  // byte.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    n = convert();
  }
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::u16string decode_gbk_utf16_lossy(std::string_view bytes) {
  if (std::optional<std::u16string> s = decode_gbk(bytes)) return *std::move(s);
  return utf8_to_utf16_lossy(bytes);  // no converter data: keep what is readable
}

std::optional<std::string> url_for_shell(std::string_view url) {
  // The percent sign is not in this set, so escapes already in the URL survive: "a b%20c" becomes
  // "a%20b%20c". Bytes from 0x80 up also pass unchanged.
  static constexpr std::string_view kEncoded = "\" <>\\^`{|}";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // One control character refuses the whole URL instead of being escaped.
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (kEncoded.find(ch) == std::string_view::npos) {
      out += ch;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace base
