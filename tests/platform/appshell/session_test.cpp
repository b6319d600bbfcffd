// The shell inside a simulated Windows session: its windows are session windows with the page address
// handed over, the loop is the UI thread's message queue, and tray, pickers and launch at startup go
// through the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/appshell/app.h"
#include "platform/appshell/local_files.h"
#include "platform/appshell/plugins.h"
#include "platform/win/advapi32.h"
#include "platform/win/ole32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "tests/base/eventually.h"

namespace {

// Gives each test its own in-process session, started before the body and dropped after it. Tests
// fill a Builder, pass it to `build()` and then call `appshell::run()`, which occupies the test's
// thread as the UI thread until something calls `appshell::exit()`. Steps that must happen while
// the loop runs therefore come from posted closures or a second thread.
class ShellInSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = winsim::start_in_process({});
    // A fatal failure here leaves SetUp before the result is dereferenced, and gtest then skips
    // the test body.
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
    setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  }
  void TearDown() override { session.reset(); }

  // Adds the one hidden "main" window that the tests look up by label. It returns a value, so it
  // can't use ASSERT_*, which needs a void function; a failed build is reported by EXPECT instead.
  appshell::AppHandle build(appshell::Builder b = {}) {
    appshell::Context ctx;
    ctx.identifier = "com.orvelane.test";
    ctx.product_name = "测试";
    appshell::WindowConfig main;
    main.label = "main";
    main.url = "/?view=main";
    main.title = "桌面";
    main.size = {1180, 760};
    main.visible = false;
    main.decorations = false;
    ctx.windows = {main};
    auto app = appshell::build(std::move(b), ctx);
    EXPECT_TRUE(app) << (app ? "" : app.error());
    return *app;
  }

  std::unique_ptr<winsim::InProcess> session;
};

// The setup handler checks the window directly, then leaves a close message and a closure for the
// loop. The closure's exit code 3 comes back as the result of `run()`, which shows that the loop
// got as far as the closure.
TEST_F(ShellInSession, WindowsAreSessionWindowsWithTheirPageAddress) {
  appshell::Builder b;
  std::vector<appshell::WindowEventKind> seen;
  b.on_window_event([&](const appshell::Window& w, appshell::WindowEvent& e) {
    if (w.label == "main") seen.push_back(e.kind);
    // Without this the close would go through, and the closure posted below could no longer find
    // "main".
    if (e.kind == appshell::WindowEventKind::CloseRequested) e.prevent_close();
  });
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    auto w = *appshell::get_window(app, "main");
    auto handle = appshell::native_handle(w);
    EXPECT_TRUE(handle);
    auto hwnd = reinterpret_cast<win::HWND>(*handle);
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_FALSE(win::IsWindowVisible(hwnd));
    EXPECT_TRUE(appshell::show(w));
    EXPECT_TRUE(win::IsWindowVisible(hwnd));
    EXPECT_TRUE(*appshell::is_visible(w));
    EXPECT_TRUE(appshell::set_size(w, appshell::PhysicalSize{800, 600}));
    EXPECT_TRUE(appshell::set_position(w, appshell::PhysicalPosition{10, 20}));
    win::RECT r;
    EXPECT_TRUE(win::GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    // The right edge of a RECT is exclusive: left 10 and width 800 put it at 810, so the
    // difference is the plain width.
    EXPECT_EQ(r.right - r.left, 800);
    auto size = appshell::outer_size(w);
    EXPECT_EQ(size->height, 600u);
    EXPECT_TRUE(appshell::maximize(w));
    EXPECT_TRUE(*appshell::is_maximized(w));
    EXPECT_TRUE(appshell::unmaximize(w));
    EXPECT_FALSE(*appshell::is_maximized(w));
    auto mon = appshell::current_monitor(w);
    EXPECT_TRUE(mon && *mon);
    EXPECT_EQ((*mon)->size.width, 1920u);
    // The session closes it as a person would: the handler prevents it and the window stays.
    win::PostMessageW(hwnd, win::WM_CLOSE, 0, 0);
    // Queued after WM_CLOSE, so finding the window here means it outlived the close request. The
    // app handle is captured by copy because the setup handler has returned by the time this runs.
    EXPECT_TRUE(appshell::run_on_ui_thread(app, [app] {
      EXPECT_TRUE(appshell::get_window(app, "main"));
      appshell::exit(app, 3);
    }));
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 3);
  // Only the presence of each kind is checked; the order and number of events are left open.
  EXPECT_NE(std::find(seen.begin(), seen.end(), appshell::WindowEventKind::Resized), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), appshell::WindowEventKind::CloseRequested), seen.end());
}

