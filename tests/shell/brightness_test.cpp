// Monitor brightness: the arithmetic, the rows and their names (WMI panels, DDC/CI monitors, display
// configuration), pointer changes and their writes, and the WMI records with their connection.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/sim_brightness.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "shell/brightness.h"
#include "shell/wmi_brightness.h"
#include "tests/base/eventually.h"

using namespace win;

namespace {

// Copies the UTF-16 units one by one, without adding a terminating zero.
std::vector<std::uint16_t> units(std::u16string_view s) { return {s.begin(), s.end()}; }

TEST(BrightnessArithmetic, PercentsValuesAndTrackPositions) {
  struct Case {
    std::uint32_t minimum, current, maximum;
    int percent;
  };
  // For {20, 50, 80}, 30 of 60 steps make 50 percent. With an empty range, a current value at the
  // minimum gives 0 and one above it gives 100. A value below the minimum gives 0, and four
  // billion times 100 would not fit in 32 bits.
  for (const Case& c : std::vector<Case>{{0, 37, 100, 37}, {20, 50, 80, 50}, {10, 10, 10, 0}, {10, 11, 10, 100},
                                         {50, 10, 100, 0}, {0, 4000000000u, 4000000000u, 100}})
    EXPECT_EQ(shell::brightness_percent(c.minimum, c.current, c.maximum), c.percent) << c.minimum << " " << c.current;
  // The way back from percent to value: 20 plus 50 percent of the 60 steps is 50.
  EXPECT_EQ(shell::brightness_value(20, 80, 50), 50u);
  EXPECT_EQ(shell::brightness_value(0, 100, 50), 50u);
  // The product stops at 4294967295, and a hundredth of that is 42949672, far below the maximum
  // asked for.
  EXPECT_EQ(shell::brightness_value(0, 0xFFFFFFFFu, 100), 42949672u) << "the product saturates";
  // Width 343: the brightness track runs from 66 to 326 (span 260).
  for (auto [x, percent] : std::vector<std::pair<int, int>>{{66, 0}, {196, 50}, {10, 0}, {400, 100}, {326, 100}})
    EXPECT_EQ(shell::track_percent(343, x, 66, 326), percent) << x;
  EXPECT_EQ(shell::track_percent(1, 0, 66, 326), std::nullopt) << "no track under 2 pixels";
  EXPECT_EQ(shell::track_percent(0, 5, 66, 265), std::nullopt);
}

TEST(WmiRecords, QueryTextsFriendlyNamesAndGenericNames) {
  EXPECT_EQ(shell::wmi_brightness_query(), "SELECT Active,CurrentBrightness,InstanceName FROM WmiMonitorBrightness ");
  EXPECT_EQ(shell::wmi_brightness_methods_query(), "SELECT Active,InstanceName,__Path FROM WmiMonitorBrightnessMethods ");
  EXPECT_EQ(shell::wmi_monitor_id_query(),
            "SELECT Active,InstanceName,UserFriendlyName,UserFriendlyNameLength FROM WmiMonitorID ");
  // Decoding ends at the first zero unit, so the 0x58 behind it is dropped.
  EXPECT_EQ(shell::friendly_name_from_units({0x4C, 0x43, 0x44, 0x31, 0, 0x58}), "LCD1");
  // Only the low byte of each unit counts, so 0x0141 becomes 0x41, the letter A; the trailing
  // space is trimmed.
  EXPECT_EQ(shell::friendly_name_from_units({0x0141, 0x20, 0x42, 0x20}), "A B");
  // The byte is read as Latin-1 and comes out as UTF-8, two bytes long.
  EXPECT_EQ(shell::friendly_name_from_units({0xE9}), "\u00E9");
  // Blanks around the name and letter case do not matter, and a name whose first visible character
  // is @ counts as generic whatever follows.
  for (const char* generic : {"", "   ", "Generic PnP Monitor", "GENERIC pnp MONITOR", " generic non-pnp monitor ",
                              "通用即插即用监视器", "  @System32\\drivers\\x", "@monitor.inf,%x%"})
    EXPECT_TRUE(shell::is_generic_monitor_name(generic)) << generic;
  // The whole name has to match, so a trailing 2 makes it a real name, and an @ further inside
  // means nothing.
  for (const char* name : {"DELL U2720Q", "Generic PnP Monitor 2", "x@system32"})
    EXPECT_FALSE(shell::is_generic_monitor_name(name)) << name;
  EXPECT_FALSE(shell::is_generic_monitor_name("GENERİC PNP MONITOR")) << "full lower-casing keeps the dot of İ";
}

// Gives each test its own in-process session. The handle and target lists belong to the shell, not
// to the session, so SetUp empties them to keep one test's rows out of the next.
class Brightness : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = winsim::start_in_process();
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
    ASSERT_TRUE(sim::set_ddc_latency(0));
    primary = MonitorFromPoint({10, 10}, MONITOR_DEFAULTTOPRIMARY);
    **shell::brightness_monitor_handles().lock() = {};
    **shell::brightness_targets().lock() = {};
  }
  void TearDown() override { session.reset(); }
  // The handle list as the popup's opening leaves it, for monitors in this order.
  static void use_handles(std::vector<HMONITOR> handles) { **shell::brightness_monitor_handles().lock() = std::move(handles); }
  // Joins name and percent, so a single vector comparison checks order, names and values together.
  static std::vector<std::string> names(const std::vector<shell::BrightnessTarget>& rows) {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.name + " " + std::to_string(r.percent));
    return out;
  }
  std::unique_ptr<winsim::InProcess> session;
  HMONITOR primary = nullptr;
};

