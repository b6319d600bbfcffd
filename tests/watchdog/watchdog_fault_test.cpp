// Fault scenarios with real processes: the test stand-in for the main program hides the taskbar and
// the desktop icons under a recovery session, then dies in various ways; the watchdog it started must
// put everything back, delete the marker and log one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "shell/desktop_icon.h"
#include "shell/recovery_marker.h"
#include "shell/restore/marker_file.h"
#include "shell/restore/taskbar_restore.h"
#include "shell/taskbar.h"
#include "tests/watchdog/fault_fixture.h"

namespace {

using shell_test::kMarker;
using watchdog_test::any_taskbar_hidden;
using watchdog_test::desktop_look;
using watchdog_test::DesktopLook;

class Scenario : public watchdog_test::WatchdogFaults {
 protected:
  // The main program after "start hide-taskbar hide-icons wait", with the hide checked.
  std::unique_ptr<watchdog_test::ChildProcess> main_that_hid_everything() {
    auto main = start_main({"start", "hide-taskbar", "hide-icons", "wait"});
    EXPECT_TRUE(main->read_until("ready"));
    EXPECT_EQ(main->lines(), (std::vector<std::string>{"start ok", "hide-taskbar ok", "hide-icons ok", "ready"}));
    EXPECT_TRUE(any_taskbar_hidden());
    EXPECT_FALSE(desktop_look().icons_visible);
    EXPECT_TRUE(exists(kMarker));
    return main;
  }

  // What a run that died together with its watchdog leaves: a hidden taskbar and icons, and its marker.
  void leave_crashed_run(bool with_icons) {
    watchdog_test::ChildProcess gone("/bin/true", {});
    gone.wait();
    auto snapshot = shell::capture_taskbar_snapshot();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    ASSERT_TRUE(shell::apply_taskbar_visibility(false).has_value());
    if (with_icons) {
      ASSERT_TRUE(shell::set_desktop_icons_visible(false).has_value());
    }
    shell::RecoveryMarker marker =
        shell::fresh_recovery_marker(std::to_string(gone.pid()) + "-1", static_cast<std::uint32_t>(gone.pid()));
    marker.taskbar = *snapshot;
    if (with_icons) marker.desktopIcons = shell::DesktopIconRecovery{true};
    write_host(kMarker, shell::write_recovery_marker_json(marker));
  }
};

}  // namespace

TEST_F(Scenario, MainKilledWithSigkill_WatchdogRestoresEverythingDeletesTheMarkerAndLogsOnce) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = main_that_hid_everything();
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
  EXPECT_EQ(log_lines("restore"), (std::vector<std::string>{"系统状态恢复完成: 任务栏、桌面图标"}));
  EXPECT_TRUE(log_lines("watchdog").empty());
}

// Hides and shows racing reveals that each put back the look they found, then a kill while the
// reveals go on: the last change showed the taskbar, so only the icons are in the marker, and the
// taskbar must already look as the user had it.
TEST_F(Scenario, MainKilledDuringRevealsAfterAStormOfChanges_WatchdogRestoresWhatTheMarkerRecords) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = start_main({"start", "hide-icons", "storm", "wait"});
  ASSERT_TRUE(main->read_until("ready", std::chrono::seconds(90))) << testing::PrintToString(main->lines());
  EXPECT_EQ(main->lines().back(), "ready");
  EXPECT_EQ(main->lines().at(main->lines().size() - 2), "change 6 ok");
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
  EXPECT_EQ(log_lines("restore"), (std::vector<std::string>{"系统状态恢复完成: 桌面图标"}));
}

// Something outside removes the marker while the program runs: the session writes it again, so a
// crash after that still finds what to put back.
TEST_F(Scenario, MarkerRemovedWhileTheMainRuns_TheSessionWritesItAgainForTheWatchdog) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = main_that_hid_everything();
  const std::string written = read_host(kMarker);
  std::filesystem::remove(host(kMarker));
  ASSERT_TRUE(eventually([&] { return exists(kMarker) && !log_lines("watchdog_monitor").empty(); }));
  EXPECT_EQ(read_host(kMarker), written);
  EXPECT_EQ(log_lines("watchdog_monitor"), (std::vector<std::string>{"系统状态恢复标记已被删除，已重新写入"}));
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
}

TEST_F(Scenario, MainStoppedThenKilled_WatchdogWaitsForTheRealEnd) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = main_that_hid_everything();
  main->signal(SIGSTOP);
  // A stopped program has not ended: nothing may be restored yet. The watchdog's wait on the process
  // changes nothing anyone can see, so this is the length of the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(exists(kMarker));
  EXPECT_TRUE(any_taskbar_hidden());
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
  EXPECT_EQ(log_lines("restore").size(), 1u);
}