// Two scale changes before the UI thread takes the first: the second suggestion was sized from a
// window that had not yet taken the first, and the window still ends sized for the last scale.
TEST_F(ShellInSession, ScaleChangesFasterThanTheWindowTakesThemLeaveItSizedForTheLast) {
  appshell::Builder b;
  // These three hold the UI thread inside the setup handler until the other thread has sent both
  // scale changes, so that neither can be handled in between.
  std::mutex mu;
  std::condition_variable cv;
  bool changed = false;
  std::thread changer;
  win::RECT ended{};
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    auto w = *appshell::get_window(app, "main");
    EXPECT_TRUE(appshell::set_size(w, appshell::PhysicalSize{800, 600}));
    const auto hwnd = reinterpret_cast<win::HWND>(*appshell::native_handle(w));
    // The app and hwnd are locals of the setup handler and are copied; what is captured by
    // reference lives in the test body, which joins this thread before it ends.
    changer = std::thread([&, app, hwnd] {
      const win::HMONITOR m = win::MonitorFromPoint(win::POINT{0, 0}, win::MONITOR_DEFAULTTOPRIMARY);
      EXPECT_TRUE(win::sim::set_monitor(m, {0, 0, 1920, 1080}, 1.25));
      EXPECT_TRUE(win::sim::set_monitor(m, {0, 0, 1920, 1080}, 1.5));
      {
        std::lock_guard lock(mu);
        changed = true;
      }
      cv.notify_all();
      // Posted after both changes were sent: it runs once the window has heard them.
      (void)appshell::run_on_ui_thread(app, [&, app, hwnd] {
        // Measured on the UI thread just before the exit, so the test body can read the rectangle
        // once `run()` has returned.
        win::GetWindowRect(hwnd, &ended);
        appshell::exit(app, 0);
      });
    });
    std::unique_lock lock(mu);
    // The predicate covers a notification sent before the wait begins: the flag is already true
    // and the wait returns at once.
    cv.wait(lock, [&] { return changed; });
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  changer.join();
  // 800x600 at scale 1.5 is 1200x900. Applying only the second step, 1.5 / 1.25 = 1.2, to the
  // untouched window would give 960x720, which is how a lost first change would show.
  EXPECT_EQ(ended.right - ended.left, 1200);
  EXPECT_EQ(ended.bottom - ended.top, 900);
}

// The poster may start before `run()` does, so closures queued early must be kept as well as those
// that have to wake a waiting loop. They must also run in the order they were posted.
TEST_F(ShellInSession, ClosuresFromOtherThreadsWakeTheMessageLoop) {
  auto app = build();
  std::vector<int> order;
  std::thread poster([&] {
    // The index is captured by value, since the loop has moved on by the time a closure runs. Only
    // the UI thread appends to the vector, so it needs no lock.
    for (int i = 0; i < 50; ++i) (void)appshell::run_on_ui_thread(app, [&order, i] { order.push_back(i); });
    (void)appshell::run_on_ui_thread(app, [&] { appshell::exit(app, 0); });
  });
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  poster.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  // Once the loop has ended, posting must report failure rather than accept a closure that nothing
  // will run.
  EXPECT_FALSE(appshell::run_on_ui_thread(app, [] {}));
}

