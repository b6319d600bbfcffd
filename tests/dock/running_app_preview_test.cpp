// The preview popup on a session: what a show registers, lays out and paints, hover and clicks by
// injected input, the hide and window checks (the state lock released before hiding), every failure
// text of a show, and the popup's end at stop.
#include <gtest/gtest.h>

#include "dock/running_app_preview.h"
#include "dock/running_apps_records.h"
#include "platform/win/dwmapi.h"
#include "platform/win/gdi32.h"
#include "tests/dock/running_apps_session.h"

namespace dock_test {
namespace {

using Strings = std::vector<std::string>;

// Fixture for the popup tests. The dock calls that show, destroy or post to the popup go through
// ui_status so that they run on the UI thread, while the test thread injects input and then reads
// the simulated session's state.
class RunningAppPreview : public RunningAppsSession {
 protected:
  // A popup left by an earlier test would carry its window and hover state into this one, so it is
  // destroyed as soon as the shell is up.
  void SetUp() override {
    RunningAppsSession::SetUp();
    ui_status([](const appshell::AppHandle&) {
      dock::destroy_running_app_preview();
      return base::ok();
    });
  }
  // The popup goes first, while the shell that runs the UI call is still there; the base teardown
  // ends it.
  void TearDown() override {
    ui_status([](const appshell::AppHandle&) {
      dock::destroy_running_app_preview();
      return base::ok();
    });
    RunningAppsSession::TearDown();
  }
  // The default anchor is a 48 × 48 icon at (900, 980). Its centre x is 924 and its top is 980,
  // the two numbers the placement checks start from.
  base::Status show(const Strings& ids, std::string edge = "bottom", int x = 900, int y = 980) {
    return ui_status([=](const appshell::AppHandle&) { return dock::show_running_app_preview(ids, x, y, 48, 48, edge); });
  }
  static win::HWND popup() { return dock::running_app_preview_window(); }
  bool popup_visible() {
    win::HWND p = popup();
    return p && win::IsWindowVisible(p);
  }
  // Lets the UI thread handle what was posted to it before now.
  void settle_ui() { (void)ui_status([](const appshell::AppHandle&) { return base::ok(); }); }
  std::vector<win::sim::Thumbnail> thumbs() { return win::sim::thumbnails(); }
  static std::string id(win::HWND h) { return dock::running_window_id(h); }
  // The paint of the popup once `done` holds for it.
  Strings painted_when(const std::function<bool(const Strings&)>& done) {
    Strings ops;
    eventually([&] {
      settle_ui();
      auto r = win::sim::paint_record(popup());
      ops = r ? r->ops : Strings{};
      return done(ops);
    });
    return ops;
  }
  // Matches beginnings, so a caller can leave out the end of an operation, such as its brush or
  // extents.
  static bool has(const Strings& ops, const std::string& prefix) {
    return std::any_of(ops.begin(), ops.end(), [&](const std::string& o) { return o.starts_with(prefix); });
  }
  // A fill other than the erase with the class brush (the window colour, white).
  static bool fills_over_background(const Strings& ops) {
    return std::any_of(ops.begin(), ops.end(),
                       [](const std::string& o) { return o.starts_with("FillRect") && !o.ends_with("brush #FFFFFF"); });
  }
  // Adds the window's top left corner to a client point. This holds because the popup's client
  // area starts at its window corner; a border or caption would shift every injected click.
  win::POINT screen(win::POINT client) {
    win::RECT r{};
    win::GetWindowRect(popup(), &r);
    return win::POINT{r.left + client.x, r.top + client.y};
  }
};

// Three ids are passed and two cards expected: "dead" names no window and is skipped without
// failing the show, and the second window is found although its id is in upper case.
TEST_F(RunningAppPreview, AShowRegistersLaysOutAndPaintsItsCards) {
  const auto prog = start("C:\\Apps\\Docs\\docs.exe", "Report - Docs");
  const win::HWND second = open(prog.pid, "  Notes - 文件资源管理器 ");
  std::string upper = id(second);
  // The cast to unsigned char keeps toupper defined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(show({id(prog.hwnd), "dead", upper}));
  ASSERT_TRUE(popup_visible());
  win::RECT r{};
  ASSERT_TRUE(win::GetWindowRect(popup(), &r));
  // Two cards 280 wide, with 10 before, between and after them: 10 + 280 + 10 + 280 + 10 = 590.
  EXPECT_EQ(r.right - r.left, 590);
  // Centred on the icon: 900 + 24 = 924, less half of 590. The popup's bottom edge stays 10 above
  // the icon's top.
  EXPECT_EQ(r.left, 924 - 295);
  EXPECT_EQ(r.bottom, 980 - 10);
  EXPECT_EQ(win::GetForegroundWindow(), second) << "the popup never takes activation";
  const auto t = thumbs();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].source, prog.hwnd);
  EXPECT_EQ(t[1].source, second);
  EXPECT_EQ(t[0].destination, popup());
  EXPECT_TRUE(t[0].visible);
  EXPECT_FALSE(t[0].client_only);
  EXPECT_EQ(t[0].opacity, 255u);
  // 800 × 600 sources: 210 high, 280 wide, below the title band of the first card.
  EXPECT_EQ(t[0].rect.left, 10);
  // The card starts at 4 and its title band is 28 high, so the thumbnail starts at 32. Its height
  // is 280 × 600 / 800 = 210, which ends it at 242.
  EXPECT_EQ(t[0].rect.top, 32);
  EXPECT_EQ(t[0].rect.right, 290);
  EXPECT_EQ(t[0].rect.bottom, 242);
  const Strings ops = painted_when([](const Strings& o) { return has(o, "DrawTextW"); });
  EXPECT_TRUE(has(ops, "DrawIconEx 10 10 16 16")) << "the window's small icon";
  // The text starts 22 after the card's left edge, past the 16 wide icon, and ends at 259, short
  // of the close box that begins at 264.
  EXPECT_TRUE(has(ops, "DrawTextW 32 4 259 32 0x8024 Report - Docs"));
  // The second card lies 290 further right, so 32 becomes 322. Its title has lost the outer spaces
  // and the file manager's suffix.
  EXPECT_TRUE(has(ops, "DrawTextW 322 4 549 32 0x8024 Notes"));
  EXPECT_TRUE(has(ops, "FillRect 0 0 ")) << "the background, erased with the class brush";
  EXPECT_FALSE(fills_over_background(ops)) << "nothing hovered";
}