TEST_F(Scenario, ExplorerHungWhileTheWatchdogRestores_RestoreWaitsItOut) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = main_that_hid_everything();
  ASSERT_TRUE(win::sim::explorer_set_hung(true).has_value());
  const unsigned unanswered = win::sim::explorer_unanswered();
  main->signal(SIGKILL);
  main->wait();
  // Asked, and asked again after no answer.
  ASSERT_TRUE(eventually([&] { return win::sim::explorer_unanswered() >= unanswered + 2; }));
  EXPECT_TRUE(exists(kMarker)) << "a hung Explorer must not count as restored";
  ASSERT_TRUE(win::sim::explorer_set_hung(false).has_value());
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
  EXPECT_EQ(log_lines("restore"), (std::vector<std::string>{"系统状态恢复完成: 任务栏、桌面图标"}));
}

TEST_F(Scenario, ExplorerRestartedMidSession_SavedStatesGoToTheNewWindowsByPosition) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = main_that_hid_everything();
  ASSERT_TRUE(win::sim::explorer_restart().has_value());
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
  EXPECT_EQ(log_lines("restore").size(), 1u);
}

TEST_F(Scenario, MarkerLeftByAnEarlierRun_NextStartRestoresItAndOpensAFreshSession) {
  install_watchdog();
  DesktopLook before = desktop_look();
  leave_crashed_run(true);

  auto next = start_main({"start", "wait"});
  ASSERT_TRUE(next->read_until("ready"));
  EXPECT_EQ(next->lines().front(), "start ok");
  EXPECT_EQ(desktop_look(), before);
  auto fresh = shell::read_recovery_marker_json(read_host(kMarker));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->parentPid, static_cast<std::uint32_t>(next->pid()));
  EXPECT_FALSE(fresh->taskbar);
  EXPECT_EQ(log_lines("restore"), (std::vector<std::string>{"系统状态恢复完成: 任务栏、桌面图标"}));

  // Its own watcher then finds nothing more to restore and removes the marker.
  next->close_stdin();
  EXPECT_EQ(next->wait(), 0);
  ASSERT_TRUE(wait_for_restore(2));
  EXPECT_EQ(log_lines("restore").back(), "恢复检查完成，无待恢复系统状态");
}

TEST_F(Scenario, TruncatedOrCorruptMarkerAtStartUp_ConservativeRestoreShowsEverything) {
  install_watchdog();
  for (std::string damage : {"truncated", "not json", "version 2"}) {
    leave_crashed_run(true);
    std::string marker = read_host(kMarker);
    if (damage == "truncated") write_host(kMarker, marker.substr(0, marker.size() / 2));
    if (damage == "not json") write_host(kMarker, "\x01garbage");
    if (damage == "version 2") write_host(kMarker, "{\"version\":2,\"sessionId\":\"1-1\",\"parentPid\":1}");
    auto next = start_main({"start", "wait"});
    ASSERT_TRUE(next->read_until("ready")) << damage;
    EXPECT_EQ(next->lines().front(), "start ok") << damage;
    EXPECT_FALSE(any_taskbar_hidden()) << damage;
    EXPECT_TRUE(desktop_look().icons_visible) << damage;
    EXPECT_EQ(desktop_look().appbar_state & win::ABS_AUTOHIDE, 0u) << damage;
    auto fresh = shell::read_recovery_marker_json(read_host(kMarker));
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(fresh->parentPid, static_cast<std::uint32_t>(next->pid()));
    ASSERT_FALSE(log_lines("startup").empty());
    EXPECT_TRUE(log_lines("startup").back().starts_with("恢复标记损坏，执行保守恢复: ")) << damage;
    std::size_t restores = log_lines("restore").size();
    next->close_stdin();
    EXPECT_EQ(next->wait(), 0);
    ASSERT_TRUE(wait_for_restore(restores + 1)) << damage;  // its watcher is done before the next round
  }
}

TEST_F(Scenario, CorruptMarkerOfItsOwnSession_WatchdogStillShowsTheTaskbarAndKeepsTheMarker) {
  install_watchdog();
  auto main = main_that_hid_everything();
  main->signal(SIGSTOP);
  write_host(kMarker, "{\"version\":1,\"sessionId\":");
  main->signal(SIGKILL);
  main->wait();
  // The watcher cannot trust the marker but must not leave the taskbar hidden.
  ASSERT_TRUE(eventually([&] { return !log_lines("watchdog").empty(); }));
  ASSERT_EQ(log_lines("watchdog").size(), 1u);
  EXPECT_TRUE(log_lines("watchdog")[0].starts_with("解析恢复标记失败: ")) << log_lines("watchdog")[0];
  EXPECT_FALSE(any_taskbar_hidden());
  EXPECT_TRUE(desktop_look().icons_visible);
  EXPECT_TRUE(exists(kMarker));  // left for the next start
}