// COM itself is asked which apartment the UI thread is in: repeating the same mode gives S_FALSE,
// and asking for the other mode is refused.
TEST_F(ShellInSession, TheUiThreadIsASingleThreadedApartment) {
  auto app = build();
  win::HRESULT sta = 0, mta = 0;
  (void)appshell::run_on_ui_thread(app, [&] {
    sta = win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    // S_FALSE counts as success and adds a reference, so it has to be balanced. The multithreaded
    // attempt below is expected to fail, and a failed call takes no reference.
    if (win::SUCCEEDED(sta)) win::CoUninitialize();
    mta = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    appshell::exit(app, 0);
  });
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  EXPECT_EQ(sta, win::S_FALSE) << "already single-threaded";
  EXPECT_EQ(mta, win::RPC_E_CHANGED_MODE);
}

// Runs nearly all its checks inside the setup handler; the loop afterwards only has to end, which
// the second tray click brings about.
TEST_F(ShellInSession, TrayClicksPickersAndLaunchAtStartup) {
  appshell::Builder b;
  std::vector<appshell::TrayIconEvent> clicks;
  b.plugin(appshell::autostart({"--minimized"}));
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    appshell::TrayConfig tray;
    // Two pixels in RGBA order, one opaque red and one half transparent. The session reports BGRA,
    // so 10, 20, 30, 128 is expected back as 30, 20, 10, 128.
    tray.icon = appshell::Icon{2, 1, {255, 0, 0, 255, 10, 20, 30, 128}};
    tray.menu = {{"quit", "退出"}};
    tray.on_icon_event = [&](const appshell::AppHandle& a, const appshell::TrayIconEvent& e) {
      clicks.push_back(e);
      // The press is the first event and the release the second, so the run ends only when both
      // have been heard.
      if (clicks.size() == 2) appshell::exit(a, 0);
    };
    EXPECT_TRUE(appshell::build_tray(app, tray));
    auto icons = win::sim::tray_icons();
    EXPECT_EQ(icons.size(), 1u);
    if (icons.size() == 1) {
      // Explorer holds the picture as an icon of the image's pixels, alpha kept.
      auto picture = win::sim::icon_pixels(icons[0].icon);
      EXPECT_TRUE(picture.has_value());
      if (picture) {
        EXPECT_EQ(picture->width, 2u);
        EXPECT_EQ(picture->height, 1u);
        EXPECT_EQ(picture->bgra, (std::vector<std::uint8_t>{0, 0, 255, 255, 30, 20, 10, 128}));
        EXPECT_TRUE(picture->mask.empty());
      }
      EXPECT_TRUE(win::sim::click_tray_icon(icons[0].hwnd, icons[0].id, win::WM_LBUTTONDOWN));
      EXPECT_TRUE(win::sim::click_tray_icon(icons[0].hwnd, icons[0].id, win::WM_LBUTTONUP));
    }

    // The answers are queued before the pickers open, because `pick_file()` hands its result
    // straight back. The first call gets the path and the second gets the empty answer, which
    // stands for a cancelled dialog.
    EXPECT_TRUE(win::sim::push_picker_answer({u"C:\\Users\\user\\Desktop\\a.txt"}));
    EXPECT_TRUE(win::sim::push_picker_answer({}));
    auto picked = appshell::pick_file(app, {});
    EXPECT_TRUE(picked && *picked);
    if (picked && *picked) {
      EXPECT_EQ((*picked)->string(), "C:\\Users\\user\\Desktop\\a.txt");
    }
    auto cancelled = appshell::pick_file(app, {});
    // Cancelling is a success that holds no path, so the outer result must be true and the inner
    // one empty.
    EXPECT_TRUE(cancelled && !*cancelled);

    EXPECT_FALSE(*appshell::is_autostart_enabled(app));
    EXPECT_TRUE(appshell::enable_autostart(app));
    EXPECT_TRUE(*appshell::is_autostart_enabled(app));
    char16_t value[512] = {};
    // RegGetValueW takes the size in bytes, not characters: 512 two-byte units make 1024.
    win::DWORD size = sizeof value;
    // The value is looked up under the product name given in `build()`, and its text must carry
    // the argument passed to the autostart plugin.
    EXPECT_EQ(win::RegGetValueW(win::HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"测试",
                                win::RRF_RT_REG_SZ, nullptr, value, &size),
              win::ERROR_SUCCESS);
    EXPECT_NE(std::u16string(value).find(u"--minimized"), std::u16string::npos);
    EXPECT_TRUE(appshell::disable_autostart(app));
    EXPECT_FALSE(*appshell::is_autostart_enabled(app));
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_FALSE(clicks[0].released);
  EXPECT_TRUE(clicks[1].released);
  EXPECT_EQ(clicks[1].button, appshell::MouseButton::Left);
}

