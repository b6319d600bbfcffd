// The command layer as built: which commands are wired, and the log-line rule of log_desktop_icon_error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_layer.h"
#include "commands/wired_groups.h"
#include "tests/commands/answer.h"

using namespace commands;

TEST(CommandLayer, WiresExactlyTheCommandsTheTableMarksWired) {
  auto layer = make_command_layer(RuntimeOptions{1, 4});
  for (const CommandSpec& c : all_commands()) {
    // open_ai_chat_window's body is in app/, wired by the program.
    const bool expected = c.wired && c.name != "open_ai_chat_window";
    EXPECT_EQ(layer->dispatcher->match(c.name).has_value(), expected) << c.name;
  }
}

TEST(CommandLayer, UnwiredCommandsAreDeclinedLikeUnknownNames) {
  auto layer = make_command_layer(RuntimeOptions{1, 4});
  auto handler = make_invoke_handler(layer);
  appshell::CommandCall call;
  std::vector<std::string> names = {"Get_app_status", "get_app_status "};
  for (const CommandSpec& c : all_commands())
    if (!c.wired) names.emplace_back(c.name);
  for (const std::string& name : names) {
    call.name = name;
    EXPECT_FALSE(handler(call)) << name;
  }
}

TEST(LogDesktopIconError, KeepsOneLineOfAtMostAThousandCharacters) {
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "界";
  std::string kept = one_log_line(long_text);
  EXPECT_EQ(kept.size(), 1000u * 3);
  EXPECT_EQ(one_log_line("a\nb\r\nc\u2028d\u2029e\u0085f\vg\fh"), "a b  c d e f g h");
}

TEST(CommandLayer, DesktopIconStateAnswersEvenWhenItsBlockingWorkFails) {
  auto layer = make_command_layer(RuntimeOptions{1, 4});
  // The wired failure answer stays; only the body is swapped for one that dies on the pool.
  layer->dispatcher->wire(CommandId::get_desktop_icon_state,
                          [](Invocation&) -> Outcome { throw std::runtime_error("boom"); });
  commands_test::Answer answer;
  layer->dispatcher->run(CommandId::get_desktop_icon_state,
                         PendingCall{nlohmann::json::object(), false, "main", true, answer.respond()});
  const std::string text = answer.text();
  EXPECT_TRUE(text.starts_with(R"({"supported":false,"visible":true,"message":"桌面图标状态读取失败: task )")) << text;
  EXPECT_TRUE(text.ends_with(R"( panicked with message \"boom\""})")) << text;
}
