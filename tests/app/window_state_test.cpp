// The main window's saved geometry, the tray's actions and the AI chat window on a running shell.
#include <gtest/gtest.h>

#include "app/ai_chat.h"
#include "dock/main_window_transitions.h"
#include "app/main_window_placement.h"
#include "app/phases.h"
#include "app/tray.h"
#include "base/atomic_file.h"
#include "platform/appshell/plugins.h"
#include "tests/app/app_fixture.h"

namespace app {
namespace {

using testing::AppFixture;

appshell::Builder program_builder() { return {}; }

// Fixes the result type of on_ui to a status, so lambdas that return a shell call's status and
// lambdas that end in base::ok() are passed the same way.
base::Status ui_status(AppFixture& f, std::function<base::Status(const appshell::AppHandle&)> op) {
  return f.on_ui<base::Status>(std::move(op));
}

class WindowState : public ::testing::Test {
 protected:
  // The flag is not part of the fixture, so a value left behind by an earlier test would otherwise
  // carry over into the next one.
  void SetUp() override { dock::main_hidden_by_user().store(false); }
};
// One saved file and the window state expected after restoring it.
struct GeometryCase {
  const char* name;
  const char* file;
  bool moved;  // kept at the saved position (otherwise centred, or untouched when nothing reads)
  // Compared only when moved is true; rows that end up centred or untouched leave it at 0 or at a
  // value that is not looked at.
  int32_t x;
  // Counts only together with reads. The row with "maximized":1 has true here and still expects a
  // window that is not maximised.
  bool maximized;
  bool reads = true;
};

TEST_F(WindowState, SavedGeometryIsRestoredByTheMonitorRule) {
  // The position is kept as long as some part of the window is on a monitor: x 1919 still leaves
  // one column of pixels, while 2500 is past the edge and leads to centring. The damaged row uses
  // the largest unsigned and signed 32-bit values, whose sum does not fit in 32 bits, so the check
  // has to cope with x plus width at that size. The last three rows are refused as a whole because
  // a field is missing or has the wrong type or range.
  const GeometryCase cases[] = {
      {"on the primary monitor", R"({"width":1000,"height":700,"x":40,"y":30,"maximized":false})", true, 40, false},
      {"one pixel on screen", R"({"width":1000,"height":700,"x":1919,"y":30,"maximized":false})", true, 1919, false},
      {"on a removed monitor", R"({"width":1000,"height":700,"x":2500,"y":30,"maximized":false})", false, 0, false},
      {"maximised", R"({"width":1920,"height":1040,"x":0,"y":0,"maximized":true})", true, 0, true},
      {"extra key still restores", R"({"width":1000,"height":700,"x":41,"y":30,"maximized":false,"dpi":2})", true, 41, false},
      {"zero width keeps the size, position tested with it", R"({"width":0,"height":700,"x":42,"y":30,"maximized":false})", true, 42, false},
      {"damaged extent far off screen", R"({"width":4294967295,"height":4294967295,"x":2147483647,"y":2147483647,"maximized":false})", false, 0, false},
      {"without maximized nothing reads", R"({"width":1000,"height":700,"x":43,"y":30})", false, 0, false, false},
      {"negative width nothing reads", R"({"width":-1,"height":700,"x":44,"y":30,"maximized":false})", false, 0, false, false},
      {"maximized 1 nothing reads", R"({"width":1000,"height":700,"x":45,"y":30,"maximized":1})", false, 0, true, false},
  };
  for (const GeometryCase& c : cases) {
    // Every row gets its own shell, so the window moved by one row is not the starting point of
    // the next.
    AppFixture f(program_builder());
    auto path = main_window_state_path(f.app);
    ASSERT_TRUE(path) << path.error();
    std::filesystem::create_directories(path->parent_path());
    ASSERT_TRUE(base::write_file_atomic(*path, c.file));
    auto position = [&f] {
      return f.on_ui<base::Result<appshell::PhysicalPosition>>(
          [](const appshell::AppHandle& a) { return appshell::outer_position(appshell::Window{a, "main"}); });
    };
    // Start off the centre, so that "centred" and "untouched" differ.
    ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
      return appshell::set_position(appshell::Window{a, "main"}, appshell::PhysicalPosition{7, 9});
    }));
    // The lambda reports success in any case; what restoring did is judged from the window's
    // position and maximised state below.
    ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) { restore_main_window_state(a); return base::ok(); }));
    auto pos = position();
    ASSERT_TRUE(pos) << c.name;
    // A refused file must have no partial effect. In the negative width row, for example, x would
    // be 44 if only the width had been dropped.
    if (!c.reads) {
      EXPECT_EQ(pos->x, 7) << c.name;
      EXPECT_EQ(pos->y, 9) << c.name;
    } else if (c.moved) {
      EXPECT_EQ(pos->x, c.x) << c.name;
    } else {
      // Centred: centring once more changes nothing, and the start position is gone.
      ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) { return appshell::center(appshell::Window{a, "main"}); }));
      auto centred = position();
      ASSERT_TRUE(centred);
      EXPECT_EQ(pos->x, centred->x) << c.name;
      EXPECT_EQ(pos->y, centred->y) << c.name;
      EXPECT_NE(pos->x, 7) << c.name;
    }
    auto maximized = f.on_ui<base::Result<bool>>(
        [](const appshell::AppHandle& a) { return appshell::is_maximized(appshell::Window{a, "main"}); });
    // A failed query counts as not maximised, so the rows that expect true also need the query to
    // succeed.
    EXPECT_EQ(maximized && *maximized, c.maximized && c.reads) << c.name;
  }
}

