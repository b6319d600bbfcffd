/*
 * Runs the guarded taskbar and desktop icon commands against a simulated Windows desktop, with the
 * real watchdog program or a small script standing in for it. A typical test installs a watchdog,
 * starts a recovery session, hides or shows something, and then compares the simulated windows
 * with the marker file, the session's snapshot in memory and the recovery log. The watchdog has to
 * be in place before the session starts, because the start launches it. Session state belongs to
 * the process, so the fixture ends the session after a test. Later tests add a keeper that hides
 * taskbars appearing while the taskbar is meant to be hidden.
 */
#include "shell/system_state_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "shell/restore/recovery_log.h"
#include "shell/recovery_marker.h"
#include "shell/recovery_session.h"
#include "tests/base/full_disk.h"
#include "shell/system_state_commands.h"
#include "shell/taskbar.h"
#include "shell/taskbar_keeper.h"
#include "shell/tray_watcher.h"
#include "tests/base/eventually.h"
#include "tests/shell/sim_session.h"

namespace {

using shell_test::kAppData;
using shell_test::kMarker;

constexpr char16_t kWatchdog[] = u"C:\\Program Files\\Orvelane\\orvelane-system-state-watchdog.exe";

// Starting a session is left to the test body, so a test can first check the refusals without one,
// plant an earlier marker or change the desktop.
class Guarded : public shell_test::SimSession {
 protected:
  // The restore runs while the simulated desktop still exists, since it has windows to put back.
  // It also ends the session, which would otherwise carry over into the next test of this process.
  void TearDown() override {
    shell::restore_system_state_on_exit();
    SimSession::TearDown();
  }

  // Links the built program to the place where the session looks for it. ORVELANE_BIN_DIR must
  // name the build's output folder. A failed assertion leaves only this helper, not the test that
  // called it. The link cannot be made over an existing file, so a test that wants another
  // watchdog removes the first.
  void install_watchdog() {
    const char* bin = std::getenv("ORVELANE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::filesystem::path target = host(kWatchdog);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(std::filesystem::path(bin) / "orvelane-system-state-watchdog", target);
  }
  void install_fake_watchdog(const std::string& script) {
    std::filesystem::path target = host(kWatchdog);
    std::filesystem::create_directories(target.parent_path());
    // The stream is a temporary and closes at the end of this statement. The script is therefore
    // fully written, and no longer open for writing, by the time it is executed; Linux refuses to
    // run a file that is open for writing.
    std::ofstream(target) << "#!/bin/sh\n" << script << "\n";
    ::chmod(target.c_str(), 0755);
  }

  // The first argument becomes the answer of the settings reader, which decides whether icons are
  // recorded at the start. The 3000 ms limit bounds the watchdog's bootstrap, so a hanging one
  // costs a test about three seconds.
  base::Status start(bool auto_hide_icons = false, std::u16string watchdog = kWatchdog) {
    shell::RecoveryStartOptions options;
    options.app_data_dir = kAppData;
    options.read_auto_hide_desktop_icons = [auto_hide_icons] { return base::Result<bool>(auto_hide_icons); };
    options.watchdog_path = std::move(watchdog);
    options.bootstrap_timeout_ms = 3000;
    return shell::initialize_system_state_recovery(options);
  }

  // Reads the file anew on each call, so two calls can see different markers. Unreadable JSON
  // fails the test but still returns a default marker whose optional parts are empty; callers
  // assert that a part is present before they look inside it.
  shell::RecoveryMarker marker_on_disk() {
    auto m = shell::read_recovery_marker_json(read_host(kMarker));
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : shell::RecoveryMarker{};
  }

  // Gives the text after the tag for the matching lines, oldest first, so front() is the first
  // event and back() the latest. A log that does not exist yet counts as empty.
  std::vector<std::string> log_lines(const std::string& tag) {
    std::vector<std::string> out;
    std::u16string log = shell::restore::recovery_log_path(kMarker);
    if (!exists(log)) return out;
    std::istringstream in(read_host(log));
    // The brackets and spaces are part of the search, so "initialize" does not also pick up lines
    // tagged "initialize_desktop_icons".
    std::string needle = " [" + tag + "] ";
    for (std::string line; std::getline(in, line);) {
      if (auto at = line.find(needle); at != std::string::npos) out.push_back(line.substr(at + needle.size()));
    }
    return out;
  }

  static bool taskbar_hidden() { return shell::taskbar_hidden_by_us(); }
  static bool icons_visible() { return win::IsWindowVisible(win::sim::desktop_list_view()) != 0; }
};

}  // namespace

TEST_F(Guarded, WithoutASessionHidesAreRefusedAndShowsStillWork) {
  // The refusal has to come before any change: the taskbar stays visible and no marker appears.
  auto hide = shell::set_taskbar_visible_guarded(false);
  ASSERT_FALSE(hide.has_value());
  EXPECT_EQ(hide.error(), "系统状态恢复看护进程未启动，已拒绝修改系统状态");
  EXPECT_FALSE(taskbar_hidden());
  EXPECT_FALSE(exists(kMarker));

  // Icon errors are structured values. Formatting puts the icon protection prefix in front of the
  // same refusal the taskbar gives.
  auto icons = shell::set_desktop_icons_visible_guarded(false);
  ASSERT_FALSE(icons.has_value());
  EXPECT_EQ(shell::format_desktop_icon_error(icons.error()),
            "桌面图标恢复保护不可用: 系统状态恢复看护进程未启动，已拒绝修改系统状态");
  EXPECT_TRUE(icons_visible());

  // Only hiding depends on the watchdog. A show goes through without a session and creates no
  // marker.
  EXPECT_TRUE(shell::set_taskbar_visible_guarded(true).has_value());
  EXPECT_TRUE(shell::set_desktop_icons_visible_guarded(true).has_value());
  EXPECT_FALSE(exists(kMarker));
}

TEST_F(Guarded, SessionStartWritesTheFirstMarkerAndStartsTheWatchdog) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  // With the auto-hide setting off, the first marker identifies the process and the session but
  // has neither an icon nor a taskbar part; a hide adds those.
  shell::RecoveryMarker m = marker_on_disk();
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.parentPid, static_cast<std::uint32_t>(::getpid()));
  // The session id is the process id, a dash and a further part, so process 812 gets an id
  // beginning "812-".
  EXPECT_TRUE(m.sessionId.starts_with(std::to_string(::getpid()) + "-"));
  EXPECT_FALSE(m.desktopIcons);
  EXPECT_FALSE(m.taskbar);
  EXPECT_EQ(log_lines("initialize"), (std::vector<std::string>{"独立系统状态恢复器已启动"}));
  ASSERT_TRUE(shell::recovery_session_snapshot().has_value());
  EXPECT_EQ(shell::recovery_session_snapshot()->sessionId, m.sessionId);
}

