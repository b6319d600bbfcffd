/*
 * Reads version texts in two ways. read_version takes what numbers it can find and notes in flags
 * how the text departed from three plain numbers; is_newer_version orders two such readings.
 * is_semantic_version instead accepts or refuses the whole text, cutting off the build part, then
 * the pre-release, and checking each piece with the local helpers. Nothing is kept between calls.
 */
#include "base/version.h"

#include <limits>
#include <tuple>

namespace base {

Version read_version(std::string_view text) {
  Version v;
  bool exact = true;
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) {
    text.remove_prefix(1);
    exact = false;
  }
  // The first of the two signs decides: "1.2.3+a-b" is cut at the plus and is no pre-release,
  // although a dash follows.
  if (const std::size_t suffix = text.find_first_of("-+"); suffix != std::string_view::npos) {
    v.prerelease = text[suffix] == '-';
    text = text.substr(0, suffix);
    exact = false;
  }
  std::uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
  std::size_t part = 0;
  for (std::size_t start = 0;; ++part) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::size_t digits = 0;
    std::uint64_t n = 0;
    for (; digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9'; ++digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(piece[digits] - '0');
      // The limit is tested before multiplying, so n never wraps. A number too large for 64 bits
      // sticks at the maximum, since further digits fail the same test.
      n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10 ? std::numeric_limits<std::uint64_t>::max() : n * 10 + d;
    }
    if (digits == 0 || digits != piece.size()) exact = false;
    if (part < 3) *numbers[part] = n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  v.exact = exact && part == 2;
  return v;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number of the core or of a pre-release: digits, no leading zero, within 64 bits.
bool is_plain_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    n = n * 10 + d;
  }
  return true;
}

// Dot-separated non-empty identifiers; `numbers_plain`: an all-digit one is a plain number.
bool are_identifiers(std::string_view s, bool numbers_plain) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      digits = digits && is_digit(c);
    }
    // With numbers_plain "rc.01" is refused for its leading zero, while a build part may hold
    // "01"; "01a" passes either way because it is not all digits.
    if (numbers_plain && digits && !is_plain_number(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLength) return false;
  std::string_view build, pre;
  // The plus is looked for first because a build part may itself contain dashes: in "1.0.0+a-b" a
  // cut at the dash would leave "1.0.0+a" as the core.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!are_identifiers(build, false)) return false;
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (!are_identifiers(pre, true)) return false;
  }
  int parts = 0;
  for (std::size_t start = 0;; ++parts) {
    const std::size_t dot = text.find('.', start);
    if (!is_plain_number(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 2;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const Version c = read_version(candidate), u = read_version(current);
  if (std::tie(c.major, c.minor, c.patch) != std::tie(u.major, u.minor, u.patch))
    return std::tie(c.major, c.minor, c.patch) > std::tie(u.major, u.minor, u.patch);
  // With equal numbers only a release over a pre-release counts as newer; "1.2.0-rc.2" is not
  // newer than "1.2.0-rc.1", as the suffix text is not compared.
  return u.prerelease && !c.prerelease;
}

}  // namespace base
