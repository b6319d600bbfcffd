// The in-memory index, the state's status operations, the search and its ranking, and the snapshot and
// journal files, on indexes and states of the tests' own (no session: paths are only text here).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "files/search_index.h"
#include "tests/base/hostile_files.h"
#include "tests/files/search_index_test_support.h"

namespace {

namespace fs = std::filesystem;
using files::IndexedItem;
using files::SearchItemKind;
using search_index_test::item;
using search_index_test::FullDisk;
using search_index_test::read_file;
using search_index_test::TempDir;

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<std::string> paths_of(const std::vector<IndexedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

// ---- the index ----

TEST(SearchIndexCore, UpsertBySpellingKeepsStoredPathAndRemovalMovesTheLastItem) {
  files::SearchIndex index = files::new_search_index();
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\Users\\A\\Doc.txt", SearchItemKind::document, 1, 5)));
  const std::uint64_t g = index.generation;
  ASSERT_TRUE(files::upsert_indexed_item(index, item("c:/users/a/DOC.TXT/", SearchItemKind::other, 9, std::nullopt)));
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.generation, g + 1);
  IndexedItem got = files::indexed_item_at(index, 0);
  EXPECT_EQ(got.path, "C:\\Users\\A\\Doc.txt");
  EXPECT_EQ(got.name, "Doc.txt");
  EXPECT_EQ(got.kind, SearchItemKind::other);
  EXPECT_EQ(got.size, 9u);
  EXPECT_EQ(got.modifiedAt, std::nullopt);

  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\b\\middle.txt")));
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\c\\zeta.txt")));
  const std::uint64_t before = index.generation;
  files::remove_indexed_item(index, 3);  // not an id: nothing changes
  EXPECT_EQ(index.generation, before);
  files::remove_indexed_item(index, 1);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(files::find_item_by_path(index, "C:\\c\\zeta.txt"), 1u);
  EXPECT_EQ(files::find_item_by_path(index, "C:\\b\\middle.txt"), std::nullopt);
  const files::CharPosting& z = index.postings.at(U'z');
  EXPECT_TRUE(z.contains(1));
  EXPECT_FALSE(z.contains(2));
  EXPECT_FALSE(index.postings.contains(U'm')) << "a posting that lost its last id is removed";
  // Pairs of letters are posted and moved with the characters.
  EXPECT_TRUE(index.postings.at(files::pair_posting('z', 'e')).contains(1));
  EXPECT_TRUE(index.postings.at(files::pair_posting('d', 'o')).contains(0));
  EXPECT_FALSE(index.postings.contains(files::pair_posting('m', 'i')));
}

TEST(SearchIndexCore, PostingTurnsDenseAtTheThresholdAndNeverBack) {
  files::SearchIndex index = files::new_search_index();
  for (std::size_t i = 0; i < files::kDensePostingIds - 1; ++i)
    ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\d\\x" + std::to_string(i))));
  EXPECT_FALSE(index.postings.at(U'x').dense);
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\d\\xlast")));
  const files::CharPosting& x = index.postings.at(U'x');
  EXPECT_TRUE(x.dense);
  EXPECT_EQ(x.count, files::kDensePostingIds);
  for (int i = 0; i < 100; ++i) files::remove_indexed_item(index, 0);
  EXPECT_TRUE(index.postings.at(U'x').dense);
  EXPECT_EQ(index.postings.at(U'x').count, files::kDensePostingIds - 100);
  while (index.size()) files::remove_indexed_item(index, static_cast<std::uint32_t>(index.size() - 1));
  EXPECT_TRUE(index.postings.empty());
}

std::uint64_t same_key(std::string_view) { return 42; }

TEST(SearchIndexCore, PathsSharingAKeyStayTwoItemsAndRemovalPromotesTheOther) {
  files::SearchIndex index = files::new_search_index();
  index.key_of = same_key;
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\one.txt")));
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\two.txt")));
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\three.txt")));
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(files::find_item_by_path(index, "c:\\TWO.txt"), 1u);
  files::remove_indexed_item(index, 0);  // the key map's entry: a collision is promoted
  EXPECT_EQ(index.key_to_item.find(42), 1u);
  EXPECT_NE(files::find_item_by_path(index, "C:\\two.txt"), std::nullopt);
  EXPECT_NE(files::find_item_by_path(index, "C:\\three.txt"), std::nullopt);
  EXPECT_EQ(files::find_item_by_path(index, "C:\\one.txt"), std::nullopt);
}

TEST(SearchIndexCore, KeyMapSurvivesChurn) {
  files::KeyMap m;
  for (std::uint32_t i = 0; i < 5000; ++i) m.set(i * 7919ull, i);
  for (std::uint32_t i = 0; i < 5000; i += 2) m.erase(i * 7919ull);
  for (std::uint32_t i = 0; i < 5000; ++i) EXPECT_EQ(m.find(i * 7919ull), i % 2 ? std::optional<std::uint32_t>(i) : std::nullopt);
  EXPECT_EQ(m.size, 2500u);
}

TEST(SearchIndexCore, ItemsAtOrUnderNamesAndGenerations) {
  files::SearchIndex index =
      files::build_search_index({item("C:\\Data", SearchItemKind::folder), item("C:\\Data\\x\\y.txt"), item("C:\\Database")});
  EXPECT_GE(index.generation, 1'000'000'000u);
  EXPECT_EQ(index.generation % 1'000'000'000u, 0u) << "a build's own inserts do not count";
  files::SearchIndex next = files::build_search_index({});
  EXPECT_GT(next.generation, index.generation);
  EXPECT_EQ(files::new_search_index().generation, 0u);
  for (const char* p : {"C:\\Data", "c:/data/"}) EXPECT_EQ(files::items_at_or_under(index, p), (std::vector<std::uint32_t>{0, 1})) << p;
  EXPECT_EQ(files::path_name("C:\\a/b.txt"), "b.txt");
  EXPECT_EQ(files::path_name("C:\\a\\"), "");
}

// Paths are kept as a folder and a name: every spelling must come back byte for byte, with its own
// name, also when two spellings of one folder hold different items and after removals move records.
TEST(SearchIndexCore, PathsComeBackByteForByteThroughTheirFolders) {
  std::string deep = "C:";
  for (int i = 0; i < 300; ++i) deep += "\\d" + std::to_string(i);
  const std::vector<std::string> paths{
      "C:\\Data\\a.txt",       "C:\\Data/slash.txt",    "c:\\data\\b.txt",      "C:\\bad\xE4\\x.txt",
      "C:\\bad\xE4\\y.txt",       "C:\\Data\\Upper Case.TXT", "C:\\a/b.txt",
      "C:\\",                  "name-without-folder",      "\\\\server\\share\\f.doc",
      "C:\\Data\\\\twice",     "C:\\Data\\",            "D:\\报告\\年度报告.docx",  "D:\\ΟΔΟΣ\\ΣΟΦΙΑΣ.txt",
      "C:\\Data\\ padded .txt", deep + "\\leaf.txt",    "C:\\Data\\" + std::string(70000, 'L'), "/unix/style/x"};
  std::vector<IndexedItem> entries;
  for (const std::string& p : paths) entries.push_back(item(p));
  files::SearchIndex built = files::build_search_index(entries);
  files::SearchIndex upserted = files::new_search_index();
  for (const IndexedItem& e : entries) ASSERT_TRUE(files::upsert_indexed_item(upserted, e));
  for (const files::SearchIndex* index : {&built, &upserted}) {
    ASSERT_EQ(index->size(), paths.size());
    for (std::uint32_t id = 0; id < index->size(); ++id) {
      const IndexedItem got = files::indexed_item_at(*index, id);
      EXPECT_EQ(got.path, paths[id]);
      EXPECT_EQ(got.name, files::path_name(paths[id])) << paths[id];
      EXPECT_EQ(files::find_item_by_path(*index, paths[id]), id) << paths[id];
    }
  }
  EXPECT_EQ(files::rank_query(built, "upper case.txt").counts.all, 1u);
  EXPECT_EQ(files::rank_query(built, "padded").counts.all, 1u);
  EXPECT_EQ(files::rank_query(built, "σοφια").counts.all, 1u);
  EXPECT_EQ(files::rank_query(built, "年度").counts.all, 1u);

  // A folder renamed with its children: the removals move the last records into the freed ids.
  files::SearchIndex index = files::build_search_index(
      {item("C:\\Old", SearchItemKind::folder), item("C:\\Old\\a.txt"), item("C:\\Old\\Sub", SearchItemKind::folder),
       item("C:\\Old\\Sub\\b.txt"), item("C:\\Keep\\c.txt"), item("C:\\Keep\\d.txt")});
  files::PreparedChanges changes;
  changes.vanished = {"C:\\Old"};
  changes.upserts = {item("C:\\New", SearchItemKind::folder), item("C:\\New\\a.txt"),
                     item("C:\\New\\Sub", SearchItemKind::folder), item("C:\\New\\Sub\\b.txt")};
  ASSERT_TRUE(files::apply_prepared_changes(index, changes));
  std::vector<std::string> now;
  for (std::uint32_t id = 0; id < index.size(); ++id) now.push_back(files::item_path_at(index, id));
  EXPECT_EQ(now, (std::vector<std::string>{"C:\\Keep\\c.txt", "C:\\Keep\\d.txt", "C:\\New", "C:\\New\\a.txt",
                                           "C:\\New\\Sub", "C:\\New\\Sub\\b.txt"}));
  EXPECT_EQ(files::items_at_or_under(index, "c:\\new"), (std::vector<std::uint32_t>{2, 3, 4, 5}));
  EXPECT_TRUE(files::items_at_or_under(index, "C:\\Old").empty());
  EXPECT_EQ(files::indexed_item_at(index, 1).name, "d.txt");
}

// The stored bytes decide most paths without forming their comparison form; these are the spellings
// where that shortcut could go wrong, each checked against the comparison forms themselves.
TEST(SearchIndexCore, ItemsAtOrUnderAgreesWithComparisonFormsForEverySpelling) {
  const std::vector<std::string> stored{
      "C:\\Data",          "c:/DATA/x.txt",        "C:\\Data\\",           "C:\\Data\\\\twice",  "C:\\Database",
      "C:\\Dat",           "C:\\Data\\报告\\年度.docx", "C:\\报告",             "C:\\\u212Aey\\in.txt", "C:\\key",
      "C:\\KEY\\x",      "C:\\\u0130x\\y",       "C:\\i\u0307x",       "C:\\ix",            "D:\\Data\\x",
      "C:\\ΟΔΟΣ\\a",     "C:\\οδος\\b",          "C:\\Data2\\x",       "\\",               "C:"};
  std::vector<IndexedItem> entries;
  for (const std::string& p : stored) entries.push_back(item(p, SearchItemKind::folder));
  files::SearchIndex index = files::build_search_index(entries);
  for (const char* folder : {"C:\\Data", "c:/data/", "C:\\key", "C:\\\u212AEY", "c:\\\u0130x", "C:\\i\u0307X", "C:\\ΟΔΟΣ",
                             "C:\\οδος", "C:\\报告", "C:", "c:\\", "\\", "D:\\DATA", "C:\\Dat"}) {
    const std::string p = files::normalize_search_path(folder);
    std::vector<std::uint32_t> want;
    for (std::uint32_t id = 0; id < index.size(); ++id) {
      const std::string n = files::normalize_search_path(files::item_path_at(index, id));
      if (n == p || (n.size() > p.size() && n.compare(0, p.size(), p) == 0 && n[p.size()] == '\\')) want.push_back(id);
    }
    EXPECT_EQ(files::items_at_or_under(index, folder), want) << folder;
  }
  EXPECT_EQ(files::items_at_or_under(index, "C:\\Data").size(), 4u)
      << "the folder (its two spellings are one item), a file, a doubled separator and the CJK file";
}

TEST(SearchIndexCore, VanishedFolderTakesItsSubtreeAndKeepsItsNeighbours) {
  files::SearchIndex index = files::build_search_index(
      {item("C:\\Data", SearchItemKind::folder), item("C:\\Data\\x", SearchItemKind::folder), item("C:\\Database\\keep.txt"),
       item("C:\\data\\x\\deep.txt"), item("C:\\Other\\gone.txt"), item("C:\\Other\\stay.txt"), item("C:\\DATA\\y.txt")});
  files::PreparedChanges changes;
  changes.vanished = {"c:/data", "C:\\Other\\gone.txt", "C:\\Nowhere"};
  changes.upserts = {item("C:\\Renamed", SearchItemKind::folder)};
  const std::vector<std::uint32_t> gone = files::vanished_item_ids(index, changes);
  EXPECT_EQ(gone, (std::vector<std::uint32_t>{6, 4, 3, 1, 0})) << "highest first";
  ASSERT_TRUE(files::apply_prepared_changes(index, changes, gone));
  std::vector<std::string> left;
  for (std::uint32_t id = 0; id < index.size(); ++id) left.emplace_back(files::item_path_at(index, id));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"C:\\Database\\keep.txt", "C:\\Other\\stay.txt", "C:\\Renamed"}));
  for (const std::string& p : left) EXPECT_TRUE(files::find_item_by_path(index, p)) << p;
  EXPECT_EQ(files::rank_query(index, "stay").counts.all, 1u) << "names follow their records through the removals";
  EXPECT_EQ(files::rank_query(index, "deep").counts.all, 0u);
}

