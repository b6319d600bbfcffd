/*
 * Checks the shell's two text logs: the recovery log kept beside a marker file and the
 * desktop-icon log. The format cases call formatting and path functions with fixed input; the
 * others run in a simulated Windows session, append through the shell and read the file back from
 * the host. Both logs move a file of 524288 bytes aside to a `.previous.log` twin before the new
 * line goes in. The recovery log is given its marker path at each call, while the desktop-icon log
 * keeps one path for the process, so the order of steps in its case matters.
 */
#include "shell/restore/recovery_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/desktop_icon_log.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"
#include "tests/shell/sim_session.h"

namespace {

using shell_test::kAppData;
using shell_test::kMarker;

constexpr char16_t kLog[] = u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.test\\logs\\system-state-recovery.log";
constexpr char16_t kTwin[] =
    u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.test\\logs\\system-state-recovery.previous.log";

class RecoveryLog : public shell_test::SimSession {};

}  // namespace

TEST(RecoveryLogFormat, LinesAreOnePhysicalLineInTheFixedFormat) {
  // `\r` and `\n` each become one space, so a CRLF pair leaves two.
  EXPECT_EQ(shell::restore::sanitize_log_message("a\r\nb"), "a  b");
  // The bytes E6 96 begin a three-byte character that never ends, so each is written out by
  // itself, while the complete character after them passes unchanged.
  EXPECT_EQ(shell::restore::sanitize_log_message("'\xFF\xE6\x96' 文"), "'\\xFF\\xE6\\x96' 文") << "bytes that are not UTF-8 are named";
  EXPECT_EQ(shell::restore::format_recovery_log_line(42, "restore", "x\ny"), "42 [restore] x y\n");
  EXPECT_EQ(shell::restore::format_recovery_log_line(42, "restore", "a\r\nb\nc"), "42 [restore] a  b c\n");
  EXPECT_EQ(shell::restore::format_recovery_log_line(42, "watchdog", "'\"\xFF\xC3' é"), "42 [watchdog] '\"\\xFF\\xC3' é\n");
  // An empty message still keeps the space after the bracket, so the fixed part of a line never
  // varies.
  EXPECT_EQ(shell::restore::format_recovery_log_line(0, "x", ""), "0 [x] \n");
  EXPECT_EQ(shell::format_desktop_icon_log_line(7, "ERROR", "get_state", "未找到\r"), "7 [ERROR] [get_state] 未找到 \n");
}

TEST(RecoveryLogFormat, ClockBefore1970WritesZero) {
  // Five seconds before the epoch is held at 0; a plain conversion to an unsigned count would wrap
  // to a huge number.
  EXPECT_EQ(shell::restore::log_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), 0u);
  EXPECT_EQ(shell::restore::log_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))), 1700000000u);
}

TEST(RecoveryLogFormat, LogLiesInLogsBesideTheMarker) {
  EXPECT_EQ(shell::restore::recovery_log_path(kMarker), kLog);
  // A bare file name has no folder to hold `logs`, so the answer is an empty path and not a
  // relative one.
  EXPECT_EQ(shell::restore::recovery_log_path(u"system-state-recovery.json"), u"");
}

