// The running applications' pure rules: ids and records, identity helpers, badge texts and their
// assignment, and the preview popup's layout, placement and card titles.
#include <gtest/gtest.h>

#include "dock/running_app_preview.h"
#include "dock/running_apps_badges.h"
#include "dock/running_apps_identity.h"
#include "dock/running_apps_records.h"

using namespace dock;

namespace {

// Builds a window record from the fields the badge rules are tested with. The executable and the
// application id stay absent unless given, and the remaining fields keep their defaults.
RunningWindowInfo window(std::string title, std::string identity, std::optional<std::string> exe = std::nullopt,
                         std::optional<std::string> app_id = std::nullopt) {
  RunningWindowInfo w;
  w.title = std::move(title);
  w.identity = std::move(identity);
  w.executable_path = std::move(exe);
  w.app_user_model_id = std::move(app_id);
  return w;
}

}  // namespace

TEST(RunningAppRecords, IdsAreFnvOfTheKeyAndWindowIdsShortestHex) {
  // The ids are written out as literals, so a change to the hash, its byte order or the prefix
  // shows up here instead of silently changing the id of an application.
  EXPECT_EQ(running_app_id("exe:C:\\Windows\\System32\\notepad.exe"), "running-31dafbd4d4e6af7e");
  EXPECT_EQ(running_app_id("pid:4242"), "running-ff2af359d6b78700");
  EXPECT_EQ(running_app_id(""), "running-cbf29ce484222325");
  // Lower case, without a 0x prefix or leading zeros. Lookups start from this text, so both
  // directions have to agree on it.
  EXPECT_EQ(running_window_id(reinterpret_cast<win::HWND>(0x2AF)), "2af");
  EXPECT_EQ(running_window_id(reinterpret_cast<win::HWND>(0x5F0A2C)), "5f0a2c");
}

// The text is compared as a whole, so a moved, missing or renamed key fails the test. An absent
// optional is written as null and not left out.
TEST(RunningAppRecords, EveryKeyIsWrittenInOrderWithNullsAndTheEmptyBadge) {
  RunningApp dot;
  dot.id = dot.identity = "running-31dafbd4d4e6af7e";
  dot.name = "notepad";
  // An empty badge is a value of its own, attention without a count. It must come out as "" where
  // the second application, with no badge, gives null.
  dot.notificationBadge = "";
  dot.windows.push_back({"5f0a2c", "a \"b\"", true, false});
  RunningApp bare;
  bare.id = bare.identity = "running-ff2af359d6b78700";
  EXPECT_EQ(write_running_apps({dot, bare}),
            R"([{"id":"running-31dafbd4d4e6af7e","identity":"running-31dafbd4d4e6af7e","name":"notepad",)"
            R"("executablePath":null,"icon":null,"active":false,"minimized":false,"notificationBadge":"",)"
            R"("windows":[{"id":"5f0a2c","title":"a \"b\"","active":true,"minimized":false}]},)"
            R"({"id":"running-ff2af359d6b78700","identity":"running-ff2af359d6b78700","name":"",)"
            R"("executablePath":null,"icon":null,"active":false,"minimized":false,"notificationBadge":null,)"
            R"("windows":[]}])");
}

// Equality covers the order, the length and the windows inside each application, so a single
// changed title makes the lists differ.
TEST(RunningAppRecords, ListsDifferingInOrderOrOneTitleAreNotEqual) {
  RunningApp a, b;
  a.id = "running-a";
  b.id = "running-b";
  a.windows.push_back({"1", "one", false, false});
  EXPECT_TRUE(running_app_list_eq({a, b}, {a, b}));
  EXPECT_FALSE(running_app_list_eq({a, b}, {b, a}));
  EXPECT_FALSE(running_app_list_eq({a, b}, {a}));
  RunningApp renamed = a;
  renamed.windows[0].title = "two";
  EXPECT_FALSE(running_app_list_eq({a, b}, {renamed, b}));
  RunningApp none = a, empty = a;
  empty.notificationBadge = "";
  EXPECT_FALSE(running_app_list_eq({none}, {empty})) << "absent equals only absent";
}