TEST(SearchIndexCore, NameComesFromThePathEvenWhenTheEntrySaysOtherwise) {
  IndexedItem lying = item("C:\\real\\alpha.txt");
  lying.name = "zzz";
  files::SearchIndex index = files::build_search_index({lying, item("C:\\real\\beta.txt")});
  EXPECT_FALSE(index.postings.contains(U'z'));
  files::remove_indexed_item(index, 0);
  EXPECT_EQ(files::indexed_item_at(index, 0).name, "beta.txt");
  for (const auto& [c, p] : index.postings) EXPECT_TRUE(p.contains(0)) << static_cast<std::uint32_t>(c);
}

TEST(SearchIndexCore, InsertsPastTheLimitsAreRefusedAndTheIndexStaysWhole) {
  files::SearchIndex index = files::new_search_index();
  index.max_items = 2;
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\a")));
  ASSERT_TRUE(files::upsert_indexed_item(index, item("C:\\b")));
  base::Status full = files::upsert_indexed_item(index, item("C:\\c"));
  EXPECT_EQ(full.error(), files::kIndexFull);
  EXPECT_TRUE(files::upsert_indexed_item(index, item("C:\\A"))) << "an update still works";
  index.max_items = 100;
  index.max_arena_bytes = files::index_text_bytes(index) + 3;
  EXPECT_FALSE(files::upsert_indexed_item(index, item("C:\\long")));
  EXPECT_TRUE(files::upsert_indexed_item(index, item("C:\\")));
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(files::find_item_by_path(index, "C:\\long"), std::nullopt);
}