TEST_F(Guarded, IconsFoundHiddenAtStartAreRecordedVisibleSoACrashBringsThemBack) {
  install_watchdog();
  ASSERT_TRUE(shell::set_desktop_icons_visible(false).has_value());  // a crashed run's leftover
  ASSERT_TRUE(start(true).has_value());
  ASSERT_TRUE(marker_on_disk().desktopIcons);
  // The marker says visible although the icons are hidden at this moment. Recording the current
  // state would make a later restore keep them hidden.
  EXPECT_TRUE(marker_on_disk().desktopIcons->originalVisible);
}

TEST_F(Guarded, HideHideShowRecordsTheFirstSnapshotKeepsItAndClearsIt) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  auto first = shell::set_taskbar_visible_guarded(false);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(marker_on_disk().taskbar);
  shell::TaskbarRecoverySnapshot recorded = *marker_on_disk().taskbar;
  // Alpha 255 is fully opaque and the auto-hide bit is clear, which shows that the snapshot was
  // taken before the hide changed the window.
  EXPECT_EQ(recorded.windows.at(0).layered_alpha, 255);
  EXPECT_EQ(recorded.appbar_state & win::ABS_AUTOHIDE, 0u);

  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  // The second hide meets a taskbar that is already hidden. Taking a new snapshot here would
  // replace the original look with the hidden one, and a restore would then bring back a hidden
  // taskbar.
  EXPECT_EQ(*marker_on_disk().taskbar, recorded);
  auto shown = shell::set_taskbar_visible_guarded(true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(taskbar_hidden());
  // The show empties the taskbar part but leaves the marker file, because the session goes on.
  EXPECT_FALSE(marker_on_disk().taskbar);
}

TEST_F(Guarded, DesktopIconHideRecordsThePartShowClearsIt) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  auto hidden = shell::set_desktop_icons_visible_guarded(false);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_FALSE(icons_visible());
  ASSERT_TRUE(marker_on_disk().desktopIcons);
  EXPECT_TRUE(marker_on_disk().desktopIcons->originalVisible);

  // Hiding again changes nothing and keeps what was recorded first.
  auto again = shell::set_desktop_icons_visible_guarded(false);
  ASSERT_TRUE(again.has_value());
  // This message means that nothing had to change; a hide that takes effect answers "桌面图标已隐藏"
  // instead.
  EXPECT_EQ(again->message, "Windows 桌面图标控制可用");
  EXPECT_TRUE(marker_on_disk().desktopIcons->originalVisible);

  auto shown = shell::set_desktop_icons_visible_guarded(true);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->message, "桌面图标已显示");
  EXPECT_FALSE(marker_on_disk().desktopIcons);

  // Icons already hidden by anyone are still recorded visible, and the hide answers the unchanged state.
  ASSERT_TRUE(shell::set_desktop_icons_visible(false).has_value());
  auto found_hidden = shell::set_desktop_icons_visible_guarded(false);
  ASSERT_TRUE(found_hidden.has_value());
  EXPECT_EQ(found_hidden->message, "Windows 桌面图标控制可用");
  ASSERT_TRUE(marker_on_disk().desktopIcons);
  EXPECT_TRUE(marker_on_disk().desktopIcons->originalVisible);
}