TEST_F(Scenario, OtherSessionsMarker_WatchdogLeavesItForItsOwner) {
  install_watchdog();
  auto main = main_that_hid_everything();
  main->signal(SIGSTOP);
  auto marker = shell::read_recovery_marker_json(read_host(kMarker));
  ASSERT_TRUE(marker.has_value());
  std::string own_session = marker->sessionId;
  marker->sessionId = "1-1";
  std::string other = shell::write_recovery_marker_json(*marker);
  write_host(kMarker, other);
  main->signal(SIGKILL);
  main->wait();
  // Run a watcher of the killed session ourselves, to know when it is done.
  auto watcher = run_watchdog({"--watch", std::to_string(main->pid()), own_session, utf8(kMarker)});
  EXPECT_EQ(watcher->wait(), 0);
  EXPECT_EQ(read_host(kMarker), other);
  EXPECT_TRUE(any_taskbar_hidden());
  EXPECT_TRUE(log_lines("restore").empty());
}

TEST_F(Scenario, NewerSessionsMarkerWrittenDuringALongRestore_IsLeftInPlace) {
  leave_crashed_run(false);
  auto crashed = shell::read_recovery_marker_json(read_host(kMarker));
  ASSERT_TRUE(crashed.has_value());
  ASSERT_TRUE(win::sim::explorer_set_hung(true).has_value());
  const unsigned unanswered = win::sim::explorer_unanswered();
  auto watcher = run_watchdog({"--watch", std::to_string(crashed->parentPid), crashed->sessionId, utf8(kMarker)});
  ASSERT_TRUE(eventually([&] { return win::sim::explorer_unanswered() > unanswered; }));
  // Meanwhile a new run of the program has started and written its own marker.
  std::string newer = shell::write_recovery_marker_json(shell::fresh_recovery_marker("77-1", 77));
  write_host(kMarker, newer);
  ASSERT_TRUE(win::sim::explorer_set_hung(false).has_value());
  EXPECT_EQ(watcher->wait(), 0);
  EXPECT_FALSE(any_taskbar_hidden());
  EXPECT_EQ(read_host(kMarker), newer);
}