TEST_F(RunningAppPreview, HoverDimsAndClicksActOnTheWindows) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  const win::HWND b = open(a.pid, "B");
  ASSERT_TRUE(show({id(a.hwnd), id(b)}));
  // Client (100, 100) is inside the first card's thumbnail, which spans 10 to 290 across.
  ASSERT_TRUE(win::sim::mouse_move(screen({100, 100})));
  // The move is handled on the UI thread, so the opacities are polled. The hovered card drops to
  // 224 and its neighbour stays at 255.
  ASSERT_TRUE(eventually([&] {
    settle_ui();
    auto t = thumbs();
    return t.size() == 2 && t[0].opacity == 224 && t[1].opacity == 255;
  }));
  // The highlight covers the whole card from 4 to 242, title band included, not just the
  // thumbnail.
  Strings ops = painted_when([](const Strings& o) { return has(o, "FillRect 10 4 290 242"); });
  EXPECT_TRUE(has(ops, "FillRect 10 4 290 242 brush #E8F2FF"));
  EXPECT_TRUE(has(ops, "DrawTextW 264 6 288 30 0x25 \u00D7")) << "the hovered card's close box";
  // (270, 10) is inside the close box, 264 to 288 across and 6 to 30 down, which now gets a fill
  // of its own and white text.
  ASSERT_TRUE(win::sim::mouse_move(screen({270, 10})));
  ops = painted_when([](const Strings& o) { return has(o, "FillRect 264 6 288 30"); });
  EXPECT_TRUE(has(ops, "FillRect 264 6 288 30 brush #EF4444"));
  EXPECT_TRUE(has(ops, "SetTextColor #FFFFFF"));

  // A click on a title band does nothing (the popup answers MA_NOACTIVATE: the foreground stays); on a
  // thumbnail it brings the window forward.
  ASSERT_EQ(win::GetForegroundWindow(), b);
  // x 400 is in the second card, 300 to 580, and y 15 is in its title band, well left of the close
  // box at 554.
  ASSERT_TRUE(win::sim::mouse_move(screen({400, 15})));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONDOWN, screen({400, 15})));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONUP, screen({400, 15})));
  settle_ui();
  EXPECT_TRUE(popup_visible());
  EXPECT_EQ(win::GetForegroundWindow(), b);
  ASSERT_TRUE(win::sim::mouse_move(screen({150, 120})));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONDOWN, screen({150, 120})));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONUP, screen({150, 120})));
  ASSERT_TRUE(eventually([&] { return !popup_visible(); }));
  settle_ui();
  EXPECT_TRUE(thumbs().empty()) << "hidden: every thumbnail unregistered";
  EXPECT_EQ(win::GetForegroundWindow(), a.hwnd);

  // The close box posts WM_CLOSE.
  ASSERT_TRUE(show({id(a.hwnd), id(b)}));
  // The second card's close box runs from 554 to 578, so this click is aimed at B.
  ASSERT_TRUE(win::sim::mouse_move(screen({560, 10})));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONDOWN, screen({560, 10})));
  ASSERT_TRUE(win::sim::mouse_button(win::WM_LBUTTONUP, screen({560, 10})));
  // A posted close is handled later by the program itself, hence the wait. A shares the process
  // with B and must survive.
  EXPECT_TRUE(eventually([&] { return !win::IsWindow(b); }));
  EXPECT_TRUE(win::IsWindow(a.hwnd));
}

