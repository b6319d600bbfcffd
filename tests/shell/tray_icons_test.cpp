// The notification area's visible icons: the id, size and cache rules, and reading and pressing the
// icons of this process's windows through the session's UI Automation.
#include "shell/tray_icons.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "shell/taskbar.h"
#include "files/file_icon.h"
#include "shell/tray_capture.h"
#include "shell/tray_toolbar.h"
#include "tests/base/eventually.h"
#include "tests/shell/sim_session.h"

namespace {

using shell_test::SimSession;

// A runtime id of 1 to 33 integers becomes "uia:" and the integers joined by dots. A missing,
// empty or 34-integer one falls back to "name:", the name and the number passed last, here
// "name:Foo:2".
TEST(TrayIds, TheRuntimeIdCountsFromOneToThirtyThreeIntegers) {
  struct Case {
    std::optional<std::vector<std::int32_t>> runtime;
    std::string id;
  };
  const Case cases[] = {
      {std::vector<std::int32_t>{42, 918, 4, 1}, "uia:42.918.4.1"},
      {std::vector<std::int32_t>{-7}, "uia:-7"},
      {std::vector<std::int32_t>(33, 1), "uia:" + [] { std::string s = "1"; for (int i = 1; i < 33; ++i) s += ".1"; return s; }()},
      {std::vector<std::int32_t>(34, 1), "name:Foo:2"},
      {std::vector<std::int32_t>{}, "name:Foo:2"},
      {std::nullopt, "name:Foo:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::tray_icon_id(c.runtime, "Foo", 2), c.id);
}

TEST(TrayIds, ButtonsFitBetweenOneAndNinetySixPixelsInsideTheTaskbar) {
  // The taskbar is 48 pixels tall, so a button from 1032 to 1080 touches both its edges and still
  // fits.
  const win::RECT taskbar{0, 1032, 1920, 1080};
  struct Case {
    win::RECT r;
    bool fits;
  };
  // The last row is 21 pixels wide, which the size rule allows; it is refused because its right
  // edge, 1921, passes the taskbar's 1920.
  const Case cases[] = {
      {{100, 1040, 100, 1060}, false},  // 0 wide
      {{100, 1040, 101, 1041}, true},   // 1 × 1
      {{100, 1032, 196, 1080}, true},   // 96 wide
      {{100, 1032, 197, 1080}, false},  // 97 wide
      {{-5, 1040, 20, 1060}, false},    // sticks out on the left
      {{1900, 1040, 1921, 1060}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::tray_rect_fits(c.r, taskbar), c.fits) << c.r.left << "," << c.r.right;
  // Centres are 64-bit sums: two rectangles near the 32-bit edge still compare.
  EXPECT_TRUE(shell::centres_near({2147483600, 0, 2147483640, 10}, {2147483602, 0, 2147483642, 10}));
}

TEST(TrayIds, TheHiddenTaskbarsCacheMatchesByIdThenCentreThenAUniqueName) {
  // Two entries share the name Disk, so a name alone can settle Chat but not Disk.
  const std::vector<shell::TrayButtonSnapshot> cache = {
      {"uia:1", "Chat", {0, 0, 24, 40}}, {"uia:2", "Disk", {24, 0, 48, 40}}, {"uia:3", "Disk", {48, 0, 72, 40}}};
  // The flags run parallel to the cache. True marks an entry that is already matched and must not
  // be given out again.
  std::vector<bool> none(3, false);
  // The id decides by itself: neither the name nor the place fits entry 2.
  EXPECT_EQ(shell::match_tray_snapshot(cache, none, "uia:3", "x", {500, 0, 524, 40}), 2u);
  // With an unknown id the centre decides. This rectangle's is (38, 22), two pixels each way from
  // entry 1's (36, 20), while the neighbours' centres lie at x 12 and 60.
  EXPECT_EQ(shell::match_tray_snapshot(cache, none, "uia:9", "x", {26, 2, 50, 42}), 1u);
  // Id and centre both miss, and Chat occurs once, so the name is enough.
  EXPECT_EQ(shell::match_tray_snapshot(cache, none, "uia:9", "Chat", {500, 0, 524, 40}), 0u);
  EXPECT_FALSE(shell::match_tray_snapshot(cache, none, "uia:9", "Disk", {500, 0, 524, 40})) << "the name is not unique";
  // With entry 0 taken, neither its own id nor its unique name may yield it a second time.
  std::vector<bool> first_taken{true, false, false};
  EXPECT_FALSE(shell::match_tray_snapshot(cache, first_taken, "uia:1", "Chat", {500, 0, 524, 40}));
}

// The side is four fifths of the button's shorter side, kept between 16 and 64. For 24 × 40 that
// is 19, set in by (24 − 19) / 2 = 2 and (40 − 19) / 2 = 10, rounded down.
TEST(TrayCapture, TheSquareIsFourFifthsOfTheButtonCentredOnIt) {
  struct Case {
    win::RECT button;
    shell::CaptureSquare square;
  };
  // In the third row a side of 200 counts as 96. Four fifths of that is 76, cut to 64, and the
  // offset is (96 − 64) / 2 = 16, so the square is centred in the first 96 pixels and not in the
  // whole button.
  const Case cases[] = {
      {{100, 200, 124, 240}, {102, 210, 19}},  // 24 × 40: 19 × 19
      {{100, 200, 110, 210}, {97, 197, 16}},   // 10 × 10: 16, starting 3 to the left and above
      {{0, 0, 200, 200}, {16, 16, 64}},         // sides above 96 count as 96
      {{0, 0, 20, 20}, {2, 2, 16}},
  };
  for (const Case& c : cases) {
    shell::CaptureSquare s = shell::capture_square_for(c.button);
    EXPECT_EQ(s.x, c.square.x);
    EXPECT_EQ(s.y, c.square.y);
    EXPECT_EQ(s.size, c.square.size);
  }
}

TEST(TrayCapture, FourPixelsOffTheBackgroundMakeAPictureThreeDoNot) {
  // Every byte is the same, so the picture starts as pure background.
  shell::CapturedImage image{16, std::vector<std::uint8_t>(16 * 16 * 4, 0x20)};
  // Raises the red byte of `count` neighbouring pixels in row 5, starting at column 5. Each call
  // starts at the same pixel, so mark(4) after mark(3) leaves four marked pixels, not seven.
  auto mark = [&](int count) {
    for (int i = 0; i < count; ++i) image.bgra[(5 * 16 + 5 + i) * 4 + 2] = 0xF0;
  };
  mark(3);
  EXPECT_FALSE(shell::keyed_png_data_url(image));
  mark(4);
  std::optional<std::string> url = shell::keyed_png_data_url(image);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("data:image/png;base64,"));
  // The marks are wiped first, so that the last refusal does not depend on them.
  image.bgra.assign(image.bgra.size(), 0x20);
  for (std::size_t i = 0; i < image.bgra.size(); i += 4) image.bgra[i] = 0x2A;  // within 10 everywhere
  EXPECT_FALSE(shell::keyed_png_data_url(image));
}

// This thread's window with a notification icon; its callbacks are counted as they arrive.
thread_local int t_callbacks = 0;
// The message the icon's owner is sent when the icon is used. Counting from WM_USER keeps it clear
// of the system's own messages.
constexpr win::UINT kCallback = win::WM_USER + 50;

// Windows runs a window's procedure on the thread that created the window. That is the test's own
// thread here, so the thread-local counter is the one the test reads.
win::LRESULT tray_proc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) {
  if (msg == kCallback) ++t_callbacks;
  return win::DefWindowProcW(hwnd, msg, w, l);
}

// add_icon makes the owner window on first use and registers icons for it. After a press,
// pump_until_callback dispatches this thread's messages so that tray_proc can count the callback.
class TrayIcons : public SimSession {
 protected:
  // A taskbar a case hid is shown again: what the shell saved to put back outlives the session.
  void TearDown() override {
    // This has to come before the base class's TearDown, so that the taskbar is restored in the
    // session it was hidden in.
    if (shell::taskbar_hidden_by_us()) {
      EXPECT_TRUE(shell::apply_taskbar_visibility(true));
    }
    SimSession::TearDown();
  }
  // The uid tells the icons of the one owner apart, so a case must not use the same one twice. The
  // tip is what the shell later reports as the icon's name.
  win::HWND add_icon(win::UINT uid, const std::u16string& tip, bool with_icon = true, bool hidden = false) {
    // The window is made once, and all icons of a case share it. It is never shown, because an
    // icon needs only a window handle to send its messages to.
    if (!owner) {
      win::WNDCLASSW wc;
      wc.lpfnWndProc = tray_proc;
      wc.lpszClassName = u"TrayTestWindow";
      win::RegisterClassW(&wc);
      owner = win::CreateWindowExW(0, u"TrayTestWindow", u"Tray owner", win::WS_OVERLAPPEDWINDOW, 10, 10, 100, 100,
                                   nullptr, nullptr, nullptr, nullptr);
    }
    win::NOTIFYICONDATAW data;
    data.hWnd = owner;
    data.uID = uid;
    // The flags say which fields count: without NIF_ICON the handle filled in below is ignored,
    // which gives a button without a picture.
    data.uFlags = win::NIF_MESSAGE | win::NIF_TIP | (with_icon ? win::NIF_ICON : 0) | (hidden ? win::NIF_STATE : 0);
    data.uCallbackMessage = kCallback;
    data.hIcon = win::LoadIconW(nullptr, nullptr);
    // The mask names the state bits to change and dwState gives their new value, so hiding needs
    // NIS_HIDDEN in both.
    data.dwState = data.dwStateMask = hidden ? win::NIS_HIDDEN : 0;
    // The length is not checked here, so a tip must be shorter than the 128 characters of szTip.
    std::copy(tip.begin(), tip.end(), data.szTip);
    EXPECT_TRUE(win::Shell_NotifyIconW(win::NIM_ADD, &data));
    return owner;
  }
  // The callback waits in this thread's queue until someone dispatches it. Each try empties the
  // queue and then looks at the counter, for at most five seconds.
  bool pump_until_callback() {
    return test_support::eventually(
        [] {
          // The null window takes messages for all windows of this thread, so it does not matter
          // which ones a case created.
          win::MSG msg;
          while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
          return t_callbacks > 0;
        },
        std::chrono::seconds(5));
  }
  // Null until the first add_icon. With a uid it also names an icon to the simulation.
  win::HWND owner = nullptr;
};

// The extended style and the visibility are compared as one value, so a taskbar that is merely
// hidden again but with another style does not count as put back.
struct Look {
  win::LONG ex = 0;
  bool visible = false;
  bool operator==(const Look&) const = default;
};

Look taskbar_look() {
  win::HWND t = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  return Look{win::GetWindowLongW(t, win::GWL_EXSTYLE), win::IsWindowVisible(t) != 0};
}

// With the taskbar visible, no icons is a success with an empty list; under a hidden taskbar it is
// an error, as a later case shows.
TEST_F(TrayIcons, AVisibleTaskbarWithoutIconsAnswersAnEmptyList) {
  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons) << icons.error();
  EXPECT_TRUE(icons->empty());
}

TEST_F(TrayIcons, TheIconsComeWithTheirNamesAndPicturesAndAClickReachesTheirProgram) {
  add_icon(1, u"Chat");
  add_icon(2, u"Disk");
  // Taken after the icons are added, so the comparison below covers only the read.
  const shell_test::ComBaseline com;
  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons) << icons.error();
  ASSERT_EQ(icons->size(), 2u);
  EXPECT_EQ((*icons)[0].name, "Chat");
  EXPECT_EQ((*icons)[1].name, "Disk");
  // The prefix shows that the id came from the runtime id and not from the name fallback.
  EXPECT_TRUE((*icons)[0].id.starts_with("uia:42.")) << (*icons)[0].id;
  EXPECT_TRUE((*icons)[1].icon.starts_with("data:image/png;base64,"));
  com.expect_unchanged();

