// Copying, cutting and pasting files through the clipboard, with Explorer's formats and a foreign
// program on the other side of the clipboard.
#include "files/clipboard_files.h"

#include <algorithm>
#include <cstring>

#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "tests/files/session_fixture.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Runs the clipboard copy, cut and paste calls of files:: inside a simulated Windows session, with
// the test also playing the foreign program. The fixture lays out two source files and an empty
// target folder. A test then puts a file list on the clipboard, through set_files_clipboard or the
// simulator, pastes it, and compares the returned paths, the files and the raw clipboard formats.
// The clipboard is shared state within a test: several checks rely on what an earlier step left
// there, so their order matters.
class ClipboardFiles : public files_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    write("C:\\Src\\a.txt", "A");
    write("C:\\Src\\b.txt", "B");
    mkdir("C:\\Dst");
  }
  struct Contents {
    std::string drop;
    // Empty when the format is absent, which keeps "no effect given" apart from an effect of 0.
    std::optional<std::uint32_t> effect;
    bool text = false;
  };
  static Contents clipboard() {
    Contents c;
    // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void and this
    // one returns the contents.
    EXPECT_TRUE(win::OpenClipboard(nullptr));
    if (win::HANDLE h = win::GetClipboardData(win::CF_HDROP)) {
      // The block holds UTF-16 text with zero bytes inside, so its length comes from GlobalSize
      // and not from a terminator. It is copied while locked; the handle stays the clipboard's, so
      // it is unlocked but not freed.
      c.drop.assign(static_cast<const char*>(win::GlobalLock(h)), win::GlobalSize(h));
      win::GlobalUnlock(h);
    }
    if (win::HANDLE h = win::GetClipboardData(win::RegisterClipboardFormatW(u"Preferred DropEffect"))) {
      std::uint32_t v = 0;
      std::memcpy(&v, win::GlobalLock(h), 4);
      win::GlobalUnlock(h);
      c.effect = v;
    }
    c.text = win::IsClipboardFormatAvailable(win::CF_UNICODETEXT);
    win::CloseClipboard();
    return c;
  }
  // Takes the list by value, so the caller's own order is left alone.
  static Paths sorted(Paths p) {
    std::sort(p.begin(), p.end());
    return p;
  }
};

TEST_F(ClipboardFiles, SetPutsTheCanonicalPathsAndTheDropEffect) {
  // The first path has forward slashes and the wrong case, yet the block must hold the spelling on
  // disk, C:\Src\b.txt. Naming b before a shows that the list is not sorted on the way.
  ASSERT_TRUE(files::set_files_clipboard({"c:/src/B.TXT", "C:\\Src\\a.txt"}, false));
  Contents c = clipboard();
  EXPECT_EQ(c.drop, files::file_drop_block({u"C:\\Src\\b.txt", u"C:\\Src\\a.txt"})) << "in the order given";
  // 1 is the shell's copy effect and 2 its move effect; the second argument (cut) chooses between
  // them.
  EXPECT_EQ(c.effect, 1u);
  ASSERT_TRUE(files::set_files_clipboard({"C:\\Src\\a.txt"}, true));
  EXPECT_EQ(clipboard().effect, 2u);

  EXPECT_EQ(files::set_files_clipboard({}, false).error(), "没有可复制的文件");
  // One good path beside a missing one: the whole list is refused, and the cut list set above must
  // survive both failing calls.
  base::Status missing = files::set_files_clipboard({"C:\\Src\\b.txt", "C:\\Src\\none.txt"}, false);
  EXPECT_EQ(missing.error(), "系统找不到指定的文件。 (os error 2)");
  EXPECT_EQ(clipboard().drop, files::file_drop_block({u"C:\\Src\\a.txt"})) << "the old contents stay";
  EXPECT_EQ(clipboard().effect, 2u);

  // A share path has no drive letter and must come through with its two leading backslashes
  // intact.
  ASSERT_TRUE(win::sim::add_network_share(u"srv", u"team"));
  write("\\\\srv\\team\\n.txt");
  ASSERT_TRUE(files::set_files_clipboard({"\\\\srv\\team\\n.txt"}, false));
  EXPECT_EQ(clipboard().drop, files::file_drop_block({u"\\\\srv\\team\\n.txt"}));
}