TEST_F(RunningAppPreview, OneCardShowsItsCloseBoxWithoutFillOrDimming) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  ASSERT_TRUE(show({id(a.hwnd)}));
  ASSERT_TRUE(win::sim::mouse_move(screen({100, 100})));
  // Waiting for the close box proves that the hover has been painted; without it the two checks
  // below could pass on a paint from before the move.
  const Strings ops = painted_when([](const Strings& o) { return has(o, "DrawTextW 264 6 288 30"); });
  EXPECT_FALSE(fills_over_background(ops));
  EXPECT_EQ(thumbs().at(0).opacity, 255u);
}

TEST_F(RunningAppPreview, LeavingTowardsTheAnchorKeepsItElsewhereHidesIt) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  ASSERT_TRUE(show({id(a.hwnd)}));
  // The pointer has to enter the popup first, or there would be no leave to react to.
  ASSERT_TRUE(win::sim::mouse_move(screen({100, 100})));
  // The anchor covers 900 to 948 across and 980 to 1028 down, so this point counts as still being
  // with the icon.
  ASSERT_TRUE(win::sim::mouse_move(win::POINT{920, 1000}));  // over the dock icon
  settle_ui();
  // The hide check, as the timer posts it 180 ms after the leave.
  ASSERT_TRUE(win::PostMessageW(popup(), dock::kPreviewHideCheckMessage, 0, 0));
  // The check message must be handled before the popup is looked at, or being visible would prove
  // nothing.
  settle_ui();
  EXPECT_TRUE(popup_visible());
  ASSERT_TRUE(win::sim::mouse_move(screen({100, 100})));
  // These are screen coordinates, unlike the line above. The popup starts at x 774 (924 less half
  // of its width of 300), so the point is outside both popup and anchor.
  ASSERT_TRUE(win::sim::mouse_move(win::POINT{100, 100}));  // somewhere else: the leave's timer hides it
  EXPECT_TRUE(eventually([&] { return !popup_visible(); }));
}