namespace {

// The primary monitor's work area and the AppBars Explorer holds.
struct Reservations {
  win::RECT work{};
  unsigned app_bars = 0;
  bool operator==(const Reservations& o) const {
    return work.left == o.work.left && work.top == o.work.top && work.right == o.work.right &&
           work.bottom == o.work.bottom && app_bars == o.app_bars;
  }
};

void PrintTo(const Reservations& r, std::ostream* os) {
  *os << "work [" << r.work.left << "," << r.work.top << "," << r.work.right << "," << r.work.bottom << "] "
      << r.app_bars << " AppBars";
}

Reservations reservations() {
  Reservations r;
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  win::GetMonitorInfoW(win::MonitorFromPoint(win::POINT{10, 10}, win::MONITOR_DEFAULTTOPRIMARY), &info);
  r.work = info.rcWork;
  r.app_bars = win::sim::app_bar_count();
  return r;
}

// The watcher processes of the main program `main` (their command line: "--watch <main pid> …").
std::vector<pid_t> watchers_of(pid_t main) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read without a stream: a process that ends meanwhile fails the read with ESRCH, which a stream
    // reports by throwing.
    const std::string cmdline = base::read_file(entry.path() / "cmdline").value_or("");
    const std::string stat = base::read_file(entry.path() / "stat").value_or("");
    if (auto close = stat.rfind(')'); close != std::string::npos && stat.substr(close + 2, 1) == "Z") continue;
    const std::string wanted = std::string("--watch") + '\0' + std::to_string(main) + '\0';
    if (cmdline.find(wanted) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

TEST_F(Scenario, MainKilledHoldingAnAppBar_WatchdogGivesTheStripBack) {
  install_watchdog();
  const Reservations before = reservations();
  auto main = start_main({"start", "app-bar", "wait"});
  ASSERT_TRUE(main->read_until("ready"));
  EXPECT_EQ(main->lines(), (std::vector<std::string>{"start ok", "app-bar ok", "ready"}));
  EXPECT_EQ(reservations().work.top, before.work.top + 30);
  auto marker = shell::read_recovery_marker_json(read_host(kMarker));
  ASSERT_TRUE(marker.has_value());
  ASSERT_TRUE(marker->appBarWindows);
  EXPECT_EQ(marker->appBarWindows->size(), 1u);
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(reservations(), before);
}

// Three runs, the first two killed: every strip is given back, whoever restores.
TEST_F(Scenario, ThreeStartsTwoKills_WorkAreaAndAppBarsAsBeforeTheFirstStart) {
  install_watchdog();
  const Reservations before = reservations();
  for (int run = 1; run <= 2; ++run) {
    auto main = start_main({"start", "app-bar", "hide-taskbar", "wait"});
    ASSERT_TRUE(main->read_until("ready")) << run;
    main->signal(SIGKILL);
    main->wait();
    ASSERT_TRUE(wait_for_restore(static_cast<std::size_t>(run))) << run;
  }
  auto last = start_main({"start", "app-bar", "release-app-bar", "exit-restore"});
  ASSERT_TRUE(last->read_until("exit-restore ok")) << testing::PrintToString(last->lines());
  EXPECT_EQ(last->wait(), 0);
  EXPECT_EQ(last->lines(), (std::vector<std::string>{"start ok", "app-bar ok", "release-app-bar ok", "exit-restore ok"}));
  EXPECT_EQ(reservations(), before);
}

// A run whose watchdog died with it: the next start gives back the strips the marker names.
TEST_F(Scenario, MarkerNamingAppBarsOfAnEndedRun_NextStartGivesTheStripsBack) {
  install_watchdog();
  const Reservations before = reservations();
  leave_crashed_run(false);
  // A strip held by a window that is gone, as a killed program leaves it.
  win::WNDCLASSW wc;
  wc.lpfnWndProc = win::DefWindowProcW;
  wc.lpszClassName = u"EndedRunBar";
  win::RegisterClassW(&wc);
  win::HWND bar = win::CreateWindowExW(0, u"EndedRunBar", u"", static_cast<win::DWORD>(win::WS_POPUP), 0, 0, 1920, 30,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  win::APPBARDATA data;
  data.cbSize = 48;
  data.hWnd = bar;
  data.uEdge = win::ABE_TOP;
  ASSERT_TRUE(win::SHAppBarMessage(win::ABM_NEW, &data));
  data.rc = win::RECT{0, 0, 1920, 30};
  ASSERT_TRUE(win::SHAppBarMessage(win::ABM_SETPOS, &data));
  win::DestroyWindow(bar);
  ASSERT_EQ(reservations().work.top, before.work.top + 30) << "the dead window's strip stays reserved";
  auto marker = shell::read_recovery_marker_json(read_host(kMarker));
  ASSERT_TRUE(marker.has_value());
  marker->appBarWindows = std::vector<std::int64_t>{reinterpret_cast<std::int64_t>(bar)};
  write_host(kMarker, shell::write_recovery_marker_json(*marker));

  auto next = start_main({"start", "wait"});
  ASSERT_TRUE(next->read_until("ready"));
  EXPECT_EQ(next->lines().front(), "start ok");
  EXPECT_EQ(reservations(), before);
  next->close_stdin();
  EXPECT_EQ(next->wait(), 0);
  ASSERT_TRUE(wait_for_restore(2));
}

TEST_F(Scenario, WatchdogKilled_ANewOneTakesOverAndRestoresAfterTheMainIsKilled) {
  install_watchdog();
  DesktopLook before = desktop_look();
  auto main = main_that_hid_everything();
  std::vector<pid_t> first;
  ASSERT_TRUE(eventually([&] { return (first = watchers_of(main->pid())).size() == 1; }));
  ASSERT_EQ(::kill(first[0], SIGKILL), 0);
  std::vector<pid_t> now;
  ASSERT_TRUE(eventually([&] {
    now = watchers_of(main->pid());
    return now.size() == 1 && now[0] != first[0] && log_lines("watchdog_monitor").size() == 2;
  }));
  EXPECT_EQ(log_lines("watchdog_monitor"),
            (std::vector<std::string>{"独立系统状态恢复器已意外退出，正在重新启动", "独立系统状态恢复器已重新启动"}));
  EXPECT_TRUE(any_taskbar_hidden()) << "the program keeps its changes under the new watcher";
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(desktop_look(), before);
}

// Explorer hangs as the program dies: the watchdog waits for it before it gives the strip back and
// removes the marker, and the next run's own quit leaves nothing either.
TEST_F(Scenario, MainKilledHoldingAnAppBarWhileExplorerHangs_TheStripGoesBackOnceExplorerAnswers) {
  install_watchdog();
  const Reservations before = reservations();
  auto main = start_main({"start", "app-bar", "hide-taskbar", "wait"});
  ASSERT_TRUE(main->read_until("ready"));
  ASSERT_TRUE(watchdog_test::waited_on(main->pid()));
  ASSERT_TRUE(win::sim::explorer_set_hung(true).has_value());
  const unsigned unanswered = win::sim::explorer_unanswered();
  main->signal(SIGKILL);
  main->wait();
  // The hang lasts until the watchdog has asked twice without an answer.
  ASSERT_TRUE(eventually([&] { return win::sim::explorer_unanswered() >= unanswered + 2; }));
  ASSERT_TRUE(win::sim::explorer_set_hung(false).has_value());
  ASSERT_TRUE(wait_for_restore());
  EXPECT_EQ(reservations(), before);
  EXPECT_FALSE(any_taskbar_hidden());

  auto next = start_main({"start", "app-bar", "release-app-bar", "exit-restore"});
  ASSERT_TRUE(next->read_until("exit-restore ok")) << testing::PrintToString(next->lines());
  EXPECT_EQ(next->wait(), 0);
  EXPECT_EQ(reservations(), before);
}

// A watchdog that keeps dying until the program gives up starting it again: the program restores and
// stops hiding, but its live strip stays and the marker keeps naming it; once the program dies the next
// start gives the strip back.
TEST_F(Scenario, WatchdogKeepsDyingThenMainKilled_TheNextStartGivesTheStripBack) {
  install_watchdog();
  const Reservations before = reservations();
  auto main = start_main({"start", "app-bar", "hide-taskbar", "wait"});
  ASSERT_TRUE(main->read_until("ready"));
  const auto given_up = [&] {
    auto lines = log_lines("watchdog_monitor");
    return !lines.empty() && lines.back().starts_with("独立系统状态恢复器无法重新启动");
  };
  ASSERT_TRUE(eventually([&] {
    for (pid_t watcher : watchers_of(main->pid())) ::kill(watcher, SIGKILL);
    return given_up();
  })) << testing::PrintToString(log_lines("watchdog_monitor"));
  // Its restore follows the line: the marker then names the strip alone.
  std::optional<shell::RecoveryMarker> marker;
  ASSERT_TRUE(eventually([&] {
    auto read = shell::read_recovery_marker_json(read_host(kMarker));
    if (read) marker = *read;
    return read && !read->taskbar;
  })) << "the marker still names the strip";
  ASSERT_TRUE(marker->appBarWindows);
  EXPECT_EQ(marker->appBarWindows->size(), 1u);
  EXPECT_FALSE(any_taskbar_hidden()) << "restored when nothing guards it any more";
  EXPECT_EQ(reservations().work.top, before.work.top + 30) << "a live program keeps its strip";

  main->signal(SIGKILL);
  main->wait();
  auto next = start_main({"start", "wait"});
  ASSERT_TRUE(next->read_until("ready"));
  EXPECT_EQ(next->lines().front(), "start ok");
  EXPECT_EQ(reservations(), before);
  next->close_stdin();
  EXPECT_EQ(next->wait(), 0);
}

namespace {

// What may stand in the marker's place: something that never ends, or no file at all.
enum class Stand { ZeroDeviceLink, HugeSparseFile, NamedPipe, Folder };

const char* name_of(Stand s) {
  switch (s) {
    case Stand::ZeroDeviceLink: return "a link to /dev/zero";
    case Stand::HugeSparseFile: return "a 3 GB file";
    case Stand::NamedPipe: return "a named pipe";
    case Stand::Folder: return "a folder";
  }
  return "";
}

void put_in_place_of(const std::string& path, Stand s) {
  std::filesystem::remove_all(path);
  switch (s) {
    case Stand::ZeroDeviceLink: std::filesystem::create_symlink("/dev/zero", path); break;
    case Stand::HugeSparseFile:
      std::ofstream(path, std::ios::binary).put('{');
      std::filesystem::resize_file(path, std::uintmax_t{3} << 30);
      break;
    case Stand::NamedPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Stand::Folder: std::filesystem::create_directory(path); break;
  }
}

// The damaged markers kept aside beside the marker's place.
std::vector<std::filesystem::path> kept_aside(const std::string& marker) {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path place(marker);
  for (const auto& e : std::filesystem::directory_iterator(place.parent_path()))
    if (e.path().filename().string().starts_with(place.filename().string() + ".corrupt-")) out.push_back(e.path());
  return out;
}

bool any_taskbar_click_through() {
  for (const auto& l : desktop_look().taskbars)
    if (l.ex_style & win::WS_EX_TRANSPARENT) return true;
  return false;
}

}  // namespace

// The watcher of a session whose marker was replaced by something that never ends or is no file: it
// must neither read without end nor wait in the open, and still show everything.
TEST_F(Scenario, MarkerThatNeverEndsOrIsNoFile_WatchdogShowsEverythingAndKeepsIt) {
  install_watchdog();
  for (Stand s : {Stand::ZeroDeviceLink, Stand::HugeSparseFile, Stand::NamedPipe}) {
    SCOPED_TRACE(name_of(s));
    const std::size_t failures = log_lines("watchdog").size();
    auto main = main_that_hid_everything();
    main->signal(SIGSTOP);
    put_in_place_of(host(kMarker), s);
    main->signal(SIGKILL);
    main->wait();
    ASSERT_TRUE(eventually([&] { return log_lines("watchdog").size() > failures; }));
    EXPECT_TRUE(log_lines("watchdog").back().starts_with("读取恢复标记失败: ")) << log_lines("watchdog").back();
    EXPECT_FALSE(any_taskbar_hidden());
    EXPECT_TRUE(desktop_look().icons_visible);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(host(kMarker))));  // left for the next start
    std::filesystem::remove_all(host(kMarker));
  }
}

// The same things met at start: the conservative restore, the damage kept aside, and a session that
// hides as asked (a folder there used to refuse every hide of the run).
TEST_F(Scenario, MarkerThatNeverEndsOrIsNoFileAtStartUp_KeptAsideAndASessionOpens) {
  install_watchdog();
  for (Stand s : {Stand::ZeroDeviceLink, Stand::HugeSparseFile, Stand::NamedPipe, Stand::Folder}) {
    SCOPED_TRACE(name_of(s));
    leave_crashed_run(true);
    put_in_place_of(host(kMarker), s);
    auto next = start_main({"start", "hide-taskbar", "show-taskbar", "wait"});
    ASSERT_TRUE(next->read_until("ready"));
    EXPECT_EQ(next->lines(), (std::vector<std::string>{"start ok", "hide-taskbar ok", "show-taskbar ok", "ready"}));
    EXPECT_FALSE(any_taskbar_hidden());
    EXPECT_TRUE(desktop_look().icons_visible);
    ASSERT_FALSE(log_lines("startup").empty());
    EXPECT_TRUE(log_lines("startup").back().starts_with("恢复标记损坏，执行保守恢复: ")) << log_lines("startup").back();
    auto fresh = shell::read_recovery_marker_json(read_host(kMarker));
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(fresh->parentPid, static_cast<std::uint32_t>(next->pid()));
    auto aside = kept_aside(host(kMarker));
    EXPECT_EQ(aside.size(), 1u);
    std::size_t restores = log_lines("restore").size();
    next->close_stdin();
    EXPECT_EQ(next->wait(), 0);
    ASSERT_TRUE(wait_for_restore(restores + 1));
    for (const auto& p : aside) std::filesystem::remove_all(p);
  }
}

// Process ids are reused: a marker whose id now names another program is an ended run's.
TEST_F(Scenario, StaleMarkerWhoseIdNowBelongsToAnotherProgram_NextStartRestoresAndOpensASession) {
  install_watchdog();
  DesktopLook before = desktop_look();
  for (bool recorded_writer : {false, true}) {
    SCOPED_TRACE(recorded_writer ? "the marker names its writer" : "an older marker without its writer");
    watchdog_test::ChildProcess other("/bin/sleep", {"60"});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists("/proc/" + std::to_string(other.pid()) + "/exe"); }));
    leave_crashed_run(true);
    auto marker = shell::read_recovery_marker_json(read_host(kMarker));
    ASSERT_TRUE(marker.has_value());
    marker->parentPid = static_cast<std::uint32_t>(other.pid());
    if (recorded_writer) {
      marker->parentImage = "C:\\Program Files\\Orvelane\\orvelane-rireririv.exe";
      marker->parentStartTime = 133000000000000000ull;
    }
    write_host(kMarker, shell::write_recovery_marker_json(*marker));
    std::size_t restores = log_lines("restore").size();
    auto next = start_main({"start", "hide-taskbar", "wait"});
    ASSERT_TRUE(next->read_until("ready"));
    EXPECT_EQ(next->lines(), (std::vector<std::string>{"start ok", "hide-taskbar ok", "ready"}));
    EXPECT_EQ(log_lines("restore").at(restores), "系统状态恢复完成: 任务栏、桌面图标");
    auto fresh = shell::read_recovery_marker_json(read_host(kMarker));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->parentPid, static_cast<std::uint32_t>(next->pid()));
    EXPECT_TRUE(fresh->parentImage && fresh->parentStartTime) << "the new marker names its writer";
    next->signal(SIGKILL);
    next->wait();
    ASSERT_TRUE(wait_for_restore(restores + 2));
    EXPECT_EQ(desktop_look(), before);
  }
}

