// Installed-application discovery over shortcut trees laid out on a fresh session.
#include <gtest/gtest.h>

#include "files/installed_apps.h"
#include "session_fixture.h"

namespace {

using files::AppEntry;
namespace fs = std::filesystem;

// Lays shortcuts out in a simulated session and checks what the application listing makes of them.
// The tests write links under the Start Menu and Desktop folders, then call either the full
// listing, which also adds built-in system entries marked searchOnly, or the walk of a single
// folder tree. The base SetUp runs first, because the folder paths are built from the session's
// environment.
class InstalledApps : public files_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    programs = *win::text::environment_variable(u"APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs";
    common = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
  }
  // Keeps the order of the list, so the same helper serves both for membership and for order
  // checks on either half of the result.
  static std::vector<std::string> names(const std::vector<AppEntry>& list, bool search_only) {
    std::vector<std::string> out;
    for (const auto& e : list)
      if (e.searchOnly == search_only) out.push_back(e.name);
    return out;
  }
  std::string programs, common;
};

TEST_F(InstalledApps, FiltersFoldersNamesAndTargets) {
  const std::pair<std::string, std::string> links[] = {
      // kept
      {"Foo.lnk", "C:\\Program Files\\Foo\\foo.exe"},  // the target need not exist
      {"IDLE Shell.lnk", "C:\\Python\\idle.bat"},
      {"Service Host.lnk", "C:\\Program Files\\Foo\\FooUpdaterService.exe"},
      {"Tools\\Deep\\Deeper.lnk", "C:\\Program Files\\Deep\\deep.exe"},
      // dropped by the folder skip words (containment, any case)
      {"My Accessories Tools\\Acc.lnk", "C:\\Program Files\\Acc\\acc.exe"},
      {"WINDOWS KITS\\Sub\\Kit.lnk", "C:\\Program Files\\Kit\\kit.exe"},
      {"accessibility\\Narr.lnk", "C:\\Program Files\\Narr\\narr.exe"},
      // dropped by the name rules
      {"IDLE.lnk", "C:\\Python\\idle2.bat"},
      {"Uninstall Foo.lnk", "C:\\Program Files\\Foo\\x.exe"},
      {"Foo Help.lnk", "C:\\Program Files\\Foo\\h.exe"},
      {"Foo Website.lnk", "C:\\Program Files\\Foo\\w.exe"},
      // dropped by the target rules
      {"Remove.lnk", "C:\\Program Files\\Foo\\unins000.exe"},
      {"Squirrel.lnk", "C:\\Users\\A\\AppData\\Local\\Foo\\Update.exe"},
      {"Refresh.lnk", "C:\\Program Files\\Foo\\FooUpdater.exe"},
      {"Node Shell.lnk", "C:\\Program Files\\nodejs\\node.exe"},
      {"Read Me.lnk", "C:\\Program Files\\Foo\\readme.txt"},
      {"Folder.lnk", "C:\\Program Files\\Foo"},
      {"Nothing.lnk", ""},  // no file-system target (an advertised or internet shortcut)
      {"Web.lnk", "C:\\Apps\\https://site/a.exe"},
  };
  // Makes the target of Folder.lnk a real directory; that link must still be dropped.
  mkdir("C:\\Program Files\\Foo");
  for (const auto& [rel, target] : links) shortcut(programs + "\\" + rel, target);
  // A plain file beside the links must not become an entry.
  write(programs + "\\notes.txt");
  auto apps = files::list_installed_apps();
  // The order is by name and not by folder or creation: Deeper, two folders down and written
  // fourth, comes first. "IDLE Shell" stays although "IDLE" is dropped, and FooUpdaterService.exe
  // stays although FooUpdater.exe is dropped.
  EXPECT_EQ(names(apps, false), (std::vector<std::string>{"Deeper", "Foo", "IDLE Shell", "Service Host"}));
  const AppEntry& foo = apps[1];
  // path is the link itself, which is what gets opened; targetPath is what the link points to.
  EXPECT_EQ(foo.path, programs + "\\Foo.lnk");
  EXPECT_EQ(foo.targetPath, "C:\\Program Files\\Foo\\foo.exe");
  EXPECT_EQ(foo.icon, std::nullopt);
}

