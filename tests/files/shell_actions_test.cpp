// Shell file actions: reveal, run as administrator, properties, copying a file to the clipboard,
// renaming a shortcut and creating a uniquely named folder.
#include "files/shell_actions.h"

#include <cstring>

#include "files/clipboard_files.h"
#include "platform/win/user32.h"
#include "tests/files/session_fixture.h"

namespace {

namespace fs = std::filesystem;

using win::text::narrow;
using win::text::wide;

// Runs the shell file actions on the simulated session and checks what they leave there: folder
// views, process starts, shell executions, clipboard bytes and files. A test lays out its files
// with the fixture's helpers, calls an action and then reads the simulator's record, where back()
// is the entry of the latest call. Failures are compared by their exact text, so a change of
// wording in the actions shows up here.
class ShellActions : public files_test::SessionTest {
 protected:
  // The file list on the clipboard as raw bytes; "" when there is none.
  static std::string clipboard_drop() {
    // A marker instead of "", so a clipboard that could not be opened is not mistaken for one
    // without a file list.
    if (!win::OpenClipboard(nullptr)) return "<clipboard busy>";
    std::string out;
    if (win::HANDLE h = win::GetClipboardData(win::CF_HDROP)) {
      const auto* p = static_cast<const char*>(win::GlobalLock(h));
      // The block is full of zero bytes, so the length must come from GlobalSize and not from a
      // terminator.
      out.assign(p, win::GlobalSize(h));
      win::GlobalUnlock(h);
    }
    // The handle still belongs to the clipboard: it is unlocked but not freed, and the clipboard
    // is closed so that the next action can open it.
    win::CloseClipboard();
    return out;
  }
};

TEST_F(ShellActions, RevealSelectsTheItemInItsFolderOrOpensTheApplicationsFolder) {
  write("C:\\Docs\\plan.txt");
  ASSERT_TRUE(files::reveal_in_explorer("C:\\Docs\\plan.txt"));
  auto views = win::sim::folder_views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].folder, u"C:\\Docs");
  EXPECT_EQ(views[0].selection, std::vector<std::u16string>{u"C:\\Docs\\plan.txt"});

  // An application has no file to select, so Explorer is started on the Applications folder as a
  // whole and the application's id does not appear in the command line.
  ASSERT_TRUE(files::reveal_in_explorer("shell:AppsFolder\\Some.App!Main"));
  auto starts = win::sim::process_starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back().image_path, u"C:\\Windows\\explorer.exe") << "from the Windows folder, not the search path";
  EXPECT_EQ(starts.back().command_line, u"\"C:\\Windows\\explorer.exe\" shell:AppsFolder");

  // When the folder view cannot be shown, the parent folder is opened through the shell.
  ASSERT_TRUE(win::sim::fail_next_folder_view());
  ASSERT_TRUE(files::reveal_in_explorer("C:\\Docs\\plan.txt"));
  EXPECT_EQ(win::sim::shell_executions().back().file, u"C:\\Docs");

  // A path that does not exist is reported with the path in the text.
  EXPECT_EQ(files::reveal_in_explorer("C:\\Docs\\none.txt").error(), "启动失败: 路径不存在: C:\\Docs\\none.txt");
}

TEST_F(ShellActions, RunAsAdministratorAndPropertiesFollowAShortcutToAnExistingTarget) {
  write("C:\\Apps\\tool.exe");
  shortcut("C:\\Links\\Tool.lnk", "C:\\Apps\\tool.exe");
  shortcut("C:\\Links\\Gone.lnk", "C:\\Apps\\gone.exe");
  ASSERT_TRUE(files::run_as_administrator("C:\\Links\\Tool.lnk"));
  EXPECT_EQ(win::sim::shell_executions().back().verb, u"runas");
  EXPECT_EQ(win::sim::shell_executions().back().file, u"C:\\Apps\\tool.exe");
  ASSERT_TRUE(files::show_properties("C:\\Links\\Tool.lnk"));
  EXPECT_EQ(win::sim::shell_executions().back().verb, u"properties");
  EXPECT_EQ(win::sim::shell_executions().back().file, u"C:\\Apps\\tool.exe");
  // gone.exe was never written, so there is no target to follow and the properties shown are those
  // of the .lnk file.
  ASSERT_TRUE(files::show_properties("C:\\Links\\Gone.lnk"));
  EXPECT_EQ(win::sim::shell_executions().back().file, u"C:\\Links\\Gone.lnk") << "the shortcut's own";

  ASSERT_TRUE(win::sim::script_shell_execute(u"C:\\Apps\\tool.exe", u"runas", 5));  // the user said no
  // The same scripted result 5 reads differently in the two actions: here it is the raw
  // ShellExecuteW number, while properties turn it into the system's message with 0x80070005.
  EXPECT_EQ(files::run_as_administrator("C:\\Apps\\tool.exe").error(), "启动失败: ShellExecuteW 返回 5");
  ASSERT_TRUE(win::sim::script_shell_execute(u"C:\\Apps\\tool.exe", u"properties", 5));
  EXPECT_EQ(files::show_properties("C:\\Apps\\tool.exe").error(), "Windows 操作失败: 拒绝访问。 (0x80070005)");
  for (auto* f : {&files::run_as_administrator, &files::show_properties})
    EXPECT_EQ((*f)("C:\\Nope").error(), "启动失败: 路径不存在: C:\\Nope");
}

