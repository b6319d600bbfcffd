#include "shell/recovery_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/shell/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::size_t size, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, fill);
}

}  // namespace

TEST(RecoveryLog, LinesAreOnePhysicalLineInTheFixedFormat) {
  EXPECT_EQ(shell::sanitize_log_message("a\r\nb"), "a  b");
  EXPECT_EQ(shell::format_recovery_log_line(42, "restore", "x\ny"), "42 [restore] x y\n");
  EXPECT_EQ(shell::format_desktop_icon_log_line(7, "ERROR", "get_state", "未找到\r"),
            "7 [ERROR] [get_state] 未找到 \n");
}

TEST(RecoveryLog, ClockBefore1970WritesZero) {
  auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_EQ(shell::log_seconds(before), 0u);
  EXPECT_EQ(shell::log_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))),
            1700000000u);
}

TEST(RecoveryLog, AppendsNextToTheMarkerAndCreatesTheLogsFolder) {
  shell_test::TempDir dir;
  fs::path marker = dir.path / "system-state-recovery.json";
  shell::write_recovery_log(marker, "initialize", "独立系统状态恢复器已启动");
  shell::write_recovery_log(marker, "restore", "a\r\nb");
  std::string text = read_file(dir.path / "logs" / "system-state-recovery.log");
  std::istringstream lines(text);
  std::string first, second, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_NE(first.find(" [initialize] 独立系统状态恢复器已启动"), std::string::npos);
  EXPECT_TRUE(second.ends_with(" [restore] a  b"));
  EXPECT_EQ(text.back(), '\n');
}

TEST(RecoveryLog, MarkerPathWithoutFolderWritesNothing) {
  shell_test::TempDir dir;
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path);
  shell::write_recovery_log("system-state-recovery.json", "restore", "x");
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir.path / "logs"));
}

TEST(RecoveryLog, RotatesAtExactly512KiB) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  for (Case c : {Case{524287, false}, Case{524288, true}, Case{600000, true}}) {
    shell_test::TempDir dir;
    fs::path marker = dir.path / "system-state-recovery.json";
    fs::path log = dir.path / "logs" / "system-state-recovery.log";
    fs::path twin = dir.path / "logs" / "system-state-recovery.previous.log";
    write_file(twin, 3, 'o');
    write_file(log, c.size);
    shell::write_recovery_log(marker, "restore", "next");
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(twin), c.size) << c.size;
      EXPECT_TRUE(read_file(log).ends_with(" [restore] next\n"));
      EXPECT_LT(fs::file_size(log), 100u);
    } else {
      EXPECT_EQ(fs::file_size(twin), 3u);
      EXPECT_GT(fs::file_size(log), c.size);
    }
  }
}

TEST(RecoveryLog, UndeletableTwinKeepsAppendingToTheCurrentFile) {
  shell_test::TempDir dir;
  fs::path marker = dir.path / "system-state-recovery.json";
  fs::path log = dir.path / "logs" / "system-state-recovery.log";
  fs::path twin = dir.path / "logs" / "system-state-recovery.previous.log";
  fs::create_directories(twin / "busy");  // a non-empty folder can be neither removed nor replaced
  write_file(log, 524288);
  shell::write_recovery_log(marker, "restore", "kept");
  EXPECT_GT(fs::file_size(log), 524288u);
  EXPECT_TRUE(read_file(log).ends_with(" [restore] kept\n"));
}

// The desktop-icon log's path is set once per process, so this one case walks its whole life.
TEST(DesktopIconLog, FallsBackToStderrUntilInitialisedThenKeepsTheFirstPath) {
  shell_test::TempDir dir;
  testing::internal::CaptureStderr();
  shell::log_desktop_icon_event("ERROR", "set_visible", "early\nline");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[set_visible] early\nline\n");
  EXPECT_FALSE(fs::exists(dir.path / "first"));

  auto first = shell::init_desktop_icon_log(dir.path / "first");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, dir.path / "first" / "logs" / "desktop-icon.log");
  ASSERT_TRUE(shell::init_desktop_icon_log(dir.path / "second").has_value());

  shell::log_desktop_icon_event("ERROR", "settings_ui", "a\r\nb");
  EXPECT_TRUE(read_file(*first).ends_with(" [ERROR] [settings_ui] a  b\n"));
  EXPECT_FALSE(fs::exists(dir.path / "second" / "logs" / "desktop-icon.log"));

  write_file(*first, 524288);
  shell::log_desktop_icon_event("INFO", "desktop_double_click.explorer_restore", "fresh");
  EXPECT_EQ(fs::file_size(dir.path / "first" / "logs" / "desktop-icon.previous.log"), 524288u);
  EXPECT_TRUE(read_file(*first).ends_with(" [INFO] [desktop_double_click.explorer_restore] fresh\n"));
}

TEST(DesktopIconLog, InitFailsWhenTheFolderCannotBeCreated) {
  shell_test::TempDir dir;
  write_file(dir.path / "blocker", 1);
  auto r = shell::init_desktop_icon_log(dir.path / "blocker");
  EXPECT_FALSE(r.has_value());
}