// The menu is opened by the UI thread while the caller is on another one, so callers have to wait
// for it, here for up to five seconds.
std::optional<win::sim::PopupMenu> wait_for_menu() {
  return test_support::eventually_value([] { return win::sim::popup_menu_open(); }, std::chrono::seconds(5));
}

// The clicks and choices come from a second thread because an open menu keeps the UI thread in its
// own loop. That thread posts the exit as its last step, after both kinds of menu have been used.
TEST_F(ShellInSession, RightClickOnTheTrayIconShowsItsMenuAndTheChoiceReachesTheHandlers) {
  appshell::Builder b;
  std::vector<std::string> chosen;  // tray item ids, then popup_menu choices as "window:<id>"
  std::vector<appshell::TrayIconEvent> clicks;
  std::optional<win::sim::PopupMenu> tray_menu, window_menu;
  std::thread person;
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    appshell::TrayConfig tray;
    tray.icon = appshell::Icon{1, 1, {255, 0, 0, 255}};
    // The three flags after id and text are enabled, checked and separator: the second entry is a
    // separator and the third is a ticked item.
    tray.menu = {{"show", "显示"}, {"", "", true, false, true}, {"pin", "置顶", true, true}, {"quit", "退出"}};
    tray.on_icon_event = [&](const appshell::AppHandle&, const appshell::TrayIconEvent& e) { clicks.push_back(e); };
    tray.on_menu_event = [&](const appshell::AppHandle&, std::string_view id) { chosen.emplace_back(id); };
    EXPECT_TRUE(appshell::build_tray(app, tray));
    EXPECT_TRUE(appshell::set_tray_menu_item_text(app, "show", "显示窗口"));
    auto icons = win::sim::tray_icons();
    EXPECT_EQ(icons.size(), 1u);
    if (icons.size() != 1) return base::err("no tray icon");
    auto main = *appshell::get_window(app, "main");
    // As a person at the desktop: right-click the icon, read the menu, pick an item; then a window's
    // own menu, once dismissed and once chosen.
    person = std::thread([&, icon = icons[0], app, main] {
      // The cursor's height of 1060 is what the menu's bottom edge is compared with at the end.
      EXPECT_TRUE(win::sim::mouse_move({1800, 1060}));
      EXPECT_TRUE(win::sim::click_tray_icon(icon.hwnd, icon.id, win::WM_RBUTTONDOWN));
      EXPECT_TRUE(win::sim::click_tray_icon(icon.hwnd, icon.id, win::WM_RBUTTONUP));
      tray_menu = wait_for_menu();
      // Picked by its new label, so the choice also depends on the text change made after the tray
      // was built.
      EXPECT_TRUE(win::sim::choose_popup_menu_item(u"显示窗口"));

      std::vector<appshell::MenuItem> items = {{"copy", "复制"}, {"paste", "粘贴", false}};
      auto on_select = [&](const appshell::AppHandle&, std::string_view id) { chosen.push_back("window:" + std::string(id)); };
      EXPECT_TRUE(appshell::popup_menu(main, items, on_select));
      window_menu = wait_for_menu();
      // A refused choice leaves the menu open, which is why it still has to be dismissed on the
      // next line.
      EXPECT_FALSE(win::sim::choose_popup_menu_item(u"粘贴")) << "a disabled item";
      EXPECT_TRUE(win::sim::dismiss_popup_menu());
      EXPECT_TRUE(appshell::popup_menu(main, items, on_select));
      EXPECT_TRUE(wait_for_menu());
      EXPECT_TRUE(win::sim::choose_popup_menu_item(u"复制"));
      (void)appshell::run_on_ui_thread(app, [app] { appshell::exit(app, 0); });
    });
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  // If the setup handler returned early the thread was never started, and joining it would throw.
  if (person.joinable()) person.join();

  ASSERT_TRUE(tray_menu);
  ASSERT_EQ(tray_menu->items.size(), 4u);
  EXPECT_EQ(tray_menu->items[0].text, u"显示窗口") << "the text changed after the icon was built";
  EXPECT_TRUE(tray_menu->items[1].separator);
  EXPECT_TRUE(tray_menu->items[2].checked);
  EXPECT_EQ(tray_menu->rect.bottom, 1060) << "opened above the cursor on the taskbar";
  ASSERT_TRUE(window_menu);
  EXPECT_FALSE(window_menu->items[1].enabled);
  // The window menu was opened twice but adds one entry, because its first showing was dismissed.
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "window:copy"})) << "dismissal chooses nothing";
  ASSERT_EQ(clicks.size(), 2u) << "the icon still hears the right button";
  EXPECT_EQ(clicks[1].button, appshell::MouseButton::Right);
}

