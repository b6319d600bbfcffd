#include "app/shell_icon_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/atomic_file.h"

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

  std::ofstream(dir.path / "shell-icon-cache-version") << "app-icon-v3\r\n";
  ASSERT_TRUE(refresh_shell_icon_cache_in(dir.path, notify));
  EXPECT_EQ(notified, 1);

  std::ofstream(dir.path / "shell-icon-cache-version") << "app-icon-v2";
  ASSERT_TRUE(refresh_shell_icon_cache_in(dir.path, notify));
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(*base::read_file(dir.path / "shell-icon-cache-version"), "app-icon-v3");
}

TEST(ShellIconCache, AMissingDirectoryFailsAfterNotifying) {
  TempDir dir;
  int notified = 0;
  const base::Status status = refresh_shell_icon_cache_in(dir.path / "absent", [&] { ++notified; });
  EXPECT_FALSE(status);
  EXPECT_EQ(notified, 1);
}

}  // namespace
}  // namespace app