TEST_F(Guarded, AFailedHideIsUndoneAndItsMarkerPartEndsNull) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);  // a secondary taskbar too
  const win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  // Style and auto-hide state are read before the hide, so the undo is measured against the real
  // starting values and not against assumed defaults.
  const win::LONG style_before = win::GetWindowLongW(primary, win::GWL_EXSTYLE);
  win::APPBARDATA bar;
  bar.hWnd = primary;
  const win::UINT_PTR appbar_before = win::SHAppBarMessage(win::ABM_GETSTATE, &bar);
  // One failure is enough: it strikes after the hide has begun to change the taskbar, so there is
  // something to undo.
  ASSERT_TRUE(win::sim::fail_next_calls("SetLayeredWindowAttributes", 1, win::ERROR_ACCESS_DENIED));
  auto hidden = shell::set_taskbar_visible_guarded(false);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_TRUE(hidden.error().starts_with("隐藏系统任务栏失败: ")) << hidden.error();
  EXPECT_FALSE(taskbar_hidden());
  // What the hide had changed before the failure is undone: the bar's style and the auto-hide state.
  EXPECT_EQ(win::GetWindowLongW(primary, win::GWL_EXSTYLE), style_before);
  EXPECT_EQ(win::SHAppBarMessage(win::ABM_GETSTATE, &bar), appbar_before);
  // The part is written before the windows are touched, so a failed hide has to take it out again,
  // both on disk and in the session's copy.
  EXPECT_FALSE(marker_on_disk().taskbar);
  ASSERT_TRUE(shell::recovery_session_snapshot().has_value());
  EXPECT_FALSE(shell::recovery_session_snapshot()->taskbar);
  EXPECT_EQ(log_lines("set_taskbar_visible"), (std::vector<std::string>{hidden.error()}));
}

TEST_F(Guarded, AMarkerThatCannotBeWrittenRefusesTheHides) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  // A folder where the marker's temporary file goes: every write of the marker fails.
  std::filesystem::create_directories(host(shell::recovery_marker_temp_path(kMarker)));
  // Writing the marker comes before changing the window. When the write fails, the hide stops
  // there and the taskbar keeps its look.
  auto taskbar = shell::set_taskbar_visible_guarded(false);
  ASSERT_FALSE(taskbar.has_value());
  EXPECT_TRUE(taskbar.error().starts_with("创建系统状态恢复临时标记失败: ")) << taskbar.error();
  EXPECT_FALSE(taskbar_hidden());
  EXPECT_EQ(log_lines("update_marker"), (std::vector<std::string>{taskbar.error()}));

  auto icons = shell::set_desktop_icons_visible_guarded(false);
  ASSERT_FALSE(icons.has_value());
  // The icon hide fails on the same write. Its formatted error is the icon prefix followed by the
  // text that the taskbar hide returned.
  EXPECT_EQ(shell::format_desktop_icon_error(icons.error()), "桌面图标恢复保护不可用: " + taskbar.error());
  EXPECT_TRUE(icons_visible());
  EXPECT_EQ(log_lines("prepare_desktop_icons"), (std::vector<std::string>{taskbar.error()}));
  // The marker from the session start is still readable and has no new parts, since the failure
  // hits the temporary file and not the marker itself.
  EXPECT_FALSE(marker_on_disk().taskbar);
  EXPECT_FALSE(marker_on_disk().desktopIcons);
}

TEST_F(Guarded, AShowWhoseMarkerCannotBeClearedStillSucceedsAndLogsIt) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  // The folder is created after the hide has been recorded, so the write that fails is the one
  // that should clear the taskbar part.
  const std::string temp = host(shell::recovery_marker_temp_path(kMarker));
  std::filesystem::create_directories(temp);
  auto shown = shell::set_taskbar_visible_guarded(true);
  // Showing matters more than tidying the marker: the taskbar comes back, and the failed write is
  // logged instead of returned.
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_FALSE(taskbar_hidden());
  const std::vector<std::string> cleared = log_lines("clear_taskbar");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_TRUE(cleared[0].starts_with("创建系统状态恢复临时标记失败: ")) << cleared[0];
  EXPECT_EQ(log_lines("update_marker"), cleared);
  EXPECT_TRUE(marker_on_disk().taskbar) << "the marker keeps what it had";
  // Takes the obstacle away before the restore in TearDown runs.
  std::filesystem::remove(temp);
}

TEST_F(Guarded, AFailedIconHideClearsItsMarkerPart) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  // Neither Explorer's menu command nor the direct hide takes, in any of the six attempts.
  ASSERT_TRUE(win::sim::fail_next_calls("SendMessageTimeoutW", 6, win::ERROR_TIMEOUT));
  ASSERT_TRUE(win::sim::fail_next_calls("show", 6, win::ERROR_ACCESS_DENIED));
  auto hidden = shell::set_desktop_icons_visible_guarded(false);
  // A count of zero disarms any failures left over. This comes before the assertions, so a test
  // that stops early does not hand a failing simulator to TearDown.
  ASSERT_TRUE(win::sim::fail_next_calls("SendMessageTimeoutW", 0, 0));
  ASSERT_TRUE(win::sim::fail_next_calls("show", 0, 0));
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(shell::format_desktop_icon_error(hidden.error()), "Windows Explorer 未能把桌面图标切换为隐藏状态");
  EXPECT_TRUE(icons_visible());
  EXPECT_FALSE(marker_on_disk().desktopIcons);
  EXPECT_FALSE(shell::recovery_session_snapshot()->desktopIcons);
}

// Either thread may finish last, so the test does not expect a particular end state. It expects
// agreement: a hidden taskbar with its part in the marker, or a shown one without it.
TEST_F(Guarded, ConcurrentHidesAndShowsNeverLeaveAHiddenTaskbarWithoutItsSnapshot) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  for (int round = 0; round < 15; ++round) {
    std::thread hide([] { shell::set_taskbar_visible_guarded(false); });
    std::thread show([] { shell::set_taskbar_visible_guarded(true); });
    hide.join();
    show.join();
    bool hidden = taskbar_hidden();
    EXPECT_EQ(hidden, marker_on_disk().taskbar.has_value()) << "round " << round;
    if (hidden) {
      // Any value below 255 would mean that the snapshot was taken from a taskbar that was already
      // hidden or half changed.
      EXPECT_EQ(marker_on_disk().taskbar->windows.at(0).layered_alpha, 255) << "round " << round;
    }
  }
}