  // Only the id links the press to the earlier read; neither the position nor the name is passed
  // on.
  base::Status pressed = shell::invoke_visible_tray_icon((*icons)[1].id);
  ASSERT_TRUE(pressed) << pressed.error();
  // A successful status alone does not show that the click arrived; the owner's callback does.
  EXPECT_TRUE(pump_until_callback());
}

TEST_F(TrayIcons, AGoneIconIsRefusedAndTheHiddenTaskbarIsPutBackExactly) {
  add_icon(1, u"Chat");
  // This read with the taskbar visible supplies the buttons that the read under the hidden taskbar
  // is matched with.
  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons && icons->size() == 1);
  ASSERT_TRUE(shell::apply_taskbar_visibility(false));
  // Taken after the hiding, this is the look that each later call must leave behind.
  const Look hidden = taskbar_look();

  auto while_hidden = shell::get_visible_tray_icons();
  ASSERT_TRUE(while_hidden) << while_hidden.error();
  EXPECT_EQ(while_hidden->size(), 1u) << "the revealed taskbar is read";
  EXPECT_EQ(taskbar_look(), hidden);

  // No icon has this id. The refusal must carry its own error text and must still put the taskbar
  // back, because the search may have revealed it.
  base::Status gone = shell::invoke_visible_tray_icon("uia:1.2.3");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), shell::kTrayIconGone);
  EXPECT_EQ(taskbar_look(), hidden);
  EXPECT_TRUE(shell::taskbar_hidden_by_us());
}

