// The file operations and shell commands against the simulated session's file system and shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/records/json_reader.h"
#include "commands/command_layer.h"
#include "commands/file_ops.h"
#include "commands/shell_ops.h"
#include "platform/win/win_text.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/sim.h"
#include "platform/winsim/winsim.h"
#include "tests/base/eventually.h"
#include "tests/commands/answer.h"

using namespace commands;
using namespace win::text;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test gets its own in-process session, started in SetUp and owned by the fixture until it is
// destroyed. Tests name files by Windows path; write, read and exists turn that into the host file
// through host(), so preparing and checking the disk does not go through the commands under test.
struct FileOps : ::testing::Test {
  std::unique_ptr<winsim::InProcess> session;
  std::string desktop;  // Windows path

  // A fatal failure in here makes gtest skip the test body, so no test runs without a session. The
  // session has to be started first because the desktop path is asked of it afterwards.
  void SetUp() override {
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);  // a program of the user's may hold the default port
    auto s = winsim::start_in_process();
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
    char16_t* path = nullptr;
    // The call returns an HRESULT, where a negative value means failure. The returned buffer
    // belongs to the caller, so it is freed once narrow has made the std::string.
    ASSERT_GE(win::SHGetKnownFolderPath(win::FOLDERID_Desktop, 0, nullptr, &path), 0);
    desktop = narrow(path);
    win::CoTaskMemFree(path);
  }

  // The host path behind a Windows path of the session.
  fs::path host(const std::string& windows) {
    // ASSERT cannot be used in a function that returns a value, so an unmapped path records a
    // non-fatal failure and yields an empty path; the test carries on from there.
    auto h = win::sim::host_path(wide(windows).c_str());
    EXPECT_TRUE(h) << windows;
    return h ? fs::path(*h) : fs::path();
  }
  std::string at(const std::string& name) { return join_path(desktop, name); }
  // Missing parent folders are made on the way, so write(at("tree\\a\\b.txt"), "b") also creates
  // tree and a. The temporary stream closes at the end of its statement, which puts the content on
  // disk before the next step.
  void write(const std::string& windows, const std::string& content) {
    fs::create_directories(host(windows).parent_path());
    std::ofstream(host(windows), std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, just like an empty file. Comparisons
  // therefore use non-empty content, so a missing file cannot pass for an intact one.
  std::string read(const std::string& windows) {
    std::ifstream in(host(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Asks about the entry itself and not what it leads to, so a link still counts as existing when
  // its target is gone.
  bool exists(const std::string& windows) { return fs::exists(fs::symlink_status(host(windows))); }
};

// Puts one "path: reason" line per failure, in the order the batch reported them, so one
// comparison covers count, order and text.
std::string reasons(const BatchOutcome& o) {
  std::string out;
  for (const auto& f : o.failed) out += f.path + ": " + f.reason + "\n";
  return out;
}

// The missing path comes first on purpose: a batch that stopped at its first failure would leave
// good.txt where it was.
TEST_F(FileOps, MoveGoesOnAfterAFailedPathAndKeepsInputOrder) {
  write(at("good.txt"), "g");
  fs::create_directories(host(at("into")));
  BatchOutcome o = move_files({at("missing.txt"), at("good.txt")}, at("into"));
  EXPECT_EQ(o.succeeded, std::vector<std::string>{at("good.txt")});
  EXPECT_EQ(reasons(o), at("missing.txt") + ": 源文件不存在或已被移除\n");
  EXPECT_EQ(read(at("into\\good.txt")), "g");
  // An empty batch is not an error, and both lists are still written, as empty arrays.
  EXPECT_EQ(records::write_json(move_files({}, at("into"))), "{\"succeeded\":[],\"failed\":[]}");
}

TEST_F(FileOps, MoveRefusals) {
  write(at("a.txt"), "a");
  fs::create_directories(host(at("folder\\sub")));
  // Every case must leave the desktop unchanged, since the next one starts from the same entries.
  // Moving a.txt to the desktop it already lies on meets itself as the item of the same name, and
  // the upper-case pair shows that the check for a folder inside itself ignores letter case.
  struct Case {
    std::string source, target, reason;
  } cases[] = {
      {at("a.txt"), at("nowhere"), "目标文件夹不存在或不可访问"},
      {at("missing"), at("nowhere"), "源文件不存在或已被移除"},  // the source is checked first
      {at("a.txt"), desktop, "目标中已存在同名项目：a.txt"},
      {at("folder"), at("folder"), "不能将文件夹移动到自身或其子文件夹"},
      {at("folder"), at("folder\\sub"), "不能将文件夹移动到自身或其子文件夹"},
      {at("FOLDER"), at("folder\\SUB"), "不能将文件夹移动到自身或其子文件夹"},
  };
  for (const Case& c : cases) {
    BatchOutcome o = move_files({c.source}, c.target);
    // Fatal, because the next line indexes the first failure and would read past the end of an
    // empty list.
    ASSERT_EQ(o.failed.size(), 1u) << c.source << " -> " << c.target;
    EXPECT_EQ(o.failed[0].reason, c.reason) << c.source << " -> " << c.target;
  }
  EXPECT_TRUE(exists(at("folder\\sub")));
}

TEST_F(FileOps, MoveNeverOverwritesAnEntryOfTheSameName) {
  write(at("a.txt"), "new");
  write(at("into\\a.txt"), "precious");
  BatchOutcome o = move_files({at("a.txt")}, at("into"));
  ASSERT_EQ(o.failed.size(), 1u);
  // Both ends are read: the occupant must keep its bytes and the refused source must not be lost.
  EXPECT_EQ(read(at("into\\a.txt")), "precious");
  EXPECT_EQ(read(at("a.txt")), "new");
}

// The occupant appears after the body's own check, as the move starts: only the move's refusal to
// replace keeps its bytes.
TEST_F(FileOps, MoveAndRenameNeverReplaceAFileThatAppearsAsTheyStart) {
  write(at("a.txt"), "moved");
  write(at("b.txt"), "renamed");
  fs::create_directories(host(at("into")));
  ASSERT_TRUE(win::sim::create_file_as_next_move_onto_starts(wide(at("into\\a.txt")).c_str(), "precious"));
  BatchOutcome o = move_files({at("a.txt")}, at("into"));
  ASSERT_EQ(o.failed.size(), 1u);
  // This prefix tells the move's own failure from the earlier check, which would have answered
  // that an item of the same name exists. Only the prefix is compared, as the rest is the cause.
  EXPECT_TRUE(o.failed[0].reason.starts_with("移动失败：")) << o.failed[0].reason;
  EXPECT_EQ(read(at("into\\a.txt")), "precious");
  EXPECT_EQ(read(at("a.txt")), "moved");

  ASSERT_TRUE(win::sim::create_file_as_next_move_onto_starts(wide(at("c.txt")).c_str(), "precious too"));
  EXPECT_FALSE(rename_file(at("b.txt"), "c.txt"));
  EXPECT_EQ(read(at("c.txt")), "precious too");
  EXPECT_EQ(read(at("b.txt")), "renamed");
}

TEST_F(FileOps, DeleteRemovesATreeButNeverFollowsALink) {
  write(at("tree\\a\\b.txt"), "b");
  write(at("outside\\keep.txt"), "k");
  // A link inside the tree to a folder beside it: deleting tree has to remove the link as an entry
  // and leave keep.txt alone.
  fs::create_directory_symlink(host(at("outside")), host(at("tree\\link")));
  ASSERT_TRUE(delete_file(at("tree")));
  EXPECT_FALSE(exists(at("tree")));
  EXPECT_EQ(read(at("outside\\keep.txt")), "k");

  // Here the link is the very path passed in, which is a separate case from a link met during the
  // walk.
  fs::create_directory_symlink(host(at("outside")), host(at("top-link")));
  ASSERT_TRUE(delete_file(at("top-link")));
  EXPECT_FALSE(exists(at("top-link")));
  EXPECT_EQ(read(at("outside\\keep.txt")), "k");

  write(at("f.txt"), "f");
  EXPECT_TRUE(delete_file(at("f.txt")));
  EXPECT_FALSE(exists(at("f.txt")));
  // Deleting a path that is already gone is reported as an error, not taken as done.
  auto missing = delete_file(at("f.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(")")) << missing.error();  // the system's "… (os error N)"
}

// Another program swaps a listed subfolder for a link before the walk enters it: the link goes, what
// it leads to stays. The folder it moved aside was never listed, so the tree itself stays, with an error.
TEST_F(FileOps, DeleteNeverFollowsASubfolderSwappedForALinkAfterTheListing) {
  write(at("tree\\sub\\inner.txt"), "i");
  write(at("tree\\file.txt"), "f");
  write(at("outside\\keep.txt"), "k");
  // The file one level further down would show a walk that went through the link and on into its
  // subfolders.
  write(at("outside\\deeper\\keep.txt"), "d");
  ASSERT_TRUE(win::sim::swap_for_link_after_next_listing(wide(at("tree\\sub")).c_str(), wide(at("outside")).c_str()));
  const base::Status deleted = delete_file(at("tree"));
  EXPECT_FALSE(deleted);
  EXPECT_FALSE(exists(at("tree\\sub")));
  // The sibling is still removed, so the swapped entry does not stop the rest of the folder from
  // being handled.
  EXPECT_FALSE(exists(at("tree\\file.txt")));
  EXPECT_EQ(read(at("outside\\keep.txt")), "k");
  EXPECT_EQ(read(at("outside\\deeper\\keep.txt")), "d");
}

// Windows reads a path only up to its first NUL: these would otherwise remove the folder's own entry
// again and again, or look for a free name for ever.
TEST_F(FileOps, APathThatKeepsNamingTheSameFolderEndsWithAnError) {
  write(at("docs\\inner\\n.txt"), "n");
  // The explicit length of 2 keeps the NUL; built from the plain literal, the string would end
  // before it and be empty. Windows would see only the path of docs, whose contents must survive.
  auto deleted = delete_file(at("docs") + std::string("\0x", 2));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "文件名或扩展名太长。 (os error 206)");
  EXPECT_EQ(read(at("docs\\inner\\n.txt")), "n");

  // With a single NUL as the name, Windows is left with the desktop's own path, which exists, and
  // a number added after the NUL would not change what it reads.
  auto created = create_desktop_folder(std::string("\0", 1));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), os_error_text(win::ERROR_ALREADY_EXISTS));
}

TEST_F(FileOps, RenameChecksTheNameAndNeverReplaces) {
  write(at("a.txt"), "a");
  write(at("b.txt"), "b");
  // All cases run against the same a.txt, which works because each is refused. U+3000 is the
  // ideographic space and counts as blank; a colon would name a stream of the file; device names
  // are refused with an extension too. For "A.TXT" the entry in the way is the source itself.
  struct Case {
    std::string name, error;
  } cases[] = {
      {"   ", "名称不能为空"},
      {"\u3000", "名称不能为空"},
      {"..\\..\\x.txt", "名称无效"},
      {"sub\\x.txt", "名称无效"},
      {"C:\\x.txt", "名称无效"},
      {"..", "名称无效"},
      {"x:stream", "名称无效"},
      {"NUL", "名称无效"},
      {"con.txt", "名称无效"},
      {"b.txt", "\"b.txt\" 已存在"},
      {"A.TXT", "\"A.TXT\" 已存在"},  // a change of letter case only
  };
  for (const Case& c : cases) {
    auto r = rename_file(at("a.txt"), c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(read(at("b.txt")), "b");
  // Blanks around the name are trimmed before use, so "  c.txt " becomes c.txt.
  ASSERT_TRUE(rename_file(at("a.txt"), "  c.txt "));
  EXPECT_EQ(read(at("c.txt")), "a");
  EXPECT_FALSE(exists(at("a.txt")));
  // The name is valid here; the refusal comes from the drive root having no parent folder to
  // rename within.
  EXPECT_EQ(rename_file("C:\\", "x").error(), "无法获取父目录");
}

TEST_F(FileOps, CreateDesktopFolderNamesAndNumbers) {
  // The first three calls share one base name: an empty or blank name falls back to the default,
  // and a taken name gets " 2", then " 3". A name typed by the user is numbered in the same way.
  EXPECT_EQ(*create_desktop_folder(""), at("新建文件夹"));
  EXPECT_EQ(*create_desktop_folder("  "), at("新建文件夹 2"));
  EXPECT_EQ(*create_desktop_folder("新建文件夹"), at("新建文件夹 3"));
  // Windows drops trailing dots and spaces, so the answer must name the folder that is really
  // there. "trail. " and "trail.." both come down to "trail", which is why the second becomes
  // "trail 2".
  EXPECT_EQ(create_desktop_folder("trail. ").value_or("error"), at("trail")) << "the folder Windows made";
  EXPECT_EQ(create_desktop_folder("trail..").value_or("error"), at("trail 2"));
  EXPECT_TRUE(exists(at("trail 2")));
  // Nothing is left of this name once its trailing dots are dropped.
  EXPECT_EQ(create_desktop_folder("...").error(), "文件夹名称无效");
  // Device names are refused in either letter case, with an extension or with trailing dots.
  for (std::string bad : {"..\\..\\escape", "sub\\x", "C:\\Windows\\x", "..", "CON", "nul", "COM1", "lpt1.txt", "Aux.."})
    EXPECT_EQ(create_desktop_folder(bad).error(), "文件夹名称无效") << bad;
  for (std::string device : {"CON", "nul", "COM1", "lpt1.txt", "Aux"}) EXPECT_FALSE(exists(at(device))) << device;
  // The session refuses a device's name as a new folder, as Windows does.
  for (const char* device : {"CON", "nul.txt", "com9..", "Prn"}) {
    EXPECT_FALSE(win::CreateDirectoryW(wide(at(device)).c_str(), nullptr)) << device;
    EXPECT_EQ(win::GetLastError(), win::ERROR_DIRECTORY) << device;
  }
  // Only the whole name of a device is reserved; a longer name that merely begins with one is
  // allowed.
  EXPECT_TRUE(win::CreateDirectoryW(wide(at("CONSOLE")).c_str(), nullptr));
  // A name longer than any volume holds fails as Windows fails it, without a folder being searched.
  EXPECT_EQ(create_desktop_folder(std::string(256, 'n')).error(), os_error_text(206));
  EXPECT_EQ(create_desktop_folder(std::string(10u << 20, 'n')).error(), os_error_text(206));
  // 255 characters is the longest name accepted and 256, tried above, the first refused.
  EXPECT_EQ(*create_desktop_folder(std::string(255, 'n')), at(std::string(255, 'n')));
  // From a desktop two levels below C:\Users, "..\\..\\escape" would have landed here.
  EXPECT_FALSE(exists("C:\\Users\\escape"));
}

TEST(OpenUrl, OnlyWebAndMailAddressesMayBeOpened) {
  // Schemes are matched without regard to letter case, hence the upper-case and mixed-case forms.
  EXPECT_TRUE(check_openable_url("https://example.com/a?b=1"));
  EXPECT_TRUE(check_openable_url("HTTP://example.com"));
  EXPECT_TRUE(check_openable_url("mailto:someone@example.com"));
  EXPECT_TRUE(check_openable_url("ms-settings:network-wifi"));
  EXPECT_TRUE(check_openable_url("MS-Settings:powersleep"));
  // The refused forms go beyond other schemes: a single slash after "http:", a line break and the
  // DEL character are refused as well, and ms-settings addresses may not hold spaces, backslashes
  // or quotes. They share one message, so the caller cannot tell which rule applied.
  for (std::string bad : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe", "javascript:alert(1)",
                          "shell:AppsFolder\\x", "", "http:/x", "https://a\nb", "https://a\x7F", "ms-settings:a b",
                          "ms-settings:..\\x.exe", "ms-settings:x?y=\"z\""}) {
    auto r = check_openable_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "启动失败: 只能打开 http、https 或 mailto 地址");
  }
}

TEST_F(FileOps, IconImageIsCheckedBeforeItIsRead) {
  // The two sizes sit on either side of the limit: exactly kMaxIconImageBytes is accepted and one
  // byte more is refused.
  write(at("exact.PNG"), std::string(kMaxIconImageBytes, 'x'));
  write(at("big.jpg"), std::string(kMaxIconImageBytes + 1, 'x'));
  write(at("small.JPG"), "abc");
  write(at("noext"), "abc");
  // Answers queue up and each dialog takes the next one, so the calls below must keep this order.
  // The empty answer at the end stands for the user cancelling.
  ASSERT_TRUE(win::sim::push_picker_answer({wide(at("exact.PNG"))}));
  ASSERT_TRUE(win::sim::push_picker_answer({wide(at("big.jpg"))}));
  ASSERT_TRUE(win::sim::push_picker_answer({wide(at("small.JPG"))}));
  ASSERT_TRUE(win::sim::push_picker_answer({wide(at("noext"))}));
  ASSERT_TRUE(win::sim::push_picker_answer({}));
  auto exact = select_icon_image();
  ASSERT_TRUE(exact && *exact);
  // Three 'x' bytes encode to "eHh4", so the start of the data is enough to check. The type
  // follows the extension whatever its letter case, and a file without one is labelled as PNG
  // further down.
  EXPECT_TRUE((*exact)->starts_with("data:image/png;base64,eHh4"));
  EXPECT_EQ(select_icon_image().error(), "Icon image must be smaller than 512KB");
  EXPECT_EQ(**select_icon_image(), "data:image/jpeg;base64,YWJj");
  EXPECT_EQ(**select_icon_image(), "data:image/png;base64,YWJj");
  auto cancelled = select_icon_image();
  // A cancel is a success that holds no value, distinct from an error.
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
}

// Bytes this process has read so far (every read call of every thread counts).
std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

TEST_F(FileOps, AHugeIconImageIsRefusedWithoutBeingRead) {
  write(at("huge.png"), "");
  // resize_file needs an existing file, hence the empty write before it. The size is 2^32 bytes,
  // which would become 0 if it were ever cut to 32 bits and would then slip under the limit.
  fs::resize_file(host(at("huge.png")), std::uint64_t{4} << 30);  // sparse: gigabytes that take no disk
  ASSERT_TRUE(win::sim::push_picker_answer({wide(at("huge.png"))}));
  const std::uint64_t before = bytes_read_by_this_process();
  auto refused = select_icon_image();
  const std::uint64_t read = bytes_read_by_this_process() - before;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Icon image must be smaller than 512KB");
  // Only the session's small replies were read, not the file (which would be more than the limit).
  EXPECT_LT(read, kMaxIconImageBytes / 2);
}

TEST_F(FileOps, SelectFileAnswersTheChosenPathOrNone) {
  ASSERT_TRUE(win::sim::push_picker_answer({wide(at("x.txt"))}));
  ASSERT_TRUE(win::sim::push_picker_answer({}));
  // The first star unwraps the result and the second the optional path inside it; the cancelled
  // call below needs only one.
  EXPECT_EQ(**select_file(), at("x.txt"));
  EXPECT_FALSE(*select_file());
}

TEST_F(FileOps, SelectFileNamesTheDialogStepThatFailed) {
  constexpr win::DWORD kFail = 0x80004005u;
  const std::string cause = win::text::hresult_text(kFail);
  // The baselines are taken before any dialog is opened, so the comparison at the end covers all
  // the failing runs together.
  const unsigned apartments = win::sim::com_initializations(win::GetCurrentThreadId());
  const long long references = win::sim::com_live_references(win::GetCurrentThreadId());
  struct Case {
    const char* op;
    bool chosen;        // the step comes after the user chose a file
    std::string error;  // empty: no file chosen (the dialog's own failure is a cancel)
  };
  const Case cases[] = {
      {"CoCreateInstance(FileOpenDialog)", false, "创建文件选择器失败: " + cause},
      {"FileOpenDialog.GetOptions", false, cause},
      {"FileOpenDialog.SetOptions", false, "配置文件选择器失败: " + cause},
      {"sim.picker", false, ""},
      {"FileOpenDialog.GetResult", true, cause},
      {"ShellItem.GetDisplayName", true, "读取所选文件路径失败: " + cause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // An answer is queued only for steps that come after the choice. In the other cases no dialog
    // would use it up, and it would be left over for a later case.
    if (c.chosen) {
      ASSERT_TRUE(win::sim::push_picker_answer({wide(at("x.txt"))}));
    }
    ASSERT_TRUE(win::sim::fail_next_calls(c.op, 1, kFail));
    auto chosen = select_file();
    // Setting the count to 0 disarms the failure, so a step that was not reached cannot fail in
    // the next case.
    ASSERT_TRUE(win::sim::fail_next_calls(c.op, 0, 0));
    if (c.error.empty()) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_FALSE(*chosen);
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error(), c.error);
    }
  }
  // Every path left COM as it found it.
  EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), apartments);
  EXPECT_EQ(win::sim::com_live_references(win::GetCurrentThreadId()), references) << "the dialog and its item released";
}

}  // namespace