using test_support::eventually;

// A popup menu's modal loop keeps the UI thread's work going: a page command posted while the tray's
// or a window's menu is open runs before the menu closes.
TEST_F(ShellInSession, ClosuresPostedWhileAMenuIsOpenRunBeforeItCloses) {
  appshell::Builder b;
  std::vector<std::string> ran;  // "<menu>:open" when a closure ran with that menu still on screen
  std::vector<std::string> chosen;
  std::thread person;
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    appshell::TrayConfig tray;
    tray.icon = appshell::Icon{1, 1, {255, 0, 0, 255}};
    tray.menu = {{"show", "显示"}, {"quit", "退出"}};
    tray.on_menu_event = [&](const appshell::AppHandle&, std::string_view id) { chosen.emplace_back(id); };
    EXPECT_TRUE(appshell::build_tray(app, tray));
    auto icons = win::sim::tray_icons();
    if (icons.size() != 1) return base::err("no tray icon");
    auto main = *appshell::get_window(app, "main");
    person = std::thread([&, icon = icons[0], app, main] {
      // Posts one closure and waits for it before returning, so the caller makes its menu choice
      // only afterwards. A closure held back until the menu closed would never set the flag, and
      // the wait would fail.
      auto post_while_open = [&](const std::string& name) {
        std::atomic<bool> done{false};
        EXPECT_TRUE(appshell::run_on_ui_thread(app, [&, name] {
          // The menu's state is read when the closure runs, not when it is posted.
          ran.push_back(name + (win::sim::popup_menu_open() ? ":open" : ":closed"));
          done = true;
        }));
        EXPECT_TRUE(eventually([&] { return done.load(); })) << name << ": the closure waits for the menu";
      };
      // The release alone is sent here, and it is enough to open the tray menu.
      EXPECT_TRUE(win::sim::click_tray_icon(icon.hwnd, icon.id, win::WM_RBUTTONUP));
      EXPECT_TRUE(wait_for_menu());
      post_while_open("tray");
      EXPECT_TRUE(win::sim::choose_popup_menu_item(u"显示"));

      std::vector<appshell::MenuItem> items = {{"copy", "复制"}};
      EXPECT_TRUE(appshell::popup_menu(main, items, [&](const appshell::AppHandle&, std::string_view id) {
        chosen.push_back("window:" + std::string(id));
      }));
      EXPECT_TRUE(wait_for_menu());
      post_while_open("window");
      EXPECT_TRUE(win::sim::choose_popup_menu_item(u"复制"));
      (void)appshell::run_on_ui_thread(app, [app] { appshell::exit(app, 0); });
    });
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  if (person.joinable()) person.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"tray:open", "window:open"}));
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "window:copy"})) << "the menus still end as chosen";
}