TEST(RunningAppIdentity, AppIdsBecomeKeys) {
  // The text is trimmed and lower-cased, and slashes become backslashes. A leading "appid:" in any
  // case is taken off and put back once, so it is never doubled; if nothing is left after it there
  // is no key. Braced text stays an ordinary id in both rows here.
  const struct {
    const char* text;
    std::optional<std::string> key;
  } cases[] = {
      {"  Vendor.App_abcdefgh!App ", "appid:vendor.app_abcdefgh!app"},
      {"APPID:Some.Dotted/Name", "appid:some.dotted\\name"},
      {"appId:", std::nullopt},
      {"  appid:   ", std::nullopt},
      {"", std::nullopt},
      {"{not-a-guid}\\x.exe", "appid:{not-a-guid}\\x.exe"},
      {"{6D809377-6AF0-444B-8957-A3773F02200E}", "appid:{6d809377-6af0-444b-8957-a3773f02200e}"},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_key_from_app_id(c.text), c.key) << c.text;
}

TEST(RunningAppIdentity, PathAndStemKeys) {
  // Trimming, backslashes and lower case, the last beyond ASCII too: Ä becomes ä. Two spellings of
  // one path must give one cache key.
  EXPECT_EQ(path_cache_key("  C:/Program Files/Äpp/App.EXE "), "c:\\program files\\äpp\\app.exe");
  // The stem loses its folder, extension and case, then a launcher, bootstrapper or starter ending
  // together with the separator before it. "AppLauncher" leaves the three letters "app", which is
  // enough. A name made of separators, or a path without a file name, gives no key.
  const struct {
    const char* path;
    std::optional<std::string> key;
  } stems[] = {
      {"C:\\Vendor\\AppLauncher.exe", "app"},
      {"C:\\Vendor\\Game-Bootstrapper.exe", "game"},
      {"C:\\Vendor\\ablauncher.exe", "ablauncher"},  // removing it would leave 2 characters
      {"C:\\Vendor\\Zed Starter.exe", "zed"},
      {"C:\\Vendor\\--.exe", std::nullopt},
      {"C:\\Vendor\\", std::nullopt},
  };
  for (const auto& c : stems) EXPECT_EQ(executable_stem_key(c.path), c.key) << c.path;
  // An executable counts as ambiguous once two different application ids were seen on it; exe:b
  // has one and is left out.
  EXPECT_EQ(ambiguous_executable_keys({{"exe:a", {"appid:x", "appid:y"}}, {"exe:b", {"appid:z"}}}),
            (std::set<std::string>{"exe:a"}));
}