TEST(WindowsPathText, ComponentsParentsAndJoins) {
  // A trailing backslash or "." is passed over to reach the real name, while a drive root, a share
  // root and a path ending in ".." have no last name to give.
  EXPECT_EQ(*last_component("C:\\a\\b\\"), "b");
  EXPECT_EQ(*last_component("C:\\a\\."), "a");
  EXPECT_FALSE(last_component("C:\\"));
  EXPECT_FALSE(last_component("C:\\a\\.."));
  EXPECT_FALSE(last_component("\\\\server\\share\\"));
  EXPECT_EQ(*parent_path("C:\\a\\b"), "C:\\a");
  // The parent of a first-level entry keeps its backslash: "C:" alone would mean the drive's
  // current folder. For the same reason "C:x" below is not absolute.
  EXPECT_EQ(*parent_path("C:\\a"), "C:\\");
  EXPECT_FALSE(parent_path("C:\\"));
  // A root already ends in a backslash, so join_path adds none there.
  EXPECT_EQ(join_path("C:\\", "x"), "C:\\x");
  EXPECT_EQ(join_path("C:\\a", "x"), "C:\\a\\x");
  EXPECT_TRUE(is_absolute_windows_path("\\\\server\\share\\x"));
  EXPECT_FALSE(is_absolute_windows_path("C:x"));
  EXPECT_FALSE(is_absolute_windows_path("\\x"));
}

