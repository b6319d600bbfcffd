// The watchdog's command line, one scenario per exit code of its table.
#include <gtest/gtest.h>

#include "base/text.h"
#include "shell/recovery_marker.h"
#include "shell/restore/marker_file.h"
#include "shell/restore/recovery_log.h"
#include "tests/watchdog/fault_fixture.h"
#include "watchdog/watchdog.h"

namespace {

using shell_test::kMarker;

// Runs the watchdog as a real child process, so these cases check the exit status a caller would
// get. What a run did is read afterwards from the marker, the log and the simulated session.
class ExitCode : public watchdog_test::WatchdogFaults {
 protected:
  // A child that gives no exit code is reported here and then counts as -1, outside the 0 to 255
  // of a POSIX exit status, so the caller's comparison fails as well instead of passing by chance.
  int run(const std::vector<std::string>& args) {
    auto child = run_watchdog(args);
    auto code = child->wait();
    EXPECT_TRUE(code.has_value()) << "watchdog did not end";
    return code.value_or(-1);
  }
  // The wait comes before the id is handed out, so a watcher given this id meets a process that
  // has already ended and not one still running.
  static pid_t ended_pid() {
    watchdog_test::ChildProcess gone("/bin/true", {});
    gone.wait();
    return gone.pid();
  }
};

}  // namespace

// The bounds are tested on both sides: 4294967295 is 2^32 - 1 and passes, 4294967296 is one more
// and is refused instead of wrapping to 0. One leading plus is accepted, a second is not, and
// blanks are not trimmed at either end.
TEST(WatchdogArguments, ProcessIdIsPlainDecimalWithinThirtyTwoBits) {
  EXPECT_EQ(watchdog::parse_process_id("12"), 12u);
  EXPECT_EQ(watchdog::parse_process_id("+7"), 7u);
  EXPECT_EQ(watchdog::parse_process_id("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "abc", "12 ", " 12", "-1", "4294967296", "1.0", "++1"}) {
    EXPECT_FALSE(watchdog::parse_process_id(bad)) << bad;
  }
}

// Each row is wrong in one way, so a refusal can be traced to it. The mode is compared exactly:
// neither another case nor a prefix such as "--watc" will do. Three arguments are too few and five
// too many.
TEST_F(ExitCode, Code2_WrongModeOrArgumentCountOrProcessId) {
  std::string m = utf8(kMarker);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--Watch", "1", "s", m},
      {"--bootstrap", "1", "s"},
      {"--bootstrap", "1", "s", m, "extra"},
      {"--watch", "abc", "s", m},
      {"--watch", "12 ", "s", m},
      {"--watc", "1", "s", m},
  };
  for (const auto& args : bad) EXPECT_EQ(run(args), watchdog::kExitBadArguments) << ::testing::PrintToString(args);
  // Checked once after all the rows: a refused command line must not create the log.
  EXPECT_FALSE(exists(watchdog_test::kLog));
}