// ---- status ----

TEST(SearchIndexStatus, InitialJsonProgressSumAndPublication) {
  files::SearchIndexState state;
  EXPECT_EQ(records::write_json(files::status_copy(state)),
            R"({"phase":"empty","indexedCount":0,"updatedAt":null,"truncated":false,"rootCount":0,"error":null})");
  std::atomic<std::uint64_t> counter{0};
  std::thread a([&] {
    files::report_scan_progress(state, counter, 10000);
    files::report_scan_progress(state, counter, 10000);
  });
  std::thread b([&] { files::report_scan_progress(state, counter, 10000); });
  a.join();
  b.join();
  EXPECT_EQ(files::status_copy(state).indexedCount, 30000u);
  EXPECT_EQ(files::status_copy(state).phase, "building");
  files::publish_search_index(state, files::build_search_index({item("C:\\x")}), 77, 2, "写入失败");
  files::SearchIndexStatus s = files::status_copy(state);
  EXPECT_EQ(s.phase, "ready");
  EXPECT_EQ(s.error, "写入失败");
  EXPECT_EQ(s.indexedCount, 1u);
  EXPECT_EQ(s.updatedAt, 77u);
  EXPECT_EQ(s.rootCount, 2u);
}

// ---- the search ----

TEST(SearchQuery, ChecksRunInOrderAndClampsComeBack) {
  files::SearchIndexState state;
  const std::string long_query(129, 'a');
  struct Case {
    std::string query, category, error;
  };
  for (const Case& c : std::vector<Case>{
           {" \t ", "all", "搜索关键词不能为空"},
           {long_query, "bogus", "搜索关键词不能超过 128 个字符"},
           {"a\x07", "bogus", "搜索关键词包含不支持的控制字符"},
           {"a", "Audio Video", "不支持的搜索分类"},
       }) {
    auto r = files::search_index_state(state, c.query, c.category, 0, 10);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error(), c.error) << c.query;
  }
  EXPECT_TRUE(files::search_index_state(state, std::string(128, 'a'), "", 0, 10));
  auto r = files::search_index_state(state, "  Foo\tBAR  ", " Audio-Video ", 7000, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->query, "foo bar");
  EXPECT_EQ(r->offset, 5000u);
  EXPECT_EQ(r->limit, 1u);
  EXPECT_TRUE(r->items.empty());
  EXPECT_EQ(r->status.phase, "empty");
  EXPECT_EQ(files::search_index_state(state, "x", "all", 0, 500)->limit, 100u);
  for (auto [text, code] : std::vector<std::pair<std::string, int>>{{"", 0}, {"ALL", 0}, {"audio_video", 4}, {"audioVideo", 4}, {" other ", 7}})
    EXPECT_EQ(files::parse_search_category(text).value(), code) << text;
}