TEST_F(ShellActions, CopyingAFilePutsItsPlainCanonicalPathOnTheClipboard) {
  write("C:\\Docs\\Plan.txt");
  // Lower case and forward slashes go in; the clipboard must hold the spelling found on disk, with
  // backslashes.
  ASSERT_TRUE(files::copy_file_to_clipboard("c:/docs/plan.TXT"));
  const std::string expected = files::file_drop_block({u"C:\\Docs\\Plan.txt"});
  EXPECT_EQ(clipboard_drop(), expected);
  // The DROPFILES header as five 32-bit numbers: the path list starts at byte 20, the drop point
  // is 0, 0, the non-client flag is off, and the last 1 says that the paths are UTF-16.
  const std::uint32_t header[5] = {20, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(expected.data(), header, 20), 0);
  // The path has 16 characters, followed by one zero that ends it and one that ends the list: 20 +
  // 2 * 18 = 56 bytes.
  EXPECT_EQ(expected.size(), 20 + 2 * (std::u16string(u"C:\\Docs\\Plan.txt").size() + 2));
  EXPECT_FALSE(win::IsClipboardFormatAvailable(win::RegisterClipboardFormatW(u"Preferred DropEffect")));

  ASSERT_TRUE(win::sim::add_network_share(u"srv", u"team"));
  write("\\\\srv\\team\\a.txt");
  ASSERT_TRUE(files::copy_file_to_clipboard("\\\\srv\\team\\a.txt"));
  EXPECT_EQ(clipboard_drop(), files::file_drop_block({u"\\\\srv\\team\\a.txt"})) << "never the \\\\?\\UNC form";

  base::Status missing = files::copy_file_to_clipboard("C:\\Docs\\none.txt");
  EXPECT_EQ(missing.error(), "启动失败: 系统找不到指定的文件。 (os error 2)");
  EXPECT_EQ(clipboard_drop(), files::file_drop_block({u"\\\\srv\\team\\a.txt"})) << "left as it was";
}

TEST_F(ShellActions, RenamingAShortcutKeepsItInItsFolderWithItsExtension) {
  shortcut("C:\\Start\\Notepad.lnk", "C:\\Windows\\notepad.exe");
  write("C:\\Start\\Readme");
  shortcut("C:\\Start\\Taken.lnk", "C:\\Windows\\write.exe");
  // The new name is given without an extension; the old one is carried over, and the item below
  // that has none gets none.
  EXPECT_EQ(files::rename_shortcut("C:\\Start\\Notepad.lnk", "Editor").value(), "C:\\Start\\Editor.lnk");
  EXPECT_TRUE(exists("C:\\Start\\Editor.lnk"));
  EXPECT_EQ(files::rename_shortcut("C:\\Start\\Readme", "Info").value(), "C:\\Start\\Info");
  EXPECT_EQ(files::rename_shortcut("C:\\Start\\Info", "Info").value(), "C:\\Start\\Info") << "untouched";
  // On Windows both spellings name the same item, so the new name must not count as taken by the
  // shortcut being renamed.
  EXPECT_EQ(files::rename_shortcut("C:\\Start\\Editor.lnk", "editor").value(), "C:\\Start\\editor.lnk");
  // Looks on the host folder for this exact spelling, because a Windows lookup ignores case and
  // could not tell the two names apart.
  EXPECT_TRUE(fs::exists(host("C:\\Start").string() + "/editor.lnk")) << "a change of case renames the item";

  auto taken = files::rename_shortcut("C:\\Start\\editor.lnk", "Taken");
  ASSERT_FALSE(taken) << "renamed over another shortcut";
  EXPECT_TRUE(taken.error().starts_with("启动失败: ")) << taken.error();
  EXPECT_TRUE(exists("C:\\Start\\editor.lnk"));
  EXPECT_TRUE(exists("C:\\Start\\Taken.lnk"));

  // A name that is not one plain component would move the shortcut elsewhere: refused, nothing moves.
  const std::string invalid = "启动失败: 文件名、目录名或卷标语法不正确。 (os error 123)";
  // Covers parent steps, both separators, a drive prefix, a device name, forbidden characters, a
  // trailing dot and the empty name. They share one error text, so the loop needs no expected
  // value per name.
  for (const char* name : {"..\\..\\Startup\\x", "sub\\x", "a/b", "C:\\Evil", "..", "CON", "bad:name", "trailing.",
                           "x*y", ""}) {
    auto r = files::rename_shortcut("C:\\Start\\editor.lnk", name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), invalid) << name;
  }
  EXPECT_TRUE(exists("C:\\Start\\editor.lnk"));
  EXPECT_EQ(files::rename_shortcut("C:\\Start\\gone.lnk", "x").error(), "启动失败: 路径不存在: C:\\Start\\gone.lnk");
}

