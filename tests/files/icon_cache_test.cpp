// The icon cache's key bytes and file names.
#include <gtest/gtest.h>

#include "files/icon_cache.h"

namespace {

// Turns shell-folder paths into cache keys and the keys into file names, and compares against
// fixed literals, so a change in either step or in case folding fails.
TEST(IconCacheKey, TheTwoShellFoldersHaveTheirFixedNamesInAnyCase) {
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {
      {"shell:RecycleBinFolder", "1c255de1f2349c81.txt"}, {"SHELL:RECYCLEBINFOLDER", "1c255de1f2349c81.txt"},
      {"shell:recyclebinfolder", "1c255de1f2349c81.txt"}, {"shell:MyComputerFolder", "de11ca35ea4af696.txt"},
      {"Shell:mycomputerFOLDER", "de11ca35ea4af696.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::icon_cache_file_name(files::icon_cache_key(c.path)), c.file) << c.path;
  // Case is folded but a trailing space is not trimmed, so the keys differ.
  EXPECT_NE(files::icon_cache_key("shell:RecycleBinFolder "), files::icon_cache_key("shell:RecycleBinFolder"));
}

}  // namespace
