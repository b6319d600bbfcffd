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

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const Version c = read_version(candidate), u = read_version(current);
  if (std::tie(c.major, c.minor, c.patch) != std::tie(u.major, u.minor, u.patch))
    return std::tie(c.major, c.minor, c.patch) > std::tie(u.major, u.minor, u.patch);
  return u.prerelease && !c.prerelease;
}

}  // namespace base
