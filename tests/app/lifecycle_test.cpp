// The application core on a running shell: close → hide, a second start, the start-up shows, the
// quit sequence, and the order of the setup and shutdown steps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "app/ai_chat.h"
#include "app/fatal.h"
#include "dock/main_window_transitions.h"
#include "app/main_window_placement.h"
#include "app/phases.h"
#include "app/run.h"
#include "app/setup_hook.h"
#include "app/tray.h"
#include "base/atomic_file.h"
#include "files/favicon.h"
#include "platform/appshell/plugins.h"
#include "tests/app/app_fixture.h"

namespace app {
namespace {

using testing::AppFixture;
using Names = std::vector<std::string>;

// Registers the close handler under test with the shell, so the fixture's app treats close
// requests as the program does.
appshell::Builder program_builder() {
  appshell::Builder builder;
  builder.on_window_event(on_main_window_close_requested);
  return builder;
}

// Fixes the result type of on_ui to base::Status, so a test can pass a lambda that ends in
// base::ok() and assert on what comes back.
base::Status ui_status(AppFixture& f, std::function<base::Status(const appshell::AppHandle&)> op) {
  return f.on_ui<base::Status>(std::move(op));
}

class Lifecycle : public ::testing::Test {
 protected:
  // The flag belongs to the process and not to the fixture's app, so a hide in one test would
  // otherwise still hold in the next.
  void SetUp() override { dock::main_hidden_by_user().store(false); }
};
TEST_F(Lifecycle, ClosingTheMainWindowHidesItAndMarksItHiddenByTheUser) {
  AppFixture f(program_builder());
  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) { return appshell::show(appshell::Window{a, "main"}); }));
  ASSERT_TRUE(f.main_visible());
  // The handler as the shell calls it on a close request of `main`.
  bool prevented = false;
  // The event lives only inside the lambda, so its close_prevented is copied out by reference; the
  // asserted status shows that the lambda ran to its end before prevented is read.
  ASSERT_TRUE(ui_status(f, [&prevented](const appshell::AppHandle& a) {
    appshell::WindowEvent close;
    close.kind = appshell::WindowEventKind::CloseRequested;
    on_main_window_close_requested(appshell::Window{a, "main"}, close);
    prevented = close.close_prevented;
    return base::ok();
  }));
  EXPECT_TRUE(prevented);
  // The window must still exist: the close became a hide, and a later show can use the same
  // window.
  EXPECT_TRUE(appshell::get_window(f.app, "main").has_value());
  EXPECT_FALSE(f.main_visible());
  EXPECT_TRUE(dock::main_hidden_by_user().load());

  // The delayed start-up shows leave it hidden.
  post_show_main_window(f.app, false);
  EXPECT_FALSE(f.main_visible());
}

// Three near misses of the intercepted case: the right kind on another window, and two other kinds
// on main. Together they show that the handler tests both the label and the kind.
TEST_F(Lifecycle, OnlyTheMainWindowsCloseRequestIsIntercepted) {
  AppFixture f(program_builder());
  const struct {
    const char* label;
    appshell::WindowEventKind kind;
  } others[] = {{"ai-chat", appshell::WindowEventKind::CloseRequested},
                {"main", appshell::WindowEventKind::Destroyed},
                {"main", appshell::WindowEventKind::Focused}};
  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) { return appshell::show(appshell::Window{a, "main"}); }));
  for (const auto& other : others) {
    // Starts as true, so the check below passes only if the lambda ran and copied a false out of
    // the event.
    bool prevented = true;
    ASSERT_TRUE(ui_status(f, [&](const appshell::AppHandle& a) {
      appshell::WindowEvent event;
      event.kind = other.kind;
      on_main_window_close_requested(appshell::Window{a, other.label}, event);
      prevented = event.close_prevented;
      return base::ok();
    }));
    EXPECT_FALSE(prevented) << other.label;
  }
  EXPECT_TRUE(f.main_visible());
  EXPECT_FALSE(dock::main_hidden_by_user().load());
}