TEST_F(Guarded, HideAndShowStormsDuringFlyoutRevealsEndAsTheLastChangeSays) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  // The callback drops what it is given, so the reveals running in the background report nothing.
  const shell::TrayWatcherEnv quiet{[](std::string_view, const std::string&) {}, base::Clock{}};
  std::atomic<bool> storming{true};
  std::thread presses([&] {
    while (storming.load()) {
      (void)shell::show_system_tray_overflow(quiet);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lets the waiting change have the lock
    }
  });
  // Even rounds hide and odd rounds show. Rounds 0 to 10 make six hides and five shows, and round
  // 10 is a hide; an even number of rounds would end on a show and break the checks below.
  for (int round = 0; round < 11; ++round) ASSERT_TRUE(shell::set_taskbar_visible_guarded(round % 2 == 1).has_value());
  // The flag has to be cleared before the join, because the loop in the other thread ends on
  // nothing else.
  storming = false;
  presses.join();
  // The last change hid the taskbar: no reveal's end may have put a shown look back.
  ASSERT_TRUE(taskbar_hidden());
  // Checks the window itself as well as the recorded state, since a late reveal could change the
  // look and leave the state saying hidden.
  EXPECT_TRUE(shell::is_taskbar_window_hidden_look(win::FindWindowW(u"Shell_TrayWnd", nullptr)));
  ASSERT_TRUE(marker_on_disk().taskbar);
  EXPECT_EQ(marker_on_disk().taskbar->windows.at(0).layered_alpha, 255);
}

TEST_F(Guarded, MissingWatchdogMeansNoSessionAndNoMarker) {
  // No watchdog was installed, so the start fails before it writes a marker. The reason it returns
  // is also the one line logged under "initialize".
  auto started = start();
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("未找到独立系统状态恢复器: ")) << started.error();
  EXPECT_EQ(log_lines("initialize"), (std::vector<std::string>{started.error()}));
  EXPECT_FALSE(exists(kMarker));
  EXPECT_FALSE(shell::set_taskbar_visible_guarded(false).has_value());
}

TEST_F(Guarded, FailingOrHangingBootstrapIsReportedWithinItsTimeOut) {
  // The script's exit code has to turn up in the error text, here as 3.
  install_fake_watchdog("exit 3");
  auto failed = start();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "独立系统状态恢复器初始化失败，退出码: 3");
  EXPECT_FALSE(exists(kMarker));

  std::filesystem::remove(host(kWatchdog));
  // With exec, the sleep replaces the shell and is itself the process that was started. Without
  // it, stopping the shell could leave the sleep running.
  install_fake_watchdog("exec sleep 30");
  auto began = std::chrono::steady_clock::now();
  auto hung = start();
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error(), "独立系统状态恢复器初始化超时");
  // The bootstrap limit is 3 seconds. Ten leaves room for a slow machine and is still far below
  // the 30 the script would take.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_FALSE(exists(kMarker));
}

TEST_F(Guarded, EarlierProgramStillRunningKeepsItsMarker) {
  install_watchdog();
  pid_t running = ::fork();
  // The child does nothing but replace itself. If that fails, _exit ends it without running the
  // exit handlers copied from the test program.
  if (running == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  shell::RecoveryMarker earlier =
      shell::fresh_recovery_marker(std::to_string(running) + "-1", static_cast<std::uint32_t>(running));
  // Written by that process, as its image and start time say.
  ASSERT_TRUE(test_support::eventually([&] {
    // Until exec has happened, the child still runs the test program's image. Reading the image
    // path too early would put the wrong program into the marker.
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(running) + "/comm") >> std::ws, comm);
    return comm == "sleep";
  }));
  win::HANDLE writer = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, win::FALSE, static_cast<win::DWORD>(running));
  ASSERT_NE(writer, nullptr);
  std::u16string image(1024, u'\0');
  // The size goes in as the buffer's capacity and comes back as the number of characters written,
  // without the terminator. The resize below then cuts off the unused rest of the 1024.
  win::DWORD size = static_cast<win::DWORD>(image.size());
  win::FILETIME created, exited, kernel, user;
  ASSERT_TRUE(win::QueryFullProcessImageNameW(writer, 0, image.data(), &size));
  ASSERT_TRUE(win::GetProcessTimes(writer, &created, &exited, &kernel, &user));
  win::CloseHandle(writer);
  image.resize(size);
  earlier.parentImage = base::utf16_to_utf8_lossy(image);
  // A FILETIME holds a 64-bit number in two halves. With a high part of 1 and a low part of 5 this
  // gives 4294967296 + 5 = 4294967301; without the cast, the shift would overflow 32 bits.
  earlier.parentStartTime = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  std::string bytes = shell::write_recovery_marker_json(earlier);
  write_host(kMarker, bytes);
  // The result is checked only after the child has been killed and reaped, so a failed check below
  // leaves no process behind.
  auto started = start();
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "检测到仍在运行的系统状态恢复会话");
  // The comparison is byte for byte: the refused start may neither rewrite nor delete the marker
  // that the running process still relies on.
  EXPECT_EQ(read_host(kMarker), bytes);
}

