/*
 * Pins down the exact texts for desktop icon errors and state, then runs the find, hide and show
 * calls against a simulated Explorer. The fixture tests act through the shell functions and
 * compare the returned state with what the simulator's own list view shows. They start from a
 * working Explorer, then restart it, hang it or stop it to reach the lookup, fallback and failure
 * paths. The simulated session is shared by the shell call and the check, so a hang has to be
 * lifted before a test ends.
 */
#include "shell/desktop_icon.h"

#include <gtest/gtest.h>

#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/shell/sim_session.h"

namespace {

class DesktopIcons : public shell_test::SimSession {
 protected:
  // Reads the simulated window itself, so a returned state that claims a switch which did not
  // happen is caught.
  static bool icons_visible() { return win::IsWindowVisible(win::sim::desktop_list_view()) != 0; }
};

}  // namespace

TEST(DesktopIconTexts, ErrorsAndStateHaveTheirFixedForms) {
  using shell::DesktopIconError;
  EXPECT_EQ(shell::format_desktop_icon_error(DesktopIconError::not_found()), "未找到 Windows 桌面图标窗口");
  EXPECT_EQ(shell::format_desktop_icon_error(DesktopIconError::control_failed("x (0x00000005)")),
            "Windows 桌面图标控制失败: x (0x00000005)");
  EXPECT_EQ(shell::format_desktop_icon_error(DesktopIconError::not_switched(true)),
            "Windows Explorer 未能把桌面图标切换为显示状态");
  EXPECT_EQ(shell::format_desktop_icon_error(DesktopIconError::not_switched(false)),
            "Windows Explorer 未能把桌面图标切换为隐藏状态");
  EXPECT_EQ(shell::format_desktop_icon_error(DesktopIconError::protection_unavailable("原因")),
            "桌面图标恢复保护不可用: 原因");
  EXPECT_EQ(shell::write_desktop_icon_state({true, false, "桌面图标已隐藏"}),
            R"({"supported":true,"visible":false,"message":"桌面图标已隐藏"})");
}

TEST_F(DesktopIcons, FindsTheListViewAndKeepsItWhileItLives) {
  auto lv = shell::find_desktop_list_view();
  ASSERT_TRUE(lv.has_value());
  EXPECT_EQ(*lv, win::sim::desktop_list_view());
  EXPECT_EQ(*shell::find_desktop_list_view(), *lv);
  // The restart gives the list view a new handle, so a lookup that kept the old one would fail
  // here. The last check proves that the handle really changed; without it a stale handle could
  // pass unnoticed.
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  auto after = shell::find_desktop_list_view();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, win::sim::desktop_list_view());
  EXPECT_NE(*after, *lv);
}

TEST_F(DesktopIcons, HideAndShowSwitchTheListView) {
  auto hidden = shell::set_desktop_icons_visible(false);
  // The streamed text is evaluated only on failure, so error() is read only when there is no
  // value.
  ASSERT_TRUE(hidden.has_value()) << shell::format_desktop_icon_error(hidden.error());
  EXPECT_EQ(shell::write_desktop_icon_state(*hidden), R"({"supported":true,"visible":false,"message":"桌面图标已隐藏"})");
  EXPECT_FALSE(icons_visible());
  // Already hidden: succeeds at once.
  EXPECT_TRUE(shell::set_desktop_icons_visible(false).has_value());
  auto shown = shell::set_desktop_icons_visible(true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->message, "桌面图标已显示");
  EXPECT_TRUE(icons_visible());
  EXPECT_EQ(shell::write_desktop_icon_state(shell::read_desktop_icon_state()),
            R"({"supported":true,"visible":true,"message":"Windows 桌面图标控制可用"})");
}

TEST_F(DesktopIcons, HungExplorerFallsBackToTheDirectSwitchWithinItsTimeOut) {
  ASSERT_TRUE(win::sim::explorer_set_hung(true).has_value());
  auto started = std::chrono::steady_clock::now();
  auto hidden = shell::set_desktop_icons_visible(false);
  auto took = std::chrono::steady_clock::now() - started;
  // Lifted before the result is asserted, because a failing ASSERT leaves the test at once and
  // would leave Explorer hung.
  ASSERT_TRUE(win::sim::explorer_set_hung(false).has_value());
  // Six attempts of at most 500 + 80 + 80 ms each bound the whole call.
  EXPECT_LT(took, std::chrono::milliseconds(6 * 660 + 1000));
  ASSERT_TRUE(hidden.has_value()) << shell::format_desktop_icon_error(hidden.error());
  EXPECT_FALSE(hidden->visible);
  EXPECT_EQ(hidden->message, "桌面图标已隐藏");
  EXPECT_FALSE(icons_visible());
}

TEST_F(DesktopIcons, WithoutExplorerTheStateIsUnsupportedAndLogged) {
  ASSERT_TRUE(win::sim::explorer_stop().has_value());
  testing::internal::CaptureStderr();
  // Without a list view the state still reports visible as true; supported is the field that tells
  // the two cases apart.
  EXPECT_EQ(shell::write_desktop_icon_state(shell::read_desktop_icon_state()),
            R"({"supported":false,"visible":true,"message":"未找到 Windows 桌面图标窗口"})");
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "[get_state] 未找到 Windows 桌面图标窗口\n");  // before the log is initialised
  auto set = shell::set_desktop_icons_visible(false);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind, shell::DesktopIconError::Kind::NotFound);
}
