// Text helpers: UTF-8 <-> UTF-16 conversion (strict and lossy), Unicode case mapping, White_Space
// trimming and character properties through ICU, and lenient GBK (code page 936) decoding.
// UTF-8 travels as std::string / std::string_view, UTF-16 as std::u16string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Strict conversions fail on the first ill-formed sequence with a text such as
// "invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5"
// or "invalid utf-16: lone surrogate found".
Result<std::u16string> utf8_to_utf16(std::string_view utf8);
Result<std::string> utf16_to_utf8(std::u16string_view utf16);

// Lossy conversions: each maximal ill-formed UTF-8 subpart, and each unpaired surrogate, becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);
std::string utf16_to_utf8_lossy(std::u16string_view utf16);
// Makes arbitrary bytes valid UTF-8 the same way.
std::string utf8_lossy(std::string_view bytes);
// Valid UTF-8 kept, and each byte of an ill-formed part written as the four characters "\xNN"
// (upper-case hex), so that any bytes become UTF-8 text that still tells them apart.
std::string escape_ill_formed_utf8(std::string_view bytes);
// Appends one code point as UTF-8 (a surrogate or a value past U+10FFFF appends U+FFFD).
void append_utf8(std::string& out, char32_t c);
// Code points of UTF-8 text, ill-formed parts as U+FFFD.
std::u32string utf8_to_utf32_lossy(std::string_view utf8);

// Full Unicode lower-casing of a whole text (context-sensitive: a capital sigma ending a word
// becomes the final form U+03C2), locale independent.
std::string to_lower(std::string_view utf8);
// Full lower-case mapping of one character without context, as a few code points written to `out`
// (at most 3; e.g. U+0130 -> "i" U+0307; capital sigma always -> U+03C3); the count.
int lower_char_into(char32_t c, char32_t* out);

// Removes leading/trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);

bool is_white_space(char32_t c);  // White_Space property
bool is_alphabetic(char32_t c);   // Alphabetic property
bool is_numeric(char32_t c);      // general category Nd, Nl or No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Decodes code page 936 (GBK) bytes to UTF-16; undecodable bytes become U+FFFD, never fails.
std::u16string decode_gbk_utf16_lossy(std::string_view bytes);

// A URL as the shell's opener may be handed it, where the handler's command line takes it in quotes:
// what cannot stand in a URL (", space, <, >, \, ^, `, {, |, }) percent-encoded; none when it holds a
// control character (a line break, a tab, DEL), which no URL has.
std::optional<std::string> url_for_shell(std::string_view url);

}  // namespace base
