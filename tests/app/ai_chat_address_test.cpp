/*
 * Checks ai_chat_page_address against a table of questions and the exact page addresses expected
 * for them.
 */
#include "app/ai_chat_address.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(AiChatAddress, EncodesTheQuestionAsFormData) {
  // No question and an empty one both omit q, while a lone space keeps it. Spaces become "+", so a
  // real plus must become %2B.
  const struct {
    std::optional<std::string> query;
    const char* address;
  } cases[] = {
      {std::nullopt, "/?view=ai-chat"},
      {"", "/?view=ai-chat"},
      {"hello world", "/?view=ai-chat&q=hello+world"},
      {"a&b=c?d#e", "/?view=ai-chat&q=a%26b%3Dc%3Fd%23e"},
      {"*-._~!'()", "/?view=ai-chat&q=*-._%7E%21%27%28%29"},
      {"今天天气", "/?view=ai-chat&q=%E4%BB%8A%E5%A4%A9%E5%A4%A9%E6%B0%94"},
      {"100% + 1", "/?view=ai-chat&q=100%25+%2B+1"},
      {" ", "/?view=ai-chat&q=+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ai_chat_page_address(c.query), c.address) << c.query.value_or("<none>");
  }
}

}  // namespace
}  // namespace app