namespace {

// Names and sizes of everything under a folder, links not followed.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    std::string line = fs::relative(it->path(), root).string();
    if (fs::is_regular_file(st)) line += " " + std::to_string(fs::file_size(it->path()));
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The argument kinds whose values are text, alone, in a list or optional, and so can carry a NUL.
bool is_text(ArgKind kind) {
  return kind == ArgKind::string || kind == ArgKind::string_list || kind == ArgKind::optional_string;
}

}  // namespace

// Every text argument of every wired command, holding a NUL, is refused while the call is decoded,
// so no body runs: Windows would have taken the text up to the NUL and acted on "note.txt", "docs"
// or "fresh" instead.
TEST_F(FileOps, ATextWithANulIsRefusedByEveryCommandAndNothingOnDiskChanges) {
  write(at("docs\\inner\\n.txt"), "n");
  write(at("note.txt"), "t");
  auto layer = make_command_layer(RuntimeOptions{1, 4});
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.rireririv";
  auto app = appshell::build({}, ctx);
  ASSERT_TRUE(app) << app.error();
  *layer->app = *app;
  const fs::path root = host("C:\\");
  // Taken after the command layer and the app are built, so anything they write while starting
  // does not count as a change.
  const std::vector<std::string> before = tree(root);

  // Picks a plausible value from the argument's key. The first letter of each word is left out of
  // the search so that both "name" and a key such as "newName" match.
  auto sample = [&](std::string_view key) -> std::string {
    if (key.find("ame") != std::string_view::npos) return "fresh";
    return key.find("ath") != std::string_view::npos || key.find("irectory") != std::string_view::npos ? at("docs") : "x";
  };
  // Cut at the NUL, these values would be the usable name "fresh" or the existing note.txt, so a
  // command that ran anyway would have something real to act on. The lengths 7 and 3 count the
  // NUL.
  auto with_nul = [&](std::string_view key) {
    return key.find("ame") != std::string_view::npos ? std::string("fresh\0x", 7) : at("note.txt") + std::string("\0zz", 3);
  };
  int cases = 0;
  for (const CommandSpec& c : all_commands()) {
    if (!layer->dispatcher->match(c.name)) continue;
    const CommandId id = *find_command(c.name);
    const auto keys = args_of(id);
    // Spoils one text argument at a time and gives the others valid values, so the refusal can
    // only be due to that one.
    for (std::size_t bad = 0; bad < keys.size(); ++bad) {
      if (!is_text(keys[bad].kind)) continue;
      json args = json::object();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string key(keys[i].key);
        switch (keys[i].kind) {
          case ArgKind::string: args[key] = i == bad ? with_nul(key) : sample(key); break;
          case ArgKind::optional_string: args[key] = i == bad ? json(with_nul(key)) : json(nullptr); break;
          case ArgKind::string_list:
            // The bad element comes second, after a valid path, so checking only the first element
            // of a list would not be enough.
            args[key] = i == bad ? json::array({at("docs"), with_nul(key)}) : json::array({sample(key)});
            break;
          case ArgKind::bool_: args[key] = false; break;
          case ArgKind::settings: args[key] = json::object(); break;
          default: args[key] = 0; break;
        }
      }
      const std::string key(keys[bad].key);
      commands_test::Answer answer;
      layer->dispatcher->run(id, PendingCall{args, false, "main", true, answer.respond()});
      // The expected text names the command, the argument and the offending value, which shows
      // that the right argument was blamed.
      EXPECT_EQ(answer.text(), "error: " + invalid_args_text(c.name, key,
                                                         records::value_message(records::describe_string(with_nul(key)),
                                                                                "a string without NUL characters")));
      EXPECT_EQ(tree(root), before) << c.name << " " << key;
      ++cases;
    }
  }
  // Commands that are not wired are skipped, so this floor keeps the test from passing with little
  // or nothing tried.
  EXPECT_GE(cases, 40);
}