TEST(SearchQuery, ScoreTable) {
  struct Case {
    std::string name, query;
    std::optional<std::int32_t> score;
  };
  for (const Case& c : std::vector<Case>{
           {"report", "report", 4000},
           {"report2024.pdf", "report", 2986},
           {"my report.docx", "report", 2500},
           {"annualreport.xlsx", "report", 1794},
           {"r-e-p-o-r-t", "report", std::nullopt},
           {"final report.doc", "report final", 1200},
           {"finals", "final", 2994},
           {"年度报告.docx", "报告", 1794},
           {"a report", "a rep", 2992},
           {"the re-port", "port", 2500},
           {"sport", "port", 1799},
           // Characters, not bytes, count for a prefix; bytes for a substring's offset.
           {"报告2024.docx", "报告", 2989},
           {"q" + repeated("报", 600), "q", 2500},
           {"éreport", "report", 1798},
           // What comes before decides a word: a letter beyond ASCII or a digit joins, anything else parts.
           {"年度report", "report", 1794},
           {"2024report", "report", 1796},
           {"é-report", "report", 2500},
           {"notes_draft1.md", "draft", 2500},
           {"baa", "aa", 1799},
           {"a aa", "aa", 2500},
           {"my.exe", "e", 2500},
           {"done", "e", 1797},
           {"e.exe", "e", 2995},
           {"e", "e", 4000},
           // A query holding a separator never starts a word.
           {"x_q3_plan", "q3_plan", 1798},
           {"q3_plan.txt", "q3_plan", 2989},
           {"report", "reports", std::nullopt},
           {"final", "report final", std::nullopt},
       }) {
    EXPECT_EQ(files::score_name(c.name, c.query), c.score) << c.name << " / " << c.query;
  }
  EXPECT_EQ(files::longest_query_term("ab cd ef"), "ef");
  EXPECT_EQ(files::longest_query_term("abc 报告报告"), "报告报告");
}

TEST(SearchQuery, RanksCategoriesAtOnceWithTieOrderAndCounts) {
  files::SearchIndexState state;
  files::publish_search_index(state,
                              files::build_search_index({
                                  item("C:\\a\\report", SearchItemKind::folder, 0, 10),
                                  item("C:\\b\\report", SearchItemKind::folder, 0, 20),
                                  item("C:\\c\\report", SearchItemKind::folder, 0, std::nullopt),
                                  item("C:\\d\\report2024.pdf", SearchItemKind::document),
                                  item("C:\\e\\portrait.png", SearchItemKind::image),
                                  item("C:\\f\\REPORT", SearchItemKind::folder, 0, 20),
                              }),
                              1, 1, std::nullopt);
  auto r = files::search_index_state(state, "REPORT", "all", 0, 10);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(paths_of(r->items), (std::vector<std::string>{"C:\\f\\REPORT", "C:\\b\\report", "C:\\a\\report",
                                                          "C:\\c\\report", "C:\\d\\report2024.pdf"}));
  EXPECT_EQ(r->counts.all, 5u);
  EXPECT_EQ(r->counts.folder, 4u);
  EXPECT_EQ(r->counts.document, 1u);
  EXPECT_EQ(r->counts.image, 0u);
  auto docs = files::search_index_state(state, "report", "document", 0, 10);
  EXPECT_EQ(paths_of(docs->items), std::vector<std::string>{"C:\\d\\report2024.pdf"});
  EXPECT_EQ(docs->total, 1u);
  auto none = files::search_index_state(state, "report ☃", "all", 0, 10);
  EXPECT_EQ(none->counts.all, 0u);
}

// The ranking against its definition: every item scored by the table, the hits ordered by score,
// time and id, the best 5,100 per category, and the counts.
void expect_ranked_as_defined(const files::SearchIndex& index, std::string query) {
  query = files::normalize_search_query(query);
  std::vector<files::ScoredHit> hits[8];
  std::string scratch;
  for (std::uint32_t id = 0; id < index.size(); ++id) {
    const std::optional<std::int32_t> score = files::score_name(files::item_search_name(index, id, scratch), query);
    if (!score) continue;
    const files::IndexItemRecord& r = index.items[id];
    const files::ScoredHit hit{*score, r.modified == files::kNoModifiedTime ? 0 : r.modified, id};
    hits[0].push_back(hit);
    hits[r.kind + 1].push_back(hit);
  }
  const files::CachedQueryResult got = files::rank_query(index, query);
  const std::uint64_t counts[] = {got.counts.all,      got.counts.document,   got.counts.folder,
                                  got.counts.image,    got.counts.audioVideo, got.counts.archive,
                                  got.counts.executable, got.counts.other};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(counts[c], hits[c].size()) << query << " category " << c;
    std::vector<std::uint32_t> best = files::rank_hit_lists(hits[c]);
    if (best.size() > 5100) best.resize(5100);
    EXPECT_EQ(got.lists[c], best) << query << " category " << c;
  }
}

