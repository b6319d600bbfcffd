/*
 * Checks three readings of version text: read_version, which takes numbers from almost any text
 * and marks whether the form was exact, is_newer_version, which orders two texts, and
 * is_semantic_version, which accepts or refuses a text as a whole. The first two tolerate a
 * leading v or missing parts, and the last does not.
 */
#include <gtest/gtest.h>

#include "base/version.h"

#include <string>

namespace {

// One reader for both uses: the build's own version must be exact, the updater's manifests may be loose.
TEST(Version, ReadsLooseAndExactForms) {
  // A missing or unreadable part reads as 0, and digits before a stray letter still count, so
  // "2x.3.4" gives 2, 3, 4. A number too large for 64 bits stops at UINT64_MAX and still counts as
  // exact, although is_semantic_version refuses the same text.
  const struct {
    const char* text;
    std::uint64_t major, minor, patch;
    bool prerelease, exact;
  } cases[] = {
      {"10.20.30", 10, 20, 30, false, true},
      {"0.4.1", 0, 4, 1, false, true},
      {"v0.4.1", 0, 4, 1, false, false},
      {"V1.2.3", 1, 2, 3, false, false},
      {"0.4.1-beta", 0, 4, 1, true, false},
      {"0.4.1+build.7", 0, 4, 1, false, false},
      {"0.4.1-rc+7", 0, 4, 1, true, false},
      {"0.4", 0, 4, 0, false, false},
      {"0.4.1.2", 0, 4, 1, false, false},
      {"1..2", 1, 0, 2, false, false},
      {"2x.3.4", 2, 3, 4, false, false},
      {"a.b.c", 0, 0, 0, false, false},
      {"", 0, 0, 0, false, false},
      {"99999999999999999999999.0.0", UINT64_MAX, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    const base::Version v = base::read_version(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    EXPECT_EQ(v.exact, c.exact) << c.text;
  }
}

TEST(Version, OrderOfReleases) {
  EXPECT_TRUE(base::is_newer_version("0.10.0", "0.9.9")) << "numbers, not text";
  EXPECT_TRUE(base::is_newer_version("1.0.0", "1.0.0-rc.1")) << "a release is newer than its pre-release";
  EXPECT_FALSE(base::is_newer_version("1.0.0-rc.1", "1.0.0"));
  EXPECT_FALSE(base::is_newer_version("1.0.0+7", "1.0.0")) << "build data does not order";
  EXPECT_FALSE(base::is_newer_version("1.0.0.9", "1.0.0")) << "a fourth number does not count";
  // The missing third number reads as 0, so the two are equal and neither is newer.
  EXPECT_FALSE(base::is_newer_version("v1.0", "1.0.0"));
}

// What the updater may build a file name from: plain semantic versions only.
TEST(Version, OnlyPlainSemanticVersionsAreSemanticVersions) {
  // The whole text may have at most 64 characters: "1.0.0-" is 6, so 58 more letters pass and 59
  // fail. Each number must fit in 64 bits, which is why the row ending in 615 passes and 616 does
  // not. Leading zeros are refused in the three numbers and in a numeric pre-release part such as
  // "01". The row with a NUL gives its length so that the NUL is part of the text.
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"0.4.1", true},
      {"10.20.30", true},
      {"1.0.0-rc.1", true},
      {"1.0.0-alpha-beta.0.x7", true},
      {"1.0.0+build.7", true},
      {"1.0.0-rc.1+20261201.sha-5114f85", true},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},
      {"99999999999999999999999.0.0", false},
      {"1.0.0+/../../../Roaming/Microsoft/Windows/Start Menu/Programs/Startup/evil", false},
      {"1.0.0-../x", false},
      {"1.0.0+a\\b", false},
      {"1.0.0+a b", false},
      {"1.0.0\n", false},
      {std::string("1.0.0\0", 6), false},
      {"v1.0.0", false},
      {"1.0", false},
      {"1.0.0.0", false},
      {"01.0.0", false},
      {"1.0.0-01", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-a..b", false},
      {"1..0", false},
      {"", false},
      {"1.0.0-" + std::string(58, 'a'), true},
      {"1.0.0-" + std::string(59, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(base::is_semantic_version(c.text), c.plain) << c.text;
}

}  // namespace
