// Directory and Desktop listing, comparison keys of existing paths, and the folder picker, on a session.
#include "files/listing.h"

#include "files/path_key.h"
#include "platform/appshell/local_files.h"
#include "tests/files/session_fixture.h"

namespace {

using files::DesktopEntry;
using records::FileKind;

// Builds folders in a simulated session and checks how they are listed: which entries appear,
// their fields, their order, and when a listing fails. Most tests fill the Data folder made in
// SetUp, list it, and look entries up by name, because files written moments apart have no order
// worth relying on. Tests of order set modification times explicitly. Others cover the merged
// Desktops, the folder picker and comparison keys, which need real files to resolve.
class Listing : public files_test::SessionTest {
 protected:
  std::string dir = "C:\\Data";
  void SetUp() override {
    SessionTest::SetUp();
    mkdir(dir);
  }
  // The pointer leads into the caller's list and holds only while that list is alive and
  // unchanged. Null means not listed, which some tests expect.
  const DesktopEntry* find(const std::vector<DesktopEntry>& list, const std::string& name) {
    for (const DesktopEntry& e : list)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::vector<std::string> names(const std::vector<DesktopEntry>& list) {
    std::vector<std::string> out;
    for (const DesktopEntry& e : list) out.push_back(e.name);
    return out;
  }
};

TEST_F(Listing, HiddenEntriesAreSkippedAndEverythingElseIsListedWithItsFields) {
  write(dir + "\\Report.PDF", "12345");
  write(dir + "\\secret.txt");
  write(dir + "\\system.dat");
  write(dir + "\\desktop.ini");
  // A folder with an archive's extension, to show that being a folder decides the kind.
  mkdir(dir + "\\Photos.zip");
  ASSERT_TRUE(win::SetFileAttributesW(u"C:\\Data\\secret.txt", win::FILE_ATTRIBUTE_HIDDEN));
  // The system attribute alone does not hide an entry; only the hidden one does.
  ASSERT_TRUE(win::SetFileAttributesW(u"C:\\Data\\system.dat", win::FILE_ATTRIBUTE_SYSTEM));
  set_mtime(dir + "\\Report.PDF", 1700000000);
  auto list = files::read_directory_entries(dir);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(find(*list, "secret.txt"), nullptr);
  EXPECT_NE(find(*list, "system.dat"), nullptr);
  EXPECT_NE(find(*list, "desktop.ini"), nullptr);
  const DesktopEntry* pdf = find(*list, "Report.PDF");
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(pdf->path, "C:\\Data\\Report.PDF");
  // The extension is lower-cased while name and path keep their case.
  EXPECT_EQ(pdf->extension, "pdf");
  EXPECT_EQ(pdf->kind, FileKind::document);
  EXPECT_EQ(pdf->size, 5u);
  EXPECT_EQ(pdf->modifiedAt, 1700000000u);
  // Listing leaves the icon empty.
  EXPECT_FALSE(pdf->icon);
  const DesktopEntry* folder = find(*list, "Photos.zip");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->kind, FileKind::folder) << "a folder named like an archive";
  EXPECT_EQ(folder->size, 0u);
}

TEST_F(Listing, NewestFirstTiesInEnumerationOrderAndTimesBefore1970Last) {
  // Everything is written and dated before the order is read, since a later change could alter
  // what the enumeration returns.
  for (const char* n : {"a", "b", "c", "d", "e"}) write(dir + "\\" + n);
  for (const char* n : {"a", "c", "d"}) set_mtime(dir + "\\" + n, 1600000000);
  set_mtime(dir + "\\b", 1650000000);
  set_mtime(dir + "\\e", -3600);  // 1969
  // The enumeration's own order of the three equal ones.
  std::vector<std::string> order;
  win::WIN32_FIND_DATAW data;
  // The order of equal times is not fixed by the test but read from the system, so the check is
  // that sorting leaves ties as they were enumerated.
  win::HANDLE find = win::FindFirstFileW(u"C:\\Data\\*", &data);
  do {
    std::string n = win::text::narrow(data.cFileName);
    if (n == "a" || n == "c" || n == "d") order.push_back(n);
  } while (win::FindNextFileW(find, &data));
  win::FindClose(find);
  auto list = files::read_directory_entries(dir);
  ASSERT_TRUE(list);
  // b is the newest, then a, c and d in the enumeration's order, then e.
  std::vector<std::string> expected{"b"};
  expected.insert(expected.end(), order.begin(), order.end());
  expected.push_back("e");
  EXPECT_EQ(names(*list), expected);
  // A time before 1970 is reported as no time at all, which also puts the entry last.
  EXPECT_FALSE(list->back().modifiedAt);
}

TEST_F(Listing, ShortcutsCarryTheirTargetsAndLinksListByTheirExtension) {
  mkdir("C:\\Targets\\Tools");
  write("C:\\Targets\\plan.DOCX", "1234567");
  shortcut(dir + "\\tools.lnk", "C:\\Targets\\Tools");
  shortcut(dir + "\\Plan.LNK", "C:\\Targets\\plan.DOCX");
  shortcut(dir + "\\gone.lnk", "C:\\Targets\\deleted.txt");
  // Has the extension of a link but not its content, so no target can be read.
  write(dir + "\\broken.lnk", "not a link");
  write(dir + "\\site.url", "[InternetShortcut]\nURL=https://example.com/\n");
  // The first argument is the existing folder, the second the link to create.
  symlink("C:\\Targets\\Tools", dir + "\\linked.zip");
  auto list = files::read_directory_entries(dir);
  ASSERT_TRUE(list);
  const DesktopEntry* tools = find(*list, "tools.lnk");
  ASSERT_NE(tools, nullptr);
  // A link's kind comes from its own extension; what it points to is described only by the
  // shortcutTarget fields.
  EXPECT_EQ(tools->kind, FileKind::shortcut);
  EXPECT_EQ(tools->shortcutTargetKind, FileKind::folder);
  // A folder target has no extension and size 0, not an absent size.
  EXPECT_EQ(tools->shortcutTargetExtension, std::nullopt);
  EXPECT_EQ(tools->shortcutTargetPath, "C:\\Targets\\Tools");
  EXPECT_EQ(tools->shortcutTargetSize, 0u);
  const DesktopEntry* plan = find(*list, "Plan.LNK");
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->shortcutTargetKind, FileKind::document);
  EXPECT_EQ(plan->shortcutTargetExtension, "docx");
  EXPECT_EQ(plan->shortcutTargetSize, 7u);
  // A missing target, an unreadable link and an internet shortcut all stay in the list as
  // shortcuts, with the four target fields empty together.
  for (const char* n : {"gone.lnk", "broken.lnk", "site.url"}) {
    const DesktopEntry* e = find(*list, n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_EQ(e->kind, FileKind::shortcut) << n;
    EXPECT_FALSE(e->shortcutTargetPath || e->shortcutTargetKind || e->shortcutTargetExtension || e->shortcutTargetSize)
        << n;
  }
  const DesktopEntry* link = find(*list, "linked.zip");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->kind, FileKind::archive) << "a link to a folder is not a folder here";
}