TEST_F(InstalledApps, OrderAndTheBuiltInEntries) {
  shortcut(desktop + "\\Zed.lnk", "C:\\Apps\\zed.exe");
  shortcut("C:\\Users\\Public\\Desktop\\alpha.lnk", "C:\\Apps\\alpha.exe");
  shortcut(programs + "\\Zed.lnk", "C:\\Apps\\zed.exe");    // the Desktop entry wins
  shortcut(common + "\\Beta.lnk", "C:\\Apps\\beta.exe");
  // The link's name differs from the built-in tool's, so only its target can show that the two are
  // the same program.
  shortcut(programs + "\\My Task Manager.lnk", "C:\\Windows\\System32\\Taskmgr.exe");
  // A built-in tool whose file is gone must not be offered.
  ASSERT_TRUE(fs::remove(host("C:\\Windows\\System32\\gpedit.msc")));
  auto apps = files::list_installed_apps();
  ASSERT_GE(apps.size(), 4u);
  EXPECT_EQ(apps[0].name, "alpha");
  EXPECT_EQ(apps[1].path, desktop + "\\Zed.lnk");
  // Desktop entries from both Desktops come before Start Menu ones; one list sorted by name would
  // put Beta ahead of Zed.
  EXPECT_EQ(names(apps, false), (std::vector<std::string>{"alpha", "Zed", "Beta", "My Task Manager"}));
  std::vector<std::string> tools = names(apps, true);
  ASSERT_EQ(tools.size(), 27u);  // 27 tools less Task Manager (a shortcut has its target) and gpedit.msc, 2 pages
  EXPECT_EQ(tools.front(), "system.app.controlPanel");
  EXPECT_EQ(std::count(tools.begin(), tools.end(), "system.app.groupPolicy"), 0);
  EXPECT_EQ(tools[tools.size() - 2], "system.app.settings");
  EXPECT_EQ(apps.back().path, "windowsdefender:");
  EXPECT_EQ(apps.back().targetPath, "windowsdefender:");
  // Four shortcut entries take indexes 0 to 3 and the control panel 4, so the second tool is at 5.
  const AppEntry& cmd = apps[4 + 1];
  EXPECT_EQ(cmd.name, "system.app.commandPrompt");
  EXPECT_EQ(cmd.path, "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(cmd.targetPath, cmd.path);

  // Without WINDIR no built-in entry is listed at all, the two pages included.
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"WINDIR", nullptr));
  EXPECT_TRUE(names(files::list_installed_apps(), true).empty());
}

TEST_F(InstalledApps, ALinkBackToAnAncestorEndsTheWalk) {
  shortcut(programs + "\\Loop\\App.lnk", "C:\\Apps\\app.exe");
  // One link leads to the walk's root and the other to its own parent folder. Following either
  // again would list App repeatedly or never finish.
  symlink(programs, programs + "\\Loop\\back");
  symlink(programs + "\\Loop", programs + "\\Loop\\again");
  std::vector<AppEntry> out;
  EXPECT_TRUE(files::walk_start_menu(programs, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "App");
}

TEST_F(InstalledApps, AnUnreadableEntryEndsOnlyThatFolder) {
  for (int i = 0; i < 6; ++i) shortcut(programs + "\\Sub\\app" + std::to_string(i) + ".lnk", "C:\\A\\a" + std::to_string(i) + ".exe");
  shortcut(programs + "\\Other\\other.lnk", "C:\\A\\other.exe");
  // The number is how many entries are delivered before the error: three of the six links here,
  // two in the second half.
  ASSERT_TRUE(win::sim::fail_enumeration(win::text::wide(programs + "\\Sub").c_str(), 3, win::ERROR_ACCESS_DENIED));
  std::vector<AppEntry> out;
  EXPECT_TRUE(files::walk_start_menu(programs, out));  // the parent's own listing finished
  // Which three arrive depends on the enumeration order, so only their number is checked.
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const AppEntry& e) { return e.name.rfind("app", 0) == 0; }), 3);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const AppEntry& e) { return e.name == "other"; }), 1);

  ASSERT_TRUE(win::sim::fail_enumeration(win::text::wide(programs + "\\Sub").c_str(), 2, win::ERROR_ACCESS_DENIED));
  std::vector<AppEntry> direct;
  // Here the failing folder is the one the walk was asked for, so the result is false, yet the
  // entries read before the error stay in the list.
  EXPECT_FALSE(files::walk_start_menu(programs + "\\Sub", direct));
  EXPECT_EQ(direct.size(), 2u);
}

TEST(InstalledAppRules, TargetsAndMaintenanceNames) {
  // Case, surrounding space and a missing .exe make no difference: " Update.EXE" counts as
  // "update".
  for (const char* name : {"setup.exe", " Update.EXE", "unins000.exe", "FooUpdater.exe", "fooupgrade",
                           "crashreporter.exe", "installer"})
    EXPECT_TRUE(files::is_maintenance_executable_name(name)) << name;
  // Only one .exe is taken off, so "setup.exe.exe" leaves "setup.exe", which is no maintenance
  // name.
  for (const char* name : {"FooUpdaterService.exe", "setup.exe.exe", "updates.exe", "app.exe"})
    EXPECT_FALSE(files::is_maintenance_executable_name(name)) << name;
  // Judged by the extension text alone; the file need not exist.
  for (const char* path : {"C:\\a\\x.EXE", "C:\\a\\x.Appref-MS", "x.ps1", "C:\\gone\\y.msc"})
    EXPECT_TRUE(files::is_launchable_target(path)) << path;
  // A name that is nothing but ".exe" has no extension.
  for (const char* path : {"C:\\a\\x.txt", "C:\\a\\exe", "C:\\a\\.exe"})
    EXPECT_FALSE(files::is_launchable_target(path)) << path;
}

}  // namespace