// Three outcomes must stay apart: a number as text, an empty text for attention without a count,
// and no badge at all.
TEST(TaskbarBadges, AttentionAndCountsFromTexts) {
  // An attention phrase wins over a number beside it, so "需要注意 12" gives the empty badge. Counts
  // above 99, and a count followed by a plus, become "99+"; zero gives none. Counts of running
  // windows aren't messages, and a negation cancels the number after it. A number too long to read
  // gives no badge. "unread" alone asks for attention, while "通知" needs a number next to it.
  const struct {
    const char* text;
    std::optional<std::string> badge;
  } cases[] = {
      {"微信 - 3 条新消息", "3"},
      {"需要注意 12", ""},
      {"App requests attention", ""},
      {"120 unread messages", "99+"},
      {"5+ unread", "99+"},
      {"0 new message", std::nullopt},
      {"App - 2 个运行窗口", std::nullopt},
      {"App - 2 running windows", std::nullopt},
      {"no new message here", std::nullopt},
      {"没有新消息", std::nullopt},
      {"消息 无未读 3", std::nullopt},
      {"unread", ""},
      {"new notification", ""},
      {"通知", std::nullopt},
      {"通知 7", "7"},
      {"通知2024.docx", "99+"},
      {"message 99999999999999999999999", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_taskbar_attention(c.text), c.badge) << c.text;
}

TEST(TaskbarBadges, ButtonNames) {
  // The running window count and the pinned marker are cut from the end and the rest is trimmed
  // and lower-cased. Other " - " parts belong to the name and stay. A text that is just the marker
  // has no name.
  const struct {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {" WeChat - 3 个运行窗口 ", "wechat"},
      {"Mail - 1 running window", "mail"},
      {"Report - Draft - Editor", "report - draft - editor"},
      {"Notes pinned", "notes"},
      {"便笺 已固定", "便笺"},
      {"已固定", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_taskbar_button_name(c.text), c.name) << c.text;
}

// Numbers add up, and anything past 99 becomes "99+".
TEST(TaskbarBadges, MergingSumsCountsAndOverflows) {
  EXPECT_EQ(merge_badges({}), std::nullopt);
  EXPECT_EQ(merge_badges({"3", "5"}), "8");
  EXPECT_EQ(merge_badges({"99+", "1"}), "99+");
  // A plus in front is read as part of the number: 60 + 40 = 100, which is over the limit.
  EXPECT_EQ(merge_badges({"60", "+40"}), "99+");
  EXPECT_EQ(merge_badges({"", ""}), "");
  // A count outweighs the empty badge, and a text that isn't a number is ignored. Empty badges on
  // their own merge to one empty badge, as the line above shows.
  EXPECT_EQ(merge_badges({"", "2", "x"}), "2");
}

TEST(TaskbarBadges, EachBadgeGoesToTheOneBestGroup) {
  std::vector<RunningWindowInfo> mail = {window("Inbox - Mail", "exe:c:\\mail\\mail.exe", "C:\\Mail\\mail.exe")};
  std::vector<RunningWindowInfo> chat = {window("Chat", "appid:vendor.chat", std::nullopt, "Vendor.Chat")};
  std::vector<RunningWindowInfo> notes_a = {window("Notes", "exe:c:\\a\\notes.exe")};
  std::vector<RunningWindowInfo> notes_b = {window("Notes", "exe:c:\\b\\notes.exe")};
  std::vector<RunningWindowInfo> editor = {window("Report.docx - Writer", "exe:c:\\w\\writer.exe")};
  // The groups hold pointers to the window lists above, so those vectors must outlive them and
  // must not be moved.
  const std::vector<BadgeGroup> groups = {{"exe:c:\\mail\\mail.exe", &mail, "mail"},
                                          {"appid:vendor.chat", &chat, "chat"},
                                          {"exe:c:\\a\\notes.exe", &notes_a, "notes"},
                                          {"exe:c:\\b\\notes.exe", &notes_b, "notes"},
                                          {"exe:c:\\w\\writer.exe", &editor, "writer"}};
  // The names are lower case, as the button name parser leaves them, while the titles are not:
  // "report.docx" has to match "Report.docx - Writer" regardless of case.
  const std::vector<TaskbarBadgeRecord> records = {
      {"3", std::nullopt, "mail"},                      // display name: 220
      {"5", "appid:vendor.chat", std::nullopt},         // identity: 300
      {"", std::nullopt, "notes"},                      // two groups score 220: dropped
      {"2", std::nullopt, "report.docx"},               // contained in a title: 100 + 10
      {"4", "appid:vendor.chat", "mail"},               // identity beats the name
      {"9", std::nullopt, "nothing"},                   // no group scores
  };
  // One group can collect several badges, kept in record order: the chat gets "5" and then "4". A
  // group without a badge has no entry in the map, not an empty list.
  const auto assigned = assign_taskbar_badges(records, groups);
  EXPECT_EQ(assigned, (std::map<std::string, std::vector<std::string>>{
                          {"exe:c:\\mail\\mail.exe", {"3"}},
                          {"appid:vendor.chat", {"5", "4"}},
                          {"exe:c:\\w\\writer.exe", {"2"}},
                      }));
}

TEST(PreviewLayout, CardsThumbnailsAndCloseBoxes) {
  const win::SIZE hd{1920, 1080};
  // Three cards fit in a row, 10 + 3 × 290 = 880, and the fourth starts a second one at x 10.
  PreviewLayout four = layout_running_app_preview({hd, hd, hd, hd});
  EXPECT_EQ(four.width, 880);
  EXPECT_EQ(four.height, 398);
  ASSERT_EQ(four.cards.size(), 4u);
  const CardRects& last = four.cards[3];
  EXPECT_EQ(last.card.left, 10);
  // The first row runs from 4 to 189, 28 of title and 157 of picture, and after a gap of 10 the
  // second begins at 199.
  EXPECT_EQ(last.card.top, 199);
  EXPECT_EQ(last.card.bottom, 384);
  EXPECT_EQ(last.thumbnail.left, 10);
  EXPECT_EQ(last.thumbnail.top, 227);
  // 280 × 1080 / 1920 is 157.5, cut to 157; the width is then worked out from that height, 157 ×
  // 1920 / 1080 = 279.
  EXPECT_EQ(last.thumbnail.right - last.thumbnail.left, 279);
  EXPECT_EQ(last.thumbnail.bottom - last.thumbnail.top, 157);
  // The second card ends at 580; its close box is 24 wide and ends 2 before that edge.
  EXPECT_EQ(four.cards[1].close.left, 554);
  EXPECT_EQ(four.cards[1].close.top, 6);
  EXPECT_EQ(four.cards[1].close.right, 578);

  // A tall source is capped at 240 high, which makes it 60 wide and leaves 110 on either side. A
  // flat one is 28 high in a slot of at least 72, so it sits 22 down. A size of zero, which allows
  // no ratio, becomes a square of 180.
  const struct {
    win::SIZE source;
    int height, thumb_w, thumb_h, left_offset, top_offset;
  } singles[] = {
      {{400, 1600}, 240, 60, 240, 110, 0},
      {{3000, 300}, 72, 280, 28, 0, 22},
      {{0, 0}, 180, 180, 180, 50, 0},
  };
  for (const auto& c : singles) {
    PreviewLayout one = layout_running_app_preview({c.source});
    ASSERT_EQ(one.cards.size(), 1u);
    const CardRects& r = one.cards[0];
    EXPECT_EQ(r.card.bottom - r.card.top, 28 + c.height) << c.source.cx;
    EXPECT_EQ(r.thumbnail.right - r.thumbnail.left, c.thumb_w) << c.source.cx;
    EXPECT_EQ(r.thumbnail.bottom - r.thumbnail.top, c.thumb_h) << c.source.cx;
    EXPECT_EQ(r.thumbnail.left - r.card.left, c.left_offset) << c.source.cx;
    EXPECT_EQ(r.thumbnail.top - (r.card.top + 28), c.top_offset) << c.source.cx;
    EXPECT_EQ(one.width, 300);
  }
}

TEST(PreviewLayout, PlacementBesideTheAnchorInsideTheWorkArea) {
  const win::RECT work{0, 0, 1920, 1040};
  // The popup here is 300 × 200. Along the edge it is centred on the anchor, 900 + 24 - 150 = 774;
  // across it stands 10 away, so below a top anchor y is 10 + 48 + 10 = 68. The result is then
  // pulled into the work area: the last row would give 1058 and ends at 840.
  const struct {
    const char* edge;
    std::int32_t x, y, w, h;
    win::LONG want_x, want_y;
  } cases[] = {
      {"bottom", 900, 980, 48, 48, 924 - 150, 980 - 200 - 10},
      {"Top", 900, 980, 48, 48, 924 - 150, 980 - 200 - 10},  // not exactly "top": the bottom edge
      {"top", 900, 10, 48, 48, 924 - 150, 68},
      {"left", 10, 500, 48, 48, 68, 524 - 100},
      {"right", 1860, 500, 48, 48, 1860 - 300 - 10, 524 - 100},
      {"bottom", 5, 980, 48, 48, 0, 770},      // clamped to the left edge
      {"bottom", 900, 980, 0, 0, 900 - 150, 770},  // width and height 0 count as 1
      {"top", 900, 1000, 48, 48, 774, 1040 - 200},
  };
  for (const auto& c : cases) {
    const win::POINT p = place_running_app_preview(c.x, c.y, c.w, c.h, c.edge, 300, 200, work);
    EXPECT_EQ(p.x, c.want_x) << c.edge << " " << c.x;
    EXPECT_EQ(p.y, c.want_y) << c.edge << " " << c.x;
  }
  // For a popup wider than the work area the upper limit is negative, 1920 - 3000. The lower limit
  // has to win, so that the left side stays in view.
  EXPECT_EQ(place_running_app_preview(0, 0, 10, 10, "bottom", 3000, 2000, work).x, 0) << "larger than the work area";
  // Adding the anchor's width and the gap to INT32_MAX doesn't fit in 32 bits. The sum must be
  // made in a wider type before it is clamped to 1920 - 300.
  EXPECT_EQ(place_running_app_preview(INT32_MAX, 0, 10, 10, "left", 300, 200, work).x, 1620) << "no overflow";
}

TEST(PreviewLayout, CardTitles) {
  EXPECT_EQ(preview_card_title("  Downloads - 文件资源管理器 ", std::nullopt), "Downloads");
  // With nothing in front of the suffix, cutting it would leave an empty title, so the text is
  // just trimmed.
  EXPECT_EQ(preview_card_title(" - 文件资源管理器", std::nullopt), "- 文件资源管理器");
  // A blank title falls back to the executable's name without its extension; with no executable
  // either, the title is returned as it came, spaces included.
  EXPECT_EQ(preview_card_title("  ", std::string("C:\\Tools\\Paint.exe")), "Paint");
  EXPECT_EQ(preview_card_title("  ", std::nullopt), "  ");
}
