// The snapshot's own reader and the build beside it against the general record reader followed by
// build_search_index: the same index, or the same failure text, for the writer's text and for odd,
// damaged and hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/search_index.h"
#include "tests/base/hostile_files.h"
#include "tests/files/search_index_test_support.h"

namespace {

namespace fs = std::filesystem;
using files::IndexedItem;
using files::SearchIndex;
using files::SearchItemKind;
using search_index_test::item;
using search_index_test::read_file;
using search_index_test::TempDir;

// Writes the bytes as given: binary mode keeps line feeds from being translated, and any earlier
// content is replaced. The temporary stream closes at the end of the statement, so the file is
// complete before a reader opens it.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Everything a search or a change reads of an index, part by part.
void expect_same_index(const SearchIndex& got, const SearchIndex& want, const std::string& label) {
  // An ASSERT here because the loop reads got.items with ids counted from want. It leaves only
  // this helper, so the calling test goes on to its next case.
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::uint32_t id = 0; id < want.size(); ++id) {
    const files::IndexItemRecord &g = got.items[id], &w = want.items[id];
    EXPECT_TRUE(g.size == w.size && g.modified == w.modified && g.folder == w.folder && g.name_offset == w.name_offset &&
                g.name_length == w.name_length && g.kind == w.kind && g.flags == w.flags && g.text_offset == w.text_offset)
        << label << " item " << id;
    const std::string path = files::item_path_at(want, id);
    EXPECT_EQ(files::item_path_at(got, id), path) << label;
    // The lookup runs on got's own path lookup, so an index with right records but wrong lookup
    // entries still fails. Each path must lead back to its own id.
    EXPECT_EQ(files::find_item_by_path(got, path), std::optional<std::uint32_t>(id)) << label << " " << path;
  }
  EXPECT_EQ(got.name_arena, want.name_arena) << label;
  EXPECT_EQ(got.text_arena, want.text_arena) << label;
  // Only the number of folders is compared. Their text is covered by the item paths rebuilt above,
  // and the folder numbers by the records.
  EXPECT_EQ(got.folders.size(), want.folders.size()) << label;
  // The loop below walks want's postings only. Equal counts, with each of want's keys found in
  // got, leave no room for an extra posting in got.
  ASSERT_EQ(got.postings.size(), want.postings.size()) << label;
  for (const auto& [c, p] : want.postings) {
    auto it = got.postings.find(c);
    // Must stop on a missing key, since the next check dereferences the iterator.
    ASSERT_NE(it, got.postings.end()) << label << " char " << static_cast<std::uint32_t>(c);
    // The form of the posting counts as well as its members: the same ids held densely in one
    // index and as a list in the other are a difference.
    EXPECT_TRUE(it->second.dense == p.dense && it->second.count == p.count && it->second.ids == p.ids &&
                it->second.words == p.words)
        << label << " char " << static_cast<std::uint32_t>(c);
  }
}

// The loader's reader against the general reader and the list build, on the same file.
void expect_like_records(const fs::path& file, const std::vector<std::string>& roots, const std::string& label) {
  base::Result<files::LoadedSnapshot> got = files::load_index_snapshot_into_index(file, roots);
  base::Result<records::PersistedIndex> want = files::load_index_snapshot(file, roots);
  // Both readers must agree on success or failure before either result is used. After this line,
  // testing want alone also tells whether got holds a value. Two equal failures pass, so a test
  // that needs a successful load has to assert that itself.
  ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want))
      << label << ": " << (got ? std::string("loaded") : got.error()) << " / " << (want ? std::string("loaded") : want.error());
  if (!want) {
    // The wording is compared too, so the two readers must also choose the same error where a file
    // has several faults.
    EXPECT_EQ(got.error(), want.error()) << label;
    return;
  }
  EXPECT_EQ(got->updated_at, want->updatedAt) << label;
  expect_same_index(got->index, files::build_search_index(want->entries), label);
}

// The start of a snapshot up to the open entries list; a caller adds the entries and "]}". In the
// raw literal both backslashes reach the file, where JSON reads them as the root D:\.
constexpr std::string_view kHead = R"({"version":2, "updatedAt":7, "roots":["D:\\"], "entries":[)";