TEST_F(Guarded, ExitRestoresDeletesTheMarkerAndEndsTheSessionEvenAfterABriefHang) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  ASSERT_TRUE(shell::set_desktop_icons_visible_guarded(false).has_value());
  ASSERT_TRUE(win::sim::explorer_set_hung(true).has_value());
  // Explorer answers again once a restore has met the hang and logged its failure.
  bool hang_met = false;
  std::thread wake([&] {
    // Waiting for a line tagged "restore" makes sure that at least one attempt failed while
    // Explorer hung. If the wait runs out, Explorer is woken all the same, so the restore is not
    // left facing a hang that lasts.
    hang_met = test_support::eventually([&] { return !log_lines("restore").empty(); });
    win::sim::explorer_set_hung(false);
  });
  auto restored = shell::restore_system_state_on_exit();
  // The join also makes it valid to read hang_met here, since the other thread writes it without a
  // lock.
  wake.join();
  ASSERT_TRUE(hang_met);
  EXPECT_TRUE(log_lines("restore").front().starts_with("恢复任务栏失败: ")) << log_lines("restore").front();
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_FALSE(taskbar_hidden());
  EXPECT_TRUE(icons_visible());
  EXPECT_FALSE(exists(kMarker));
  // The last line names both parts, so the later attempt finished the taskbar as well as the
  // icons.
  EXPECT_EQ(log_lines("restore").back(), "系统状态恢复完成: 任务栏、桌面图标");
  EXPECT_FALSE(shell::recovery_session_snapshot().has_value());
  EXPECT_FALSE(shell::set_taskbar_visible_guarded(false).has_value());
}

TEST_F(Guarded, UnreadableSettingsStartWithoutADesktopIconPart) {
  install_watchdog();
  shell::RecoveryStartOptions options;
  options.app_data_dir = kAppData;
  // The options are built by hand because start() always supplies a setting that can be read. This
  // reader fails, and the session is expected to start anyway.
  options.read_auto_hide_desktop_icons = [] { return base::Result<bool>(base::err("settings JSON parse failed: x")); };
  options.watchdog_path = kWatchdog;
  ASSERT_TRUE(shell::initialize_system_state_recovery(options).has_value());
  EXPECT_FALSE(marker_on_disk().desktopIcons);
  // An empty icon part would also result from a setting that is off; the log line tells the two
  // cases apart.
  EXPECT_EQ(log_lines("initialize_desktop_icons"),
            (std::vector<std::string>{"读取桌面图标隐藏设置失败: settings JSON parse failed: x"}));
}

namespace {

// Records the steps the taskbar command runs around the change, in order.
struct StepLog {
  std::vector<std::string> steps;
  // What the reset step hands back. An empty value means there is no dock edge, and the command
  // then schedules no dock move.
  std::optional<std::string> edge;
  bool reset_fails = false;

  // The hooks point back to this object, so it has to outlive them. The tests pass them straight
  // into one command call.
  shell::TaskbarCommandSteps hooks() {
    shell::TaskbarCommandSteps s;
    s.reset_dock_after_taskbar_change = [this]() -> base::Result<std::optional<std::string>> {
      // The step is noted before the failure is returned, so a failing reset still shows up in the
      // list.
      steps.push_back("reset_dock");
      if (reset_fails) return base::err("Dock position lock failed");
      return edge;
    };
    s.reposition_top_bar = [this] {
      steps.push_back("reposition_top_bar");
      return base::ok();
    };
    s.sync_top_bar_placement = [this] {
      steps.push_back("sync_top_bar");
      return base::ok();
    };
    s.schedule_dock_reposition = [this](const std::string& e) { steps.push_back("schedule_dock:" + e); };
    s.spawn_top_bar_worker = [this] { steps.push_back("top_bar_worker"); };
    s.reapply_dock_after_taskbar_change = [this] {
      steps.push_back("reapply_dock");
      return base::ok();
    };
    s.emit_to_top_bar = [this](std::string_view event, const std::string& payload) {
      steps.push_back(std::string(event) + " " + payload);
    };
    return s;
  }
};

}  // namespace

TEST_F(Guarded, TaskbarCommandRunsTheDockAndTopBarStepsAroundTheChange) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  const std::string hidden = R"({"supported":true,"visible":false})";
  const std::string shown = R"({"supported":true,"visible":true})";

  // The three cases build on one another: this one hides, the next shows and the last hides again.
  // Here the reset returns an edge, which has to reach the dock scheduling step unchanged.
  StepLog with_edge;
  with_edge.edge = "left";
  EXPECT_EQ(*shell::set_system_taskbar_visible_command(false, with_edge.hooks()), hidden);
  EXPECT_EQ(with_edge.steps, (std::vector<std::string>{"reset_dock", "reposition_top_bar",
                                                       "taskbar-visibility-changed " + hidden, "schedule_dock:left",
                                                       "top_bar_worker"}));
  // Without an edge a show skips the dock scheduling and still starts the top bar worker.
  StepLog plain_show;
  EXPECT_EQ(*shell::set_system_taskbar_visible_command(true, plain_show.hooks()), shown);
  EXPECT_EQ(plain_show.steps, (std::vector<std::string>{"reset_dock", "reposition_top_bar",
                                                        "taskbar-visibility-changed " + shown, "top_bar_worker"}));
  // A hide without an edge starts no worker. It places the top bar a second time after the event,
  // then syncs it and reapplies the dock within the same call.
  StepLog plain_hide;
  EXPECT_EQ(*shell::set_system_taskbar_visible_command(false, plain_hide.hooks()), hidden);
  EXPECT_EQ(plain_hide.steps,
            (std::vector<std::string>{"reset_dock", "reposition_top_bar", "taskbar-visibility-changed " + hidden,
                                      "reposition_top_bar", "sync_top_bar", "reapply_dock"}));
}