// A closure posted from another thread (a page's call among them) wakes the UI thread without asking
// the session anything: the wake-up is no round trip.
TEST_F(ShellInSession, WakeUpsOfTheUiThreadAskTheSessionNothing) {
  // The session's own request counter is read before and after a burst of 50 posts. The closures
  // only raise an atomic, so they add no requests themselves.
  auto app = build();
  std::atomic<int> ran{0};
  std::uint64_t before = 0, after = 0;
  std::thread poster([&] {
    (void)appshell::run_on_ui_thread(app, [&] { ++ran; });
    // Waiting for one closure first keeps the requests made while the loop starts up out of the
    // measured span.
    EXPECT_TRUE(eventually([&] { return ran.load() == 1; })) << "the loop runs";
    before = win::sim::requests_answered();
    for (int i = 0; i < 50; ++i) (void)appshell::run_on_ui_thread(app, [&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran.load() == 51; }));
    after = win::sim::requests_answered();
    (void)appshell::run_on_ui_thread(app, [&] { appshell::exit(app, 0); });
  });
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  poster.join();
  // A reading does not include itself: if the first returns 120, that request makes the second
  // return 121, and the 50 wake-ups in between must add nothing.
  EXPECT_EQ(after, before + 1) << "the first reading alone";
}

// Explorer restarted: its broadcast makes the shell add the program's icon to the new notification
// area, where clicks reach the handlers as before.
TEST_F(ShellInSession, TheTrayIconComesBackAfterExplorerRestarts) {
  appshell::Builder b;
  std::vector<appshell::TrayIconEvent> clicks;
  // The other thread waits on this counter and leaves the vector of clicks alone, which the UI
  // thread fills without a lock.
  std::atomic<int> released{0};
  std::thread person;
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    appshell::TrayConfig tray;
    tray.icon = appshell::Icon{1, 1, {0, 0, 255, 255}};
    tray.menu = {{"quit", "退出"}};
    tray.tooltip = "测试";
    std::atomic<int>* heard = &released;
    // Copies the pointer, since the variable holding it is a local of the setup handler; the
    // counter it points to lasts for the whole test.
    tray.on_icon_event = [&clicks, heard](const appshell::AppHandle&, const appshell::TrayIconEvent& e) {
      clicks.push_back(e);
      if (e.released) ++*heard;
    };
    EXPECT_TRUE(appshell::build_tray(app, tray));
    auto before = win::sim::tray_icons();
    if (before.size() != 1) return base::err("no tray icon");
    person = std::thread([before, app, heard] {
      EXPECT_TRUE(win::sim::explorer_restart());
      EXPECT_TRUE(eventually([] { return win::sim::tray_icons().size() == 1; })) << "the icon is added again";
      auto after = win::sim::tray_icons();
      if (after.size() == 1) {
        // The same window, id and tooltip must return, so that a click sent to the new icon
        // arrives where the old one's did.
        EXPECT_EQ(after[0].hwnd, before[0].hwnd);
        EXPECT_EQ(after[0].id, before[0].id);
        EXPECT_EQ(after[0].tip, before[0].tip);
        EXPECT_TRUE(win::sim::click_tray_icon(after[0].hwnd, after[0].id, win::WM_LBUTTONUP));
        // The exit is posted only after the click has been handled; otherwise the loop could end
        // with the click still unheard.
        EXPECT_TRUE(eventually([heard] { return heard->load() == 1; }));
      }
      (void)appshell::run_on_ui_thread(app, [app] { appshell::exit(app, 0); });
    });
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  if (person.joinable()) person.join();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_TRUE(clicks[0].released);
}

// A logon that starts the program before Explorer: the tray is built without a notification area,
// and the icon is added once Explorer announces its taskbar.
TEST_F(ShellInSession, ATrayBuiltBeforeExplorerGetsItsIconWhenExplorerStarts) {
  // Stopped before the app is built, so there is no notification area at any point during the
  // setup handler's `build_tray()`.
  ASSERT_TRUE(win::sim::explorer_stop());
  appshell::Builder b;
  std::thread person;
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    appshell::TrayConfig tray;
    tray.icon = appshell::Icon{1, 1, {0, 0, 255, 255}};
    tray.menu = {{"quit", "退出"}};
    EXPECT_TRUE(appshell::build_tray(app, tray)) << "no notification area yet is no failure";
    person = std::thread([app] {
      EXPECT_TRUE(win::sim::explorer_start());
      // The icon appears through the UI thread's loop some time after Explorer starts, so its
      // arrival is polled for.
      EXPECT_TRUE(eventually([] { return win::sim::tray_icons().size() == 1; })) << "the icon is added";
      (void)appshell::run_on_ui_thread(app, [app] { appshell::exit(app, 0); });
    });
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  if (person.joinable()) person.join();
}

