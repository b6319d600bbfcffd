// File kinds from extensions, and the comparison key of paths that do not exist (existing ones are in
// listing_test.cpp, on a session).
#include <gtest/gtest.h>

#include "files/path_key.h"

using files::FileKind;

namespace {

// Checks the text rules behind file kinds and path keys without touching a disk. A kind comes from
// the last extension, lower-cased, unless the caller says the path is a folder; a key falls back
// to lower-casing the given text when the path cannot be resolved. Tables pair each input with its
// expected result.
TEST(FileKind, ComesFromTheLowerCasedLastExtension) {
  struct Case {
    const char* path;
    bool directory;
    FileKind kind;
  } cases[] = {
      {"Report.PDF", false, FileKind::document},   {"clip.MKV", false, FileKind::video},
      {"photo.JPEG", false, FileKind::image},      {"notes.md", false, FileKind::document},
      {"notes.markdown", false, FileKind::other},  {"site.URL", false, FileKind::shortcut},
      {"icon.ico", false, FileKind::other},        {"Makefile", false, FileKind::other},
      {"archive.", false, FileKind::other},        {".gitignore", false, FileKind::other},
      {"song.mp3", false, FileKind::other},        {"backup.tar.gz", false, FileKind::archive},
      {"C:\\dir.zip\\inner", false, FileKind::other}, {"C:\\Stuff\\Box.zip", true, FileKind::folder},
      {"C:\\a\\App.LNK", false, FileKind::shortcut}, {"D:/x/Movie.Wmv", false, FileKind::video},
      {"файл.DOCX", false, FileKind::document},    {"x.zipx", false, FileKind::other},
  };
  for (const Case& c : cases) EXPECT_EQ(files::file_kind_for_extension(c.path, c.directory), c.kind) << c.path;
}

TEST(FileKind, ExtensionsFollowTheDotRules) {
  EXPECT_EQ(files::last_extension("a.tar.GZ"), "GZ");
  EXPECT_EQ(files::lower_extension("Résumé.ÉTÉ"), "été");
  // A final dot gives an empty extension, while no dot, or only a leading one, gives none.
  EXPECT_EQ(files::last_extension("archive."), "");
  EXPECT_EQ(files::last_extension(".gitignore"), std::nullopt);
  // The dot in a parent folder does not count; only the last component is looked at.
  EXPECT_EQ(files::last_extension("C:\\a.b\\Makefile"), std::nullopt);
  EXPECT_EQ(files::last_extension("C:\\dir.d\\"), "d") << "trailing separators are not a component";
  EXPECT_TRUE(files::has_extension("tool.EXE", "exe"));
  EXPECT_FALSE(files::has_extension("tool.exe.txt", "exe"));
}

// Nothing is normalised beyond prefix, slashes and case: "..", "." and a trailing backslash stay.
// With the prefix doubled, \\?\\\?\C:/X loses both and becomes c:\x.
TEST(PathKey, AnUnresolvablePathIsLowerCasedAsItStands) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"D:\\Games\\Setup.exe", "d:\\games\\setup.exe"},
      {"\\\\?\\D:\\Games\\Setup.exe", "d:\\games\\setup.exe"},
      {"\\\\?\\\\\\?\\C:/X", "c:\\x"},
      {"", ""},
      {"C:\\Missing\\..\\.\\Dir\\", "c:\\missing\\..\\.\\dir\\"},
      {"C:\\ΟΔΟΣ\\ΣΑΣ", "c:\\οδος\\σας"},  // final sigma at the end of a word
      {"C:\\İstanbul", "c:\\i̇stanbul"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::canonicalize_display_path(c.in), c.key) << c.in;
}

TEST(PathKey, PlainPathsOfFinalNames) {
  // The UNC prefix turns back into two backslashes, unlike in keys, which keep "unc\".
  EXPECT_EQ(files::plain_windows_path(u"\\\\?\\UNC\\server\\share\\a.txt"), u"\\\\server\\share\\a.txt");
  EXPECT_EQ(files::plain_windows_path(u"\\\\?\\C:\\a.txt"), u"C:\\a.txt");
  EXPECT_EQ(files::plain_windows_path(u"C:\\a.txt"), u"C:\\a.txt");
}

}  // namespace
