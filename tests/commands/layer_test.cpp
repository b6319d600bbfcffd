// The command layer as built: which commands are wired, and the log-line rule of log_desktop_icon_error.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_layer.h"
#include "commands/wired_groups.h"
#include "tests/commands/answer.h"

using namespace commands;

namespace {

bool group_built(std::string_view name) {
  static const std::set<std::string_view> win = {"move_files", "delete_file", "rename_file", "create_desktop_folder",
                                                 "select_file", "select_icon_image"};
  static const std::set<std::string_view> files = {
      "scan_directory",       "scan_desktop_files",       "select_directory",     "create_folder",
      "open_path",            "open_url",                 "open_additional_app_instance", "reveal_path",
      "run_path_as_administrator", "show_path_properties", "copy_path_to_clipboard", "rename_system_app",
      "set_files_clipboard",  "paste_files_to_directory", "paste_files_to_desktop", "recycle_files",
      "empty_recycle_bin",    "get_local_file_icon",      "get_current_app_info", "set_file_browser_watch_paths",
      "search_local_index",   "get_search_index_status"};
  if (win.contains(name) || name == "get_current_position") return ORVELANE_COMMANDS_WITH_WIN_BUILT;
  if (files.contains(name)) return ORVELANE_COMMANDS_WITH_FILES_BUILT;
  if (name == "open_ai_chat_window") return false;  // its body is in app/, wired by the program
  if (name == "load_settings" || name == "save_settings") return ORVELANE_COMMANDS_WITH_SETTINGS_BUILT;
  if (name == "log_desktop_icon_error") return ORVELANE_COMMANDS_WITH_SHELL_BUILT;
  if (std::optional<CommandId> id = find_command(name); id && spec(*id).owner == "shell")
    return ORVELANE_COMMANDS_WITH_SHELL_BUILT;
  if (name == "request_global_search") return ORVELANE_COMMANDS_WITH_DOCK_BUILT;  // its show is the dock's
  if (std::optional<CommandId> id = find_command(name); id && spec(*id).owner == "dock")
    return ORVELANE_COMMANDS_WITH_DOCK_BUILT;
  return true;
}

}  // namespace

TEST(CommandLayer, WiresExactlyTheCommandsTheTableMarksWired) {
  auto layer = make_command_layer(RuntimeOptions{1, 4});
  for (const CommandSpec& c : all_commands()) {
    const bool expected = c.wired && group_built(c.name);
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
  if (!ORVELANE_COMMANDS_WITH_SHELL_BUILT) GTEST_SKIP() << "the shell is not built";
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
