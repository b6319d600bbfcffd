#include "shell/recovery_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

shell::RecoveryMarker full_marker() {
  shell::RecoveryMarker m;
  m.session_id = "4242-1700000000123456789";
  m.parent_pid = 4242;
  m.desktop_icons = shell::DesktopIconRecovery{true};
  m.taskbar = shell::TaskbarRecoverySnapshot{
      2, {{0x10010, static_cast<std::int32_t>(0x88000088u), 0, 255, 0, false}, {-5, 0x80, 7, 200, 2, true}}};
  return m;
}

}  // namespace

TEST(RecoveryMarker, WritesCompactJsonWithEveryKeyInOrder) {
  shell::RecoveryMarker empty;
  empty.session_id = "1-2";
  empty.parent_pid = 1;
  EXPECT_EQ(shell::write_recovery_marker_json(empty),
            R"({"version":1,"sessionId":"1-2","parentPid":1,"desktopIcons":null,"taskbar":null})");
  EXPECT_EQ(shell::write_recovery_marker_json(full_marker()),
            R"({"version":1,"sessionId":"4242-1700000000123456789","parentPid":4242,)"
            R"("desktopIcons":{"originalVisible":true},"taskbar":{"appbar_state":2,"windows":[)"
            R"({"hwnd":65552,"ex_style":-2013265784,"layered_color":0,"layered_alpha":255,"layered_flags":0,"had_layered_attributes":false},)"
            R"({"hwnd":-5,"ex_style":128,"layered_color":7,"layered_alpha":200,"layered_flags":2,"had_layered_attributes":true}]}})");
}

TEST(RecoveryMarker, ReadsBackWhatItWrites) {
  auto back = shell::read_recovery_marker_json(shell::write_recovery_marker_json(full_marker()));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, full_marker());
  EXPECT_EQ(static_cast<std::uint32_t>(back->taskbar->windows[0].ex_style), 0x88000088u);
}

TEST(RecoveryMarker, ReaderAcceptsAbsentPartsAndUnknownKeys) {
  auto m = shell::read_recovery_marker_json(
      R"({"extra":[1,{"x":null}],"sessionId":"s","parentPid":3,"version":1})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_FALSE(m->desktop_icons);
  EXPECT_FALSE(m->taskbar);
}

TEST(RecoveryMarker, ReaderRejectsDamagedMarkers) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"version":1,"sessionId":"s"})", "missing field \"parentPid\""},
      {R"({"version":1,"version":1,"sessionId":"s","parentPid":1})", "duplicate field \"version\""},
      {R"({"version":-1,"sessionId":"s","parentPid":1})", "version"},
      {R"({"version":1,"sessionId":"s","parentPid":1,"taskbar":{"appbar_state":0,"windows":[)"
       R"({"hwnd":1,"ex_style":0,"layered_color":0,"layered_alpha":256,"layered_flags":0,"had_layered_attributes":false}]}})",
       "layered_alpha"},
      {R"({"version":1,"sessionId":"s","parentPid":1,"taskbar":{"appbar_state":0}})", "missing field \"windows\""},
      {R"({"version":1,"sessionId":"s","parentPid":1,"desktopIcons":{}})", "originalVisible"},
      {R"({"version":1,"sessionId":"s","parentPid":1.5})", "parentPid"},
      {R"({"version":1,"sessionId":7,"parentPid":1})", "sessionId"},
      {R"({"version":1,"sessionId":"s","parentPid":1)", ""},
      {R"([1,"s",1,null,null])", "RecoveryMarker"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = shell::read_recovery_marker_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(RecoveryMarker, WriteReplacesTheFileWholeAndOverwritesALeftoverTemp) {
  shell_test::TempDir dir;
  fs::path marker = dir.path / shell::kRecoveryMarkerFileName;
  EXPECT_EQ(shell::recovery_marker_temp_path(marker), dir.path / "system-state-recovery.json.tmp");
  std::ofstream(shell::recovery_marker_temp_path(marker)) << "{garbage from an interrupted write";
  ASSERT_TRUE(shell::write_recovery_marker(marker, full_marker()).has_value());
  EXPECT_EQ(read_file(marker), shell::write_recovery_marker_json(full_marker()));
  EXPECT_FALSE(fs::exists(shell::recovery_marker_temp_path(marker)));

  shell::RecoveryMarker cleared = full_marker();
  cleared.taskbar.reset();
  ASSERT_TRUE(shell::write_recovery_marker(marker, cleared).has_value());
  EXPECT_EQ(read_file(marker), shell::write_recovery_marker_json(cleared));
}

TEST(RecoveryMarker, FailedWriteKeepsThePreviousMarker) {
  shell_test::TempDir dir;
  fs::path marker = dir.path / shell::kRecoveryMarkerFileName;
  ASSERT_TRUE(shell::write_recovery_marker(marker, full_marker()).has_value());
  // A folder in the temporary file's place makes the create step fail.
  fs::create_directories(shell::recovery_marker_temp_path(marker) / "x");
  auto r = shell::write_recovery_marker(marker, shell::RecoveryMarker{});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("创建系统状态恢复临时标记失败: ")) << r.error();
  EXPECT_EQ(read_file(marker), shell::write_recovery_marker_json(full_marker()));

  fs::remove_all(shell::recovery_marker_temp_path(marker));
  fs::remove(marker);
  fs::create_directories(marker / "x");  // the replacing move cannot land on a non-empty folder
  r = shell::write_recovery_marker(marker, full_marker());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("提交系统状态恢复标记失败: ")) << r.error();
}