// Enough items match the common letters to be ranked in slices on several threads; names mix case,
// CJK, digits, underscores, spaces and sigmas, and removals leave the name text out of id order.
TEST(SearchQuery, RankingMatchesTheScoreTableOverEveryItem) {
  const char* words[] = {"Report", "annual", "报告", "年度", "q3", "notes", "draft", "FINAL", "ΟΔΟΣ", "οδος", "é", "x"};
  const SearchItemKind kinds[] = {SearchItemKind::document, SearchItemKind::folder, SearchItemKind::image,
                                  SearchItemKind::archive, SearchItemKind::other};
  std::uint32_t seed = 37;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000003u; };
  std::vector<IndexedItem> items;
  for (int i = 0; i < 70000; ++i) {
    std::string name;
    for (int parts = 1 + static_cast<int>(next() % 3), k = 0; k < parts; ++k)
      name += std::string(k ? (next() % 2 ? " " : "_") : "") + words[next() % std::size(words)];
    name += std::to_string(next() % 1000);
    if (next() % 8) name += ".e";
    const std::uint64_t when = next() % 50;
    items.push_back(item("C:\\d" + std::to_string(next() % 40) + "\\" + name, kinds[next() % std::size(kinds)], 1,
                         when == 0 ? std::nullopt : std::optional<std::uint64_t>(when)));
  }
  items.push_back(item("C:\\long\\report " + repeated("e", 70000)));
  // Names scanned sixteen bytes at a time: a query's start at one name's end with its rest in the next,
  // matches across and at the ends of the blocks, after a character beyond ASCII, and queries longer
  // than the bytes a block compares; kept in a category of their own, so every hit of theirs is compared.
  for (const std::string& name : {std::string("e_xr"), std::string("ezz"), repeated("x", 15) + "report",
                                  repeated("x", 16) + "report", repeated("年度", 6) + "report", repeated("x", 31) + "e",
                                  repeated("x", 26) + "_report", "reporx" + repeated("q", 20) + "repor", repeated("e", 16),
                                  repeated("a", 40) + "-report final", "é" + repeated("x", 14) + "report",
                                  // Names read whole in one pass: at and past that length, a short query across
                                  // its halves, after characters beyond ASCII, and names shorter than the query.
                                  repeated("x", 32) + "e", repeated("x", 28) + "eeee", repeated("x", 14) + "eeee_yy",
                                  std::string("年度rt"), std::string("é_rt"), std::string("x—rt"), std::string("οδοςq3"), "报告" + repeated("年", 8) + "an",
                                  std::string("x"), std::string("q"), std::string("r"),
                                  // Capitals beyond ASCII that lower-case to an ASCII letter, and a letter
                                  // starting a word after a byte beyond ASCII that ends no letter.
                                  std::string("\xC4\xB0stanbul"), std::string("\xE2\x84\xAA" "elvin"), std::string("\xE2\x80\x94" "kq"),
                                  std::string("na\xC3\xAFve")})
    items.push_back(item("C:\\edge\\" + name, SearchItemKind::executable));
  files::SearchIndex index = files::build_search_index(std::move(items));
  for (std::uint32_t id = 0; id < 3000; id += 3) files::remove_indexed_item(index, id);

  for (const char* query : {"e", "E", "3", "re", "报告", "report final", "q3_plan", "notes draft", "οδος", "σ", "ς", "é",
                            "x 1", "2 e", "zz", "report eee", "report", "xreport", "eeee", "rt", "q3", "an", "年", "0.e",
                            "i", "k", "v", "_", ".", "ke", "st", "ve", "na", "e_x", "3_", "x3", "rx"})
    expect_ranked_as_defined(index, query);
}

// Two categories with more hits than the slices of the most threads can keep apart (each keeps a few
// times the deepest page), where most hits tie on their score and a few of every hundred are newer than
// the rest, and one category's names score higher than the other's.
TEST(SearchQuery, RankingOfCrowdedCategoriesOverManySlices) {
  std::vector<IndexedItem> items;
  for (int i = 0; i < 360000; ++i) {
    const bool folder = i % 2 == 0;
    const std::uint64_t when = i % (folder ? 97 : 41) == 0 ? 1000000 + i : i % 7 == 0 ? 500000 - i : static_cast<std::uint64_t>(i % 50);
    const std::string name = "x" + std::to_string(i % 1000);
    items.push_back(item("C:\\f" + std::to_string(i / 1000) + "\\" + (folder ? name + "e" : "e" + name),
                         folder ? SearchItemKind::folder : SearchItemKind::document, 1, when));
  }
  const files::SearchIndex index = files::build_search_index(std::move(items));
  for (const char* query : {"e", "x1", "0e"}) expect_ranked_as_defined(index, query);
}

// Runs of names: `before`, the letters, `after` and the run's number, `count` of them for each set of
// letters, of one kind and a few times.
struct NameRun {
  const char* before;
  int count;
  SearchItemKind kind;
  const char* after = "";
};
std::vector<IndexedItem> items_of_runs(std::span<const NameRun> runs, std::initializer_list<const char*> letters) {
  std::vector<IndexedItem> items;
  for (const NameRun& run : runs)
    for (int i = 0; i < run.count; ++i)
      for (const char* letter : letters)
        items.push_back(item("C:\\o" + std::to_string(i % 30) + "\\" + run.before + letter + run.after + std::to_string(i), run.kind, 1,
                             static_cast<std::uint64_t>((i * 7) % 13)));
  return items;
}

// One letter in names where it stands at every place: categories whose best fill from the names that
// start with it, from those holding it second or third, or only from all of them; names starting with
// it in ASCII beside names of the same lengths beyond it; word starts deep in a name, after a byte beyond
// ASCII and after one that ends a letter beyond ASCII.
TEST(SearchQuery, OneLetterRankingOverEveryPlaceOfTheLetter) {
  const NameRun runs[] = {
      {"x", 6000, SearchItemKind::document},     {"abcd_", 200, SearchItemKind::document},
      {"na\xC3\xAF", 300, SearchItemKind::document}, {"wxy\xE2\x80\x94", 40, SearchItemKind::document},
      {"y", 3000, SearchItemKind::document},      {"", 3000, SearchItemKind::folder},
      {"", 300, SearchItemKind::folder, "\xC3\xA9"},
      {"xx", 3000, SearchItemKind::folder},       {"x", 3000, SearchItemKind::folder},
      {"abcdef-", 50, SearchItemKind::folder},    {"xxx", 2000, SearchItemKind::image},
      {"xxxxx", 4000, SearchItemKind::image},     {"xx", 100, SearchItemKind::image},
      {"wxyz\xE2\x80\x94", 40, SearchItemKind::image},
  };
  std::vector<IndexedItem> items = items_of_runs(runs, {"e", "v"});
  files::SearchIndex index = files::build_search_index(items);
  for (const char* query : {"e", "v", "x"}) expect_ranked_as_defined(index, query);
  // Items that change kind in place, and removals that move the last item into a gap.
  for (std::size_t i = 0; i < 4000; ++i) {
    items[i].kind = SearchItemKind::archive;
    ASSERT_TRUE(files::upsert_indexed_item(index, items[i]));
  }
  for (std::uint32_t id = 0; id < 9000; id += 4) files::remove_indexed_item(index, id);
  for (const char* query : {"e", "v"}) expect_ranked_as_defined(index, query);
}