TEST_F(Listing, ScanDirectoryChecksTheFolderOpensItToPagesAndFailsWhole) {
  appshell::AppHandle app = files_test::test_app();
  write(dir + "\\page.html", "<p>hi</p>");
  write("C:\\file.txt");
  // A file, a missing path and an unknown share all give the same error.
  for (const char* bad : {"C:\\file.txt", "C:\\missing", "\\\\nosuch\\share"}) {
    auto r = files::scan_directory_entries(app, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "目标路径不是文件夹") << bad;
  }
  // Checked before the scan, so that the success afterwards can only come from the scan having
  // opened the folder to pages.
  EXPECT_FALSE(appshell::open_scoped_file(app, "C:\\Data\\page.html")) << "not yet allowed";
  auto ok = files::scan_directory_entries(app, "C:\\Data");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->path, "C:\\Data");
  EXPECT_TRUE(appshell::open_scoped_file(app, "C:\\Data\\page.html"));
  // A drive root keeps the root text as sent and one backslash after the drive.
  auto root = files::scan_directory_entries(app, "C:\\");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->path, "C:\\");
  const DesktopEntry* data = find(root->files, "Data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->path, "C:\\Data");
  // An entry that cannot be read part-way through fails the whole listing.
  for (int i = 0; i < 10; ++i) write(dir + "\\f" + std::to_string(i));
  // Unlike the Start Menu walk, which keeps what it has read, this listing returns only the error.
  ASSERT_TRUE(win::sim::fail_enumeration(u"C:\\Data", 3, win::ERROR_ACCESS_DENIED));
  auto failed = files::scan_directory_entries(app, "C:\\Data");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "读取桌面目录失败: 拒绝访问。 (os error 5)");
  EXPECT_TRUE(files::scan_directory_entries(app, "C:\\Data")) << "only the next enumeration failed";
}

