/*
 * Checks that a refresh of the shell's icons is announced through a callback when the marker file
 * in the given folder does not hold the current version. The function compares the marker, calls
 * notify if it differs and then writes the current text, so the marker decides whether the next
 * call does anything. A marker that is not a small regular file counts as different and is set
 * aside.
 */
#include "app/shell_icon_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>
#include <algorithm>

#include "base/atomic_file.h"
#include "tests/base/hostile_files.h"

namespace app {
namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "appcore-icon-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(ShellIconCache, RefreshedOnceThenOnlyWhenTheMarkerChanges) {
  TempDir dir;
  int notified = 0;
  auto notify = [&] { ++notified; };
  ASSERT_TRUE(refresh_shell_icon_cache_in(dir.path, notify));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(*base::read_file(dir.path / "shell-icon-cache-version"), "app-icon-v3");

  ASSERT_TRUE(refresh_shell_icon_cache_in(dir.path, notify));
  EXPECT_EQ(notified, 1);

  // A line break after the version is ignored, so a marker ending in CR LF does not trigger
  // another refresh.
  std::ofstream(dir.path / "shell-icon-cache-version") << "app-icon-v3\r\n";
  ASSERT_TRUE(refresh_shell_icon_cache_in(dir.path, notify));
  EXPECT_EQ(notified, 1);

  std::ofstream(dir.path / "shell-icon-cache-version") << "app-icon-v2";
  ASSERT_TRUE(refresh_shell_icon_cache_in(dir.path, notify));
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(*base::read_file(dir.path / "shell-icon-cache-version"), "app-icon-v3");
}

// The callback runs before the marker is written, so a failed write still leaves the icons
// refreshed. With no marker stored, a later call would notify again.
TEST(ShellIconCache, AMissingDirectoryFailsAfterNotifying) {
  TempDir dir;
  int notified = 0;
  const base::Status status = refresh_shell_icon_cache_in(dir.path / "absent", [&] { ++notified; });
  EXPECT_FALSE(status);
  EXPECT_EQ(notified, 1);
}

// A marker that is endless, huge or not a file is read no further than its bound: it is kept aside,
// the icons are refreshed and a good marker written.
TEST(ShellIconCache, AMarkerThatIsNoSmallFileIsKeptAsideAndRewritten) {
  for (test_support::Planted kind : test_support::kPlanted) {
    TempDir dir;
    const std::filesystem::path marker = dir.path / "shell-icon-cache-version";
    test_support::plant(marker, kind);
    int notified = 0;
    {
      test_support::AddressSpaceCap cap;
      EXPECT_TRUE(refresh_shell_icon_cache_in(dir.path, [&] { ++notified; })) << test_support::planted_name(kind);
    }
    EXPECT_EQ(notified, 1) << test_support::planted_name(kind);
    EXPECT_EQ(base::read_file(marker).value_or(""), "app-icon-v3") << test_support::planted_name(kind);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 2u) << test_support::planted_name(kind);
    // Directory order is not fixed. After sorting, the marker comes first because its name is the
    // beginning of the kept copy's name.
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(names[1].starts_with("shell-icon-cache-version.corrupt-")) << names[1];
  }
}

}  // namespace
}  // namespace app
