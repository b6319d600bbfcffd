/*
 * Checks that a Result hands back either its value or its error text, and that a Status with
 * nothing assigned counts as success.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace {

base::Result<int> parse_digit(char c) {
  // Without the std::string, adding c would move a pointer instead of appending a character.
  if (c < '0' || c > '9') return base::err(std::string("不是数字: ") + c);
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "不是数字: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, StatusDefaultsToSuccess) {
  base::Status s;
  EXPECT_TRUE(s);
  base::Status failed = base::err("失败");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error(), "失败");
}

}  // namespace