namespace {

// The shell's UI thread as the bridge uses it: every page call is dispatched there, one after another.
struct UiThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool ending = false;
  // The thread is the last member because members are built in order of declaration: the mutex,
  // the condition, the queue and the flag must exist before the loop touches them.
  std::thread thread{[this] {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return ending || !queue.empty(); });
        // The wait ends with an empty queue only when the thread is to stop, so work posted before
        // the destructor ran is still carried out.
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
      }
      // Runs outside the lock; otherwise post would block for as long as a task takes, and a task
      // that posts would deadlock.
      next();
    }
  }};
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(f));
    wake.notify_one();
  }
  ~UiThread() {
    {
      // The flag is set under the mutex so the change cannot fall between the worker's check and
      // its sleep, which would lose the wake-up and leave join waiting.
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_one();
    thread.join();
  }
};

// The session's hold on SHFileOperationW (a slow disk): while held, every file operation waits.
bool hold_file_operations(bool held) {
  return win::sim::control(json{{"op", "sim.hold_file_operations"}, {"held", held}}.dump()).has_value();
}
// The count comes back as text; if the request fails, "?" matches no number and the waiting test
// goes on polling.
std::string file_operations_waiting() {
  return win::sim::control(R"({"op":"sim.file_operations_waiting"})").value_or("?");
}

}  // namespace