// shell-info.json follows the session: a window shown or hidden through its handle, from the UI thread
// or another one, is recorded as the session shows it.
TEST_F(ShellInSession, TheShellInfoFileSaysWhatTheSessionShows) {
  const std::string info = session->running.root() + "/shell-info.json";
  // Set before the app is built and removed after the run, so later tests in the same process do
  // not inherit it.
  setenv("ORVELANE_APPSHELL_INFO", info.c_str(), 1);
  // Gives nothing when the file is missing or has no entry for "main", which keeps "not recorded"
  // apart from "hidden". The search for the flag starts at that entry, so a window listed earlier
  // can't answer for it.
  auto visible_in_file = [&]() -> std::optional<bool> {
    std::ifstream in(info);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = text.find("\"main\":{");
    if (at == std::string::npos) return std::nullopt;
    auto v = text.find("\"visible\":", at);
    if (v == std::string::npos) return std::nullopt;
    // The key with its quotes and colon is 10 characters long, so the value begins right after it;
    // any value other than true counts as hidden.
    return text.compare(v + 10, 4, "true") == 0;
  };
  appshell::Builder b;
  std::thread other;
  std::optional<bool> after_own_show;
  b.setup([&](const appshell::AppHandle& app) -> base::Status {
    auto hwnd = reinterpret_cast<win::HWND>(*appshell::native_handle(*appshell::get_window(app, "main")));
    win::ShowWindow(hwnd, win::SW_SHOWNOACTIVATE);
    // Read at once, without polling: a change made on the UI thread must be in the file by the
    // time ShowWindow returns.
    after_own_show = visible_in_file();
    other = std::thread([&, hwnd, app] {
      win::ShowWindow(hwnd, win::SW_HIDE);  // answered by the UI thread's loop
      // An empty optional does not equal false, so a file caught without the entry keeps the wait
      // going.
      EXPECT_TRUE(eventually([&] { return visible_in_file() == false; })) << "hidden from another thread";
      (void)appshell::run_on_ui_thread(app, [app] { appshell::exit(app, 0); });
    });
    return base::ok();
  });
  auto app = build(std::move(b));
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  if (other.joinable()) other.join();
  unsetenv("ORVELANE_APPSHELL_INFO");
  EXPECT_EQ(after_own_show, std::optional<bool>(true)) << "shown through its handle on the UI thread";
}

TEST_F(ShellInSession, PathsAndTheFileScopeSpeakTheSessionsPaths) {
  auto app = build();
  auto data = appshell::app_data_dir(app);
  ASSERT_TRUE(data) << data.error();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(data->string().rfind(session->running.root(), 0), 0u) << *data;
  EXPECT_EQ(data->filename(), "com.orvelane.test");
  auto desktop = win::sim::host_path(u"C:\\Users\\user\\Desktop");
  ASSERT_TRUE(desktop) << desktop.error();
  std::filesystem::create_directories(*desktop);
  // The temporary stream is closed at the end of this statement, so both bytes are written before
  // the file is opened below.
  std::ofstream(std::filesystem::path(*desktop) / "note.txt") << "hi";
  ASSERT_TRUE(appshell::allow_directory(app, "C:\\Users\\user\\Desktop", false));
  auto file = appshell::open_scoped_file(app, "C:\\Users\\user\\Desktop\\note.txt");
  ASSERT_TRUE(file) << file.error();
  std::string text(file->size, '\0');
  EXPECT_EQ(file->file.read_at(0, text.data(), text.size()).value_or(0), 2u);
  EXPECT_EQ(text, "hi");
  EXPECT_FALSE(appshell::open_scoped_file(app, "C:\\Users\\user\\AppData\\x.txt"));
}

}  // namespace
