/*
 * Checks the recovery marker as JSON text and as a file on disk. The text cases fix the exact
 * output, read it back and feed the reader damaged input, while the file cases run in a simulated
 * session and compare the stored bytes with what the JSON writer gives. A marker is written to a
 * temporary file beside the target and then takes its place, so a write that fails leaves the
 * earlier marker whole.
 */
#include "shell/recovery_marker.h"

#include <gtest/gtest.h>

#include "tests/shell/sim_session.h"

namespace {

using shell_test::kAppData;
using shell_test::kMarker;

// Fills both optional parts with values at awkward edges: a style with its top bit set, a negative
// handle, alpha 255, and one window without layered attributes.
shell::RecoveryMarker full_marker() {
  shell::RecoveryMarker m = shell::fresh_recovery_marker("4242-1700000000123456789", 4242);
  m.desktopIcons = shell::DesktopIconRecovery{true};
  m.taskbar = shell::TaskbarRecoverySnapshot{
      2, {{0x10010, static_cast<std::int32_t>(0x88000088u), 0, 255, 0, false}, {-5, 0x80, 7, 200, 2, true}}};
  return m;
}

}  // namespace

TEST(RecoveryMarker, WritesCompactJsonWithEveryKeyInOrder) {
  shell::RecoveryMarker empty = shell::fresh_recovery_marker("1-2", 1);
  // Parts that are not set are written as null, not left out, so the keys are the same in each
  // marker.
  EXPECT_EQ(shell::write_recovery_marker_json(empty),
            R"({"version":1,"sessionId":"1-2","parentPid":1,"desktopIcons":null,"taskbar":null})");
  // The style 0x88000088 is held in a signed 32-bit field, so it is written as 2281701512 -
  // 4294967296 = -2013265784.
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
  // Casting back to unsigned gives the same bits, so the negative number in the text loses nothing
  // of the style.
  EXPECT_EQ(static_cast<std::uint32_t>(back->taskbar->windows[0].ex_style), 0x88000088u);
}

TEST(RecoveryMarker, ReaderAcceptsAbsentPartsAndUnknownKeys) {
  // The keys also stand in another order than the writer's, which the reader must not mind.
  auto m = shell::read_recovery_marker_json(
      R"({"extra":[1,{"x":null}],"sessionId":"s","parentPid":3,"version":1})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_FALSE(m->desktopIcons);
  EXPECT_FALSE(m->taskbar);
}

TEST(RecoveryMarker, ReaderRejectsDamagedMarkers) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Numbers are held to the width of their field: -1 and 1.5 are no u32, and alpha 256 is one past
  // the u8 limit. An optional part may be missing, but once present it needs its own fields. An
  // empty `error_part` is found in every text, so those rows only ask that reading fails.
  const Case cases[] = {
      {R"({"version":1,"sessionId":"s"})", "missing field `parentPid`"},
      {R"({"version":1,"version":1,"sessionId":"s","parentPid":1})", "duplicate field `version`"},
      {R"({"version":-1,"sessionId":"s","parentPid":1})", "expected u32"},
      {R"({"version":1,"sessionId":"s","parentPid":1,"taskbar":{"appbar_state":0,"windows":[)"
       R"({"hwnd":1,"ex_style":0,"layered_color":0,"layered_alpha":256,"layered_flags":0,"had_layered_attributes":false}]}})",
       "expected u8"},
      {R"({"version":1,"sessionId":"s","parentPid":1,"taskbar":{"appbar_state":0}})", "missing field `windows`"},
      {R"({"version":1,"sessionId":"s","parentPid":1,"desktopIcons":{}})", "originalVisible"},
      {R"({"version":1,"sessionId":"s","parentPid":1.5})", "expected u32"},
      {R"({"version":1,"sessionId":7,"parentPid":1})", "expected a string"},
      {R"({"version":1,"sessionId":"s","parentPid":1)", ""},
      {R"([1,"s",1])", "struct RecoveryMarker with 5 elements"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = shell::read_recovery_marker_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
}

class RecoveryMarkerFile : public shell_test::SimSession {};

TEST_F(RecoveryMarkerFile, WriteReplacesTheFileWholeAndOverwritesALeftoverTemp) {
  std::u16string tmp = shell::recovery_marker_temp_path(kMarker);
  // Only the last five characters, `.json`, are cut and put back with `.tmp`, so the temporary
  // file lies in the marker's own folder.
  EXPECT_EQ(tmp, std::u16string(kMarker).substr(0, std::u16string(kMarker).size() - 5) + u".json.tmp");
  write_host(tmp, "{garbage from an interrupted write");
  ASSERT_TRUE(shell::write_recovery_marker(kMarker, full_marker()).has_value());
  EXPECT_EQ(read_host(kMarker), shell::write_recovery_marker_json(full_marker()));
  EXPECT_FALSE(exists(tmp));

  // Without the taskbar part the new text is shorter than the old one, so any tail left from the
  // longer marker would show in the comparison.
  shell::RecoveryMarker cleared = full_marker();
  cleared.taskbar.reset();
  ASSERT_TRUE(shell::write_recovery_marker(kMarker, cleared).has_value());
  EXPECT_EQ(read_host(kMarker), shell::write_recovery_marker_json(cleared));
}

TEST_F(RecoveryMarkerFile, FailedWriteKeepsThePreviousMarker) {
  // The folder has to exist before the first write; in the case above, writing the leftover
  // temporary file creates it.
  std::filesystem::create_directories(host(kAppData));
  ASSERT_TRUE(shell::write_recovery_marker(kMarker, full_marker()).has_value());
  std::u16string tmp = shell::recovery_marker_temp_path(kMarker);
  write_host(tmp + u"\\x", "x");  // a folder in the temporary file's place
  // The new marker differs from the stored one, so a partial or early replacement would be seen in
  // the last check.
  auto r = shell::write_recovery_marker(kMarker, shell::fresh_recovery_marker("0-0", 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("创建系统状态恢复临时标记失败: ")) << r.error();
  EXPECT_EQ(read_host(kMarker), shell::write_recovery_marker_json(full_marker()));
}
