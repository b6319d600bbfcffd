/*
 * Pins the text helpers mostly with tables of input and expected output: UTF-8 and UTF-16
 * conversion, lower-casing, trimming, character classes, GBK decoding and URL escaping. The strict
 * converters stop at the first ill-formed sequence and return an error text, while the lossy ones
 * put U+FFFD in its place and go on. Several expectations pass through a second helper, as where
 * the GBK rows are written in UTF-8 and converted, so a fault in utf8_to_utf16_lossy can fail
 * other cases too.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  std::string input;
  std::string strict_error;  // empty: valid
  // For a valid row this is also the strict result, since with nothing to replace the two forms
  // must agree.
  std::u16string lossy;
};

// "Invalid" names how many bytes are wrong, while "incomplete" means the input ended inside a
// sequence. One U+FFFD stands for a whole broken prefix: in "a\xE2\x82x" the two bytes E2 82 give
// one mark and x is kept. C0 can begin no sequence, so "\xC0\x80" gives two marks.
TEST(Text, Utf8ToUtf16StrictAndLossy) {
  const Utf8Case cases[] = {
      {"", "", u""},
      {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "", u"a\u00E9\u4E2D\U0001F600"},
      {"hello\xC0", "invalid utf-8 sequence of 1 bytes from index 5", u"hello\uFFFD"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0", u"\uFFFD\uFFFD"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1", u"a\uFFFDx"},
      {"\xF0\x90\x80", "incomplete utf-8 byte sequence from index 0", u"\uFFFD"},
      {"ab\xE4", "incomplete utf-8 byte sequence from index 2", u"ab\uFFFD"},
      // An encoded surrogate and a code point past U+10FFFF are ill-formed byte by byte.
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"x\x80y", "invalid utf-8 sequence of 1 bytes from index 1", u"x\uFFFDy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto strict = base::utf8_to_utf16(c.input);
    if (c.strict_error.empty()) {
      ASSERT_TRUE(strict) << strict.error();
      EXPECT_EQ(*strict, c.lossy);
    } else {
      ASSERT_FALSE(strict);
      EXPECT_EQ(strict.error(), c.strict_error);
    }
    EXPECT_EQ(base::utf8_to_utf16_lossy(c.input), c.lossy);
    // Ties the third helper to the other two: repairing within UTF-8 must give the same text as
    // going through UTF-16 and back.
    EXPECT_EQ(base::utf8_lossy(c.input), base::utf16_to_utf8_lossy(c.lossy));
  }
}

TEST(Text, Utf16ToUtf8SurrogatesAndRoundTrip) {
  const std::u16string good = u"\u00E9\u4E2D\U0001F600z";
  auto utf8 = base::utf16_to_utf8(good);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
  EXPECT_EQ(*base::utf8_to_utf16(*utf8), good);

  struct Case {
    std::u16string input;
    std::string lossy;
  };
  // The rows are a high surrogate at the end, a low one at the start, a high one before a plain
  // letter, and a pair in the wrong order, which gives two marks. The expected literals are split
  // before "a" and "b" because a hex escape would otherwise swallow those letters as further
  // digits.
  const Case bad[] = {
      {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDE00), u'a'}, "\xEF\xBF\xBD" "a"},
      {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\xEF\xBF\xBD" "b"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : bad) {
    auto strict = base::utf16_to_utf8(c.input);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "invalid utf-16: lone surrogate found");
    EXPECT_EQ(base::utf16_to_utf8_lossy(c.input), c.lossy);
  }
}

// Sigma becomes the final form only when a letter stands before it and none follows, so the
// converter has to see the whole text. In the third row the first word ends in the final form,
// while the second word begins with the ordinary one.
TEST(Text, LowerCaseWholeTextUsesFinalSigma) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello WORLD", "hello world"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},                  // final sigma at the end
      {"\u039F\u0394\u039F\u03A3 \u03A3\u0391", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1"},  // and not mid-word
      {"\u03A3", "\u03C3"},                                                      // alone: not final
      {"\u0130", "i\u0307"},                                                     // full mapping, two characters
      {"C:\\Users\\\u00C4BC\\Desktop", "c:\\users\\\u00E4bc\\desktop"},
      {"\u4E2D\u6587", "\u4E2D\u6587"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::to_lower(in), out) << in;
}

TEST(Text, LowerCaseOneCharacterHasNoContext) {
  const std::pair<char32_t, std::u32string> cases[] = {
      {U'A', U"a"}, {U'\u03A3', U"\u03C3"}, {U'\u0130', U"i\u0307"}, {U'\u4E2D', U"\u4E2D"}, {U'\U00010400', U"\U00010428"},
      {char32_t{0x110000}, U"\uFFFD"},
  };
  for (const auto& [c, want] : cases) {
    // The caller supplies the buffer and the return value says how many characters were written:
    // U+0130 gives 2. Only those are compared, as the rest of the buffer is uninitialised.
    char32_t out[3];
    const int n = base::lower_char_into(c, out);
    EXPECT_EQ(std::u32string(out, static_cast<std::size_t>(n)), want) << static_cast<std::uint32_t>(c);
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\u3000\t\n\u00A0x\u2029\u0085", "x"},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero width space and BOM are not White_Space
      {" \t ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // ill-formed bytes stop the trim, they are kept
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::trim(in), out) << in;
  EXPECT_EQ(base::trim_start("  a "), "a ");
  EXPECT_EQ(base::trim_end("  a "), "  a");
}

TEST(Text, CharacterProperties) {
  // Alphabetic is wider than letters: U+0345 is a combining mark and U+2160 a Roman numeral.
  for (char32_t c : {U'a', U'Z', U'\u4E2D', U'\u00AA', U'\u0345', U'\u2160'}) EXPECT_TRUE(base::is_alphabetic(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U'1', U'_', U' ', U'\u00BD'}) EXPECT_FALSE(base::is_alphabetic(c)) << static_cast<uint32_t>(c);
  // Nd, Nl and No all count as numeric.
  for (char32_t c : {U'7', U'\u0663', U'\u216B', U'\u00BD', U'\u2460'}) EXPECT_TRUE(base::is_numeric(c)) << static_cast<uint32_t>(c);
  // U+4E03 is the Chinese character for seven, yet it is a letter by category and so not numeric.
  for (char32_t c : {U'a', U'\u4E00', U'-', U'\u4E03'}) EXPECT_FALSE(base::is_numeric(c)) << static_cast<uint32_t>(c);
  // One half is not alphabetic, so this passes through the numeric side alone.
  EXPECT_TRUE(base::is_alphanumeric(U'\u00BD'));
  EXPECT_TRUE(base::is_white_space(U'\u3000'));
  EXPECT_FALSE(base::is_white_space(U'\u200B'));
}

// A bad trail byte is not consumed with its lead byte: in "\x81\x20x" the 81 becomes U+FFFD, and
// the space and x stay.
TEST(Text, DecodesGbkLeniently) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xD6\xD0\xCE\xC4 abc", "\u4E2D\u6587 abc"},
      {"\x80", "\u20AC"},                     // code page 936 maps 0x80 to the euro sign
      {"ab\xD6", "ab\uFFFD"},                 // lead byte cut off at the end
      {"\x81\x20x", "\uFFFD x"},              // lead byte with an impossible trail byte
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(base::decode_gbk_utf16_lossy(in), base::utf8_to_utf16_lossy(out)) << in;
}

// What the opener hands the shell cannot end the handler's quotes or its command line.
TEST(Text, AUrlForTheShellHasWhatCannotStandInAUrlEncodedAndNoControlCharacter) {
  // No value means the URL is refused as a whole. An existing percent sign is left alone, so "%20"
  // is not encoded twice, and non-ASCII text passes unchanged. The row with a NUL gives its
  // length, 11, because the literal would otherwise end at the ninth character.
  const struct {
    std::string url;
    std::optional<std::string> safe;
  } cases[] = {
      {"https://example.com/a?b=1&c=%20#d", "https://example.com/a?b=1&c=%20#d"},
      {"http://x\" --flag=evil", "http://x%22%20--flag=evil"},
      {"https://a/<b>\\c^d`e{f|g}", "https://a/%3Cb%3E%5Cc%5Ed%60e%7Bf%7Cg%7D"},
      {"https://例子.测试/路径", "https://例子.测试/路径"},
      {"https://a\nb", std::nullopt},
      {"https://a\r\n--flag", std::nullopt},
      {"https://a\tb", std::nullopt},
      {std::string("https://a\0b", 11), std::nullopt},
      {"https://a\x7F", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::url_for_shell(c.url), c.safe) << c.url;
}

}  // namespace
