/*
 * Checks what normalize_settings makes of a record that parses but holds odd values. The function
 * returns a changed copy, so a test can alter one field of its record and pass it again. Lists are
 * trimmed, freed of duplicates and completed with built-in entries, dock flags are made to agree,
 * and numbers are kept finite so that the saved file can be read again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/settings/settings_file.h"

namespace {

using settings::AppSettings;
using settings::FileCategorySetting;
using settings::FileLocationSetting;
using settings::normalize_settings;

std::vector<std::string> ids(const std::vector<FileCategorySetting>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

// Normalising its own output must change nothing, or a record would shift with each load and save.
// The messy record touches trimming, duplicates, path form and the dock flags, where one rule's
// result could trigger another.
TEST(NormalizeSettings, DefaultRecordIsNormalAndNormalisingTwiceChangesNothing) {
  AppSettings d = settings::default_app_settings();
  EXPECT_EQ(normalize_settings(d), d);
  AppSettings messy = d;
  messy.launcherCategories = {" 设计 ", "x", "x"};
  messy.fileCategories = {{" c ", std::string(" C "), true}};
  messy.fileLocations.push_back({"k", "n", "custom", std::string("D:/a/")});
  messy.dockAutoHide = true;
  AppSettings once = normalize_settings(messy);
  EXPECT_EQ(normalize_settings(once), once);
}

TEST(NormalizeSettings, LauncherCategories) {
  AppSettings s = settings::default_app_settings();
  // Trimming takes the ideographic space U+3000 as well. `办公` is left once, empty names go, and
  // `全部` is put first wherever it stood.
  s.launcherCategories = {"  办公 ", "办公", "全部", "", "\u3000"};
  EXPECT_EQ(normalize_settings(s).launcherCategories, (std::vector<std::string>{"全部", "办公"}));
  s.launcherCategories = {};
  EXPECT_EQ(normalize_settings(s).launcherCategories, settings::default_launcher_categories());
  // A list that trimming empties is not treated as an empty list: here just the fixed first entry
  // remains, while the empty list above brings back the defaults.
  s.launcherCategories = {" ", "\t"};
  EXPECT_EQ(normalize_settings(s).launcherCategories, (std::vector<std::string>{"全部"}));
}

TEST(NormalizeSettings, FileCategories) {
  AppSettings s = settings::default_app_settings();
  s.fileCategories = {{"image", std::string("Pictures"), true},
                      {" custom:x ", std::string(" 票据 "), true},
                      {"custom:x", std::string("again"), true},
                      {"custom:y", std::nullopt, true},
                      {"custom:y", std::string("Y"), true},
                      {"Image", std::nullopt, false},
                      {"custom:n", std::string("not custom"), false},
                      {"all", std::string("x"), true}};
  // Ids are compared after trimming and with case. `custom:x` keeps its first entry; `custom:y` is
  // lost altogether, as its nameless first entry already uses up the id. `Image` and `custom:n`
  // are neither built in nor marked custom. A built-in id loses its given name and custom mark,
  // `all` moves to the front, and the built-in ids not given follow at the end.
  auto out = normalize_settings(s).fileCategories;
  EXPECT_EQ(ids(out), (std::vector<std::string>{"all", "image", "custom:x", "archive", "folder", "document", "video", "other"}));
  EXPECT_EQ(out[1], (FileCategorySetting{"image", std::nullopt, false}));
  EXPECT_EQ(out[2], (FileCategorySetting{"custom:x", std::string("票据"), true}));
  s.fileCategories = {{"", std::nullopt, false}};
  EXPECT_EQ(normalize_settings(s).fileCategories, settings::default_file_categories());
  s.fileCategories = {};
  EXPECT_EQ(normalize_settings(s).fileCategories, settings::default_file_categories());
  s.fileCategories = {{"Image", std::string("Mine"), true}};
  EXPECT_EQ(normalize_settings(s).fileCategories[1], (FileCategorySetting{"Image", std::string("Mine"), true}));
}

TEST(NormalizeSettings, CustomFileCategoriesPointAtKeptCustomCategories) {
  AppSettings s = settings::default_app_settings();
  s.fileCategories.push_back({"custom:a", std::string("A"), true});
  // An entry stays if its value is the id of a custom category that survives normalising and its
  // key is not blank. The key itself keeps its spaces, unlike ids and names.
  s.customFileCategories = {{" C:\\a.txt ", "custom:a"}, {"C:\\b", "image"}, {"C:\\c", "custom:gone"}, {"  ", "custom:a"}};
  EXPECT_EQ(normalize_settings(s).customFileCategories, (settings::StringMap{{" C:\\a.txt ", "custom:a"}}));
  s.fileCategories.pop_back();
  EXPECT_TRUE(normalize_settings(s).customFileCategories.empty());
}

TEST(NormalizeSettings, FileLocations) {
  AppSettings s = settings::default_app_settings();
  s.fileLocations = {{"desktop", "d", "custom", std::string("C:\\d")},
                     {"a", "A", "Custom", std::string("C:\\a")},
                     {"b", "B", " custom", std::string("C:\\b")},
                     {"c", " C ", "custom", std::string(" D:/work/docs/ ")},
                     {"e", "E", "custom", std::string("D:\\work\\docs")},
                     {"f", "F", "custom", std::string("d:\\WORK\\docs")},
                     {"g", "G", "custom", std::string("///")},
                     {"g", "G2", "custom", std::string("E:\\g")},
                     {"h", "H", "custom", std::nullopt},
                     {"r", "R", "custom", std::string("C:/")},
                     {"s", "S", "custom", std::string("C:")},
                     {"u", "U", "custom", std::string("\\\\server\\share\\")}};
  // Twelve entries leave four beside the default one. The given `desktop` yields to the default
  // entry, and the kind must be exactly `custom`. Paths are trimmed, slashes turned and trailing
  // ones cut before comparing, so `e` repeats `c`, while `f` differs in case and stays. `///`
  // leaves no path, yet its id `g` is used up, so `G2` goes too.
  auto out = normalize_settings(s).fileLocations;
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], settings::default_file_locations()[0]);
  EXPECT_EQ(out[1], (FileLocationSetting{"c", "C", "custom", std::string("D:\\work\\docs")}));
  EXPECT_EQ(out[2], (FileLocationSetting{"f", "F", "custom", std::string("d:\\WORK\\docs")}));
  // A drive root keeps its backslash, so it names the root and not the drive's current folder.
  EXPECT_EQ(out[3], (FileLocationSetting{"r", "R", "custom", std::string("C:\\")}));
  EXPECT_EQ(out[4], (FileLocationSetting{"u", "U", "custom", std::string("\\\\server\\share")}));
  s.fileLocations = {};
  EXPECT_EQ(normalize_settings(s).fileLocations, settings::default_file_locations());
}

TEST(NormalizeSettings, DockFlagsEdgeAndMagnification) {
  AppSettings s = settings::default_app_settings();
  // Auto-hide switches both the snap and the lock flag on and leaves always-on-top as given.
  // Further down, with auto-hide off, the lock stays off, and a dock that does not snap loses its
  // overlap flag.
  s.dockAutoHide = true;
  s.dockSnapToEdge = false;
  s.dockDragLocked = false;
  s.dockAlwaysOnTop = false;
  AppSettings n = normalize_settings(s);
  EXPECT_TRUE(n.dockSnapToEdge);
  EXPECT_TRUE(n.dockDragLocked);
  EXPECT_FALSE(n.dockPreventMaximizedOverlap);
  EXPECT_FALSE(n.dockAlwaysOnTop);
  s = settings::default_app_settings();
  s.dockSnapToEdge = false;
  s.dockPreventMaximizedOverlap = true;
  s.dockDragLocked = false;
  n = normalize_settings(s);
  EXPECT_FALSE(n.dockPreventMaximizedOverlap);
  EXPECT_FALSE(n.dockDragLocked);
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"left", "left"}, {"top", "top"}, {"Left", "bottom"}, {" right", "bottom"}, {"", "bottom"}}) {
    s.dockPosition = in;
    EXPECT_EQ(normalize_settings(s).dockPosition, out) << in;
  }
  // Values are clamped to 52 and 130, and infinity ends at the upper bound like 200 does.
  for (auto [in, out] : std::initializer_list<std::pair<float, float>>{
           {20, 52}, {200, 130}, {110.5f, 110.5f}, {std::numeric_limits<float>::infinity(), 130}}) {
    s.dockMagnification = in;
    EXPECT_EQ(normalize_settings(s).dockMagnification, out) << in;
  }
}

TEST(NormalizeSettings, KeepsFloatsFiniteSoTheFileReadsBack) {
  auto read = settings::parse_app_settings_text(
      R"({"autoHideDesktopIcons":false,"defaultSearchEngine":"x","dockAutoHide":false,"opacity":1e39,"dockIconScale":-1e300})");
  // 1e39 is beyond the largest float, about 3.4e38, so the reader yields infinity instead of an
  // error. JSON has no number for infinity, so normalising must put the largest finite value of
  // the same sign in its place before the record is written.
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(std::isinf(read->opacity));
  AppSettings n = normalize_settings(*read);
  EXPECT_EQ(n.opacity, std::numeric_limits<float>::max());
  EXPECT_EQ(n.dockIconScale, -std::numeric_limits<float>::max());
  auto back = settings::parse_app_settings_text(settings::app_settings_pretty(n));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, n);
  EXPECT_EQ(n.theme, "dark");  // everything else passes through
}

}  // namespace