TEST_F(Listing, TheDesktopMergesTheUsersAndThePublicEntries) {
  write(desktop + "\\mine.txt");
  write(desktop + "\\both.txt");
  write("C:\\Users\\Public\\Desktop\\shared.txt");
  write("C:\\Users\\Public\\Desktop\\both.txt");
  // Distinct times fix the order of shared.txt and mine.txt; the two both.txt share one time to
  // test the tie between folders.
  set_mtime(desktop + "\\mine.txt", 1600000000);
  set_mtime(desktop + "\\both.txt", 1500000000);
  set_mtime("C:\\Users\\Public\\Desktop\\shared.txt", 1700000000);
  set_mtime("C:\\Users\\Public\\Desktop\\both.txt", 1500000000);
  auto all = files::scan_desktop_entries();
  ASSERT_TRUE(all) << all.error();
  // Files of the same name in the two folders are both kept, as they are different files.
  ASSERT_EQ(names(*all), (std::vector<std::string>{"shared.txt", "mine.txt", "both.txt", "both.txt"}));
  EXPECT_EQ((*all)[2].path, desktop + "\\both.txt") << "on equal times the user's entry comes first";
  EXPECT_EQ(files::desktop_folder_list(), (std::vector<std::string>{desktop, "C:\\Users\\Public\\Desktop"}));

  // PUBLIC naming the user's own profile: one folder, each entry once.
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"PUBLIC", u"C:\\Users\\user"));
  auto same = files::scan_desktop_entries();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 2u);
  EXPECT_EQ(files::desktop_folder_list(), std::vector<std::string>{desktop});
  // A public Desktop that cannot be read, or none at all: the user's entries alone.
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"PUBLIC", u"C:\\Nowhere"));
  // Failing to read the public folder does not fail the whole listing.
  EXPECT_EQ(files::scan_desktop_entries()->size(), 2u);
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"PUBLIC", nullptr));
  EXPECT_EQ(files::scan_desktop_entries()->size(), 2u);
  EXPECT_EQ(files::desktop_folder_list(), std::vector<std::string>{desktop});
  // Put back because a changed variable would otherwise reach later tests in the same process.
  ASSERT_TRUE(win::SetEnvironmentVariableW(u"PUBLIC", u"C:\\Users\\Public"));  // the variables are the process's
}

TEST_F(Listing, ThePickerAnswersTheChosenFolderOrNone) {
  appshell::AppHandle app = files_test::test_app();
  // Answers are used in the order pushed: first a folder, then an empty one for a cancelled
  // dialog.
  ASSERT_TRUE(win::sim::push_picker_answer({u"C:\\Data"}));
  ASSERT_TRUE(win::sim::push_picker_answer({}));
  EXPECT_EQ(files::pick_folder(app).value(), std::optional<std::string>("C:\\Data"));
  // Cancelling is a success without a folder, not an error.
  EXPECT_EQ(files::pick_folder(app).value(), std::nullopt);
}

TEST_F(Listing, KeysOfExistingPathsAreTheirResolvedLowerCaseForm) {
  write("C:\\Users\\Ann\\Tools\\App.EXE");
  mkdir("C:\\Real\\Folder");
  write("C:\\Real\\Folder\\inner.txt");
  // A symbolic link is followed, so a path through it gets the key of the real folder. The .lnk
  // file below is an ordinary file and keeps its own path.
  symlink("C:\\Real\\Folder", "C:\\Through");
  shortcut("C:\\Links\\App.lnk", "C:\\Users\\Ann\\Tools\\App.EXE");
  ASSERT_TRUE(win::sim::add_network_share(u"FileServer", u"Team"));
  write("\\\\fileserver\\team\\Plans\\Q1.xlsx");
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {
      {"C:/users/ann/TOOLS/app.exe", "c:\\users\\ann\\tools\\app.exe"},
      {"\\\\?\\C:\\Users\\Ann\\Tools\\App.EXE", "c:\\users\\ann\\tools\\app.exe"},
      {"C:\\Through\\inner.txt", "c:\\real\\folder\\inner.txt"},
      {"C:\\Links\\App.lnk", "c:\\links\\app.lnk"},
      {"\\\\FILESERVER\\team\\plans\\q1.XLSX", "unc\\fileserver\\team\\plans\\q1.xlsx"},
      {"\\\\?\\UNC\\fileserver\\team\\Plans", "unc\\fileserver\\team\\plans"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::canonicalize_display_path(c.in), c.key) << c.in;
}

}  // namespace
