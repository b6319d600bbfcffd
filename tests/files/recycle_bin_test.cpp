// The Recycle Bin: recycling path by path with every refusal reported, and emptying it with the
// user's answer to Windows' question.
#include "files/recycle_bin.h"

#include "platform/win/user32.h"
#include "tests/files/session_fixture.h"

namespace {

// Recycles files in a simulated session and checks both the reported outcome and what is really
// left on disk and in the bin. Where Windows would ask the user, a test sets the answer beforehand
// and afterwards reads the recorded questions.
class RecycleBin : public files_test::SessionTest {
 protected:
  static std::size_t bin_items() {
    win::SHQUERYRBINFO info;
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. The null
    // root asks for the bins of all drives together.
    EXPECT_GE(win::SHQueryRecycleBinW(nullptr, &info), 0);
    return static_cast<std::size_t>(info.i64NumItems);
  }
};

TEST_F(RecycleBin, EachPathOnItsOwnWithTheMissingOneReported) {
  write("C:\\Docs\\one.txt");
  write("C:\\Docs\\three.txt");
  mkdir("C:\\Docs\\Folder\\Inner");
  write("C:\\Docs\\Folder\\Inner\\deep.txt");
  records::BatchOutcome out =
      files::recycle_files({"C:\\Docs\\one.txt", "C:\\Docs\\two.txt", "C:\\Docs\\three.txt", "C:\\Docs\\Folder"});
  // A missing path does not stop the batch: those after it are still recycled, in the order given.
  EXPECT_EQ(out.succeeded, (std::vector<std::string>{"C:\\Docs\\one.txt", "C:\\Docs\\three.txt", "C:\\Docs\\Folder"}));
  ASSERT_EQ(out.failed.size(), 1u);
  EXPECT_EQ(out.failed[0].path, "C:\\Docs\\two.txt");
  EXPECT_EQ(out.failed[0].reason, "源文件不存在或已被移除");
  EXPECT_FALSE(exists("C:\\Docs\\Folder"));
  EXPECT_EQ(bin_items(), 3u) << "the folder went whole";
}

TEST_F(RecycleBin, NothingIsDeletedForGoodWithoutTheUsersYes) {
  // A drive without a bin: the shell asks before it deletes for good, and the answer decides.
  ASSERT_TRUE(win::sim::set_drive_type(u'E', win::DRIVE_REMOVABLE));
  write("E:\\kept.txt");
  write("E:\\gone.txt");
  ASSERT_TRUE(win::sim::answer_confirmations(false));
  records::BatchOutcome refused = files::recycle_files({"E:\\kept.txt"});
  ASSERT_EQ(refused.failed.size(), 1u);
  EXPECT_EQ(refused.failed[0].reason, "已取消，未删除");
  EXPECT_TRUE(exists("E:\\kept.txt"));
  ASSERT_TRUE(win::sim::answer_confirmations(true));
  records::BatchOutcome confirmed = files::recycle_files({"E:\\gone.txt"});
  EXPECT_EQ(confirmed.succeeded, (std::vector<std::string>{"E:\\gone.txt"}));
  EXPECT_FALSE(exists("E:\\gone.txt"));
  auto asked = win::sim::confirmations();
  // One question for each file, the refused and the confirmed.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].question, u"delete_permanently");
  // The confirmed file was deleted outright and did not pass through the bin.
  EXPECT_EQ(bin_items(), 0u);

  write("C:\\Docs\\rel.txt");
  // rel.txt exists in Docs, yet relative and empty paths are refused by their form before any
  // lookup.
  records::BatchOutcome out = files::recycle_files({"Docs\\rel.txt", "rel.txt", ""});
  EXPECT_TRUE(out.succeeded.empty());
  ASSERT_EQ(out.failed.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.failed[i].reason, "路径不是绝对路径，未移入回收站") << "never the working folder's";
  EXPECT_EQ(win::GetDriveTypeW(u"C:\\"), win::DRIVE_FIXED);

  // A shell operation the user cancels part-way is a failure, not a success.
  write("C:\\Docs\\cancel.txt");
  ASSERT_TRUE(win::sim::abort_next_file_operation());
  base::Status aborted = files::recycle_paths("C:\\Docs\\cancel.txt");
  EXPECT_EQ(aborted.error(), "已取消，未删除");
}

TEST_F(RecycleBin, EmptyingAsksTheUserInTheCallersWindow) {
  auto owner = win::sim::start_program(win::sim::Program{});
  ASSERT_TRUE(owner);
  write("C:\\Docs\\x.txt");
  ASSERT_TRUE(files::recycle_paths("C:\\Docs\\x.txt"));
  ASSERT_TRUE(win::sim::answer_confirmations(false));
  // A refusal is a successful call with the value false, and the item stays in the bin.
  EXPECT_EQ(files::empty_recycle_bin(owner->hwnd).value(), false);
  EXPECT_EQ(bin_items(), 1u);
  ASSERT_TRUE(win::sim::answer_confirmations(true));
  EXPECT_EQ(files::empty_recycle_bin(owner->hwnd).value(), true);
  EXPECT_EQ(bin_items(), 0u);
  auto asked = win::sim::confirmations();
  ASSERT_EQ(asked.size(), 2u);
  // The question belongs to the window the caller passed.
  EXPECT_EQ(asked[0].owner, owner->hwnd);
  EXPECT_FALSE(asked[0].answer);
  EXPECT_TRUE(asked[1].answer);
}

}  // namespace