// Puts name and path into the JSON as they are, without escaping, so that cases can pass broken
// escapes and invalid UTF-8. A caller escapes for itself: the C++ literal "D:\\\\a" is D:\\a in
// the file and D:\a once read.
std::string entry_text(std::string_view name, std::string_view path, std::string_view rest = R"("kind":"document","size":1,"modifiedAt":2)") {
  return "{\"name\":\"" + std::string(name) + "\",\"path\":\"" + std::string(path) + "\"," + std::string(rest) + "}";
}

// Takes a list through build, write and both readers. The items mix scripts, quotes, control
// characters, separators and the largest 64-bit size, so the writer's escaping is covered along
// with the reading.
TEST(SearchIndexSnapshot, WritersOwnTextLoadsAsTheListBuildDoes) {
  TempDir dir;
  const fs::path file = dir.path / "search-index-v1.json";
  std::vector<IndexedItem> items = {
      item("D:\\报告\\年度 Report.PDF", SearchItemKind::document, 18446744073709551615ull, std::nullopt),
      item("D:\\a\"b\\c\x01\t\n\x1f.txt", SearchItemKind::audioVideo, 0, 0),
      item("D:\\Σ\\ΟΔΟΣ", SearchItemKind::folder, 3, 18446744073709551614ull),
      item("D:\\İstanbul\\  spaced name  ", SearchItemKind::image),
      item("D:/mixed/slash\\name.zip", SearchItemKind::archive),
      item("D:\\😀 emoji\\x.exe", SearchItemKind::executable),
      item("D:\\trailing\\", SearchItemKind::other),
      item("nofolder", SearchItemKind::other),
      item("d:/报告/年度 REPORT.pdf", SearchItemKind::document, 9),  // the first one's identity: an update
      item("D:\\" + std::string(70000, 'n'), SearchItemKind::document),  // a name past the search-name width
  };
  // Enough entries for many batches and reads, folders changing as the walk's order makes them.
  for (int f = 0; f < 40; ++f)
    for (int k = 0; k < 300; ++k)
      items.push_back(item("D:\\tree\\folder " + std::to_string(f) + "\\Entry_" + std::to_string(k) + (k % 3 ? ".txt" : " 文档"),
                           static_cast<SearchItemKind>(k % 7), k, k % 5 ? std::optional<std::uint64_t>(k) : std::nullopt));
  ASSERT_TRUE(files::write_index_snapshot(file, {"D:\\"}, 7, files::build_search_index(items)));
  // The root is spelled differently from the one written, in case and separator, so the root check
  // has to compare identities and not bytes.
  expect_like_records(file, {"d:/"}, "written");
  // Loaded once more on its own, because the comparison above would also pass if both readers
  // refused the file.
  base::Result<files::LoadedSnapshot> loaded = files::load_index_snapshot_into_index(file, {"D:\\"});
  ASSERT_TRUE(loaded) << loaded.error();
  // 10 items by hand and 40 × 300 from the loops make 12,010. The ninth has the identity of the
  // first and only updates it, which leaves 12,009.
  EXPECT_EQ(loaded->index.size(), items.size() - 1);
  // The same list straight from entries whose duplicate comes back as an update of the first.
  write_file(file, std::string(kHead) + entry_text("a", "D:\\\\a") + "," + entry_text("A", "d:/A/", R"("kind":"folder","size":5,"modifiedAt":null)") + "]}");
  // The writer could not produce this file, since its index has already folded duplicates. The
  // second path differs in case, separator and a trailing separator, and its entry changes the
  // kind, size and time.
  expect_like_records(file, {"D:\\"}, "duplicate identity");
}