// The flag is set by hand to stand for an earlier close by the user. The start-up show respects
// that flag, but a second start overrides it and clears it, so later start-up shows are free to
// work again.
TEST_F(Lifecycle, ASecondStartShowsTheMainWindowEvenWhenTheUserHidIt) {
  AppFixture f(program_builder());
  dock::main_hidden_by_user().store(true);
  on_second_instance(f.app, {"orvelane-rireririv.exe"}, "C:\\");
  EXPECT_TRUE(f.main_becomes_visible());
  EXPECT_FALSE(dock::main_hidden_by_user().load());
}

TEST_F(Lifecycle, TheStartUpShowBringsUpAHiddenMainWindow) {
  AppFixture f(program_builder());
  EXPECT_FALSE(f.main_visible());
  post_show_main_window(f.app, false);
  EXPECT_TRUE(f.main_becomes_visible());  // without a page to answer, the show's fall-back finishes it
}


// Runs the whole quit path: the tray command ends the event loop, handle_run_event is the loop's
// callback, and the geometry must be on disk by the time the loop has ended.
TEST_F(Lifecycle, TrayQuitSavesTheGeometryAndEndsWithExitCodeZero) {
  AppFixture f(program_builder(), handle_run_event);
  ASSERT_TRUE(ui_status(f, [](const appshell::AppHandle& a) {
    (void)appshell::show(appshell::Window{a, "main"});
    on_tray_menu_event(tray_ports(a), "quit");
    return base::ok();
  }));
  // The exit code and the state file are settled only once the loop's thread has ended, so both
  // are read after the join. A quit that failed to end the loop would show as a test that hangs
  // here.
  f.loop.join();
  EXPECT_EQ(f.exit_code, 0);
  auto path = main_window_state_path(f.app);
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::filesystem::exists(*path));
}