TEST_F(RunningAppPreview, ADestroyedWindowHidesItAHiddenOneDoesNot) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  const win::HWND b = open(a.pid, "B");
  ASSERT_TRUE(show({id(a.hwnd), id(b)}));
  // A hidden window still exists, so the window check must keep its card and the popup.
  win::ShowWindow(b, win::SW_HIDE);
  ui_status([](const appshell::AppHandle&) {
    dock::post_to_running_app_preview(dock::kPreviewWindowCheckMessage);
    return base::ok();
  });
  settle_ui();
  EXPECT_TRUE(popup_visible());
  ASSERT_TRUE(win::sim::close_window(b));
  ASSERT_EQ(thumbs().size(), 1u) << "the thumbnail died with its source";
  ui_status([](const appshell::AppHandle&) {
    dock::post_to_running_app_preview(dock::kPreviewWindowCheckMessage);
    return base::ok();
  });
  // The check finds B gone and hides the popup. If it still held the state lock while hiding, the
  // UI thread would block on itself and this wait would run out.
  EXPECT_TRUE(eventually([&] { return !popup_visible(); })) << "no deadlock on the state lock";
  EXPECT_TRUE(thumbs().empty());
}

TEST_F(RunningAppPreview, ShowFailures) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  const auto b = start("C:\\Apps\\B\\b.exe", "B");
  // The popup is up before the failing show, so the check below tells that a failure also takes
  // down what was there.
  ASSERT_TRUE(show({id(a.hwnd)}));
  // The first id is proper hexadecimal but names no window here; the second is not a number at
  // all. Neither yields a card.
  base::Status none = show({"1234567", "zz"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), dock::kPreviewNoWindows);
  EXPECT_FALSE(popup_visible());

  // A window that exists but whose thumbnail can't be registered gives a different error from
  // having no window.
  ASSERT_TRUE(win::sim::fail_thumbnails(a.hwnd, "register", true));
  base::Status unregistered = show({id(a.hwnd)});
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error(), dock::kPreviewNoThumbnails);
  ASSERT_TRUE(win::sim::fail_thumbnails(a.hwnd, "register", false));

  // Here the registration succeeds and the update fails. The registered thumbnail must be released
  // again, which the empty list below shows.
  ASSERT_TRUE(win::sim::fail_thumbnails(a.hwnd, "update", true));
  base::Status updated = show({id(a.hwnd)});
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), dock::kPreviewNoThumbnails);
  EXPECT_TRUE(thumbs().empty());
  EXPECT_FALSE(popup_visible()) << "neither moved nor shown";

  // One failing update leaves its slot empty; an unreadable size is shown 180 high.
  ASSERT_TRUE(win::sim::fail_thumbnails(b.hwnd, "query", true));
  // A's update is still set to fail, so its slot stays empty while B keeps the second place
  // instead of moving up.
  ASSERT_TRUE(show({id(a.hwnd), id(b.hwnd)}));
  const auto t = thumbs();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].source, b.hwnd);
  // The second card begins at 300, and a 180 wide picture is centred in 280: (280 - 180) / 2 = 50.
  EXPECT_EQ(t[0].rect.left, 290 + 10 + 50);
  EXPECT_EQ(t[0].rect.bottom - t[0].rect.top, 180);
}

TEST_F(RunningAppPreview, StopDestroysThePopup) {
  const auto a = start("C:\\Apps\\A\\a.exe", "A");
  ASSERT_TRUE(show({id(a.hwnd)}));
  // The handle is kept because popup() returns null once the popup is destroyed.
  const win::HWND p = popup();
  ASSERT_TRUE(p);
  // Stopping the watcher is what ends the popup here; the test makes no destroy call of its own.
  ui_status([](const appshell::AppHandle&) {
    dock::stop_running_apps_watcher();
    return base::ok();
  });
  EXPECT_FALSE(win::IsWindow(p));
  EXPECT_EQ(popup(), nullptr);
  EXPECT_TRUE(thumbs().empty());
  EXPECT_EQ(win::SendMessageW(a.hwnd, win::WM_NULL, 0, 0), 0) << "the program is untouched";
}

}  // namespace
}  // namespace dock_test