// No case states its expected outcome: the general reader decides it, and the loader's reader has
// to match. A new case therefore needs only a label and the text.
TEST(SearchIndexSnapshot, OddDamagedAndHostileFilesEndAsInTheRecordReader) {
  TempDir dir;
  const fs::path file = dir.path / "search-index-v1.json";
  const std::string good = entry_text("a.txt", "D:\\\\a.txt");
  const std::string tail = "]}";
  // Varies the name and path and keeps the other fields ordinary. Both arguments are JSON text,
  // already escaped.
  auto named = [&](std::string_view name, std::string_view path) { return std::string(kHead) + entry_text(name, path) + tail; };
  // Keeps the name and path fixed and varies what follows them: fields missing, repeated, of the
  // wrong type or unknown.
  auto odd = [&](std::string_view rest) { return std::string(kHead) + entry_text("a", "D:\\\\a", rest) + tail; };
  struct Case {
    const char* what;
    std::string text;
  };
  // Some numbers are chosen to look valid if cut to a narrower type: 4294967298 is 2^32 + 2, which
  // 32 bits would turn into version 2, and 18446744073709551616 is 2^64, which 64 bits would turn
  // into size 0. The case with other roots and damage has two faults, so it checks which one is
  // reported.
  const std::vector<Case> cases = {
      {"empty list", std::string(kHead) + tail},
      {"empty file", ""},
      {"not JSON", "hello"},
      {"trailing white space", std::string(kHead) + good + tail + " \n\t\r "},
      {"trailing content", std::string(kHead) + good + tail + " x"},
      {"second document", std::string(kHead) + good + tail + "{}"},
      {"pretty spacing", "{ \"version\" : 2 ,\n \"updatedAt\" : 7, \"roots\" : [ \"D:\\\\\" ] , \"entries\" : [ " + good + " , " + good + " ] }"},
      {"other key order", std::string(kHead) + R"({"path":"D:\\b","name":"b","size":1,"kind":"image","modifiedAt":3})" + tail},
      {"extra keys", odd(R"("kind":"image","x":[1,{"y":null}],"size":1,"modifiedAt":2,"z":"w")")},
      {"extra top-level key", R"({"version":2, "updatedAt":7, "extra":{"a":[]}, "roots":["D:\\"], "entries":[]})"},
      {"modifiedAt missing", odd(R"("kind":"image","size":1)")},
      {"size missing", odd(R"("kind":"image","modifiedAt":1)")},
      {"size twice", odd(R"("kind":"image","size":1,"size":2,"modifiedAt":1)")},
      {"path twice", std::string(kHead) + R"({"name":"a","path":"D:\\a","path":"D:\\b","kind":"image","size":1})" + tail},
      {"version twice", R"({"version":2, "version":2, "updatedAt":7, "roots":["D:\\"], "entries":[]})"},
      {"kind in capitals", odd(R"("kind":"Folder","size":1,"modifiedAt":1)")},
      {"kind as a number", odd(R"("kind":3,"size":1,"modifiedAt":1)")},
      {"kind as an object", odd(R"("kind":{"image":null},"size":1,"modifiedAt":1)")},
      {"kind escaped", odd(R"("kind":"fol\u0064er","size":1,"modifiedAt":1)")},
      {"kind too long", odd(R"("kind":"executableexecutable","size":1,"modifiedAt":1)")},
      {"size as a string", odd(R"("kind":"image","size":"1","modifiedAt":1)")},
      {"size negative", odd(R"("kind":"image","size":-1,"modifiedAt":1)")},
      {"size a fraction", odd(R"("kind":"image","size":1.5,"modifiedAt":1)")},
      {"size with an exponent", odd(R"("kind":"image","size":1e3,"modifiedAt":1)")},
      {"size past 64 bits", odd(R"("kind":"image","size":18446744073709551616,"modifiedAt":1)")},
      {"size of 64 bits", odd(R"("kind":"image","size":18446744073709551615,"modifiedAt":1)")},
      {"size with a leading zero", odd(R"("kind":"image","size":01,"modifiedAt":1)")},
      {"huge updatedAt", R"({"version":2, "updatedAt":99999999999999999999999, "roots":["D:\\"], "entries":[]})"},
      {"version 3", R"({"version":3, "updatedAt":7, "roots":["D:\\"], "entries":[]})"},
      {"version past 32 bits", R"({"version":4294967298, "updatedAt":7, "roots":["D:\\"], "entries":[]})"},
      {"other roots", R"({"version":2, "updatedAt":7, "roots":["E:\\"], "entries":[]})"},
      {"other roots and damage", R"({"version":2, "updatedAt":7, "roots":["E:\\"], "entries":[{"name":)"},
      {"modifiedAt as text", odd(R"("kind":"image","size":1,"modifiedAt":"x")")},
      {"entries not a list", R"({"version":2, "updatedAt":7, "roots":["D:\\"], "entries":{}})"},
      {"entry as an array", std::string(kHead) + R"(["a","D:\\a","image",1,null])" + tail},
      {"surrogate pair", named("\\ud83d\\ude00", "D:\\\\\\ud83d\\ude00")},
      {"lone surrogate", named("\\ud800", "D:\\\\\\ud800")},
      {"trailing surrogate first", named("\\udc00", "D:\\\\\\udc00")},
      {"escape beyond ASCII", named("\\u00e9t\\u00C9", "D:\\\\\\u00e9t\\u00C9")},
      {"escapes of ASCII", named("\\u0041\\/b", "D:\\/\\u0041\\/b\\u001F")},
      {"bad escape", named("\\x", "D:\\\\\\x")},
      {"short hex escape", named("\\u00", "D:\\\\\\u00g1")},
      {"raw control character", named("a\x01", "D:\\\\a\x01")},
      {"invalid UTF-8 in a name", named("\xff", "D:\\\\a")},
      {"invalid UTF-8 in a path", named("a", "D:\\\\\xe6\x8a")},
      {"overlong UTF-8", named("\xc0\xaf", "D:\\\\\xc0\xaf")},
      {"UTF-8 around an escape", named("\xe6\\n\x8a\xa5", "D:\\\\\xe6\\n\x8a\xa5")},
      {"CJK", named("年度报告 final", "D:\\\\文档\\\\年度报告 final")},
      {"missing comma", std::string(kHead) + good + good + tail},
      {"trailing comma", std::string(kHead) + good + "," + tail},
      {"deep nesting in an extra key",
       std::string(kHead) + entry_text("a", "D:\\\\a", "\"kind\":\"image\",\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"size\":1") + tail},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    expect_like_records(file, {"D:\\"}, c.what);
  }
  expect_like_records(dir.path / "missing.json", {"D:\\"}, "missing file");
  // Cut off anywhere, the writer's text fails with the record reader's text.
  ASSERT_TRUE(files::write_index_snapshot(file, {"D:\\"}, 7,
                                          files::build_search_index({item("D:\\报告\\a\"b.txt"), item("D:\\x", SearchItemKind::folder, 0, std::nullopt)})));
  const std::string whole = read_file(file);
  // Cuts at each byte, from the empty file to one byte short of the whole. The cuts fall inside
  // keys, escapes and characters too: 报 takes three bytes, so two of them split it.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    write_file(file, whole.substr(0, n));
    expect_like_records(file, {"D:\\"}, "cut at " + std::to_string(n));
  }
}

