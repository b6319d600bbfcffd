// Entry keys, the fuzzy name match, the merge of duplicates and the name order.
#include <gtest/gtest.h>

#include "files/app_keys.h"

namespace {

using files::AppEntry;

// Leaving out `target` gives an entry with no program path; the third field and the flag are the
// same in all cases, so they can't explain a difference.
AppEntry entry(std::string name, std::string path, std::optional<std::string> target = std::nullopt) {
  return AppEntry{std::move(name), std::move(path), std::nullopt, std::move(target), false};
}
std::vector<std::string> names(const std::vector<AppEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

// Each suffix is tried once at the end of the trimmed, lower-cased name. "Foo IDE (x64) (User)"
// loses " (user)", then " (x64)", then " ide"; in "Foo (User) (x64)" the user suffix isn't last
// when its turn comes, so it stays. "IDE" alone has no blank before it and is kept.
TEST(AppKeys, NameKeySuffixesComeOffOnceInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"Foo IDE (x64) (User)", "foo"},
      {"Foo (User) (x64)", "foo (user)"},
      {"Arduino IDE", "arduino"},
      {"  Tool (64-bit) ", "tool"},
      {"Tool (32-bit) (x86)", "tool"},  // " (x86)" before " (32-bit)"
      {"ÄRGER", "ärger"},
      {"IDE", "ide"},
      {"", ""},
  };
  for (auto [name, key] : cases) EXPECT_EQ(files::app_name_key(name), key) << name;
}

TEST(AppKeys, PathAndFolderKeys) {
  EXPECT_EQ(files::app_path_key("C:/Tools/App/"), "c:\\tools\\app");
  EXPECT_EQ(files::app_path_key(" \\/\\ "), "");
  EXPECT_EQ(files::app_path_key(""), "");
  EXPECT_EQ(files::app_folder_key("C:\\Program Files\\App\\app.exe"), "c:\\program files\\app");
  EXPECT_EQ(files::app_folder_key("C:\\app.exe"), "c:");
  EXPECT_EQ(files::app_folder_key("app.exe"), std::nullopt);
  EXPECT_EQ(files::app_folder_key("\\app.exe"), std::nullopt);
}

TEST(AppKeys, NamesMatchByContainmentFromFourCharacters) {
  EXPECT_TRUE(files::app_names_match("Code", "Visual Studio Code"));
  // Three characters are too few for containment, but both names have the key "7zg", and equal
  // keys match without that minimum.
  EXPECT_TRUE(files::app_names_match("7zG", "7ZG (x64)"));
  EXPECT_FALSE(files::app_names_match("7zG", "7-Zip 7zG"));
  EXPECT_TRUE(files::app_names_match("编辑器软件", "文本编辑器软件"));  // characters, not bytes
  // Two characters, though six bytes in UTF-8: counting bytes would pass the limit of four and
  // match.
  EXPECT_FALSE(files::app_names_match("软件", "编辑软件"));
}

TEST(MergeAppEntries, Cases) {
  struct Case {
    const char* what;
    std::vector<AppEntry> in;
    std::vector<std::string> kept;
  };
  // In each case that loses an entry the earlier one stays. The 7-Zip pair has unlike names but
  // one target folder, and the first shortcut's own folder, also named 7-Zip, decides for it;
  // "Foo" and "foo " share the key "foo" and merge without targets.
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {entry("A", "C:\\a.lnk", "C:\\P\\A\\a.exe")}, {"A"}},
      {"equal name keys",
       {entry("Visual Studio Code", "C:\\D\\v.lnk", "C:\\P\\VS\\Code.exe"),
        entry("visual studio code (User)", "C:\\S\\v.lnk", "C:\\Q\\Other.exe")},
       {"Visual Studio Code"}},
      {"7-Zip preference removes another program of the folder",
       {entry("7-Zip File Manager", "C:\\S\\Programs\\7-Zip\\7-Zip File Manager.lnk", "C:\\Program Files\\7-Zip\\7zFM.exe"),
        entry("7zG", "C:\\Users\\A\\Desktop\\7zG.lnk", "C:\\Program Files\\7-Zip\\7zG.exe")},
       {"7-Zip File Manager"}},
      {"'/' separators vote like '\\'",
       {entry("7-Zip File Manager", "C:/S/Programs/7-Zip/7-Zip File Manager.lnk", "C:/Program Files/7-Zip/7zFM.exe"),
        entry("7zG", "C:/Users/A/Desktop/7zG.lnk", "C:/Program Files/7-Zip/7zG.exe")},
       {"7-Zip File Manager"}},
      {"VS Code tie: no preference, same target",
       {entry("Code", "C:\\Users\\A\\Desktop\\Code.lnk", "C:\\P\\Microsoft VS Code\\Code.exe"),
        entry("Visual Studio Code", "C:\\S\\Programs\\Visual Studio Code\\Visual Studio Code.lnk",
              "C:\\P\\Microsoft VS Code\\Code.exe")},
       {"Code"}},
      {"entries without target: only an equal name removes them",
       {entry("Foo", "shell:AppsFolder\\foo"), entry("foo ", "x"), entry("Bar", "y")},
       {"Foo", "Bar"}},
      {"the shortcut's own path is no duplicate key",
       {entry("A", "C:\\same.lnk", "C:\\P\\A\\a.exe"), entry("B", "C:\\same.lnk", "C:\\P\\B\\b.exe")},
       {"A", "B"}},
  };
  for (const auto& c : cases) {
    auto list = c.in;
    files::merge_app_entries(list);
    EXPECT_EQ(names(list), c.kept) << c.what;
  }
}

// Both targets lie in one folder and one name contains the other, so the shortcut's folder name is
// what could tip the choice; " PROGRAMMES " shows that it is compared trimmed and without regard
// to case.
TEST(MergeAppEntries, GenericFoldersNeverVote) {
  for (const char* folder : {"Programs", "Desktop", "Startup", "TaskBar", "Start Menu", "Public Desktop", "桌面",
                             "程序", "启动", " PROGRAMMES "}) {
    // A vendor folder named "7-zip" would prefer the first entry and drop the second.
    std::vector<AppEntry> list = {
        entry("7-Zip File Manager", std::string("C:\\x\\") + folder + "\\7-Zip File Manager.lnk",
              "C:\\Program Files\\7-Zip\\7zFM.exe"),
        entry("7-Zip", std::string("C:\\x\\") + folder + "\\7-Zip.lnk", "C:\\Program Files\\7-Zip\\7z.exe")};
    files::merge_app_entries(list);
    EXPECT_EQ(list.size(), 2u) << folder;
  }
}

TEST(SortAppsByName, LowerCaseBytesAndStable) {
  std::vector<AppEntry> list = {entry("b", "1"), entry("B", "2"), entry("a2", "3"), entry("A", "4"), entry("ä", "5"),
                                entry("Zed", "6")};
  files::sort_apps_by_name(list);
  std::vector<std::string> paths;
  for (const auto& e : list) paths.push_back(e.path);
  // "A" becomes "a", a prefix of "a2", and comes first; "b" and "B" tie and keep their input order
  // 1, 2; "ä" starts with byte 0xC3 in UTF-8, above "z", so it ends the list.
  EXPECT_EQ(paths, (std::vector<std::string>{"4", "3", "1", "2", "6", "5"}));
}

}  // namespace