TEST_F(WindowState, SaveWritesThePrettyRecordAndSkipsAMinimisedWindow) {
  AppFixture f(program_builder());
  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
    appshell::Window main{a, "main"};
    (void)appshell::show(main);
    (void)appshell::set_size(main, appshell::PhysicalSize{1000, 700});
    (void)appshell::set_position(main, appshell::PhysicalPosition{12, 34});
    return save_main_window_state(a);
  }));
  auto path = main_window_state_path(f.app);
  ASSERT_TRUE(path);
  auto text = base::read_file(*path);
  ASSERT_TRUE(text);
  // Exact text, because the layout is part of the check: two spaces of indent, this key order, and
  // no line break at the end.
  EXPECT_EQ(*text, "{\n  \"width\": 1000,\n  \"height\": 700,\n  \"x\": 12,\n  \"y\": 34,\n  \"maximized\": false\n}");

  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
    appshell::Window main{a, "main"};
    (void)appshell::set_position(main, appshell::PhysicalPosition{500, 500});
    (void)appshell::minimize(main);
    // Saving a minimised window reports success but must leave the file alone. Were it written, x
    // and y would no longer be the 12 and 34 from the first save.
    return save_main_window_state(a);
  }));
  EXPECT_EQ(*base::read_file(*path), *text);
}

TEST_F(WindowState, TrayShowAiOpensOneChatWindow) {
  AppFixture f(program_builder());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
      // The ports are built anew on each pass, so the second pass can find the open chat window
      // only through the shell, not through something the ports remember.
      on_tray_menu_event(tray_ports(a), "show_ai");
      return base::ok();
    }));
  }
  size_t chats = 0;
  // The comparison adds 1 for each window with that label and 0 for the others.
  for (const appshell::Window& w : appshell::all_windows(f.app)) chats += w.label == "ai-chat";
  EXPECT_EQ(chats, 1u);
}

TEST_F(WindowState, TrayLeftClickTogglesAndShowMainShows) {
  AppFixture f(program_builder());
  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
    on_tray_menu_event(tray_ports(a), "show_main");
    return base::ok();
  }));
  EXPECT_TRUE(f.main_becomes_visible());
  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
    // The last value is the release flag. The main window is visible from the step before, so a
    // toggle on the press would hide it and be noticed.
    on_tray_icon_event(tray_ports(a), {appshell::TrayIconEvent::Kind::Click, appshell::MouseButton::Left, false});
    return base::ok();
  }));
  EXPECT_TRUE(f.main_visible());  // a press alone does nothing
}

TEST_F(WindowState, AiChatWindowAddressAndReuse) {
  AppFixture f(program_builder());
  auto first = f.on_ui<base::Result<appshell::Window>>(
      [](const appshell::AppHandle& a) { return ensure_ai_chat_window(a, std::string("今天 & 明天")); });
  ASSERT_TRUE(first) << first.error();
  const nlohmann::json info = f.shell_info();
  // The object is const, and nlohmann's const operator[] must not be given a key that is absent,
  // so this check comes before the lookups.
  ASSERT_TRUE(info.contains("windows")) << info.dump();
  const std::string url = info["windows"]["ai-chat"]["url"].get<std::string>();
  // The question is written as UTF-8 bytes in percent form, three per character, with each space
  // as a plus sign. The ampersand must become %26, or it would end the q parameter and cut the
  // question short.
  EXPECT_NE(url.find("/?view=ai-chat&q=%E4%BB%8A%E5%A4%A9+%26+%E6%98%8E%E5%A4%A9"), std::string::npos) << url;
  EXPECT_TRUE(info["windows"]["ai-chat"]["visible"].get<bool>());

  // A second call with a question reuses the window (the question goes as an event).
  ASSERT_TRUE(f.on_ui<base::Status>([](const appshell::AppHandle& a) {
    // Hidden first, so that the visible flag at the end proves the second call showed the window
    // again.
    return appshell::hide(appshell::Window{a, "ai-chat"});
  }));
  auto second = f.on_ui<base::Result<appshell::Window>>(
      [](const appshell::AppHandle& a) { return ensure_ai_chat_window(a, std::string("again")); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->label, "ai-chat");
  // The main window and one chat window: the second call made no new one.
  EXPECT_EQ(appshell::all_windows(f.app).size(), 2u);
  EXPECT_TRUE(f.shell_info()["windows"]["ai-chat"]["visible"].get<bool>());
}

}  // namespace
}  // namespace app