TEST_F(ClipboardFiles, TheDropEffectsMoveBitDecidesBetweenMoveAndCopy) {
  // The effect is a bit set in which 2 means move. 3 is copy plus move, so bit 2 is set and the
  // file moves; 5 is copy plus link, so bit 2 is clear and it is copied. With no effect on the
  // clipboard the paste copies.
  struct Case {
    std::optional<std::uint32_t> effect;
    bool moves;
  } cases[] = {{1, false}, {2, true}, {3, true}, {5, false}, {std::nullopt, false}};
  int round = 0;
  for (const Case& c : cases) {
    // A new name per round: a file left in C:\Dst by an earlier round would otherwise cause a
    // renamed copy and break the exact check on dst.
    const std::string src = "C:\\Src\\f" + std::to_string(round) + ".txt";
    const std::string dst = "C:\\Dst\\f" + std::to_string(round) + ".txt";
    ++round;
    write(src);
    ASSERT_TRUE(win::sim::foreign_clipboard_files({win::text::wide(src)}, c.effect));
    auto pasted = files::paste_files_to_directory("C:\\Dst");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_EQ(*pasted, Paths{dst});
    EXPECT_EQ(exists(src), !c.moves) << round;
    EXPECT_TRUE(exists(dst));
    EXPECT_EQ(clipboard().drop.empty(), c.moves) << "a move empties the clipboard, a copy keeps it";
  }
}

TEST_F(ClipboardFiles, ACopyIntoAFolderHoldingTheNameKeepsBothAndAnswersTheNewOne) {
  write("C:\\Dst\\a.txt", "old");
  ASSERT_TRUE(files::set_files_clipboard({"C:\\Src\\a.txt"}, false));
  auto pasted = files::paste_files_to_directory("C:\\Dst");
  ASSERT_TRUE(pasted) << pasted.error();
  ASSERT_EQ(pasted->size(), 1u);
  // The new name is left open; the test asks just that it differs, that the old file keeps its
  // text and that the new one holds the source's.
  EXPECT_NE((*pasted)[0], "C:\\Dst\\a.txt");
  EXPECT_EQ(read("C:\\Dst\\a.txt"), "old");
  EXPECT_EQ(read((*pasted)[0]), "A");
  // Pasting again into the source folder copies once more under another new name.
  auto again = files::paste_files_to_directory("C:\\Src");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
}

TEST_F(ClipboardFiles, WhatCannotBePastedChangesNothing) {
  ASSERT_TRUE(win::sim::foreign_clipboard_text(u"just text"));
  EXPECT_EQ(files::paste_files_to_directory("C:\\Dst").error(), "剪贴板中没有可粘贴的文件");
  EXPECT_TRUE(clipboard().text);

  // A cut list is the riskier one here: if the target were checked too late, a.txt could be gone
  // already.
  ASSERT_TRUE(files::set_files_clipboard({"C:\\Src\\a.txt"}, true));
  EXPECT_EQ(files::paste_files_to_directory("C:\\Src\\b.txt").error(), "目标路径不是文件夹");
  EXPECT_EQ(clipboard().effect, 2u) << "read and closed, not changed";
  EXPECT_TRUE(exists("C:\\Src\\a.txt"));

  // A list any program may write: wildcards (which the shell would expand) and relative names are refused.
  write("C:\\Src\\Sub\\c.txt");
  // The good path comes first and the effect is move, so a paste working entry by entry would have
  // taken b.txt away before reaching the bad one. The list must be checked whole before the first
  // file is touched.
  for (std::u16string bad : {u"C:\\Src\\*", u"C:\\Src\\?.txt", u"Src\\a.txt"}) {
    ASSERT_TRUE(win::sim::foreign_clipboard_files({u"C:\\Src\\b.txt", bad}, 2));
    auto r = files::paste_files_to_directory("C:\\Dst");
    ASSERT_FALSE(r) << win::text::narrow(bad);
    EXPECT_EQ(r.error(), "剪贴板中的文件路径无效，未粘贴");
    EXPECT_TRUE(exists("C:\\Src\\b.txt"));
    EXPECT_TRUE(exists("C:\\Src\\Sub\\c.txt"));
    EXPECT_FALSE(exists("C:\\Dst\\b.txt"));
  }
}