// Two letters, where the leads (a name's first four bytes and the letters that start its words) only
// bound a name's score: a word starting with the first letter but not the pair, the first letter fourth
// with the second past the leads, the pair at a word's start after a byte beyond ASCII, beside names
// whose score the leads give exactly.
TEST(SearchQuery, TwoLetterRankingWhereTheLeadsBoundTheScore) {
  const NameRun runs[] = {
      {"x", 6000, SearchItemKind::document},      {"xxxe3", 3000, SearchItemKind::document},
      {"xxx", 3000, SearchItemKind::document},    {"x_e3", 3000, SearchItemKind::document},
      {"e_", 3000, SearchItemKind::document},     {"na\xC3\xAF", 300, SearchItemKind::document},
      {"wxy\xE2\x80\x94", 40, SearchItemKind::document}, {"", 3000, SearchItemKind::folder},
      {"", 300, SearchItemKind::folder, "\xC3\xA9"}, {"xx", 3000, SearchItemKind::folder},
      {"e_e", 3000, SearchItemKind::folder},      {"xxxe", 2000, SearchItemKind::image},
      {"xxxxx", 4000, SearchItemKind::image},     {"xxxx", 2000, SearchItemKind::image},
      {"e", 3000, SearchItemKind::image, "e"},    {"wxyz\xE2\x80\x94", 40, SearchItemKind::image},
  };
  std::vector<IndexedItem> items = items_of_runs(runs, {"ev", "ve"});
  files::SearchIndex index = files::build_search_index(items);
  for (const char* query : {"ev", "ve", "ee", "xe"}) expect_ranked_as_defined(index, query);
  for (std::uint32_t id = 0; id < 9000; id += 4) files::remove_indexed_item(index, id);
  for (const char* query : {"ev", "ve"}) expect_ranked_as_defined(index, query);
}

TEST(SearchQuery, CacheServesOtherPagesAndForgetsOnChangeAndAfterEight) {
  files::SearchIndexState state;
  files::publish_search_index(state, files::build_search_index({item("C:\\x\\alpha"), item("C:\\x\\beta")}), 1, 1, std::nullopt);
  auto rankings = [&] { return state.rankings.load(); };
  ASSERT_TRUE(files::search_index_state(state, "a", "all", 0, 1));
  ASSERT_TRUE(files::search_index_state(state, "A", "folder", 1, 5));
  EXPECT_EQ(rankings(), 1u);
  {
    auto w = state.index.write();
    ASSERT_TRUE(files::upsert_indexed_item((*w)->index, item("C:\\x\\gamma")));
  }
  EXPECT_EQ(files::search_index_state(state, "a", "all", 0, 10)->counts.all, 3u);
  EXPECT_EQ(rankings(), 2u);
  for (const char* q : {"b", "c", "d", "e", "f", "g", "h", "i"}) ASSERT_TRUE(files::search_index_state(state, q, "", 0, 1));
  EXPECT_EQ(rankings(), 10u);
  ASSERT_TRUE(files::search_index_state(state, "i", "", 0, 1));
  EXPECT_EQ(rankings(), 10u);
  ASSERT_TRUE(files::search_index_state(state, "a", "", 0, 1));
  EXPECT_EQ(rankings(), 11u) << "the ninth query pushed the least recent one out";
}

TEST(SearchQuery, MoreMatchesThanTheDeepestPage) {
  std::vector<IndexedItem> items;
  for (int i = 0; i < 5300; ++i) items.push_back(item("C:\\m\\q" + std::to_string(i), SearchItemKind::other, 0, i));
  files::SearchIndexState state;
  files::publish_search_index(state, files::build_search_index(std::move(items)), 1, 1, std::nullopt);
  auto r = files::search_index_state(state, "q", "other", 5000, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total, 5300u);
  ASSERT_EQ(r->items.size(), 100u);
  EXPECT_EQ(r->items.front().path, "C:\\m\\q1299");
  EXPECT_EQ(r->items.back().path, "C:\\m\\q1200") << "the heap keeps the best 5,100";
  EXPECT_TRUE(files::search_index_state(state, "q", "other", 5100, 100)->items.size() == 100u) << "offset clamps to 5,000";
}

TEST(SearchQuery, CapitalSigmaAtTheEndFindsNames) {
  files::SearchIndexState state;
  files::publish_search_index(state, files::build_search_index({item("C:\\g\\ΟΔΟΣ", SearchItemKind::folder), item("C:\\g\\other")}), 1, 1, std::nullopt);
  auto r = files::search_index_state(state, "ΟΔΟΣ", "all", 0, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->query, "οδος");
  EXPECT_EQ(paths_of(r->items), std::vector<std::string>{"C:\\g\\ΟΔΟΣ"});
  // A name typed with the final sigma posts it as itself, and is found too.
  files::publish_search_index(state, files::build_search_index({item("C:\\g\\ΟΔΟΣ"), item("C:\\g\\οδος")}), 1, 1, std::nullopt);
  EXPECT_EQ(files::search_index_state(state, "ΟΔΟΣ", "all", 0, 10)->counts.all, 2u);
}