// Values too long for one read have to be carried over from one read to the next, with plain bytes
// and with escapes, and the entry after them must still be read correctly.
TEST(SearchIndexSnapshot, LongValuesAcrossManyReads) {
  TempDir dir;
  const fs::path file = dir.path / "search-index-v1.json";
  // A path of several reads' length, then one of escapes only, then an ordinary entry.
  const std::string long_name(50000, 'x');
  std::string escaped;
  // Each round adds four bytes to the file, an escaped backslash and an escaped tab, which decode
  // to two. The 5,000 rounds give 20,000 bytes of text for 10,000 of path, so read boundaries meet
  // long runs of escapes.
  for (int k = 0; k < 5000; ++k) escaped += "\\\\\\t";
  write_file(file, std::string(kHead) + entry_text(long_name, "D:\\\\" + long_name) + "," + entry_text("e", "D:\\\\e" + escaped) + "," +
                       entry_text("z", "D:\\\\z") + "]}");
  expect_like_records(file, {"D:\\"}, "long values");
  base::Result<files::LoadedSnapshot> loaded = files::load_index_snapshot_into_index(file, {"D:\\"});
  ASSERT_TRUE(loaded) << loaded.error();
  // Three distinct paths, so three items; this also shows that the file loads, which the
  // comparison alone does not.
  EXPECT_EQ(loaded->index.size(), 3u);
  // The same file cut inside the long path.
  write_file(file, std::string(kHead) + entry_text(long_name, "D:\\\\" + long_name).substr(0, 30000));
  expect_like_records(file, {"D:\\"}, "cut inside a long path");
}