// A program killed while it saved leaves its temporaries; the next start removes those of the dead
// process in every folder its writers use, and the recovery marker's, and keeps the files themselves
// and this process's own.
TEST_F(Lifecycle, AStartRemovesTheTemporariesADeadProcessLeft) {
  AppFixture f(program_builder());
  // Gives a process id that belonged to a real process and is now free. The child leaves through
  // _exit, so none of the test program's exit handlers run in it, and waitpid reaps it, since an
  // unreaped child would still hold its id as a zombie.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), self = std::to_string(::getpid());
  auto data = appshell::app_data_dir(f.app);
  auto favicons = files::favicon_cache_dir(f.app);
  ASSERT_TRUE(data && favicons);
  auto local = appshell::app_local_data_dir(f.app);
  ASSERT_TRUE(local);
  const std::filesystem::path icons = *data / "icon-cache-v1", updates = *local / "updates";
  // An ofstream does not create missing folders, so they must exist before the sample files are
  // written.
  for (const auto& folder : {*data, icons, *favicons, updates}) std::filesystem::create_directories(folder);
  // The names come in three shapes: a leading dot with process id and counter, the search index's
  // form with the id alone, and the recovery marker's plain .tmp, which holds no id and so goes
  // without a test of its owner.
  const std::vector<std::filesystem::path> gone = {
      *data / (".settings.json.tmp-" + d + "-0"),      *data / (".dock_window.json.tmp-" + d + "-3"),
      *data / ("search-index-v1.json.tmp-" + d),        *data / "system-state-recovery.json.tmp",
      icons / (".0123456789abcdef.txt.tmp-" + d + "-9"), *favicons / (".example.com.tmp-" + d + "-1"),
      updates / (".orvelane-rireririv_0.5.0_x64-setup.exe.tmp-" + d + "-0")};
  // The temporary with this process's own id must stay, as a writer in the running program may
  // still be about to rename it. The others are the finished files whose names the temporaries
  // extend.
  const std::vector<std::filesystem::path> kept = {
      *data / "settings.json", *data / (".settings.json.tmp-" + self + "-5"), *data / "system-state-recovery.json",
      icons / "0123456789abcdef.txt", updates / "orvelane-rireririv_0.5.0_x64-setup.exe"};
  for (const auto* list : {&gone, &kept})
    for (const auto& p : *list) std::ofstream(p) << "x";
  remove_stale_temporary_files(f.app);
  for (const auto& p : gone) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

// Pins the order of the steps and the policy of each one. The two lists below run in parallel, so
// a step added, removed or moved needs the same change in both.
TEST(Phases, SetupStepsInOrderWithWhatTheirFailureDoes) {
  Names names;
  std::vector<std::pair<OnFailure, std::string>> failures;
  // The steps are only listed here, none is run, so an empty handle is enough.
  for (const Step& step : setup_steps(appshell::AppHandle{})) {
    names.push_back(step.name);
    failures.emplace_back(step.on_failure, step.message);
  }
  EXPECT_EQ(names, (Names{"desktop access", "app data directory", "stale temporary files", "recovery session",
                          "desktop-icon log",
                          "main window geometry", "floating ball fullscreen monitor", "top bar foreground follow",
                          "running apps monitor", "tray change monitor", "input method monitor",
                          "dock switch",
                          "shell icon cache", "main window icon", "tray icon", "desktop watcher",
                          "file-browser watcher", "desktop double-click", "taskbar keeper", "session end listener",
                          "start-up threads"}));
  using enum OnFailure;
  // Matched by position with the names above: the first two steps and the last one stop the start.
  // A kReport message ends in a colon and a space because the step's error text is appended to it;
  // kStop and kIgnore steps carry no message.
  EXPECT_EQ(failures, (std::vector<std::pair<OnFailure, std::string>>{
                          {kStop, ""},
                          {kStop, ""},
                          {kIgnore, ""},
                          {kReport, "failed to initialize system state recovery watchdog: "},
                          {kReport, "failed to initialize desktop icon diagnostics: "},
                          {kIgnore, ""},
                          {kReport, "failed to start floating ball fullscreen monitor: "},
                          {kReport, "failed to follow the foreground for the top bar: "},
                          {kReport, "failed to start running apps monitor: "},
                          {kReport, "failed to start system tray change monitor: "},
                          {kReport, "failed to start input method monitor: "},
                          {kIgnore, ""},
                          {kReport, "failed to refresh Windows shell icon cache: "},
                          {kIgnore, ""},
                          {kReport, "failed to create tray icon: "},
                          {kReport, "failed to start desktop watcher: "},
                          {kReport, "failed to start file browser watcher: "},
                          {kIgnore, ""},
                          {kReport, "failed to start taskbar keeper: "},
                          {kReport, "failed to start session end listener: "},
                          {kStop, ""}}));
}

// Checks the real list first, where each step must be kIgnore, then runs copies of it with a
// failure injected at one position after another. One failing step must not keep the later ones
// from giving back what they hold.
TEST(Phases, EveryShutdownStepRunsWhateverFails) {
  const std::vector<Step> real = shutdown_steps(appshell::AppHandle{});
  Names expected;
  for (const Step& step : real) {
    expected.push_back(step.name);
    EXPECT_EQ(step.on_failure, OnFailure::kIgnore) << step.name;
  }
  EXPECT_EQ(expected, (Names{"foreground hooks", "running apps monitor", "tray change monitor",
                             "input method monitor", "desktop double-click", "taskbar keeper",
                             "session end listener", "main window geometry", "dock drag", "AppBar registrations", "dock AppBar",
                             "top bar AppBar",
                             "system state"}));
  // One round per step, so the first, the last and those between each take a turn at failing: 13
  // steps give 13 rounds, and each round must run all 13.
  for (size_t failing = 0; failing < real.size(); ++failing) {
    std::vector<Step> steps = real;
    Names ran;
    for (size_t i = 0; i < steps.size(); ++i) {
      // Replaces the real body, so no hook or bar is touched, and keeps the name and policy. The
      // index and the failing position are captured by value because the loop moves on before the
      // body runs; steps and ran outlive the run_phase call.
      steps[i].run = [&ran, &steps, i, failing]() -> base::Status {
        ran.push_back(steps[i].name);
        if (i == failing) return base::err("injected failure");
        return base::ok();
      };
    }
    // Ignored failures do not count against the phase, so it still reports success, and with
    // nothing to report an empty reporter will do.
    EXPECT_TRUE(run_phase(steps, {}));
    EXPECT_EQ(ran, expected) << "failure at " << real[failing].name;
  }
}

// A stop after the bars registered still gives their strips back, once.
TEST(Process, AStopRunsTheCleanupOnceBeforeItEnds) {
  // The body runs in the death test's child process, so the cleanup it registers does not stay
  // behind in the test program.
  auto stop = [] {
    set_stop_program_cleanup([] { std::fputs("strips given back\n", stderr); });
    stop_program("failed to spawn thread");
  };
  // The message must come before the cleanup's line, and the closing $ leaves no room for a second
  // cleanup line after the first.
  EXPECT_EXIT(stop(), ::testing::ExitedWithCode(101),
              "orvelane-rireririv: failed to spawn thread\nstrips given back\n$");
}

// ExitedWithCode accepts only a normal exit. An exception that escaped the thread would end the
// process through std::terminate, by a signal, and fail this test.
TEST(Process, AContextBuilderThatThrowsEndsTheProcessWith101) {
  // The return type is written out because a lambda that only throws would be deduced to return
  // void.
  EXPECT_EXIT(build_context_on_large_stack([]() -> appshell::Context { throw std::runtime_error("bad constant"); }),
              ::testing::ExitedWithCode(101), "the generated context panicked during creation: .*bad constant");
}

// With too little address space left for an 8 MiB stack the thread cannot start: the message carries the
// system's reason.
TEST(Process, AContextThreadThatCannotStartStopsWithTheSystemsReason) {
  // In a fresh process: a fork would inherit the stacks earlier cases' threads left cached for reuse, and
  // a new thread takes one of those whatever the limit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto starved = [] {
    // The first number in statm is the size of the process's address space in pages.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // Pages times page size gives the bytes in use now. With 4096-byte pages and 25600 of them
    // that is 104857600, and the limit below becomes 106954752: 2 MiB of room, where the stack
    // alone needs 8 MiB.
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit limit{now + (2u << 20), now + (2u << 20)};
    ::setrlimit(RLIMIT_AS, &limit);
    build_context_on_large_stack([] { return appshell::Context{}; });
  };
  EXPECT_EXIT(starved(), ::testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: .+");
}

// A shell that cannot be built: the shell's reason on a line of its own, then the fixed fatal message.
TEST(Process, AShellThatCannotBeBuiltStopsWithTheFixedMessage) {
  // The pages' port is held by a listener of ours, so the shell's page server cannot listen on it.
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(busy, 0);
  // The port stays 0, so bind picks a free one; getsockname then writes the chosen port back into
  // the same struct, in network byte order.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const std::string port = std::to_string(ntohs(at.sin_port));
  // The variable is set in the death test's child only, so the shells of other tests keep their
  // own port.
  auto start = [&port] {
    ::setenv("ORVELANE_APPSHELL_PORT", port.c_str(), 1);
    (void)run();
  };
  // The dots of the address are escaped to match only dots. The system's reason may be any text
  // that stays on one line, and the $ demands that the fixed message comes last.
  EXPECT_EXIT(start(), ::testing::ExitedWithCode(101),
              "page server: cannot listen on 127\\.0\\.0\\.1:" + port +
                  ": [^\n]+\norvelane-rireririv: error while building orvelane workbench\n$");
  ::close(busy);
}

// Walks one environment variable through four states: absent, empty, set, and set to bytes that
// are not valid UTF-8. The default is written in the first and the last; the two readable values
// stay as they are.
TEST(Process, WebViewArgumentsAreSetOnlyWhenAbsent) {
  const char* name = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
  ::unsetenv(name);
  ASSERT_TRUE(prepare_webview_environment());
  EXPECT_STREQ(std::getenv(name), "--js-flags=\"--max-old-space-size=256\"");

  ::setenv(name, "", 1);
  // An empty value counts as present, so someone can switch the default off without giving
  // arguments of their own.
  ASSERT_TRUE(prepare_webview_environment());
  EXPECT_STREQ(std::getenv(name), "");

  ::setenv(name, "--disable-gpu", 1);
  ASSERT_TRUE(prepare_webview_environment());
  EXPECT_STREQ(std::getenv(name), "--disable-gpu");

  ::setenv(name, "\xff\xfe", 1);  // not readable as text: replaced
  ASSERT_TRUE(prepare_webview_environment());
  EXPECT_STREQ(std::getenv(name), "--js-flags=\"--max-old-space-size=256\"");
}

}  // namespace
}  // namespace app
