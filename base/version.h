// Release versions: "major.minor.patch", read strictly (the build's own version) or as the updater
// compares them (a leading "v", a "-pre-release" or "+build" suffix, missing numbers as 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool prerelease = false;
  bool exact = false;  // the text was exactly three dot-separated runs of digits
};

// Never fails: each number is the run of digits its part starts with (0 without one); parts past the
// third are left out.
Version read_version(std::string_view text);

// Semantic-version order of the numbers; a pre-release counts below its release.
bool is_newer_version(std::string_view candidate, std::string_view current);

// A plain semantic version, and nothing else: "major.minor.patch" of numbers without leading zeros that
// fit 64 bits, then an optional "-pre.release" and "+build" of dot-separated [0-9A-Za-z-] runs, at most
// kMaxVersionLength characters in all. Such a text is safe in a file name.
inline constexpr std::size_t kMaxVersionLength = 64;
bool is_semantic_version(std::string_view text);

}  // namespace base