TEST_F(Brightness, RowsAreWmiPanelsThenDdcMonitorsNamedByTheRules) {
  HMONITOR second = sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  HMONITOR third = sim::add_monitor({3840, 0, 5760, 1080}, 1.0);
  ASSERT_TRUE(sim::set_physical_monitors(primary, {{u"Generic PnP Monitor", true, 0, 37, 100}}));
  ASSERT_TRUE(sim::set_physical_monitors(second, {{u"Generic PnP Monitor", true, 20, 50, 80}}));
  ASSERT_TRUE(sim::set_physical_monitors(third, {{u"Generic PnP Monitor", true, 10, 11, 10}}));
  sim::WmiService wmi;
  // Two names for three monitors: Alpha goes out first although it is listed second, and the third
  // monitor falls back to its number.
  wmi.monitor_ids = {{u"DISPLAY\\Z\\1", false, units(u"Zeta")}, {u"DISPLAY\\A\\1", true, units(u"Alpha")}};
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  // The order given here is the order of the DDC/CI rows and the source of the number in a
  // fallback name.
  use_handles({primary, second, third});
  auto rows = shell::list_brightness_monitors();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"Alpha 37", "Zeta 50", "显示器 3 100"}));

  // A friendly name from the display configuration beats the WMI names; a description of its own beats
  // both; a monitor without DDC/CI gives no row; a built-in panel comes first.
  ASSERT_TRUE(sim::set_display_config_name(second, u"  DELL U2720Q "));
  ASSERT_TRUE(sim::set_physical_monitors(primary, {{u"Panel LG", true, 0, 80, 100}, {u"x", false, 0, 0, 100}}));
  // The panel reports 255, which the row below shows as 100.
  wmi.panels = {{u"DISPLAY\\BOE\\0", true, true, 255, true, true}};
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  rows = shell::list_brightness_monitors();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(names(*rows), (std::vector<std::string>{"主显示器 100", "Panel LG 80", "DELL U2720Q 50", "显示器 3 100"}));
  // Row 2 comes after the panel and the primary monitor. Its control holds positions: handle 1 in
  // the list, physical monitor 0 on it.
  EXPECT_EQ(std::get<shell::DdcControl>((*rows)[2].control), (shell::DdcControl{1, 0}));
  EXPECT_EQ(sim::brightness_state()->open_handles, 0u) << "every physical monitor given back";

  // Nothing answers: the popup has nothing to show.
  for (HMONITOR m : {primary, second, third}) ASSERT_TRUE(sim::set_physical_monitors(m, {{u"x", false, 0, 0, 100}}));
  // The WMI names stay in place, which shows that names alone make no rows.
  wmi.panels.clear();
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  rows = shell::list_brightness_monitors();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "没有可用的显示器亮度控制器");
}