namespace {

// Rewrites of a marker that ask a restore for a hidden look.
struct Rewrite {
  const char* what;
  void (*rewrite)(shell::RecoveryMarker&);
};
const Rewrite kHidingRewrites[] = {
  {"hidden saved looks and hidden icons",
   [](shell::RecoveryMarker& m) {
     for (auto& w : m.taskbar->windows) {
       w.ex_style |= shell::restore::kTaskbarHiddenStyle;
       w.layered_alpha = 0;
       w.layered_flags = win::LWA_ALPHA;
       w.had_layered_attributes = true;
     }
     m.desktopIcons = shell::DesktopIconRecovery{false};
   }},
  {"click-through saved looks with a colour key",
   [](shell::RecoveryMarker& m) {
     for (auto& w : m.taskbar->windows) {
       w.ex_style |= win::WS_EX_LAYERED | win::WS_EX_TRANSPARENT;
       w.layered_flags = win::LWA_COLORKEY;
       w.had_layered_attributes = true;
     }
   }},
  {"no taskbar key", [](shell::RecoveryMarker& m) { m.taskbar.reset(); }},
};

void expect_everything_shown() {
  EXPECT_FALSE(any_taskbar_hidden());
  EXPECT_FALSE(any_taskbar_click_through());
  for (const auto& l : desktop_look().taskbars) EXPECT_TRUE(!l.layered || l.alpha >= 64) << int{l.alpha};
  EXPECT_TRUE(desktop_look().icons_visible);
}

}  // namespace

