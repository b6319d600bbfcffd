// The readers of the files and downloads that other parts of the program keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/records/dock_files.h"
#include "app/records/recovery_marker.h"
#include "app/records/search_index.h"
#include "app/records/update_policy.h"

namespace {

using namespace records;

// Turns a result into one string, so a single comparison checks both that a read failed and its
// exact message. A read that succeeds when it should fail yields "ok", which matches none of the
// expected messages.
template <class R>
std::string outcome(const base::Result<R>& r) {
  return r ? std::string("ok") : r.error();
}

// Expected failure: the message, and the text up to the byte where reading stops.
std::string at(std::string_view text, std::string_view message, std::string_view until) {
  // The column is the 1-based number of the last byte of the last match of until. In `["1"]` with
  // until `"1"`, the match starts at offset 1 and is 3 bytes long, giving column 4. The text must
  // contain until, and must be a single line because the line number is fixed at 1.
  std::size_t column = std::string(text).rfind(until) + until.size();
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

TEST(RecoveryMarker, Reader) {
  auto m = parse_recovery_marker(R"({"version":1,"sessionId":"s","parentPid":5})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->desktopIcons);
  EXPECT_FALSE(m->taskbar);
  // The version is read as a number but not compared with a known one, so 7 is accepted.
  EXPECT_TRUE(parse_recovery_marker(R"({"version":7,"sessionId":"s","parentPid":5})"));
  std::string t = R"({"version":1,"sessionId":"s"})";
  // A missing field is known only once the object closes, so the column is that of the closing
  // brace.
  EXPECT_EQ(outcome(parse_recovery_marker(t)), at(t, "missing field `parentPid`", "}"));
  t = R"({"version":1,"sessionId":"s","sessionId":"s","parentPid":5})";
  // The repeated key is refused at the key itself, before its value is read. The search from the
  // end in at() picks the second sessionId.
  EXPECT_EQ(outcome(parse_recovery_marker(t)), at(t, "duplicate field `sessionId`", "\"sessionId\""));
  t = R"(["1"])";
  EXPECT_EQ(outcome(parse_recovery_marker(t)), at(t, "invalid type: string \"1\", expected u32", "\"1\""));
  // The array form needs all five elements. The two optional ones must be written as null here,
  // although the object form may leave their keys out.
  t = R"([1,"s",5,null])";
  EXPECT_EQ(outcome(parse_recovery_marker(t)), at(t, "invalid length 4, expected struct RecoveryMarker with 5 elements", "]"));
  EXPECT_TRUE(parse_recovery_marker(R"([1,"s",5,null,null])"));

  // Left open just before the list of windows. Each case supplies that list, then two braces close
  // the taskbar object and the marker.
  std::string base = R"({"version":1,"sessionId":"s","parentPid":5,"taskbar":{"appbar_state":2,"windows":)";
  struct Case {
    std::string windows;
    std::string message;
    std::string until;
  };
  // Holds values at their limits: the lowest i32 and the highest u8. Its keys stand in the
  // writer's order, because the same string is compared with written output further down.
  const std::string good = R"({"hwnd":-1,"ex_style":-2147483648,"layered_color":0,"layered_alpha":255,"layered_flags":2,"had_layered_attributes":true})";
  // An empty message marks a case that must succeed. 256 and 2147483648 are each one past their
  // type's maximum, and 255.0 is refused as a float although it is whole. The failing objects also
  // lack later fields, yet the bad value is reported because reading stops there first.
  const Case cases[] = {
      {"[]", "", ""},
      {"[" + good + "]", "", ""},
      {"null", "invalid type: null, expected a sequence", "null"},
      {R"([{"hwnd":1,"ex_style":0,"layered_color":0,"layered_alpha":256}])", "invalid value: integer `256`, expected u8", "256"},
      {R"([{"hwnd":1,"ex_style":0,"layered_color":0,"layered_alpha":255.0}])",
       "invalid type: floating point `255.0`, expected u8", "255.0"},
      {R"([[1,0,0,0,0]])", "invalid length 5, expected struct TaskbarWindowRecoveryState with 6 elements", "0]"},
      {R"([{"hwnd":1,"ex_style":2147483648}])", "invalid value: integer `2147483648`, expected i32", "2147483648"},
  };
  for (const Case& c : cases) {
    std::string text = base + c.windows + "}}";
    auto r = parse_recovery_marker(text);
    if (c.message.empty()) {
      // A failed assertion leaves the whole test, so later cases don't run. The streamed r.error()
      // is evaluated only when the read has failed.
      ASSERT_TRUE(r) << text << ": " << r.error();
      continue;
    }
    EXPECT_EQ(outcome(r), at(text, c.message, c.until)) << text;
  }
  // Here desktopIcons comes after taskbar, the reverse of the order the writer uses, so reading
  // must not depend on key order.
  auto full = parse_recovery_marker(base + "[" + good + "]},\"desktopIcons\":{\"originalVisible\":true}}");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->taskbar->windows[0].hwnd, -1);
  EXPECT_EQ(full->taskbar->windows[0].ex_style, INT32_MIN);
  EXPECT_EQ(write_recovery_marker(*full),
            R"({"version":1,"sessionId":"s","parentPid":5,"desktopIcons":{"originalVisible":true},"taskbar":{"appbar_state":2,"windows":[)" +
                good + "]}}");
  EXPECT_EQ(*parse_recovery_marker(write_recovery_marker(*full)), *full);
}

// The bar windows' key: after the fixed keys and only when there are any, read from the object form;
// the array form keeps its five elements.
TEST(RecoveryMarker, BarWindowsAreAnAddedKeyReadersWithoutItStillRead) {
  // Left without its closing brace, so that each check can either append the added key or close
  // the object as it stands.
  const std::string fixed = R"({"version":1,"sessionId":"s","parentPid":5,"desktopIcons":null,"taskbar":null)";
  auto m = parse_recovery_marker(fixed + R"(,"appBarWindows":[7,-8]})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->appBarWindows);
  EXPECT_EQ(*m->appBarWindows, (std::vector<std::int64_t>{7, -8}));
  EXPECT_EQ(write_recovery_marker(*m), fixed + R"(,"appBarWindows":[7,-8]})");
  // With no list the key disappears from the output altogether, unlike desktopIcons and taskbar,
  // which are written as null.
  m->appBarWindows.reset();
  EXPECT_EQ(write_recovery_marker(*m), fixed + "}");
  auto older = parse_recovery_marker(fixed + "}");
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->appBarWindows);
  auto array = parse_recovery_marker(R"([1,"s",5,null,null])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->appBarWindows);
  // A known key with a value of the wrong type fails the read; it is not skipped as an unknown key
  // would be.
  EXPECT_FALSE(parse_recovery_marker(fixed + R"(,"appBarWindows":"x"})"));
}

TEST(DockFiles, DockWindowConfig) {
  std::string t = R"({"enabled":true,"position_x":2147483648})";
  EXPECT_EQ(outcome(parse_dock_window_config(t)), at(t, "invalid value: integer `2147483648`, expected i32", "2147483648"));
  // Keys match by exact case. "Enabled" is passed over as an unknown key, so the failure appears
  // only at the closing brace, as a missing field.
  t = R"({"Enabled":true})";
  EXPECT_EQ(outcome(parse_dock_window_config(t)), at(t, "missing field `enabled`", "}"));
  // The value of an unknown key is skipped whole, however it is nested, and the absent positions
  // read as none.
  auto c = parse_dock_window_config(R"({"enabled":false,"zzz":{"a":[[{}],[]]}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (DockWindowConfig{false, std::nullopt, std::nullopt}));
  // Unlike the recovery marker, this array form may stop early: the missing trailing positions
  // become none. Only the first element is required, so the empty array below fails, though its
  // message still speaks of 3 elements.
  EXPECT_EQ(*parse_dock_window_config("[true]"), (DockWindowConfig{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(*parse_dock_window_config("[true, 10]"), (DockWindowConfig{true, 10, std::nullopt}));
  t = "[]";
  EXPECT_EQ(outcome(parse_dock_window_config(t)), at(t, "invalid length 0, expected struct DockWindowConfig with 3 elements", "]"));
  EXPECT_EQ(write_dock_window_config({true, -5, std::nullopt}),
            "{\n  \"enabled\": true,\n  \"position_x\": -5,\n  \"position_y\": null\n}");
}

TEST(DockFiles, FloatingBallConfigAndSavedPosition) {
  // This array form can't be cut short as the dock window's can: position must be present even
  // though it is optional in the object form.
  std::string t = "[true]";
  EXPECT_EQ(outcome(parse_floating_ball_config(t)),
            at(t, "invalid length 1, expected struct FloatingBallConfig with 2 elements", "]"));
  // One text goes to two readers. To the ball's config x and y are unknown keys, so enabled is
  // missing; to the position reader the same object is complete.
  t = R"({"x":10,"y":20})";
  EXPECT_EQ(outcome(parse_floating_ball_config(t)), at(t, "missing field `enabled`", "}"));
  EXPECT_EQ(*parse_saved_position(t), (SavedPosition{10, 20}));
  // The array form also works for a nested struct, so [1,2] becomes the position x 1, y 2.
  auto ball = parse_floating_ball_config(R"([false,[1,2]])");
  ASSERT_TRUE(ball);
  EXPECT_EQ(*ball, (FloatingBallConfig{false, SavedPosition{1, 2}}));
  std::string text = write_floating_ball_config(*ball);
  EXPECT_EQ(text, "{\n  \"enabled\": false,\n  \"position\": {\n    \"x\": 1,\n    \"y\": 2\n  }\n}");
  EXPECT_EQ(*parse_floating_ball_config(text), *ball);
}

TEST(UpdatePolicy, RemoteReaderAndAnswer) {
  // No key is required in the object form, so an empty object equals a default-constructed policy.
  // The array form below still needs its five elements, even if all are null.
  EXPECT_EQ(*parse_remote_update_policy("{}"), RemoteUpdatePolicy{});
  auto p = parse_remote_update_policy(R"({"hotUpdateForce":null,"hotUpdateVersion":"1.2.0","x":{"y":[]}})");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->hotUpdateForce);
  EXPECT_EQ(*p->hotUpdateVersion, "1.2.0");
  std::string t = R"({"minSupportedVersion":2})";
  EXPECT_EQ(outcome(parse_remote_update_policy(t)), at(t, "invalid type: integer `2`, expected a string", "2"));
  t = "[null,null,null,null]";
  EXPECT_EQ(outcome(parse_remote_update_policy(t)),
            at(t, "invalid length 4, expected struct RemoteUpdatePolicy with 5 elements", "]"));
  // Remote input may nest without bound under a key nobody reads.
  std::string deep = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // The skipped value is 200,000 arrays deep. A skip that called itself once per bracket would
  // need as many stack frames and could crash, so depth must not cost call stack.
  EXPECT_TRUE(parse_remote_update_policy(deep));
  UpdatePolicy answer{"0.1.0", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "fallback"};
  EXPECT_EQ(write_update_policy(answer),
            R"({"minSupportedVersion":"0.1.0","forceUpdate":false,"message":null,"hotUpdateVersion":null,"hotUpdateUrl":null,"hotUpdateForce":null,"hotUpdateMessage":null,"source":"fallback"})");
}

// Feeds a string to the pull interface of the snapshot parser. The callback keeps its place in
// pos, which it captures by reference along with the text, so both must outlive the parse.
base::Result<PersistedIndex> parse_index_text(const std::string& text, std::size_t buffer = kSnapshotBufferSize) {
  std::size_t pos = 0;
  return parse_persisted_index(
      [&](char* buf, std::size_t cap, std::string&) -> std::optional<std::size_t> {
        // Hands out at most cap bytes a call: ten bytes with a cap of 4 go out as 4, 4, 2 and then
        // 0, and that 0 marks the end of the input.
        std::size_t n = std::min(cap, text.size() - pos);
        std::copy_n(text.data() + pos, n, buf);
        pos += n;
        return n;
      },
      buffer);
}

TEST(SearchIndex, SnapshotReader) {
  // Ends inside the open entries array, so each case adds one entry and the closing brackets. In
  // the raw string the doubled backslash is a JSON escape for a single one.
  const std::string head = R"({"version":2,"updatedAt":1700000000,"roots":["C:\\Users"],"entries":[)";
  struct Case {
    std::string entry;
    std::string message;
    std::string until;
  };
  // A kind may be a bare name or an object whose only key is the name, with null as its value. The
  // object form of an entry may omit modifiedAt, while the array form needs all five elements.
  const Case cases[] = {
      {R"({"name":"a","path":"C:\\a","kind":"image","size":1})", "", ""},
      {R"({"name":"a","path":"C:\\a","kind":{"image":null},"size":1,"modifiedAt":5})", "", ""},
      {R"(["a","C:\\a","folder",0,null])", "", ""},
      {R"({"name":"a","path":"C:\\a","kind":"Image","size":1})",
       "unknown variant `Image`, expected one of `document`, `folder`, `image`, `audioVideo`, `archive`, `executable`, `other`",
       "\"Image\""},
      {R"({"name":"a","path":"C:\\a","kind":3,"size":1})", "expected value", ":3"},
      {R"({"name":"a","path":"C:\\a","kind":{"image":null,"x":null},"size":1})", "expected value", "{\"image\":null"},
      {R"(["a","C:\\a","folder",0])", "invalid length 4, expected struct IndexedItem with 5 elements", "0]"},
  };
  for (const Case& c : cases) {
    std::string text = head + c.entry + "]}";
    auto r = parse_index_text(text);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << text << ": " << r.error();
      EXPECT_EQ(r->entries.size(), 1u);
      continue;
    }
    EXPECT_EQ(outcome(r), at(text, c.message, c.until)) << text;
  }
  auto r = parse_index_text(head + R"({"name":"a","path":"C:\\a","kind":"image","size":1}]} x)");
  // Only the start of the message is compared, so the column is left unchecked here.
  EXPECT_EQ(r.error().rfind("trailing characters", 0), 0u);
  EXPECT_EQ(outcome(parse_search_item_kind("audioVideo")), "ok");
}

TEST(SearchIndex, KindsInTheirTwoFormsAndTheirFailures) {
  const std::string unknown =
      "unknown variant `Folder`, expected one of `document`, `folder`, `image`, `audioVideo`, `archive`, `executable`, "
      "`other`";
  struct Case {
    std::string text;
    std::optional<SearchItemKind> kind;  // none: the read fails
    std::string message;
    std::string until;  // the text up to the byte where reading stops
  };
  // Here until is a prefix of the text and its length is the expected column. A wrong name in an
  // object is reported at the key, so `{"Folder"` gives 9. A second key is refused with the column
  // still at the end of null, and empty text gives column 0.
  const Case cases[] = {
      {R"("folder")", SearchItemKind::folder, "", ""},
      {" \n\t{\"archive\":null}", SearchItemKind::archive, "", ""},
      {R"({ "audioVideo" : null })", SearchItemKind::audioVideo, "", ""},
      {R"("Folder")", std::nullopt, unknown, R"("Folder")"},
      {R"({"Folder":null})", std::nullopt, unknown, R"({"Folder")"},
      {"3", std::nullopt, "expected value", "3"},
      {"null", std::nullopt, "expected value", "n"},
      {"", std::nullopt, "EOF while parsing a value", ""},
      {"  ", std::nullopt, "EOF while parsing a value", "  "},
      {"{}", std::nullopt, "expected value", "{}"},
      {"{3:null}", std::nullopt, "key must be a string", "{3"},
      {R"({"image" null})", std::nullopt, "expected `:`", R"({"image" n)"},
      {R"({"image":1})", std::nullopt, "invalid type: integer `1`, expected unit", R"({"image":1)"},
      {R"({"image":null)", std::nullopt, "EOF while parsing an object", R"({"image":null)"},
      {R"({"image":null,"x":null})", std::nullopt, "expected value", R"({"image":null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextReader r(c.text);
    // Starts as a kind that no successful case expects, so a read that reports success without
    // storing a kind is caught.
    SearchItemKind kind = SearchItemKind::other;
    const bool read = read_search_item_kind(r, kind);
    ASSERT_EQ(read, c.kind.has_value()) << r.error();
    if (read) {
      EXPECT_EQ(kind, *c.kind);
      EXPECT_TRUE(r.finish()) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.message + " at line 1 column " + std::to_string(c.until.size()));
    }
  }
}

TEST(SearchIndex, TheFirstEntryThatFailsFailsTheListAndDropsWhatWasRead) {
  const std::string good = R"({"name":"a","path":"C:\\a","kind":"image","size":1})";
  const std::string bad = R"({"name":"b","path":"C:\\b","kind":"Image","size":2})";
  std::vector<IndexedItem> items;
  const std::string two = "[" + good + "," + good + "]";
  TextReader both(two);
  ASSERT_TRUE(read_indexed_items(both, items)) << both.error();
  EXPECT_EQ(items, (std::vector<IndexedItem>(2, IndexedItem{"a", "C:\\a", SearchItemKind::image, 1, std::nullopt})));

  const std::string text = "[" + good + "," + bad + "," + good + "]";
  TextReader second(text);
  // The list still holds the two items from the first read, so finding it empty afterwards shows
  // that old contents go as well as the newly read element.
  EXPECT_FALSE(read_indexed_items(second, items));
  EXPECT_TRUE(items.empty()) << "the first element, read before the failure, is dropped";
  EXPECT_EQ(second.error(), at(text, "unknown variant `Image`, expected one of `document`, `folder`, `image`, "
                                     "`audioVideo`, `archive`, `executable`, `other`",
                               R"("kind":"Image")"));
  // The snapshot fails with the same text.
  const std::string snapshot = R"({"version":2,"updatedAt":1,"roots":[],"entries":)" + text + "}";
  // The same failure lies further along in the snapshot, so its column differs. The position is
  // cut off at " at " and worked out again for the longer text.
  EXPECT_EQ(outcome(parse_index_text(snapshot)), at(snapshot, second.error().substr(0, second.error().find(" at ")),
                                                    R"("kind":"Image")"));
}

TEST(SearchIndex, WrittenSnapshotReadsBackFromAFile) {
  PersistedIndex index{2, 1700000000, {"C:\\Users\\a", "D:\\"}, {}};
  // The remainder by 7 runs through all seven kinds, and every third entry, starting with 0, has
  // no modification time. Names with multi-byte characters and a file of several hundred kilobytes
  // exercise reading across buffer boundaries.
  for (int k = 0; k < 5000; ++k)
    index.entries.push_back({"文件" + std::to_string(k) + ".txt", "C:\\Users\\a\\文件" + std::to_string(k) + ".txt",
                             static_cast<SearchItemKind>(k % 7), static_cast<std::uint64_t>(k) * 1000,
                             k % 3 ? std::optional<std::uint64_t>(1700000000 + k) : std::nullopt});
  // mkdtemp replaces the trailing X characters in place, so it needs a writable string. The
  // directory it creates has a unique name, which keeps concurrent runs apart.
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvelane-index-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  std::filesystem::path file = dir / "search-index-v1.json";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before it is read back.
  std::ofstream(file, std::ios::binary) << write_persisted_index(index);
  auto back = read_persisted_index_file(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, index);
  std::ifstream in(file, std::ios::binary);
  auto from_stream = parse_persisted_index(in);
  ASSERT_TRUE(from_stream) << from_stream.error();
  EXPECT_EQ(from_stream->entries.size(), index.entries.size());
  // A file that can't be opened comes back as an error carrying the system's text and number, not
  // as an empty index.
  EXPECT_EQ(read_persisted_index_file(dir / "missing.json").error(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

}  // namespace