TEST_F(ShellActions, UniqueFoldersCountUpAndTakeOnePlainName) {
  mkdir("C:\\Parent\\New folder");
  mkdir("C:\\Parent\\New folder 2");
  write("C:\\Parent\\file.txt");
  // The blanks around the name are trimmed first. "New folder" and "New folder 2" are taken, so
  // the count goes on to 3.
  EXPECT_EQ(files::create_unique_folder("C:\\Parent", "  New folder ").value(), "C:\\Parent\\New folder 3");
  EXPECT_TRUE(exists("C:\\Parent\\New folder 3"));
  // A single separator at the end is tolerated, while the ones inside or in front of a name,
  // listed below, are refused.
  EXPECT_EQ(files::create_unique_folder("C:\\Parent", "Fresh\\").value(), "C:\\Parent\\Fresh");
  // Windows drops trailing dots and blanks: the answer is the folder made, and numbering sees it.
  for (auto [name, made] : std::vector<std::pair<const char*, const char*>>{
           {"trail. ", "C:\\Parent\\trail"}, {"trail . .", "C:\\Parent\\trail 2"}, {"trail", "C:\\Parent\\trail 3"}}) {
    // The three names come down to the same "trail", so each round meets the folders of the rounds
    // before it: the first makes "trail", the second "trail 2", the third "trail 3".
    EXPECT_EQ(files::create_unique_folder("C:\\Parent", name).value_or("error"), made) << name;
    EXPECT_TRUE(exists(made)) << name;
  }
  // Device names name the device in every folder: Windows makes no folder of them.
  for (const char* name : {"", "   ", "..", ".", "...", ". .", "a\\b", "a/b", "C:", "C:x", "\\lead", "/lead", "CON", "nul", "Com1",
                           "LPT9", "aux.txt", "PRN.", "NUL ..", "com\u00B9"})
    EXPECT_EQ(files::create_unique_folder("C:\\Parent", name).error(), "文件夹名称无效") << name;
  // The error text alone would not show whether a folder had been made before the refusal.
  for (const char* device : {"CON", "nul", "Com1", "LPT9", "aux.txt"})
    EXPECT_FALSE(exists(std::string("C:\\Parent\\") + device)) << device;
  EXPECT_EQ(files::create_unique_folder("C:\\Parent\\file.txt", "x").error(), "目标路径不是文件夹");
  EXPECT_EQ(files::create_unique_folder("C:\\Missing", "x").error(), "目标路径不是文件夹");
  // The asterisk gets past the check that answers with the invalid-name text and fails with a
  // system error instead, so this message differs from the ones above.
  EXPECT_EQ(files::create_unique_folder("C:\\Parent", "a*b").error(),
            "读取桌面目录失败: 文件名、目录名或卷标语法不正确。 (os error 123)");
}

TEST(FileNames, WindowsRules) {
  // A device name counts only as the whole part before the first dot: "CONSOLE", "xCON" and
  // "COM10" merely contain one, and in ".con" that part is empty.
  for (const char* ok : {"Editor", "a.b.c", "中文名", "CONSOLE", "COM10", "x y", "xCON", "CON_1", ".con"})
    EXPECT_TRUE(files::is_valid_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a<b", "a|b", "a?b", "a\"b", "end.", "end ", "NUL", "com1", "LPT9.txt", "aux .x", "COM0", "lpt\u00B3.log"})
    EXPECT_FALSE(files::is_valid_file_name(bad)) << bad;
}

}  // namespace