// A marker of the running session rewritten by someone else: its watcher gives back only what shows.
TEST_F(Scenario, RewrittenMarkerOfItsOwnSession_WatchdogNeverAppliesAHiddenLook) {
  install_watchdog();
  for (const Rewrite& c : kHidingRewrites) {
    SCOPED_TRACE(c.what);
    const std::size_t restores = log_lines("restore").size();
    auto main = main_that_hid_everything();
    main->signal(SIGSTOP);
    auto marker = shell::read_recovery_marker_json(read_host(kMarker));
    ASSERT_TRUE(marker.has_value());
    c.rewrite(*marker);
    write_host(kMarker, shell::write_recovery_marker_json(*marker));
    main->signal(SIGKILL);
    main->wait();
    ASSERT_TRUE(wait_for_restore(restores + 1));
    expect_everything_shown();
    EXPECT_TRUE(log_lines("restore").back().starts_with("系统状态恢复完成: 任务栏")) << log_lines("restore").back();
  }
}

// The same rewrites left by a run that died with its watchdog: the next start shows everything too.
TEST_F(Scenario, RewrittenMarkerLeftByAnEarlierRun_NextStartNeverAppliesAHiddenLook) {
  install_watchdog();
  for (const Rewrite& c : kHidingRewrites) {
    SCOPED_TRACE(c.what);
    leave_crashed_run(true);
    auto marker = shell::read_recovery_marker_json(read_host(kMarker));
    ASSERT_TRUE(marker.has_value());
    c.rewrite(*marker);
    write_host(kMarker, shell::write_recovery_marker_json(*marker));
    const std::size_t restores = log_lines("restore").size();
    auto next = start_main({"start", "wait"});
    ASSERT_TRUE(next->read_until("ready"));
    EXPECT_EQ(next->lines().front(), "start ok");
    expect_everything_shown();
    EXPECT_EQ(log_lines("restore").at(restores), "系统状态恢复完成: 任务栏、桌面图标");
    next->close_stdin();
    EXPECT_EQ(next->wait(), 0);
    ASSERT_TRUE(wait_for_restore(restores + 2));
  }
}