TEST_F(Guarded, TaskbarCommandFailuresEmitNothingAndChangeNothing) {
  StepLog refused;
  auto no_session = shell::set_system_taskbar_visible_command(false, refused.hooks());
  ASSERT_FALSE(no_session.has_value());
  EXPECT_EQ(no_session.error(), "系统状态恢复看护进程未启动，已拒绝修改系统状态");
  // The first two steps run even though the hide is refused, but no event goes out for a change
  // that did not happen.
  EXPECT_EQ(refused.steps, (std::vector<std::string>{"reset_dock", "reposition_top_bar"}));

  StepLog broken;
  broken.reset_fails = true;
  auto failed = shell::set_system_taskbar_visible_command(true, broken.hooks());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Dock position lock failed");
  // A failed reset stops the command at once: the top bar is not moved and the taskbar is not
  // touched.
  EXPECT_EQ(broken.steps, (std::vector<std::string>{"reset_dock"}));
  EXPECT_TRUE(shell::set_system_taskbar_visible_command(true, {}).has_value());  // steps are optional
}

TEST_F(Guarded, DesktopIconCommandsAnswerTheirRecords) {
  EXPECT_EQ(shell::get_desktop_icon_state_command(),
            R"({"supported":true,"visible":true,"message":"Windows 桌面图标控制可用"})");
  auto refused = shell::set_desktop_icon_visible_command(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "桌面图标恢复保护不可用: 系统状态恢复看护进程未启动，已拒绝修改系统状态");
  // The icons are visible already, so the answer carries the general message and not the one for
  // icons that have just been shown.
  EXPECT_EQ(*shell::set_desktop_icon_visible_command(true),
            R"({"supported":true,"visible":true,"message":"Windows 桌面图标控制可用"})");
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(*shell::set_desktop_icon_visible_command(false),
            R"({"supported":true,"visible":false,"message":"桌面图标已隐藏"})");
  // Stopping Explorer removes the desktop icon window. Reading the state still gives a record,
  // marked unsupported, while setting it gives an error.
  ASSERT_TRUE(win::sim::explorer_stop().has_value());
  EXPECT_EQ(shell::get_desktop_icon_state_command(),
            R"({"supported":false,"visible":true,"message":"未找到 Windows 桌面图标窗口"})");
  EXPECT_EQ(shell::set_desktop_icon_visible_command(true).error(), "桌面图标恢复保护不可用: 未找到 Windows 桌面图标窗口");
  // The icons were hidden through the session above, so Explorer has to be back for the restore in
  // TearDown to find their window.
  ASSERT_TRUE(win::sim::explorer_start().has_value());
}

namespace {

// Allows up to 20 seconds for work done by other threads and processes, such as noticing a lost
// watchdog and starting a new one.
bool eventually(const std::function<bool()>& done) { return test_support::eventually(done, std::chrono::seconds(20)); }

// The command line of a host process, its arguments split at their NULs.
std::vector<std::string> command_line_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  // Arguments end in a NUL, so the bytes "a\0b\0" give two entries, "a" and "b". A process that is
  // gone gives none, which is why callers check the size first.
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

}  // namespace

TEST_F(Guarded, TheSessionHoldsItsWatcherAndStartsANewOneWhenItIsLost) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  std::optional<win::DWORD> first = shell::held_watchdog_pid();
  ASSERT_TRUE(first);
  const std::string session = marker_on_disk().sessionId;
  std::vector<std::string> args = command_line_of(static_cast<pid_t>(*first));
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[1], "--watch");
  EXPECT_EQ(args[3], session);

  // SIGKILL cannot be caught, so the watcher gets no chance to report or tidy up; the session has
  // to notice the loss by itself.
  ASSERT_EQ(::kill(static_cast<pid_t>(*first), SIGKILL), 0);
  std::optional<win::DWORD> next;
  // While the watcher is being replaced, the held id may be empty or still the old one. Assigning
  // inside the condition keeps exactly the id that passed both checks.
  ASSERT_TRUE(eventually([&] { return (next = shell::held_watchdog_pid()) && *next != *first; }));
  args = command_line_of(static_cast<pid_t>(*next));
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[1], "--watch");
  EXPECT_EQ(args[2], std::to_string(::getpid()));
  EXPECT_EQ(args[3], session) << "the new watcher guards the same marker";
  EXPECT_EQ(log_lines("watchdog_monitor"),
            (std::vector<std::string>{"独立系统状态恢复器已意外退出，正在重新启动", "独立系统状态恢复器已重新启动"}));
  // Replacing the watcher does not disturb the hidden taskbar or end the session.
  EXPECT_TRUE(taskbar_hidden());
  EXPECT_TRUE(shell::recovery_session_snapshot().has_value());
}