TEST_F(Brightness, WmiPanelsAreNumberedAcrossSkippedRowsAndReadStrictly) {
  sim::WmiService wmi;
  // P0, P1 and P2 take the numbers 0, 1 and 2, but only P2 has active rows on both sides, so one
  // panel is left.
  wmi.panels = {{u"P0", false, true, 10, true, true},  // no brightness: no row, but number 0 used
                {u"P1", true, false, 20, true, true},  // inactive brightness row
                {u"P2", true, true, 30, true, true},
                {u"P3", true, true, 40, true, false}};  // inactive methods row: no number
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  auto panels = shell::list_builtin_brightness_controllers();
  ASSERT_TRUE(panels) << panels.error();
  ASSERT_EQ(panels->size(), 1u);
  // Index 2 is shown as 3, since displayed numbers start at one.
  EXPECT_EQ((*panels)[0].name, "显示器 3");
  EXPECT_EQ((*panels)[0].percent, 30);
  // The path names the methods class rather than the brightness class, because wmi_set_brightness
  // makes its call on this object.
  EXPECT_EQ((*panels)[0].object_path, "\\\\.\\root\\wmi:WmiMonitorBrightnessMethods.InstanceName=\"P2\"");

  // A row with a property of the wrong type fails its whole query; the names query fails quietly.
  wmi.wrong_typed = "WmiMonitorBrightness.CurrentBrightness";
  // The brightness rows are P1, P2 and P3, so index 2 is P3. It gives no panel in any case, yet
  // its bad value costs P2 its row as well.
  wmi.wrong_typed_row = 2;  // P3's row (P0 has none)
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  panels = shell::list_builtin_brightness_controllers();
  ASSERT_FALSE(panels);
  // Finding the text at position 0 is a prefix test; the detail after the colon is left open.
  EXPECT_EQ(panels.error().rfind("读取内置屏亮度失败: ", 0), 0u) << panels.error();
  wmi.wrong_typed.clear();
  wmi.failing_query = "WmiMonitorBrightnessMethods";
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  panels = shell::list_builtin_brightness_controllers();
  ASSERT_FALSE(panels);
  EXPECT_EQ(panels.error().rfind("读取内置屏亮度控制器失败: ", 0), 0u) << panels.error();
  wmi.failing_query = "WmiMonitorID";
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  shell::MonitorNameMap names;
  // The failed names query still reports success and leaves the map empty, so missing names do not
  // cost the rows.
  EXPECT_TRUE(shell::read_wmi_monitor_names(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(Brightness, SettingBrightnessThroughWmiAndItsAnswers) {
  sim::WmiService wmi;
  wmi.panels = {{u"P0", true, true, 30, true, true}};
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  auto panels = shell::list_builtin_brightness_controllers();
  ASSERT_TRUE(panels && panels->size() == 1);
  const std::string path = (*panels)[0].object_path;
  EXPECT_TRUE(shell::wmi_set_brightness(path, 64));
  // The call goes through but the method answers with a nonzero code, so the error has no detail
  // after it.
  wmi.return_value = 5;
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  auto st = shell::wmi_set_brightness(path, 65);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "设置内置屏亮度失败");
  wmi.return_value = 0;
  // Now the call itself fails, and the error carries a detail after the colon. The return value is
  // back at 0 so that only this fault is at work.
  wmi.method_fails = true;
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  st = shell::wmi_set_brightness(path, 66);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("设置内置屏亮度失败: ", 0), 0u) << st.error();
  auto state = sim::brightness_state();
  ASSERT_TRUE(state);
  // The two writes are 64 and 65: the one answered with 5 is still recorded, while 66 never
  // arrived.
  ASSERT_EQ(state->wmi_writes.size(), 2u) << "the failing method wrote nothing";
  EXPECT_EQ(state->wmi_writes[0].brightness, 64u);
  EXPECT_EQ(state->wmi_writes[0].timeout, 0u);
}

TEST_F(Brightness, TheConnectionIsMadeOncePerThreadAndRetriedAfterAFailure) {
  // A fresh thread starts without a connection of its own. Joining at once keeps the steps in
  // order and the captured locals alive.
  auto on_new_thread = [](auto f) {
    std::thread t(f);
    t.join();
  };
  sim::WmiService wmi;
  wmi.available = false;
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  on_new_thread([&] {
    auto first = shell::list_builtin_brightness_controllers();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().rfind("连接显示器亮度服务失败: ", 0), 0u) << first.error();
    wmi.available = true;
    ASSERT_TRUE(sim::set_wmi_service(wmi));
    EXPECT_TRUE(shell::list_builtin_brightness_controllers()) << "tried again";
    EXPECT_TRUE(shell::list_builtin_brightness_controllers());
    // Three calls, one connection: the failed attempt does not count, the second call connects and
    // the third reuses it.
    EXPECT_EQ(sim::brightness_state()->wmi_connections, 1u);
  });
  // A thread that is a single-threaded apartment already connects and queries too; the wait pumps, yet a
  // message posted to the thread itself stays for the thread's own loop.
  wmi.latency_ms = 5;
  ASSERT_TRUE(sim::set_wmi_service(wmi));
  on_new_thread([&] {
    // Entered before the first brightness call, so the shell finds the thread's apartment already
    // chosen.
    ComInit sta(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(sta.succeeded());
    MSG m;
    // Peeking creates the thread's message queue; without one, PostThreadMessageW fails.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 7, 0));
    EXPECT_TRUE(shell::list_builtin_brightness_controllers());
    EXPECT_EQ(sim::brightness_state()->wmi_connections, 2u);
    // A thread message has no window, so a wait that took it out and dispatched it would lose it.
    // Finding it here shows that it was left alone.
    ASSERT_TRUE(test_support::eventually([&] { return PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) != FALSE; }));
    EXPECT_EQ(m.message, WM_APP);
    EXPECT_EQ(m.wParam, 7u);
  });
}