// A marker naming a great many strips: only a bounded number of them is looked at.
TEST_F(Scenario, MarkerNamingAGreatManyAppBars_WatchdogShowsTheTaskbarAndGivesTheRealStripBack) {
  install_watchdog();
  const Reservations before = reservations();
  auto main = start_main({"start", "app-bar", "hide-taskbar", "wait"});
  ASSERT_TRUE(main->read_until("ready"));
  main->signal(SIGSTOP);
  auto marker = shell::read_recovery_marker_json(read_host(kMarker));
  ASSERT_TRUE(marker.has_value());
  ASSERT_TRUE(marker->appBarWindows);
  for (std::int64_t i = 0; i < 200000; ++i) marker->appBarWindows->push_back((std::int64_t{1} << 40) + 4 * i);
  write_host(kMarker, shell::write_recovery_marker_json(*marker));
  const std::uint64_t asked_before = win::sim::requests_answered();
  main->signal(SIGKILL);
  main->wait();
  ASSERT_TRUE(wait_for_restore());
  EXPECT_LT(win::sim::requests_answered() - asked_before, 20000u) << "every named strip was asked about";
  EXPECT_EQ(reservations(), before);
  EXPECT_FALSE(any_taskbar_hidden());
}

// A damaged marker at start: the conservative restore takes the hidden look off whole, so no layered
// look at alpha 255 is left, and the next run's own quit gives back that look.
TEST_F(Scenario, DamagedMarkerAtStartUp_TheHiddenLookGoesWholeAndTheNextQuitKeepsIt) {
  install_watchdog();
  const DesktopLook before = desktop_look();
  leave_crashed_run(true);
  write_host(kMarker, "\x01garbage");
  auto next = start_main({"start", "hide-taskbar", "exit-restore"});
  ASSERT_TRUE(next->read_until("exit-restore ok")) << testing::PrintToString(next->lines());
  EXPECT_EQ(next->wait(), 0);
  const DesktopLook after = desktop_look();
  ASSERT_EQ(after.taskbars.size(), before.taskbars.size());
  EXPECT_EQ(after.taskbars[1], before.taskbars[1]) << "the secondary taskbar as the user had it";
  EXPECT_FALSE(after.taskbars[0].ex_style & win::WS_EX_TRANSPARENT);
  EXPECT_EQ(after.appbar_state, before.appbar_state);
}