TEST_F(ExitCode, Code0_BootstrapStartsADetachedWatcherWithTheSameArguments) {
  install_watchdog();
  std::string m = utf8(kMarker);
  // A live process to name, so the watcher that bootstrap starts has something to wait for while
  // the bootstrap itself returns at once.
  watchdog_test::ChildProcess sleeper("/bin/sleep", {"30"});
  std::string pid = std::to_string(sleeper.pid());
  EXPECT_EQ(run({"--bootstrap", pid, "1-2", m}), watchdog::kExitOk);
  bool seen = false;
  for (const auto& start : win::sim::process_starts()) {
    std::string line = utf8(start.command_line);
    // The blank after the session id ends the match there: "1-2 " does not match a line holding
    // "1-23".
    if (line.find("--watch " + pid + " 1-2 ") != std::string::npos) {
      seen = true;
      EXPECT_EQ(start.creation_flags, 0x08000208u);
      // The marker path must come last; it may be quoted or bare, since both give the watcher the
      // same argument.
      EXPECT_TRUE(line.ends_with(m) || line.ends_with("\"" + m + "\"")) << line;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(ExitCode, Code0_WatchOfAnEndedProcessWithoutMarkerDoesNothing) {
  // Process id 0 is a valid argument and counts as a process that has already ended.
  EXPECT_EQ(run({"--watch", "0", "1-2", utf8(kMarker)}), watchdog::kExitOk);
  EXPECT_EQ(run({"--watch", std::to_string(ended_pid()), "1-2", utf8(kMarker)}), watchdog::kExitOk);
  EXPECT_FALSE(exists(watchdog_test::kLog));
}

TEST_F(ExitCode, Code0_WatchOfAnEndedProcessRestoresItsMarkerAtOnce) {
  // The session id has to equal the one on the command line, as that is what makes the marker this
  // watcher's own. The recorded process id 5 differs from the one watched, and the restore goes
  // ahead all the same.
  shell::RecoveryMarker marker = shell::fresh_recovery_marker("5-6", 5);
  write_host(kMarker, shell::write_recovery_marker_json(marker));
  const std::u16string copy = shell::restore::marker_backup_path(kMarker);
  write_host(copy, shell::write_recovery_marker_json(marker));
  EXPECT_EQ(run({"--watch", std::to_string(ended_pid()), "5-6", utf8(kMarker)}), watchdog::kExitOk);
  EXPECT_FALSE(exists(kMarker));
  EXPECT_FALSE(exists(copy)) << "the marker's copy goes with it";
  EXPECT_EQ(log_lines("restore"), (std::vector<std::string>{"恢复检查完成，无待恢复系统状态"}));
}

// Nothing recorded and no Explorer: nothing can be hidden, so nothing waits for it.
TEST_F(ExitCode, Code0_WatchOfAnEndedProcessWithNothingRecordedNeedsNoExplorer) {
  ASSERT_TRUE(win::sim::explorer_stop().has_value());
  write_host(kMarker, shell::write_recovery_marker_json(shell::fresh_recovery_marker("5-6", 5)));
  EXPECT_EQ(run({"--watch", std::to_string(ended_pid()), "5-6", utf8(kMarker)}), watchdog::kExitOk);
  EXPECT_FALSE(exists(kMarker));
  EXPECT_EQ(log_lines("restore"), (std::vector<std::string>{"恢复检查完成，无待恢复系统状态"}));
}

// Called in-process with a lookup that finds nothing, a case a real child could hardly be brought
// into. The list starts after the mode word, so three entries are a full set.
TEST(WatchdogBootstrap, Code3_OwnExecutablePathUnknown) {
  EXPECT_EQ(watchdog::run_bootstrap({"1", "1-2", "C:\\m.json"}, [] { return std::optional<std::u16string>(); }),
            watchdog::kExitNoOwnPath);
  // The argument count is checked first.
  EXPECT_EQ(watchdog::run_bootstrap({"1"}, [] { return std::optional<std::u16string>(); }), watchdog::kExitBadArguments);
}

TEST_F(ExitCode, Code4_WatcherCannotBeStarted) {
  // A copy whose own path does not lead back to it: the host folder name holds a backslash, which the
  // Windows form of the path reads as a separator, so starting "itself" finds no program.
  shell_test::TempDirectory dir;
  std::filesystem::path odd = dir.path / "odd\\folder";
  std::filesystem::create_directories(odd);
  std::filesystem::copy_file(bin_dir_ / "orvelane-system-state-watchdog", odd / "orvelane-system-state-watchdog");
  std::filesystem::permissions(odd / "orvelane-system-state-watchdog", std::filesystem::perms::owner_all);
  // The host path starts this copy without trouble and its arguments are valid, so the failure can
  // only come from the second start, the one it makes itself.
  watchdog_test::ChildProcess copy((odd / "orvelane-system-state-watchdog").string(),
                                   {"--bootstrap", "1", "1-2", utf8(kMarker)});
  EXPECT_EQ(copy.wait(), watchdog::kExitWatcherNotStarted);
}

TEST_F(ExitCode, Code5_EndOfTheMainProcessNotConfirmed) {
  watchdog_test::ChildProcess sleeper("/bin/sleep", {"30"});
  auto watcher = run_watchdog({"--watch", std::to_string(sleeper.pid()), "1-2", utf8(kMarker)});
  // The session may go away only once the watcher is waiting on the sleeper; dropped earlier, it
  // could fail before the wait and the test would not reach this case.
  ASSERT_TRUE(watchdog_test::waited_on(sleeper.pid()));
  session.reset();  // the session goes away while the watcher waits: the end is never confirmed
  EXPECT_EQ(watcher->wait(), watchdog::kExitEndNotConfirmed);
}

TEST_F(ExitCode, Code6_RestoreFailedKeepsTheMarker) {
  write_host(kMarker, "{\"version\":1,\"sessionId\":\"5-6\",\"taskbar\":");
  EXPECT_EQ(run({"--watch", "0", "5-6", utf8(kMarker)}), watchdog::kExitRestoreFailed);
  EXPECT_TRUE(exists(kMarker));
  auto lines = log_lines("watchdog");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("解析恢复标记失败: ")) << lines[0];

  // Well-formed JSON this time, so the version check refuses it and not the parser. The log still
  // holds the first run's line, hence back() from here on.
  write_host(kMarker, "{\"version\":2,\"sessionId\":\"5-6\"}");
  EXPECT_EQ(run({"--watch", "0", "5-6", utf8(kMarker)}), watchdog::kExitRestoreFailed);
  EXPECT_TRUE(log_lines("watchdog").back().starts_with("不支持的系统状态恢复标记版本: 2")) << log_lines("watchdog").back();

  // A marker's damaged bytes are named in the log, which stays UTF-8 text.
  write_host(kMarker, "{\"version\":1,\"sessionId\":\"5-6\xFF\xC3\"}");
  EXPECT_EQ(run({"--watch", "0", "5-6", utf8(kMarker)}), watchdog::kExitRestoreFailed);
  const std::string log = read_host(watchdog_test::kLog);
  // The whole log is converted, so a stray byte in any line fails the test, not just one in the
  // last.
  EXPECT_TRUE(base::utf8_to_utf16(log).has_value()) << log;
  EXPECT_NE(log_lines("watchdog").back().find("\\xFF"), std::string::npos) << log_lines("watchdog").back();
}

// Both programs append to one log: a line of either is the same bytes, and either moves a full log to
// its twin before it writes.
TEST_F(ExitCode, BothProgramsWriteTheRecoveryLogAlikeAndRotateItAtExactly512KiB) {
  constexpr char16_t kTwin[] =
      u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.test\\logs\\system-state-recovery.previous.log";
  const auto now = [] { return shell::restore::log_seconds(std::chrono::system_clock::now()); };
  const std::string marker = shell::write_recovery_marker_json(shell::fresh_recovery_marker("5-6", 5));
  // The marker is written anew for each run because a successful restore deletes it. The returned
  // text is what must follow the time stamp.
  const auto watchdog_writes = [&] {
    write_host(kMarker, marker);
    EXPECT_EQ(run({"--watch", std::to_string(ended_pid()), "5-6", utf8(kMarker)}), watchdog::kExitOk);
    return std::string("[restore] 恢复检查完成，无待恢复系统状态\n");
  };
  // The message carries a line break and a byte that is not UTF-8. CR and LF each become a blank,
  // hence the two between a and b, and the byte becomes the four characters \xFF, so the entry
  // stays on one line.
  const auto main_program_writes = [] {
    shell::restore::append_recovery_log(kMarker, "startup", "恢复标记损坏: a\r\nb\xFF");
    return std::string("[startup] 恢复标记损坏: a  b\\xFF\n");
  };
  struct Case {
    std::size_t size;
    bool rotated;
  };
  for (bool by_watchdog : {true, false}) {
    // The size before the write decides: at 524287 bytes the line is still appended, though the
    // file then passes 512 KiB (524288), while at exactly 524288 the log is moved first.
    for (Case c : {Case{524287, false}, Case{524288, true}, Case{600000, true}}) {
      SCOPED_TRACE(std::string(by_watchdog ? "watchdog " : "main program ") + std::to_string(c.size));
      const std::string full(c.size, 'x');
      // The twin already exists, so a rotation has to replace it, and a run without rotation has
      // to leave "old" in place.
      write_host(kTwin, "old");
      write_host(watchdog_test::kLog, full);
      const std::uint64_t from = now();
      const std::string line = by_watchdog ? watchdog_writes() : main_program_writes();
      const std::uint64_t to = now();

      std::string log = read_host(watchdog_test::kLog);
      EXPECT_EQ(read_host(kTwin), c.rotated ? full : "old");
      // Without rotation the new line follows the filling, which is cut off here; after a rotation
      // the log holds the new line alone. Both cases then go through the same checks.
      if (!c.rotated) {
        ASSERT_TRUE(log.starts_with(full));
        log.erase(0, full.size());
      }
      const std::size_t blank = log.find(' ');
      ASSERT_NE(blank, std::string::npos) << log;
      const std::string seconds = log.substr(0, blank);
      ASSERT_FALSE(seconds.empty());
      EXPECT_TRUE(seconds.find_first_not_of("0123456789") == std::string::npos && seconds[0] != '0') << seconds;
      // The stamp must lie between the clock readings taken before and after the write, both ends
      // included, since all three may fall in the same second.
      EXPECT_GE(std::stoull(seconds), from);
      EXPECT_LE(std::stoull(seconds), to);
      // Equality up to the final newline also shows that exactly one line was added.
      EXPECT_EQ(log.substr(blank + 1), line);
    }
  }
}