// A value longer than the longest path (a name of 64 MiB that never ends, a root or a path one byte
// past the bound) makes the snapshot damaged in both readers alike, read within about an entry's
// bound whatever the file's size; a path at the bound loads.
TEST(SearchIndexSnapshot, AValuePastTheLongestPathIsDamagedAndReadWithinABound) {
  TempDir dir;
  const fs::path file = dir.path / "search-index-v1.json";
  std::string wide;  // the longest path in bytes
  for (std::size_t k = 0; k + 1 < records::kMaxPathUnits; ++k) wide += "文";
  const std::string longest = "D:\\\\" + wide;  // with "D:\\" the bound exactly
  const std::string past = longest + "x";
  struct Case {
    const char* what;
    std::string text;
    std::size_t endless = 0;  // bytes of an unfinished name after the text
    // Whether the load must fail and report damage. Unlike the cases of the test above, these
    // state their outcome.
    bool damaged;
  };
  for (const Case& c : std::vector<Case>{
           {"an unfinished name of 64 MiB", std::string(kHead) + "{\"name\":\"", std::size_t{64} << 20, true},
           {"a path past the bound", std::string(kHead) + entry_text("x", past) + "]}", 0, true},
           {"a root past the bound", R"({"version":2, "updatedAt":7, "roots":[")" + past + R"("], "entries":[]})", 0, true},
           {"a path at the bound", std::string(kHead) + entry_text(wide, longest) + "]}", 0, false},
       }) {
    SCOPED_TRACE(c.what);
    {
      // The inner block closes the stream, so everything is on disk before the load below.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.text;
      // Written in pieces of 1 MiB, 64 of them for the endless name, so that the test never holds
      // that name whole.
      const std::string piece(1 << 20, 'x');
      for (std::size_t n = 0; n < c.endless; n += piece.size()) out << piece;
    }
    // Taken after the file is written, so the memory used for preparing it is in the baseline and
    // not charged to the load.
    const std::uint64_t peak = test_support::peak_resident_bytes();
    // Starts as the opposite of the expected value: a reader that leaves the flag untouched fails
    // the check, on success as well as on damage.
    bool damaged = !c.damaged;
    base::Result<files::LoadedSnapshot> loaded = files::load_index_snapshot_into_index(file, {"D:\\"}, &damaged);
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(!loaded, c.damaged);
    if (!loaded) {
      EXPECT_NE(loaded.error().find(records::string_bound_message(records::kMaxPathBytes)), std::string::npos) << loaded.error();
    }
    // A growth below 16 MiB shows that the 64 MiB name was not gathered before being refused.
    // Checked before the general reader runs, whose memory is not meant here.
    EXPECT_LT(test_support::peak_resident_bytes(), peak + (std::uint64_t{16} << 20));
    // The unfinished name is left out of this comparison; the other three cases go through both
    // readers.
    if (c.endless == 0) expect_like_records(file, {"D:\\"}, c.what);
  }
}

// Runs the build's steps by hand in the order they depend on: begin, prepare, add, postings,
// finish. The result must equal the list build's, ids included.
TEST(SearchIndexSnapshot, PreparedEntriesBuildWhatSingleInsertsBuild) {
  std::vector<IndexedItem> items = {item("C:\\Users\\A\\Doc.txt"), item("c:/users/a/DOC.TXT/", SearchItemKind::other, 9, std::nullopt),
                                    item("C:\\  Tab\tName  "), item("C:\\ΣΊΣΥΦΟΣ"), item("C:\\İ\\İi"), item("C:\\x\\"), item("bare"),
                                    item("C:\\" + std::string(66000, 'L')), item("C:\\a/b\\c"), item("C:\\😀\\报告"),
                                    // The folder of the previous entry, after an update, a bare name and a trailing separator.
                                    item("C:\\d\\one"), item("C:\\D\\ONE"), item("C:\\d\\two"), item("bare2"), item("C:\\d\\three"),
                                    item("C:\\d\\x\\"), item("C:\\d\\x\\y"), item("C:\\d\\four")};
  // 100 items to a folder, 200 folders in all, so long runs share the folder of the entry before
  // them.
  for (int k = 0; k < 20000; ++k) items.push_back(item("C:\\many\\f" + std::to_string(k / 100) + "\\e" + std::to_string(k)));
  files::IndexBuild build;
  files::begin_index_build(build, items.size(), 0);
  // One slot for each item, at the same position. The vector is sized and not just reserved,
  // because the preparation gets a bare pointer to fill.
  std::vector<files::PreparedEntry> prepared(items.size());
  files::prepare_index_entries(build.index, items, prepared.data());
  // Takes the items and their prepared slots side by side, so both must keep their order. A
  // position is not an id: the second item updates the first, and the third gets id 1.
  files::add_index_entries(build, items, prepared.data());
  files::add_prepared_postings(build, prepared);
  expect_same_index(files::finish_index_build(build), files::build_search_index(items), "prepared");
}

}  // namespace