// A crash that took the watchdog down too and left a damaged marker: the next start still frees the
// dead run's strips and gives back the AppBar state the user had (also when Explorer restarted in
// between, so no taskbar looks hidden any more), and its own quit leaves exactly the user's state.
TEST_F(Scenario, CrashWithItsWatchdogAndADamagedMarker_NextStartFreesTheStripsAndTheUsersAutoHideState) {
  install_watchdog();
  for (bool explorer_restarted : {false, true}) {
    SCOPED_TRACE(explorer_restarted ? "Explorer restarted before the next start" : "no Explorer restart");
    const Reservations before = reservations();
    const win::UINT state_before = desktop_look().appbar_state;
    auto main = start_main({"start", "app-bar", "hide-taskbar", "wait"});
    ASSERT_TRUE(main->read_until("ready"));
    ASSERT_TRUE(watchdog_test::waited_on(main->pid()));
    main->signal(SIGSTOP);  // it cannot start another watcher now
    for (pid_t watcher : watchers_of(main->pid())) ::kill(watcher, SIGKILL);
    ASSERT_TRUE(eventually([&] { return watchers_of(main->pid()).empty(); }));
    main->signal(SIGKILL);
    main->wait();
    write_host(kMarker, "{\"version\":1,\"sess");
    if (explorer_restarted) {
      ASSERT_TRUE(win::sim::explorer_restart().has_value());
    } else {
      ASSERT_EQ(reservations().work.top, before.work.top + 30) << "the dead run's strip stays reserved";
    }
    auto next = start_main({"start", "wait"});
    ASSERT_TRUE(next->read_until("ready"));
    EXPECT_EQ(next->lines().front(), "start ok");
    EXPECT_EQ(reservations(), before);
    EXPECT_EQ(desktop_look().appbar_state, state_before);
    EXPECT_FALSE(any_taskbar_hidden());
    EXPECT_EQ(read_host(shell::restore::marker_backup_path(kMarker)), read_host(kMarker)) << "the new session's copy";
    next->close_stdin();
    EXPECT_EQ(next->wait(), 0);

    auto last = start_main({"start", "app-bar", "hide-taskbar", "release-app-bar", "exit-restore"});
    ASSERT_TRUE(last->read_until("exit-restore ok")) << testing::PrintToString(last->lines());
    EXPECT_EQ(last->wait(), 0);
    EXPECT_EQ(reservations(), before);
    EXPECT_EQ(desktop_look().appbar_state, state_before);
    for (const auto& p : kept_aside(host(kMarker))) std::filesystem::remove_all(p);
  }
}