TEST(SearchQuery, PoisonedIndexLockFailsTheSearch) {
  files::SearchIndexState state;
  try {
    auto w = state.index.write();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(files::search_index_state(state, "a", "all", 0, 1).error(), "搜索索引暂时不可用");
  EXPECT_EQ(files::status_copy(state).error, "搜索索引状态不可用");
  EXPECT_EQ(files::status_copy(state).phase, "error");
}

// ---- files ----

TEST(SearchIndexFiles, GoldenSnapshotAndItsRules) {
  TempDir dir;
  const fs::path file = dir.path / "search-index-v1.json";
  ASSERT_TRUE(files::write_index_snapshot(file, {}, 5, files::new_search_index()));
  EXPECT_EQ(read_file(file), R"({"version":2, "updatedAt":5, "roots":[], "entries":[]})");
  IndexedItem odd = item("C:\\报告\\a\"b\\c\x01\t.txt", SearchItemKind::audioVideo, 3, std::nullopt);
  ASSERT_TRUE(files::write_index_snapshot(file, {"C:\\ProgramData", "D:\\"}, 9, files::build_search_index({odd})));
  EXPECT_EQ(read_file(file),
            "{\"version\":2, \"updatedAt\":9, \"roots\":[\"C:\\\\ProgramData\",\"D:\\\\\"], \"entries\":["
            "{\"name\":\"c\\u0001\\t.txt\",\"path\":\"C:\\\\报告\\\\a\\\"b\\\\c\\u0001\\t.txt\",\"kind\":\"audioVideo\","
            "\"size\":3,\"modifiedAt\":null}]}");
  auto loaded = files::load_index_snapshot(file, {"d:/", "c:\\programdata\\"});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->entries, std::vector<IndexedItem>{odd});
  EXPECT_EQ(files::load_index_snapshot(file, {"D:\\"}).error(), "搜索索引目录已变化");
  for (const char* version : {"1", "3"}) {
    std::ofstream(file) << "{\"version\":" << version << ", \"updatedAt\":1, \"roots\":[], \"entries\":[]}";
    EXPECT_EQ(files::load_index_snapshot(file, {}).error(), "搜索索引缓存版本已过期");
  }
  for (const char* bad : {"", "{\"version\":2, \"updatedAt\":1, \"roots\":[], \"entries\":[{\"name\":\"a\",\"pa",
                          "{\"version\":2, \"updatedAt\":1, \"roots\":[], \"entries\":[{\"name\":\"a\",\"path\":\"a\",\"kind\":\"Folder\",\"size\":1}]}"}) {
    std::ofstream(file) << bad;
    EXPECT_FALSE(files::load_index_snapshot(file, {})) << bad;
  }
  EXPECT_FALSE(files::load_index_snapshot(dir.path / "missing.json", {}));
}

TEST(SearchIndexFiles, FailedWriteLeavesTheOldSnapshot) {
  TempDir dir;
  const fs::path file = dir.path / "search-index-v1.json";
  ASSERT_TRUE(files::write_index_snapshot(file, {}, 1, files::build_search_index({item("C:\\keep.txt")})));
  const std::string before = read_file(file);
  fs::create_directory(file.string() + ".tmp-" + std::to_string(::getpid()));  // the temporary cannot be made
  EXPECT_FALSE(files::write_index_snapshot(file, {}, 2, files::build_search_index({item("C:\\lost.txt")})));
  EXPECT_EQ(read_file(file), before);
  EXPECT_TRUE(files::write_index_snapshot(dir.path / "sub" / "x" / "s.json", {}, 1, files::new_search_index()));
}

TEST(SearchIndexFiles, JournalReadingRules) {
  TempDir dir;
  const fs::path journal = dir.path / "j" / "search-index-v2-delta.jsonl";
  EXPECT_EQ(files::read_index_journal(journal).value(), std::vector<std::string>{});
  EXPECT_EQ(files::read_index_journal(dir.path / "nope" / "x.jsonl").value(), std::vector<std::string>{});
  ASSERT_TRUE(files::append_index_journal(journal, {"C:\\报告\\a.txt", "C:\\b"}));
  ASSERT_TRUE(files::append_index_journal(journal, {"C:\\b"}));
  EXPECT_EQ(read_file(journal), "\"C:\\\\报告\\\\a.txt\"\n\"C:\\\\b\"\n\"C:\\\\b\"\n");
  std::ofstream(journal, std::ios::app) << "\n42\n  \"C:\\\\c\"  \r\n\"C:\\\\b\"\n\xff\xfe\n\"C:\\\\after\"\n";
  bool whole = true;
  auto read = files::read_index_journal(journal, &whole);
  ASSERT_TRUE(read);
  std::vector<std::string> got = *read;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\b", "C:\\c", "C:\\报告\\a.txt"}));
  EXPECT_FALSE(whole) << "a line that is not UTF-8 ends the reading: what follows is missing";
  ASSERT_TRUE(files::clear_index_journal(journal));
  EXPECT_EQ(fs::file_size(journal), 0u);
}