TEST_F(Brightness, AnUnpluggedRowFailsSilentlyAndTheSliderStillMoves) {
  HMONITOR second = sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  use_handles({primary, second});
  auto rows = shell::list_brightness_monitors();
  ASSERT_TRUE(rows && rows->size() == 2);
  **shell::brightness_targets().lock() = *rows;
  // A window 343 wide stands for the popup.
  WNDCLASSW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"BrightnessTestPopup";
  RegisterClassW(&wc);
  // The width matters, since pointer positions are measured against the track from 66 to 326 that
  // belongs to a popup 343 wide.
  HWND w = CreateWindowExW(0, u"BrightnessTestPopup", u"", WS_POPUP, 0, 0, 343, 124, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // The right end of the track gives 100 percent, written while the monitor is still there.
  shell::set_brightness_from_pointer(w, 1, 326);
  ASSERT_TRUE(sim::remove_monitor(second));
  // 65 of 260 pixels make 25 percent. The monitor is gone, so nothing is written, but the row
  // still takes the new percent.
  shell::set_brightness_from_pointer(w, 1, 131);
  shell::set_brightness_from_pointer(w, 1, 131);  // the same percent: nothing at all
  EXPECT_EQ((**shell::brightness_targets().lock())[1].percent, 25);
  auto state = sim::brightness_state();
  ASSERT_TRUE(state);
  // Only the 100 from before the removal got through.
  ASSERT_EQ(state->writes.size(), 1u);
  EXPECT_EQ(state->writes[0].value, 100u);
  EXPECT_EQ(state->open_handles, 0u);
  // Only rows 0 and 1 exist, so index 7 has to be ignored without touching memory past the list.
  shell::set_brightness_from_pointer(w, 7, 100);  // no such row
  DestroyWindow(w);
}

}  // namespace