TEST_F(ClipboardFiles, AForeignProgramHoldingTheClipboardIsWaitedForBriefly) {
  // Five tries have four gaps, 40 ms in total, so a hold of 25 ms ends before the last try. The
  // 2000 ms hold below outlasts them, and copy and paste then report the same error.
  ASSERT_TRUE(win::sim::hold_clipboard(25));
  EXPECT_TRUE(files::set_files_clipboard({"C:\\Src\\a.txt"}, false)) << "five tries 10 ms apart outlast it";
  ASSERT_TRUE(win::sim::hold_clipboard(2000));
  base::Status busy = files::set_files_clipboard({"C:\\Src\\b.txt"}, false);
  EXPECT_EQ(busy.error(), "拒绝访问。 (0x80070005)");
  auto paste = files::paste_files_to_directory("C:\\Dst");
  EXPECT_EQ(paste.error(), "拒绝访问。 (0x80070005)");
  // Ends the long hold, so that clipboard() can open the clipboard. The list of a.txt is still
  // there because the call for b.txt failed.
  ASSERT_TRUE(win::sim::hold_clipboard(0));
  EXPECT_EQ(clipboard().drop, files::file_drop_block({u"C:\\Src\\a.txt"}));
}

TEST_F(ClipboardFiles, PastingOntoTheDesktop) {
  ASSERT_TRUE(files::set_files_clipboard({"C:\\Src\\a.txt", "C:\\Src\\b.txt"}, false));
  auto pasted = files::paste_files_to_desktop();
  ASSERT_TRUE(pasted) << pasted.error();
  // Sorted before comparing, so the order in which the paste answers is not part of the test.
  EXPECT_EQ(sorted(*pasted), (Paths{desktop + "\\a.txt", desktop + "\\b.txt"}));
}

// A folder pasted into itself or one of its subfolders would copy itself until the path limit: the
// paste refuses it before the shell is called, copy or cut, and the shell itself refuses it too.
TEST_F(ClipboardFiles, AFolderPastedIntoItsOwnTreeIsRefusedAndNothingIsCopied) {
  write("C:\\Src\\Self\\f.txt");
  mkdir("C:\\Src\\Self\\sub\\deep");
  // Lists the whole tree on the host side, so even a half-made copy shows up as a difference. It
  // is sorted because directory iteration has no fixed order.
  auto entries = [&] {
    Paths out;
    for (const auto& e : fs::recursive_directory_iterator(host("C:\\Src"))) out.push_back(e.path().string());
    return sorted(out);
  };
  const Paths before = entries();
  for (bool cut : {false, true}) {
    // The folder itself, a child and a grandchild, in mixed case: the check on the tree must
    // ignore case, as Windows paths do.
    for (std::string target : {"C:\\Src\\Self", "c:\\src\\self\\SUB", "C:\\SRC\\self\\Sub\\deep"}) {
      ASSERT_TRUE(files::set_files_clipboard({"C:\\Src\\Self"}, cut));
      auto pasted = files::paste_files_to_directory(target);
      ASSERT_FALSE(pasted) << target;
      EXPECT_EQ(pasted.error(), "不能将文件夹移动到自身或其子文件夹") << target;
      EXPECT_EQ(entries(), before) << target;
      EXPECT_EQ(clipboard().effect, cut ? 2u : 1u) << "a refused paste leaves the clipboard";
    }
  }
  // Beside itself is no subfolder: a copy there gets a new name.
  ASSERT_TRUE(files::set_files_clipboard({"C:\\Src\\Self"}, false));
  auto beside = files::paste_files_to_directory("C:\\Src");
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(beside->size(), 1u);

  // SHFileOperationW reads a list of names closed by an empty one, hence the two zeros after the
  // single path.
  std::u16string from = u"C:\\Src\\Self";
  from += u'\0';
  from += u'\0';
  // Calls the shell directly, past the check in the paste. Even with renaming on collision
  // allowed, it must answer 0x76 and create nothing.
  for (win::UINT func : {win::FO_COPY, win::FO_MOVE}) {
    std::u16string to = u"C:\\Src\\Self\\sub";
    to += u'\0';
    to += u'\0';
    win::SHFILEOPSTRUCTW op;
    op.wFunc = func;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = win::FOF_SILENT | win::FOF_RENAMEONCOLLISION | win::FOF_NOCONFIRMATION | win::FOF_NOERRORUI;
    EXPECT_EQ(win::SHFileOperationW(&op), 0x76) << "DE_DESTSUBTREE";
    EXPECT_FALSE(exists("C:\\Src\\Self\\sub\\Self"));
  }
}

}  // namespace