// An append cut short leaves a line without its line feed: it is no record, it is cut off when read
// or before the next append, and the next line starts on its own. A record that does not read (two
// lines glued by an older program) makes the journal one that lost changes.
TEST(SearchIndexFiles, ATornTailIsCutAndADamagedRecordSaysTheJournalIsNotWhole) {
  struct Case {
    const char* name;
    std::string before;
    bool read_first;
    std::vector<std::string> paths;  // read after appending C:\\new
    bool whole;
  };
  const std::string a = "\"C:\\\\a\"\n";
  for (const Case& c : std::vector<Case>{
           {"torn, read first", a + "\"C:\\\\to", true, {"C:\\a", "C:\\new"}, true},
           {"torn, appended first", a + "\"C:\\\\to", false, {"C:\\a", "C:\\new"}, true},
           {"torn in a character", a + "\"C:\\\\\xe6\x8a", true, {"C:\\a", "C:\\new"}, true},
           {"glued", "\"C:\\\\x\"C:\\\\y\"\n" + a, false, {"C:\\a", "C:\\new"}, false},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path journal = dir.path / "search-index-v2-delta.jsonl";
    std::ofstream(journal, std::ios::binary) << c.before;
    if (c.read_first) {
      bool whole = false;
      ASSERT_TRUE(files::read_index_journal(journal, &whole));
      EXPECT_TRUE(whole);
      EXPECT_EQ(read_file(journal), a);
    }
    ASSERT_TRUE(files::append_index_journal(journal, {"C:\\new"}));
    bool whole = !c.whole;
    auto read = files::read_index_journal(journal, &whole);
    ASSERT_TRUE(read);
    std::vector<std::string> got = *read;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.paths);
    EXPECT_EQ(whole, c.whole);
  }
}

// A line longer than the longest path can be written (a file of one huge line, as a link to an endless
// device would give) or a path longer than a Windows path can be is no append's: the journal is
// damaged, the reading stops there within a bound whatever the file's size, and the file is left as
// it is; so is it by an append, which finds no whole line to go on from.
TEST(SearchIndexFiles, AJournalLinePastTheLongestPathIsDamagedAndReadWithinABound) {
  const std::string a = "\"C:\\\\a\"\n";
  std::string escapes = "\"";  // the longest path as the writer writes it: every unit an escape
  for (std::size_t k = 0; k < records::kMaxPathUnits; ++k) escapes += "\\u0001";
  escapes += "\"\r";
  ASSERT_EQ(escapes.size(), files::kMaxJournalLineBytes);
  std::string wide;  // the longest path in bytes
  for (std::size_t k = 0; k < records::kMaxPathUnits; ++k) wide += "文";
  struct Case {
    const char* name;
    std::string text;
    std::size_t endless = 0;  // bytes of one unfinished line after the text
    std::size_t paths;
    bool whole;
  };
  for (const Case& c : std::vector<Case>{
           {"one unfinished line of 16 MiB", a, std::size_t{16} << 20, 1, false},
           {"a line one byte past the bound, then a record", std::string(files::kMaxJournalLineBytes + 1, 'x') + "\n" + a, 0, 0, false},
           {"a line at the bound", escapes + "\n" + a, 0, 2, true},
           {"the longest path", "\"" + wide + "\"\n" + a, 0, 2, true},
           {"a path one byte past the longest", "\"" + wide + "x\"\n" + a, 0, 0, false},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path journal = dir.path / "search-index-v2-delta.jsonl";
    {
      std::ofstream out(journal, std::ios::binary);
      out << c.text;
      const std::string piece(1 << 20, 'x');
      for (std::size_t n = 0; n < c.endless; n += piece.size()) out << piece;
    }
    const std::uintmax_t size = fs::file_size(journal);
    const std::uint64_t peak = test_support::peak_resident_bytes();
    bool whole = !c.whole;
    auto read = files::read_index_journal(journal, &whole);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), c.paths);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(fs::file_size(journal), size) << "a damaged journal is not cut";
    EXPECT_LT(test_support::peak_resident_bytes(), peak + (std::uint64_t{8} << 20));
    if (c.endless == 0) continue;
    base::Status appended = files::append_index_journal(journal, {"C:\\new"});
    EXPECT_EQ(appended ? "appended" : appended.error(), files::kJournalLineTooLong);
    EXPECT_TRUE(files::index_file_refused(appended.error()));
    EXPECT_EQ(fs::file_size(journal), size);
  }
  // Nor does an append write a path a reader would refuse: one past the longest names nothing.
  TempDir dir;
  const fs::path journal = dir.path / "search-index-v2-delta.jsonl";
  std::size_t written = 0;
  ASSERT_TRUE(files::append_index_journal(journal, {"C:\\" + std::string(records::kMaxPathBytes, 'x'), "C:\\ok"}, &written));
  EXPECT_EQ(written, 2u);
  bool whole = false;
  EXPECT_EQ(files::read_index_journal(journal, &whole).value(), std::vector<std::string>{"C:\\ok"});
  EXPECT_TRUE(whole);
}

TEST(SearchIndexFiles, AnAppendThatFailsPartWayKeepsOnlyWholeLinesAndSaysHowMany) {
  TempDir dir;
  const fs::path journal = dir.path / "search-index-v2-delta.jsonl";
  ASSERT_TRUE(files::append_index_journal(journal, {"C:\\first"}));
  std::vector<std::string> batch;
  for (int n = 0; n < 2000; ++n) batch.push_back("C:\\报告\\batch-" + std::to_string(n) + ".txt");
  std::size_t whole = 0;
  base::Status appended = base::ok();
  {
    FullDisk full(fs::file_size(journal) + 20000);  // the third 8 KiB buffer goes in part
    appended = files::append_index_journal(journal, batch, &whole);
  }
  ASSERT_FALSE(appended);
  ASSERT_GT(whole, 0u);
  ASSERT_LT(whole, batch.size());
  const std::string text = read_file(journal);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  bool read_whole = false;
  auto read = files::read_index_journal(journal, &read_whole);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read_whole);
  std::vector<std::string> expected(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(whole));
  expected.push_back("C:\\first");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got = *read;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(SearchIndexLoader, StaleRuleAroundADay) {
  for (auto [now, updated, stale] : std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>>{
           {86399, 0, false}, {86400, 0, true}, {100, 100 + 86399, false}, {100, 100 + 86400, true}, {5, 5, false}})
    EXPECT_EQ(files::snapshot_is_stale(now, updated), stale) << now << " " << updated;
}

}  // namespace
