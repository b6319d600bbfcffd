// The compact layouts of the command results kept with the records: a batch's outcome and a page of
// the local search.
#include "app/records/batch_outcome.h"
#include "app/records/search_index.h"

#include <gtest/gtest.h>

namespace {

using namespace records;

TEST(Results, Layouts) {
  EXPECT_EQ(write_json(BatchOutcome{{"a", "b"}, {}}), R"({"succeeded":["a","b"],"failed":[]})");
  EXPECT_EQ(write_json(BatchOutcome{}), R"({"succeeded":[],"failed":[]})");
  EXPECT_EQ(write_json(BatchOutcome{{}, {{"C:\\x", "移入回收站失败（错误码 2）"}}}),
            R"({"succeeded":[],"failed":[{"path":"C:\\x","reason":"移入回收站失败（错误码 2）"}]})");
  LocalSearchResult page{"q", {{"a", "C:\\a", SearchItemKind::audioVideo, 3, std::nullopt}}, {}, 1, 0, 50,
                         {"ready", 10, 1700000000, false, 2, std::nullopt}};
  EXPECT_EQ(write_json(page),
            R"({"query":"q","items":[{"name":"a","path":"C:\\a","kind":"audioVideo","size":3,"modifiedAt":null}],"counts":{"all":0,"document":0,"folder":0,"image":0,"audioVideo":0,"archive":0,"executable":0,"other":0},"total":1,"offset":0,"limit":50,"status":{"phase":"ready","indexedCount":10,"updatedAt":1700000000,"truncated":false,"rootCount":2,"error":null}})");
}

}  // namespace