// The file commands' work (decoding a batch of any size, checking and changing files) runs off the UI
// thread: while one window's recycle waits on the disk, another window's call is answered.
TEST_F(FileOps, AFileCommandStillAtWorkLeavesTheUiThreadToOtherWindows) {
  write(at("slow.txt"), "s");
  auto layer = make_command_layer(RuntimeOptions{1, 4});
  if (!layer->dispatcher->match("recycle_files")) GTEST_SKIP() << "the files subsystem is not built";
  ASSERT_TRUE(hold_file_operations(true));
  // Lifts the hold when a failed assertion leaves the test early. Being declared after layer, it
  // is destroyed before it, so the layer is not torn down with a recycle still held.
  struct Release {
    ~Release() { hold_file_operations(false); }
  } release;
  UiThread ui;
  commands_test::Answer recycled, other;
  ui.post([&] {
    layer->dispatcher->run(CommandId::recycle_files,
                           PendingCall{json{{"paths", json::array({at("slow.txt")})}}, false, "file-browser", true,
                                       recycled.respond()});
  });
  // Waits until the recycle is really stuck on the disk. Without this the second call might be
  // answered simply because the first had not got that far.
  ASSERT_TRUE(test_support::eventually([] { return file_operations_waiting() == "1"; }));
  ui.post([&] {
    // A URL that is refused gets its answer without starting anything, and any answer at all shows
    // that the UI thread was free.
    layer->dispatcher->run(CommandId::open_url, PendingCall{json{{"url", "javascript:void(0)"}}, false, "main", true,
                                                            other.respond()});
  });
  EXPECT_TRUE(test_support::eventually([&] { return other.answered(); })) << "the UI thread is held";
  // Shows that the other window was answered during the recycle and not after it.
  EXPECT_FALSE(recycled.answered());
  ASSERT_TRUE(hold_file_operations(false));
  // Parsing with exceptions off turns unreadable text into a discarded value, so a bad answer
  // fails the comparison instead of throwing.
  EXPECT_EQ(json::parse(recycled.text(), nullptr, false), (json{{"succeeded", json::array({at("slow.txt")})}, {"failed", json::array()}}));
  EXPECT_FALSE(exists(at("slow.txt")));
}

// A link in a previewed document reaches the shell through this command: the handler's command line
// takes the URL in quotes, so a quote or a space in it must not end them.
TEST_F(FileOps, AnOpenedUrlCannotEndTheHandlersQuotes) {
  auto layer = make_command_layer(RuntimeOptions{1, 2});
  if (!layer->dispatcher->match("open_url")) GTEST_SKIP() << "the files subsystem is not built";
  UiThread ui;
  commands_test::Answer opened;
  ui.post([&] {
    layer->dispatcher->run(CommandId::open_url, PendingCall{json{{"url", "http://x\" --flag=evil"}}, false, "main", true,
                                                            opened.respond()});
  });
  // The answer is checked before the list of launches is read, as the command runs through the UI
  // thread's queue and not in this one.
  EXPECT_EQ(opened.text(), "null");
  const std::vector<win::sim::ShellExecution> runs = win::sim::shell_executions();
  // Fatal, since back() on an empty list is undefined.
  ASSERT_FALSE(runs.empty());
  // The quote becomes %22 and the space %20, so the whole text remains one quoted argument; the
  // other characters are passed on as they were.
  EXPECT_EQ(runs.back().file, u"http://x%22%20--flag=evil");
}