TEST_F(Guarded, AWatcherThatCannotBeStartedAgainMakesTheProgramRestoreAndRefuseHides) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  ASSERT_TRUE(shell::set_desktop_icons_visible_guarded(false).has_value());
  std::optional<win::DWORD> held = shell::held_watchdog_pid();
  ASSERT_TRUE(held);
  // The file has to go before the process is killed, or the monitor could start a new watcher
  // first. The watcher that is already running does not need the link.
  std::filesystem::remove(host(kWatchdog));
  ASSERT_EQ(::kill(static_cast<pid_t>(*held), SIGKILL), 0);
  // The end of the session is the signal to wait for. By then the windows must be back and the
  // marker deleted, as the checks below demand without waiting again.
  ASSERT_TRUE(eventually([] { return !shell::recovery_session_snapshot().has_value(); }));
  EXPECT_FALSE(taskbar_hidden());
  EXPECT_TRUE(icons_visible());
  EXPECT_FALSE(exists(kMarker));
  // The first line reports the loss; the second says that the restart failed and the state was
  // restored.
  ASSERT_EQ(log_lines("watchdog_monitor").size(), 2u);
  EXPECT_EQ(log_lines("watchdog_monitor")[1],
            "独立系统状态恢复器无法重新启动，已恢复系统状态并停止修改: 未找到独立系统状态恢复器: "
            "C:\\Program Files\\Orvelane\\orvelane-system-state-watchdog.exe");
  auto refused = shell::set_taskbar_visible_guarded(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), shell::kNoRecoverySession);
  EXPECT_FALSE(taskbar_hidden());
}

TEST_F(Guarded, BarWindowsAreNamedOnceInTheMarkerAfterTheOtherKeys) {
  shell::record_app_bar_window(reinterpret_cast<win::HWND>(0x1234));  // no session: nothing recorded
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  const std::string fresh = read_host(kMarker);
  shell::record_app_bar_window(reinterpret_cast<win::HWND>(0x1234));
  // The same window is recorded a second time on purpose: the list keeps one entry for it.
  shell::record_app_bar_window(reinterpret_cast<win::HWND>(0x1234));
  shell::record_app_bar_window(reinterpret_cast<win::HWND>(0x5678));
  const std::string named = read_host(kMarker);
  // The writer's image and start time follow the fixed keys from the start on.
  const std::size_t later = fresh.find(R"(,"parentImage":)");
  ASSERT_NE(later, std::string::npos) << fresh;
  ASSERT_EQ(named.substr(0, later), fresh.substr(0, later)) << "the fixed keys keep their bytes";
  // Handles are stored as decimal numbers, so 0x1234 becomes 4660 and 0x5678 becomes 22136. The
  // new key sits just before parentImage, and the text after it stays as it was.
  EXPECT_EQ(named.substr(later), R"(,"appBarWindows":[4660,22136])" + fresh.substr(later));
  EXPECT_EQ(*marker_on_disk().appBarWindows, (std::vector<std::int64_t>{0x1234, 0x5678}));
}

TEST_F(Guarded, AHideAfterNewTaskbarWindowsRecordsThemWithoutLosingTheFirstSnapshot) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  const shell::TaskbarRecoverySnapshot first = *marker_on_disk().taskbar;
  // The restart replaces the taskbar window, so the handle in the first snapshot no longer names
  // the one on screen.
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  win::HWND fresh_primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  EXPECT_TRUE(taskbar_hidden());
  const shell::TaskbarRecoverySnapshot now = *marker_on_disk().taskbar;
  // The first app bar state has to stay. A state read now could already contain the auto-hide
  // setting made by the first hide.
  EXPECT_EQ(now.appbar_state, first.appbar_state);
  // The earlier entries stay in front, unchanged, and the new window is added at the end: one
  // entry becomes two.
  ASSERT_EQ(now.windows.size(), first.windows.size() + 1);
  EXPECT_TRUE(std::equal(first.windows.begin(), first.windows.end(), now.windows.begin()));
  EXPECT_EQ(now.windows.back().hwnd, reinterpret_cast<std::int64_t>(fresh_primary));
  EXPECT_EQ(now.windows.back().ex_style & win::WS_EX_TRANSPARENT, 0) << "recorded as it looked before the hide";
}

// A full disk: the write's failure carries the system's message, as the other writes give it.
TEST_F(Guarded, AMarkerWriteOnAFullDiskGivesTheSystemsMessage) {
  install_watchdog();
  ASSERT_TRUE(start().has_value());
  // The disk counts as full only inside this lambda, so the checks and the restore in TearDown can
  // write files again.
  auto hidden = [] {
    test_support::FullDisk full(0);
    return shell::set_taskbar_visible_guarded(false);
  }();
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error(), "写入系统状态恢复标记失败: 文件大小超出允许的限制，无法保存。 (0x000000DF)");
  EXPECT_FALSE(taskbar_hidden());
}