// The order is kept, so comparing the result checks the icons' order as well.
std::vector<std::string> names_of(const std::vector<shell::TrayIconEntry>& icons) {
  std::vector<std::string> out;
  for (const auto& i : icons) out.push_back(i.name);
  return out;
}

// An icon whose element went away between the search and its rectangle is left out and the others
// are answered; any other failure of a rectangle still fails the read.
TEST_F(TrayIcons, AnIconThatWentAwayMidReadIsSkippedAndTheOthersAreAnswered) {
  add_icon(1, u"Chat");
  add_icon(2, u"Disk");
  add_icon(3, u"Mail");
  struct Case {
    const char* name;
    win::HRESULT hr;
    std::optional<std::vector<std::string>> names;  // none: the read fails
  };
  for (const Case& c : {Case{"gone", win::UIA_E_ELEMENTNOTAVAILABLE, std::vector<std::string>{"Chat", "Mail"}},
                        Case{"other failure", win::E_FAIL, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // Each failure is tried with the taskbar visible and hidden, since both ways of reading ask
    // for rectangles.
    for (const bool hidden : {false, true}) {
      ASSERT_TRUE(shell::apply_taskbar_visibility(!hidden));
      ASSERT_TRUE(shell::get_visible_tray_icons());  // what a hidden read is matched with
      // Set only after the clean read, so that all three buttons are known. The text names the
      // property and, after the @, the element, so Chat and Mail are read normally.
      ASSERT_TRUE(win::sim::set_uia_failure("BoundingRectangle@Disk", c.hr));
      auto icons = shell::get_visible_tray_icons();
      // Cleared before the results are checked, because a failing ASSERT leaves the function at
      // once.
      ASSERT_TRUE(win::sim::set_uia_failure("", 0));
      if (!c.names) {
        ASSERT_FALSE(icons);
        EXPECT_TRUE(icons.error().starts_with("读取系统托盘图标区域失败: ")) << icons.error();
        continue;
      }
      ASSERT_TRUE(icons) << icons.error();
      EXPECT_EQ(names_of(*icons), *c.names) << hidden;
    }
  }
  ASSERT_TRUE(shell::apply_taskbar_visibility(true));
}

TEST_F(TrayIcons, AnIconAddedWhileTheTaskbarIsHiddenIsShownUnlessItWentToTheOverflow) {
  add_icon(1, u"Own");
  // At this point only Own is known, so the reads below must recognise Late as new without taking
  // Tucked along with it.
  auto visible = shell::get_visible_tray_icons();
  ASSERT_TRUE(visible && visible->size() == 1);
  ASSERT_TRUE(shell::apply_taskbar_visibility(false));
  add_icon(2, u"Late");
  add_icon(3, u"Tucked");
  ASSERT_TRUE(win::sim::set_tray_icon_promoted(owner, 3, false));
  // The second read shows that the newly learned button is neither lost nor listed twice.
  for (int read = 0; read < 2; ++read) {
    auto hidden = shell::get_visible_tray_icons();
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_EQ(names_of(*hidden), (std::vector<std::string>{"Own", "Late"})) << "read " << read;
  }
}

TEST(TrayIds, AButtonThatAppearedLaterJoinsTheCacheOnce) {
  // The second member is a set of ids known to exist, and it may hold more than the buttons do:
  // uia:2 has no button here and must stay known after the call.
  shell::TrayButtonCache cache{{{"uia:1", "Own", {0, 0, 24, 40}}}, {"uia:1", "uia:2"}};
  // The new button goes into both members. The one with the known id uia:1 is not added again,
  // which leaves two buttons and three ids.
  shell::learn_tray_buttons(cache, {{"uia:3", "Late", {24, 0, 48, 40}}, {"uia:1", "Own", {0, 0, 24, 40}}});
  ASSERT_EQ(cache.buttons.size(), 2u);
  EXPECT_EQ(cache.buttons[1].id, "uia:3");
  EXPECT_EQ(cache.existing, (std::set<std::string>{"uia:1", "uia:2", "uia:3"}));
}

TEST_F(TrayIcons, PressingThisProgramsOwnIconLeavesItsWindowInFront) {
  add_icon(1, u"Own");
  // The window class is registered by add_icon, so the icon has to be added before this window is
  // created.
  win::HWND main = win::CreateWindowExW(0, u"TrayTestWindow", u"Main", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 200, 200,
                                        400, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(win::SetForegroundWindow(main));
  // Without this the later check could pass or fail for a reason that has nothing to do with the
  // press.
  ASSERT_EQ(win::GetForegroundWindow(), main);
  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons && icons->size() == 1);
  base::Status pressed = shell::invoke_visible_tray_icon((*icons)[0].id);
  ASSERT_TRUE(pressed) << pressed.error();
  // Read before the queue is pumped, so it shows what stood in front when the press returned.
  EXPECT_EQ(win::GetForegroundWindow(), main) << "the toggle that the click reaches judges by what is in front";
  EXPECT_TRUE(pump_until_callback());
}

TEST_F(TrayIcons, AHiddenTaskbarWithNothingReadableFails) {
  ASSERT_TRUE(shell::apply_taskbar_visibility(false));
  auto icons = shell::get_visible_tray_icons();
  ASSERT_FALSE(icons);
  EXPECT_EQ(icons.error(), shell::kHiddenTrayEmpty);
}

// ---- Explorer's legacy toolbar ----

std::string tray_picture() { return **files::icon_from_hicon_copy(win::LoadIconW(nullptr, nullptr)); }

win::HWND taskbar() { return win::FindWindowW(u"Shell_TrayWnd", nullptr); }

// Walks down from the taskbar to the toolbar one level at a time. A null parent would make
// FindWindowExW search the desktop's children, so a missing level shows up only when GetWindowRect
// is checked.
win::RECT promoted_toolbar_rect() {
  win::HWND notify = win::FindWindowExW(taskbar(), nullptr, u"TrayNotifyWnd", nullptr);
  win::HWND bar = win::FindWindowExW(win::FindWindowExW(notify, nullptr, u"SysPager", nullptr), nullptr, u"ToolbarWindow32", nullptr);
  win::RECT r{};
  EXPECT_TRUE(win::GetWindowRect(bar, &r));
  return r;
}

TEST_F(TrayIcons, TheToolbarGivesItsVisibleButtonsWithPicturesAndExplorerIsOnlyOpenedToRead) {
  add_icon(1, u"Hidden", true, true);
  add_icon(2, u"Chat");
  add_icon(3, u"No picture", false);
  const std::vector<shell::ToolbarTrayButton> buttons = shell::read_tray_toolbar_buttons(taskbar());
  ASSERT_EQ(buttons.size(), 1u) << "the hidden button and the one without an icon are left out";
  const win::RECT bar = promoted_toolbar_rect();
  // The hidden button was added first, so Chat can begin at the bar's left edge only if that
  // button has no width.
  EXPECT_EQ(buttons[0].rect.left, bar.left) << "the hidden button takes no room";
  EXPECT_EQ(buttons[0].rect.right - buttons[0].rect.left, 24);
  EXPECT_EQ(buttons[0].rect.bottom - buttons[0].rect.top, 40);
  EXPECT_EQ(buttons[0].icon, tray_picture());

  win::DWORD explorer = 0;
  win::GetWindowThreadProcessId(taskbar(), &explorer);
  bool opened = false;
  // The record covers every process the session saw opened, so the loop picks out the one that
  // owns the taskbar.
  for (auto [pid, access] : win::sim::process_opens()) {
    if (pid != explorer) continue;
    opened = true;
    // Reading needs PROCESS_VM_READ, and allocating memory in the other process needs
    // PROCESS_VM_OPERATION. Comparing the masked value with both bits demands the two together.
    EXPECT_EQ(access & win::PROCESS_VM_WRITE, 0u);
    EXPECT_EQ(access & (win::PROCESS_VM_READ | win::PROCESS_VM_OPERATION), win::PROCESS_VM_READ | win::PROCESS_VM_OPERATION);
  }
  // If Explorer had never been opened, the loop would have checked nothing and still passed.
  EXPECT_TRUE(opened);
}

TEST_F(TrayIcons, AToolbarOfThreeHundredButtonsIsReadForItsFirst128) {
  add_icon(1, u"Chat");
  ASSERT_TRUE(win::sim::set_toolbar_faults({.buttons = 300}));
  EXPECT_EQ(shell::read_tray_toolbar_buttons(taskbar()).size(), 128u);
}

TEST_F(TrayIcons, ACorruptToolbarYieldsOnlyItsSoundButtonsAndTheReadStillWorks) {
  add_icon(1, u"Chat");
  add_icon(2, u"Disk");
  ASSERT_TRUE(win::sim::set_toolbar_faults({.corrupt = true}));
  const std::vector<shell::ToolbarTrayButton> buttons = shell::read_tray_toolbar_buttons(taskbar());
  ASSERT_EQ(buttons.size(), 2u) << "data nowhere, data off the end, a bogus icon and an absurd rectangle are skipped";
  for (const auto& b : buttons) {
    EXPECT_TRUE(shell::toolbar_rect_sound(b.rect));
    EXPECT_EQ(b.icon, tray_picture());
  }
  // The same corrupt toolbar now feeds the full read, which must still pair its two pictures with
  // the two icons.
  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons) << icons.error();
  ASSERT_EQ(icons->size(), 2u);
  for (const auto& e : *icons) EXPECT_EQ(e.icon, tray_picture()) << "the toolbar's picture comes first";
}

TEST_F(TrayIcons, AHungToolbarEndsTheReadAtItsFirstTimeOut) {
  add_icon(1, u"Chat");
  // With 300 buttons claimed, a reader that carried on after the first time-out would run into
  // many more.
  ASSERT_TRUE(win::sim::set_toolbar_faults({.hung = true, .buttons = 300}));
  // The counter keeps adding up, so the checks use differences: one time-out for the direct read,
  // and one more for the full read.
  const unsigned before = win::sim::toolbar_record().timeouts;
  EXPECT_TRUE(shell::read_tray_toolbar_buttons(taskbar()).empty());
  EXPECT_EQ(win::sim::toolbar_record().timeouts, before + 1);

  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons) << icons.error();
  ASSERT_EQ(icons->size(), 1u) << "the other sources still give the icon";
  EXPECT_EQ(win::sim::toolbar_record().timeouts, before + 2);
}

// A taskbar without the legacy notification window: its icons are still read, their pictures from
// the other sources.
class TrayIconsWithoutNotifyWindow : public TrayIcons {
 protected:
  winsim::Options options() override {
    // The other options keep their defaults, so these cases differ from TrayIcons in this one
    // window only.
    winsim::Options o;
    o.tray_notify_window = false;
    return o;
  }
};

TEST_F(TrayIconsWithoutNotifyWindow, TheToolbarGivesNothingAndTheIconsComeFromElsewhere) {
  add_icon(1, u"Chat");
  EXPECT_FALSE(win::FindWindowExW(taskbar(), nullptr, u"TrayNotifyWnd", nullptr));
  // A missing toolbar gives an empty list and not an error, which lets the full read go on to its
  // other sources.
  EXPECT_TRUE(shell::read_tray_toolbar_buttons(taskbar()).empty());
  auto icons = shell::get_visible_tray_icons();
  ASSERT_TRUE(icons) << icons.error();
  ASSERT_EQ(icons->size(), 1u);
  EXPECT_TRUE((*icons)[0].icon.starts_with("data:image/png;base64,"));
  EXPECT_NE((*icons)[0].icon, tray_picture()) << "not the notification icon's own picture";
}

}  // namespace