TEST_F(RecoveryLog, AppendsOneLinePerEntryAndCreatesTheLogsFolder) {
  shell::restore::append_recovery_log(kMarker, "initialize", "独立系统状态恢复器已启动");
  shell::restore::append_recovery_log(kMarker, "restore", "a\r\nb");
  std::string text = read_host(kLog);
  auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The seconds in front come from the real clock, so only the text after them is compared.
  EXPECT_NE(text.substr(0, first_end).find(" [initialize] 独立系统状态恢复器已启动"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" [restore] a  b\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(RecoveryLog, MarkerPathWithoutFolderWritesNothing) {
  shell::restore::append_recovery_log(u"system-state-recovery.json", "restore", "x");
  EXPECT_FALSE(exists(u"C:\\logs"));
}

TEST_F(RecoveryLog, RotatesAtExactly512KiB) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  // The size is judged before the line is added: 524287 bytes stay in place although the append
  // takes the file past 512 * 1024 = 524288.
  for (Case c : {Case{524287, false}, Case{524288, true}, Case{600000, true}}) {
    // The old twin shows both outcomes: a rotation replaces it with the full log, and without one
    // it still reads "old".
    write_host(kTwin, "old");
    write_host(kLog, std::string(c.size, 'x'));
    shell::restore::append_recovery_log(kMarker, "restore", "next");
    std::string log = read_host(kLog);
    if (c.rotated) {
      EXPECT_EQ(read_host(kTwin).size(), c.size);
      // In "next" the `x` is at offset 2, so if that is the first `x` in the file, none of the
      // filler remains.
      EXPECT_EQ(log.find('x'), log.find("next") + 2) << c.size;  // only the new line is left
    } else {
      EXPECT_EQ(read_host(kTwin), "old");
      EXPECT_TRUE(log.ends_with(" [restore] next\n"));
      EXPECT_GT(log.size(), c.size);
    }
  }
}

TEST_F(RecoveryLog, UndeletableTwinKeepsAppendingToTheCurrentFile) {
  // A folder with something in it can be neither deleted as a file nor replaced by a rename, so
  // the full log cannot be moved aside.
  write_host(std::u16string(kTwin) + u"\\busy", "x");  // a non-empty folder in the twin's place
  write_host(kLog, std::string(524288, 'x'));
  shell::restore::append_recovery_log(kMarker, "restore", "kept");
  std::string log = read_host(kLog);
  EXPECT_GT(log.size(), 524288u);
  EXPECT_TRUE(log.ends_with(" [restore] kept\n"));
}

// A log replaced by a pipe someone reads, or by a link to a device, takes no line: the append never
// writes into them (nor waits on a full pipe), and a plain file there again is written as before.
TEST_F(RecoveryLog, APipeOrADeviceInTheLogsPlaceTakesNoLine) {
  // Writing the file first creates the `logs` folder, which the pipe needs to exist.
  write_host(kLog, "");
  std::filesystem::remove(host(kLog));
  ASSERT_EQ(::mkfifo(host(kLog).c_str(), 0600), 0);
  // The reader is opened before the append, since a non-blocking open for writing fails on a pipe
  // without a reader and the case would then prove nothing. `O_NONBLOCK` keeps this open from
  // waiting for a writer.
  const int reader = ::open(host(kLog).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  shell::restore::append_recovery_log(kMarker, "restore", "into a pipe");
  char got[256];
  // With no writer the read gives 0, and with a silent one still connected it gives -1; both mean
  // that no byte arrived.
  EXPECT_LE(::read(reader, got, sizeof got), 0) << "nothing reached the pipe";
  ::close(reader);
  std::filesystem::remove(host(kLog));
  std::filesystem::create_symlink("/dev/null", host(kLog));
  // The append is called directly here for its result, because a line sent to `/dev/null` would
  // vanish without a trace.
  EXPECT_FALSE(win::file::append(kLog, "x\n"));
  std::filesystem::remove(host(kLog));
  shell::restore::append_recovery_log(kMarker, "restore", "plain again");
  EXPECT_TRUE(read_host(kLog).ends_with(" [restore] plain again\n"));
}

// The desktop-icon log's path is set once per process, so this one case walks its whole life.
TEST_F(RecoveryLog, DesktopIconLogFallsBackToStderrUntilInitialisedThenKeepsTheFirstPath) {
  testing::internal::CaptureStderr();
  shell::log_desktop_icon_event("ERROR", "set_visible", "early\nline");
  // On stderr the message goes out as it is, with its line break and without time or level.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[set_visible] early\nline\n");

  std::u16string first_dir = std::u16string(kAppData) + u"\\first";
  auto first = shell::init_desktop_icon_log(first_dir);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, first_dir + u"\\logs\\desktop-icon.log");
  // A second call succeeds but does not move the log, as the check for the missing second file
  // shows below.
  ASSERT_TRUE(shell::init_desktop_icon_log(std::u16string(kAppData) + u"\\second").has_value());

  shell::log_desktop_icon_event("ERROR", "settings_ui", "a\r\nb");
  EXPECT_TRUE(read_host(*first).ends_with(" [ERROR] [settings_ui] a  b\n"));
  EXPECT_FALSE(exists(std::u16string(kAppData) + u"\\second\\logs\\desktop-icon.log"));

  write_host(*first, std::string(524288, 'x'));
  shell::log_desktop_icon_event("INFO", "desktop_double_click.explorer_restore", "fresh");
  EXPECT_EQ(read_host(first_dir + u"\\logs\\desktop-icon.previous.log").size(), 524288u);
  EXPECT_TRUE(read_host(*first).ends_with(" [INFO] [desktop_double_click.explorer_restore] fresh\n"));
}

TEST_F(RecoveryLog, DesktopIconLogInitFailsWhenTheFolderCannotBeCreated) {
  // A plain file stands where the folder would have to be, so no `logs` can be made under it. The
  // call must fail whether or not an earlier case of this process has already set the path.
  write_host(std::u16string(kAppData) + u"\\blocker", "x");
  EXPECT_FALSE(shell::init_desktop_icon_log(std::u16string(kAppData) + u"\\blocker").has_value());
}

TEST_F(RecoveryLog, HostFoldersAreReachedThroughTheirWindowsForm) {
  // An absolute host path is put under drive Z:, while a path that already has a drive letter only
  // has its slashes turned.
  EXPECT_EQ(win::file::windows_path_of_host("/home/u/.config/com.x"), u"Z:\\home\\u\\.config\\com.x");
  EXPECT_EQ(win::file::windows_path_of_host("C:\\Users\\user/AppData"), u"C:\\Users\\user\\AppData");
  shell_test::TempDirectory dir;
  std::u16string marker = win::file::windows_path_of_host((dir.path / "system-state-recovery.json").string());
  shell::restore::append_recovery_log(marker, "restore", "on the host");
  // The folder is a real one on the host, so a plain stream reads the log. `getline` drops the
  // line break, hence no `\n` in the expected ending.
  std::ifstream in(dir.path / "logs" / "system-state-recovery.log");
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with(" [restore] on the host")) << line;
}
