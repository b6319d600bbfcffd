/*
 * Checks the watchdog's marker parser from two sides: against JSON produced by the main program's
 * own writer, and against handwritten text. The round trips catch the writer and the reader
 * drifting apart, while the handwritten cases fix how lenient the parser is and what its errors
 * say. A change to the marker's fields has to keep both sides in step.
 */
#include "watchdog/marker.h"

#include <gtest/gtest.h>

#include "shell/recovery_marker.h"

TEST(WatchdogMarker, ReadsWhatTheMainProgramWritesDespiteParentPid) {
  shell::RecoveryMarker written = shell::fresh_recovery_marker("42-17", 42);
  written.desktopIcons = shell::DesktopIconRecovery{false};
  // The values probe signs and widths: a negative handle, and a style with the top bit set, which
  // as an int32 is -2012741496 and must come back with the same 32 bits.
  written.taskbar = shell::TaskbarRecoverySnapshot{3, {{-7, static_cast<std::int32_t>(0x88080088u), 5, 128, 2, true}}};
  auto read = watchdog::parse_recovery_marker(shell::write_recovery_marker_json(written));
  // ASSERT stops the test before read is dereferenced. GoogleTest evaluates the streamed error()
  // only when the check fails, so it is not called on a success.
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->version, 1u);
  EXPECT_EQ(read->sessionId, "42-17");
  ASSERT_TRUE(read->desktopIcons);
  EXPECT_FALSE(read->desktopIcons->originalVisible);
  ASSERT_TRUE(read->taskbar);
  EXPECT_EQ(read->taskbar->appbar_state, 3u);
  ASSERT_EQ(read->taskbar->windows.size(), 1u);
  const auto& w = read->taskbar->windows[0];
  EXPECT_EQ(w.hwnd, -7);
  EXPECT_EQ(static_cast<std::uint32_t>(w.ex_style), 0x88080088u);
  EXPECT_EQ(w.layered_color, 5u);
  EXPECT_EQ(w.layered_alpha, 128);
  EXPECT_EQ(w.layered_flags, 2u);
  EXPECT_TRUE(w.had_layered_attributes);
}

// In the array form position replaces the key: version, sessionId, desktopIcons, taskbar. Optional
// parts may be left out of an object, but an array must hold null in their place; the rejection
// test has the three-element case.
TEST(WatchdogMarker, AcceptsAnyKeyOrderUnknownKeysMissingPartsAndTheArrayForm) {
  for (const char* text : {
           R"({"sessionId":"s","extra":{"x":[1,null]},"version":1})",
           R"({"version":1,"parentPid":"not a number","sessionId":"s","parentImage":7,"parentStartTime":[]})",
           R"({"version":1,"sessionId":"s","desktopIcons":null,"taskbar":null})",
           R"([1,"s",null,null])",
           R"([1,"s",[true],[0,[[1,0,0,255,0,false]]]])",
           " {\"version\":1,\"sessionId\":\"s\"} \n",
       }) {
    auto m = watchdog::parse_recovery_marker(text);
    EXPECT_TRUE(m.has_value()) << text << " -> " << m.error();
  }
  // The loop above checks acceptance only; this parse checks that nested arrays land in the right
  // fields, with [true] as originalVisible and the leading 1 of the window row as hwnd.
  auto arrays = watchdog::parse_recovery_marker(R"([1,"s",[true],[0,[[1,0,0,255,0,false]]]])");
  ASSERT_TRUE(arrays.has_value());
  EXPECT_TRUE(arrays->desktopIcons->originalVisible);
  EXPECT_EQ(arrays->taskbar->windows.at(0).hwnd, 1);
}

TEST(WatchdogMarker, RejectsMalformedMarkersNamingTheCause) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // Each row pairs a text with a fragment its error must contain. The ex_style row uses
  // 2147483648, one above the int32 maximum: a style with the top bit set has to be written as a
  // negative number. Null is refused for version although the optional parts accept it, and a
  // repeated known key is an error while an unknown key is not.
  const Case cases[] = {
      {R"([1,"s",null])", "struct RecoveryMarker with 4 elements"},
      {R"({"version":1,"sessionId":"s","desktopIcons":[]})", "struct DesktopIconRecovery with 1 element"},
      {R"({"version":1,"sessionId":"s","taskbar":[0]})", "struct TaskbarRecoverySnapshot with 2 elements"},
      {R"({"version":1,"sessionId":"s","taskbar":{"appbar_state":0,"windows":[[1,2,3]]}})",
       "struct TaskbarWindowRecoveryState with 6 elements"},
      {R"({"version":1,"version":1,"sessionId":"s"})", "duplicate field `version`"},
      {R"({"sessionId":"s"})", "missing field `version`"},
      {R"({"version":1})", "missing field `sessionId`"},
      {R"({"version":-1,"sessionId":"s"})", "u32"},
      {R"({"version":null,"sessionId":"s"})", "u32"},
      {R"({"version":1,"sessionId":"s","taskbar":{"appbar_state":0,"windows":[{"hwnd":1,"ex_style":2147483648,)"
       R"("layered_color":0,"layered_alpha":0,"layered_flags":0,"had_layered_attributes":false}]}})",
       "i32"},
      {R"({"version":1,"sessionId":"s","taskbar":"x"})", "struct TaskbarRecoverySnapshot"},
      {R"({"version":1,"sessionId":"s"} {})", ""},
  };
  for (const Case& c : cases) {
    auto r = watchdog::parse_recovery_marker(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
}

// The bar windows of the main program's marker: read when present, nothing when absent (older files).
TEST(WatchdogMarker, ReadsTheBarWindowsWhenTheMarkerNamesThem) {
  shell::RecoveryMarker written = shell::fresh_recovery_marker("1-2", 1);
  // One positive and one negative handle, so that sign and order are both checked.
  written.appBarWindows = std::vector<std::int64_t>{0x10, -3};
  auto read = watchdog::parse_recovery_marker(shell::write_recovery_marker_json(written));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->appBarWindows, (std::vector<std::int64_t>{0x10, -3}));
  for (const char* older : {R"({"version":1,"sessionId":"s"})", R"({"version":1,"sessionId":"s","appBarWindows":null})",
                            R"([1,"s",null,null])"}) {
    auto m = watchdog::parse_recovery_marker(older);
    ASSERT_TRUE(m.has_value()) << older << ": " << m.error();
    // An absent key, a null and the four-element array all leave the optional unset, which differs
    // from an empty list.
    EXPECT_FALSE(m->appBarWindows) << older;
  }
  // A fraction is not rounded to a handle: one bad element rejects the whole marker.
  EXPECT_FALSE(watchdog::parse_recovery_marker(R"({"version":1,"sessionId":"s","appBarWindows":[1.5]})").has_value());
}