namespace {

// Every taskbar window carries the program's hidden look.
bool all_taskbars_hidden() {
  win::HWND primary = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  // Without a primary taskbar the answer is false, so a stopped Explorer does not pass for a
  // hidden taskbar.
  if (!primary) return false;
  auto windows = shell::find_secondary_taskbars(primary);
  return std::all_of(windows.begin(), windows.end(), shell::is_taskbar_window_hidden_look);
}

// Looks in the session's copy in memory, not in the file. The marker keeps window handles as
// 64-bit integers, hence the cast before comparing.
bool recorded(win::HWND window) {
  auto marker = shell::recovery_session_snapshot();
  if (!marker || !marker->taskbar) return false;
  const auto value = reinterpret_cast<std::int64_t>(window);
  return std::any_of(marker->taskbar->windows.begin(), marker->taskbar->windows.end(),
                     [&](const auto& w) { return w.hwnd == value; });
}

// Begins each test with a running session and a running keeper. The keeper's callbacks can arrive
// while the test thread is reading, so the list is guarded by mu_ and the counter is atomic.
class Keeper : public Guarded {
 protected:
  void SetUp() override {
    Guarded::SetUp();
    install_watchdog();
    ASSERT_TRUE(start().has_value());
    shell::TaskbarKeeperPorts ports;
    ports.rehidden = [this](const shell::TaskbarVisibilityState& state) {
      std::lock_guard lock(mu_);
      rehides_.push_back(state.visible);
    };
    ports.explorer_started = [this] { ++starts_; };
    ASSERT_TRUE(shell::start_taskbar_keeper(ports).has_value());
  }
  void TearDown() override {
    // The keeper stops first. Its callbacks use members of this fixture, and a rehide during the
    // restore would work against it.
    shell::stop_taskbar_keeper();
    Guarded::TearDown();
  }
  std::size_t rehides() {
    std::lock_guard lock(mu_);
    return rehides_.size();
  }
  std::mutex mu_;
  std::vector<bool> rehides_;
  std::atomic<int> starts_{0};
};

}  // namespace

TEST_F(Keeper, AfterAnExplorerRestartTheNewTaskbarIsHiddenAgainAndRecordedFirst) {
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  // Looked up after the restart, so this is the new window and not the one hidden above.
  win::HWND fresh = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  // The keeper tells of its hide once the hide has returned, after the new look is on.
  ASSERT_TRUE(eventually([&] { return rehides() >= 1; }));
  EXPECT_TRUE(all_taskbars_hidden());
  EXPECT_TRUE(recorded(fresh));

  // The show puts the new taskbar back as it looked.
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(true).has_value());
  EXPECT_FALSE(shell::is_taskbar_window_hidden_look(fresh));
  // Compares the whole extended style, so a single bit left over from the hide would fail the
  // test.
  EXPECT_EQ(win::GetWindowLongW(fresh, win::GWL_EXSTYLE), 0x88);
}

TEST_F(Keeper, AMonitorAddedWhileHiddenGetsItsTaskbarHidden) {
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  ASSERT_TRUE(win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0));
  win::HWND secondary = win::FindWindowW(u"Shell_SecondaryTrayWnd", nullptr);
  ASSERT_NE(secondary, nullptr);
  // The test makes no further hide call; the keeper has to react to the new monitor by itself.
  ASSERT_TRUE(eventually([&] { return shell::is_taskbar_window_hidden_look(secondary); }));
  EXPECT_TRUE(recorded(secondary));
}

TEST_F(Keeper, AShownTaskbarIsLeftAloneWhenExplorerRestarts) {
  // Hiding once and showing again checks that the finished show also ends the keeper's interest in
  // new taskbars.
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(false).has_value());
  ASSERT_TRUE(shell::set_taskbar_visible_guarded(true).has_value());
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  ASSERT_TRUE(win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0));
  // The keeper's answer to these would be a hide: a direct look finds nothing to do.
  auto rehidden = shell::rehide_new_taskbars();
  ASSERT_TRUE(rehidden.has_value());
  EXPECT_FALSE(*rehidden);
  EXPECT_FALSE(taskbar_hidden());
  EXPECT_EQ(rehides(), 0u);
}

// A logon that starts the program before Explorer: the hide it asked for waits for the taskbar and is
// carried out (and recorded) once Explorer announces it; the failure says what was missing.
TEST_F(Keeper, AHideAskedBeforeExplorerHasATaskbarIsCarriedOutWhenItComes) {
  ASSERT_TRUE(win::sim::explorer_stop().has_value());
  // The call fails because there is no taskbar window yet, but the wish to hide is remembered and
  // not dropped with the error.
  auto early = shell::set_taskbar_visible_guarded(false);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), std::string("未找到 Windows 系统任务栏: ") + shell::restore::kNoTaskbarWindow);
  ASSERT_TRUE(win::sim::explorer_start().has_value());
  win::HWND fresh = win::FindWindowW(u"Shell_TrayWnd", nullptr);
  ASSERT_TRUE(eventually([&] { return rehides() >= 1 && all_taskbars_hidden(); }));
  EXPECT_TRUE(recorded(fresh));
}

// Every announcement reaches the program, whether or not a hidden taskbar had to be kept.
TEST_F(Keeper, EveryNewExplorerIsPassedOn) {
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  // Waiting for the first announcement before stopping Explorer again keeps the two apart. The
  // exact count would also expose one restart being passed on twice.
  ASSERT_TRUE(eventually([&] { return starts_.load() == 1; }));
  ASSERT_TRUE(win::sim::explorer_stop().has_value());
  ASSERT_TRUE(win::sim::explorer_start().has_value());
  ASSERT_TRUE(eventually([&] { return starts_.load() == 2; }));
  // No hide was ever asked for here, so the announcements arrive without a single rehide.
  EXPECT_EQ(rehides(), 0u);
  EXPECT_FALSE(taskbar_hidden());
}
