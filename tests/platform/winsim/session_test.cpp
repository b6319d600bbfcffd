// The session as a program and across processes: a second process sees the same taskbar, signals end
// it, it claims only a free or stale socket path, a killed client leaves the session's state and its
// handles, a client that stops reading slows nobody else, malformed requests get error replies, the
// session's end asks, tells and ends the other programs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"
#include "platform/winsim/winsim.h"
#include "tests/base/eventually.h"

// Runs simulated sessions and checks them from outside, with real child processes, signals and raw
// socket frames. The program tests start the server with spawn or start_serve, read its output up
// to "ready" for the socket path, attach to that path or send it requests through run_control, and
// then collect the server's exit status. The fixture tests host the session in this process and
// pass its socket path to helper clients through the WINSIM_SOCKET variable. Helpers report on
// their standard output, so reading a line from a Child is also how a test waits for a helper to
// reach a known point. A Child owns its process until someone reaps it and resets the pid, and the
// tests rely on that when an assertion returns early.
extern char** environ;

using namespace win;

namespace {

// A child process with its standard output readable line by line.
struct Child {
  // Above zero while there is a process to reap. Whoever calls waitpid sets this back to -1, so
  // that the destructor does not signal a number the system may have given to another process.
  pid_t pid = -1;
  FILE* out = nullptr;
  ~Child() {
    // Covers tests that leave early through a failed ASSERT: the child is killed and reaped, so
    // none is left running or as a zombie. The test for a positive pid matters because kill with
    // -1 would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
  // Blocks until the child prints a line or its output ends. An empty result stands for the end of
  // the output, for a blank line and for a child that has no pipe; callers take it as the end. A
  // line longer than 4095 characters comes back in pieces.
  std::string line() {
    char buf[4096];
    if (!out || !std::fgets(buf, sizeof(buf), out)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
};

// Standard output (and standard error, with `with_errors`) of the child come through one pipe.
void spawn(Child& c, std::vector<std::string> args, const std::string& socket, bool with_errors = false,
           const std::string& cwd = "") {
  // The parent closes its copy of the write end after the spawn; while that copy stayed open,
  // reading would not reach the end of the output even after the child had gone. The ASSERTs here
  // return from this function alone, so a caller goes on after a failure, and with no stream set
  // line() gives it an empty string.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (with_errors) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // Takes effect in the child before the program is loaded, so relative paths among its arguments
  // resolve from there while the test's own directory stays the same.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> env_strings;
  // An inherited WINSIM_SOCKET is dropped, so the child sees the session named by the caller, or
  // no such variable at all when socket is empty, whatever the environment the tests run in.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("WINSIM_SOCKET=", 0) != 0) env_strings.push_back(*e);
  if (!socket.empty()) env_strings.push_back("WINSIM_SOCKET=" + socket);
  // The pointers are taken once env_strings is complete, since a later push_back could move the
  // strings and leave them dangling. Both arrays must end in a null pointer.
  std::vector<char*> envp, argv;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  ASSERT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  c.out = ::fdopen(fds[0], "r");
}

// mkdtemp replaces the XXXXXX in place, so t holds the real name afterwards. An empty string means
// the directory could not be made.
std::string temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "winsim-test-XXXXXX").string();
  return ::mkdtemp(t.data()) ? t : std::string();
}

// Sends one request through a separate process and returns the first line it prints. Standard
// error is not captured, so a call that prints nothing on standard output gives an empty string.
std::string run_control(const std::string& socket, const std::string& request) {
  Child c;
  spawn(c, {WINSIM_PROGRAM, "--socket", socket, "call", request}, "");
  std::string out = c.line();
  ::waitpid(c.pid, nullptr, 0);
  c.pid = -1;
  return out;
}

// Runs the program to its end: its exit status and everything it printed.
std::pair<int, std::string> run_winsim(std::vector<std::string> args, const std::string& cwd = "") {
  // Output is read to its end before waitpid; waiting first could hang both sides once the child
  // had filled the pipe.
  Child c;
  args.insert(args.begin(), WINSIM_PROGRAM);
  spawn(c, args, "", true, cwd);
  std::string out;
  for (std::string l; !(l = c.line()).empty();) out += l + "\n";
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  c.pid = -1;
  // A death by signal is mapped as shells do it, to 128 plus the signal number, so SIGKILL (9)
  // gives 137 and stays distinct from a small exit status.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

// `winsim serve` until it reports "ready"; the socket path it printed ("" when it ended early).
std::string start_serve(Child& server, std::vector<std::string> args, std::string* root_line = nullptr,
                        const std::string& cwd = "") {
  args.insert(args.begin(), {WINSIM_PROGRAM, "serve", "--no-http"});
  spawn(server, args, "", false, cwd);
  std::string socket;
  // The socket and root lines are picked out in whatever order they come before "ready"; other
  // lines are skipped. The offsets 8 and 6 are the lengths of the two prefixes.
  for (std::string l; (l = server.line()) != "ready";) {
    if (l.empty()) return "";
    if (l.rfind("socket: ", 0) == 0) socket = l.substr(8);
    if (l.rfind("root: ", 0) == 0 && root_line) *root_line = l.substr(6);
  }
  return socket;
}

// Waits without a time limit, so call it when the child has been told to end or is sure to. It
// clears the pid, which makes the Child's destructor leave the process alone.
int wait_exit(Child& c) {
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  c.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WinsimProgram, SigtermAndSigintEndTheSessionLikeAShutdownRequest) {
  // Each signal gets its own root and server, because the session is gone after the first one.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::string root = temp_dir();
    Child server;
    std::string socket = start_serve(server, {"--root", root});
    ASSERT_FALSE(socket.empty());
    auto session = win::connect({socket, "main.exe", ""});
    ASSERT_TRUE(session) << session.error();
    // A call that waits in the session while it ends: it is answered, not left hanging.
    auto prog = sim::start_program({u"waited.exe", u"", u"SimAppWindow", u"Waited"});
    ASSERT_TRUE(prog);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, prog->pid);
    ASSERT_NE(process, nullptr);
    // Starts at 0, which is also WAIT_OBJECT_0, so a result that was not stored cannot pass for
    // the expected WAIT_FAILED.
    std::atomic<DWORD> waited{0};
    // Nothing in the test ends waited.exe, and the wait has no time limit, so it is the end of the
    // session that has to release this thread.
    std::thread waiter([&] { waited = WaitForSingleObject(process, INFINITE); });
    ::kill(server.pid, sig);
    EXPECT_EQ(wait_exit(server), 0);
    // The join comes before the load, so the result of the wait has been stored by then. If the
    // call were left hanging, the test would stop here.
    waiter.join();
    EXPECT_EQ(waited.load(), WAIT_FAILED);
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket file is removed";
    EXPECT_EQ(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr) << "the client's connections were closed";
    session->detach();
    std::filesystem::remove_all(root);
  }
}

TEST(WinsimProgram, ASocketPathIsClaimedOnlyWhenFreeOrStaleAndRemovedOnlyWhileItsOwn) {
  std::string root = temp_dir();
  std::string path = root + "/s.sock";
  Child first;
  std::string root_line;
  // The server runs with root as its working directory, which is what "relative-root" is expected
  // to resolve against.
  ASSERT_EQ(start_serve(first, {"--socket", path, "--root", "relative-root"}, &root_line, root), path);
  EXPECT_EQ(root_line, root + "/relative-root") << "a relative root is made absolute";

  // A live session: refused, and it goes on answering.
  auto [live_code, live_out] = run_winsim({"serve", "--no-http", "--socket", path, "--root", root + "/second"});
  EXPECT_NE(live_code, 0);
  EXPECT_NE(live_out.find("already running"), std::string::npos) << live_out;
  // The reply is the window handle as a decimal number, so "0" would mean the first session no
  // longer finds its taskbar.
  EXPECT_NE(run_control(path, R"({"op":"FindWindowExW","class":"Shell_TrayWnd"})"), "0");

  // Failed calls print the session's error and end non-zero.
  auto [unknown_code, unknown_out] = run_winsim({"--socket", path, "call", R"({"op":"no_such_op"})"});
  EXPECT_EQ(unknown_code, 1);
  EXPECT_NE(unknown_out.find("unknown request: no_such_op"), std::string::npos) << unknown_out;
  // Stopping Explorer succeeds and sets up the next call: with no Explorer left to mark as hung,
  // that one has to fail with error 1168.
  EXPECT_EQ(run_winsim({"--socket", path, "explorer-stop"}).first, 0);
  auto [hung_code, hung_out] = run_winsim({"--socket", path, "explorer-hung", "on"});
  EXPECT_EQ(hung_code, 1);
  EXPECT_NE(hung_out.find("(error 1168)"), std::string::npos) << hung_out;

  // Someone else's socket file took the path meanwhile: the ending session leaves it alone.
  std::filesystem::rename(path, path + ".moved");
  { std::ofstream(path) << "keep"; }
  // Renaming changes the directory entry and not the listening socket, so the session can still be
  // reached under the new name. The original path now holds the plain file, which must outlive the
  // shutdown.
  EXPECT_EQ(run_control(path + ".moved", R"({"op":"sim.shutdown"})"), "true");
  EXPECT_EQ(wait_exit(first), 0);
  EXPECT_TRUE(std::filesystem::exists(path));

  // A file that is not a socket is refused and kept as it was.
  auto [file_code, file_out] = run_winsim({"serve", "--no-http", "--socket", path, "--root", root + "/third"});
  EXPECT_NE(file_code, 0);
  EXPECT_NE(file_out.find("not a socket"), std::string::npos) << file_out;
  std::ifstream kept(path);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");

  // A stale socket (nobody answers on it) is replaced.
  std::filesystem::remove(path);
  // bind creates the socket file, and closing the descriptor does not remove it. What remains is a
  // socket file with no listener, as a server that was killed would leave behind.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(stale);
  Child again;
  ASSERT_EQ(start_serve(again, {"--socket", path, "--root", root + "/fourth"}), path);
  ::kill(again.pid, SIGTERM);
  // Exit status 0 shows that the signal led to an orderly end, and the path has to be gone this
  // time because the socket there is the session's own.
  EXPECT_EQ(wait_exit(again), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(root);
}

TEST(WinsimProgram, AnotherProcessSeesTheSameTaskbarAndItsStyles) {
  std::string root = temp_dir();
  ASSERT_FALSE(root.empty());
  Child server;
  spawn(server, {WINSIM_PROGRAM, "serve", "--root", root, "--no-http"}, "");
  std::string socket;
  for (std::string l; (l = server.line()) != "ready";) {
    ASSERT_FALSE(l.empty()) << "the server ended early";
    if (l.rfind("socket: ", 0) == 0) socket = l.substr(8);
  }
  // Without --socket, the path defaults to winsim.sock inside the root.
  ASSERT_EQ(socket, root + "/winsim.sock");
  {
    auto session = win::connect({socket, "main.exe", ""});
    ASSERT_TRUE(session) << session.error();
    HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
    ASSERT_NE(tray, nullptr);
    // The new bits are added to the styles already set, so the value compared below also covers
    // the ones the taskbar had before.
    LONG ex = GetWindowLongW(tray, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_TRANSPARENT;
    SetWindowLongW(tray, GWL_EXSTYLE, ex);
    std::string other_tray = run_control(socket, R"({"op":"FindWindowExW","class":"Shell_TrayWnd"})");
    EXPECT_EQ(other_tray, std::to_string(reinterpret_cast<std::uintptr_t>(tray)));
    // Index -20 is GWL_EXSTYLE. The request comes from another process, so a matching answer shows
    // that the style lives in the session and not in this client.
    std::string other_ex = run_control(
        socket, R"({"op":"GetWindowLongPtrW","index":-20,"hwnd":)" + std::to_string(reinterpret_cast<std::uintptr_t>(tray)) + "}");
    EXPECT_EQ(other_ex, std::to_string(ex));
  }
  EXPECT_EQ(run_control(socket, R"({"op":"sim.shutdown"})"), "true");
  int status = 0;
  ASSERT_EQ(::waitpid(server.pid, &status, 0), server.pid);
  server.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(root);
}

// Gives each test a new session hosted in this process and attached to it, so Win32 calls in a
// test body go straight to it. Helpers join through session->running.socket_path(). A failed start
// is a fatal failure in SetUp, and the test body is then not run.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = winsim::start_in_process();
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }
  // Owns the session; googletest builds a new fixture object for every test, so it ends with the
  // test and no state carries over.
  std::unique_ptr<winsim::InProcess> session;
};

TEST_F(Session, AKilledClientLeavesTheSessionStateAsItWas) {
  Child helper;
  spawn(helper, {WINSIM_TEST_CLIENT}, session->running.socket_path());
  std::string ready = helper.line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  // The helper prints its window handle in decimal after "ready ", which is 6 characters long. The
  // handle means the same window here because both processes share the session.
  HWND bar = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(ready.substr(6))));
  ASSERT_TRUE(IsWindow(bar));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(helper.pid));
  ASSERT_NE(process, nullptr);
  // A timeout of 0 only polls. It shows that the handle is not signalled while the helper runs,
  // which gives the later WAIT_OBJECT_0 its meaning.
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);

  ::kill(helper.pid, SIGKILL);
  ::waitpid(helper.pid, nullptr, 0);
  helper.pid = -1;
  // The session learns of the death on its own, some time after waitpid has returned here, so up
  // to 5 seconds are allowed. The checks below depend on this wait having succeeded.
  EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  CloseHandle(process);

  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  // The same bits that the helper ORs into the taskbar's extended style. The mask leaves out
  // whatever other bits the taskbar carries.
  EXPECT_EQ(GetWindowLongW(tray, GWL_EXSTYLE) & 0x08080020, 0x08080020) << "the taskbar stays as the helper left it";
  // Preset to 255 so that the 0 checked below has to come from the call; the helper set the alpha
  // to 0.
  BYTE alpha = 255;
  ASSERT_TRUE(GetLayeredWindowAttributes(tray, nullptr, &alpha, nullptr));
  EXPECT_EQ(alpha, 0);
  EXPECT_FALSE(IsWindow(bar)) << "its windows died with it";
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  // The helper's bar covers the top edge from 0 to 30, so the work area starts at 30 although the
  // bar's window is gone. After the restart it starts at 0 again.
  EXPECT_EQ(mi.rcWork.top, 30) << "its AppBar stays registered until Explorer restarts";
  ASSERT_TRUE(sim::explorer_restart());
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_EQ(mi.rcWork.top, 0);
}

TEST_F(Session, TheSessionsEndAsksThenTellsThenEndsEveryOtherProgramUnlessOneRefuses) {
  struct Case {
    const char* answer;
    bool force;
    // The expected result of end_session: true when the other programs were ended, false when a
    // refusal kept the session.
    bool ended;
    // The lines the helper is expected to print, in order. The number after "told" is the wParam
    // of WM_ENDSESSION, 1 when the session really ends and 0 when the end was called off.
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"agree", false, true, {"asked", "told 1"}},
      {"refuse", false, false, {"asked", "told 0"}},
      {"refuse", true, true, {"asked", "told 1"}},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.answer) + (c.force ? " forced" : "");
    Child helper;
    spawn(helper, {WINSIM_TEST_CLIENT, "session", c.answer}, session->running.socket_path());
    ASSERT_EQ(helper.line().rfind("ready ", 0), 0u) << name;
    base::Result<bool> ended = sim::end_session(true, c.force);
    // Two different answers are kept apart: has_value says that the call worked, while the bool
    // inside may rightly be false, as in the unforced "refuse" case.
    ASSERT_TRUE(ended.has_value()) << name;
    EXPECT_EQ(*ended, c.ended) << name;
    std::vector<std::string> heard;
    // Reads exactly as many lines as are expected. One more read would block for good on a helper
    // that refused and is still running.
    for (std::size_t i = 0; i < c.heard.size(); ++i) heard.push_back(helper.line());
    EXPECT_EQ(heard, c.heard) << name;
    if (!c.ended) {
      // With WNOHANG, waitpid returns 0 for a child that is still alive.
      EXPECT_EQ(::waitpid(helper.pid, nullptr, WNOHANG), 0) << name << ": a kept session keeps its programs";
      ::kill(helper.pid, SIGKILL);
    }
    // All cases end in 137, which is 128 + 9. In the kept session the signal came from this test;
    // in the others the session must have sent it, since the helper would return 0 if it left its
    // loop by itself.
    EXPECT_EQ(wait_exit(helper), 128 + SIGKILL) << name;
  }
}

TEST_F(Session, AClientThatStopsReadingSlowsNobodyAndRecoversWhenItDrains) {
  Child helper;
  spawn(helper, {WINSIM_TEST_CLIENT, "hook"}, session->running.socket_path());
  std::string ready = helper.line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  HWND theirs = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(ready.substr(6))));
  DWORD_PTR result = 0;
  // The helper prints "ready" before it enters its message loop, so this round trip makes sure it
  // is handling messages before it is stopped.
  ASSERT_TRUE(SendMessageTimeoutW(theirs, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  ::kill(helper.pid, SIGSTOP);  // a stopped program: its hook's events pile up unread

  WNDCLASSW wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcW(h, m, w, l); };
  wc.lpszClassName = u"StallProbe";
  RegisterClassW(&wc);
  HWND mine = CreateWindowExW(0, u"StallProbe", u"t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(mine, nullptr);
  // Every title change is an event for the stopped client's hook. Each call here is answered at once,
  // never after a wait for that client, until its queue is full and it counts as hung.
  int calls = 0;
  // The hung state is asked for once per 500 changes, to keep most calls on the path under test.
  // The cap of 200000 ends the loop after 400 rounds if the client does not come to count as hung.
  while (!IsHungAppWindow(theirs) && calls < 200000) {
    // The two titles alternate, so no call sets the text the window already has.
    for (int i = 0; i < 500; ++i, ++calls) SetWindowTextW(mine, calls % 2 ? u"odd" : u"even");
  }
  ASSERT_TRUE(IsHungAppWindow(theirs)) << "after " << calls << " events";
  // Clears the error first, so that ERROR_TIMEOUT below has to come from this send and not from an
  // earlier call.
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutW(theirs, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // Posting does not wait for the receiver, so it fails for a different reason than the send: the
  // stopped client's queue has no room left.
  EXPECT_FALSE(PostMessageW(theirs, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);

  ::kill(helper.pid, SIGCONT);
  // After SIGCONT the helper has a long backlog to read, hence the repeated check for up to 60
  // seconds. Sending and posting must both work again afterwards.
  EXPECT_TRUE(test_support::eventually([&] { return !IsHungAppWindow(theirs); }, std::chrono::seconds(60)))
      << "it recovers once it has read its events";
  EXPECT_TRUE(SendMessageTimeoutW(theirs, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result));
  EXPECT_TRUE(PostMessageW(theirs, WM_USER, 0, 0));
}

TEST_F(Session, AnEndedClientsProcessHandlesAreClosedWithIt) {
  auto prog = sim::start_program({u"held.exe", u"", u"SimAppWindow", u"Held"});
  ASSERT_TRUE(prog);
  Child helper;
  spawn(helper, {WINSIM_TEST_CLIENT, "hold", std::to_string(prog->pid)}, session->running.socket_path());
  ASSERT_EQ(helper.line().rfind("ready", 0), 0u);
  // The exit code 3 is picked to be told apart from the 0 that code starts with below.
  ASSERT_TRUE(sim::exit_program(prog->pid, 3));
  // Ended, but the helper's handle keeps the process's record: it can still be opened and read.
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, prog->pid);
  ASSERT_NE(h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 3u);
  // This handle has to go before the last check. Left open, it would keep the ended program's
  // record by itself, and the final OpenProcess would succeed whatever became of the helper's
  // handle.
  CloseHandle(h);

  HANDLE helper_process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(helper.pid));
  ASSERT_NE(helper_process, nullptr);
  ::kill(helper.pid, SIGKILL);
  ::waitpid(helper.pid, nullptr, 0);
  helper.pid = -1;
  // Waits until the session counts the helper as ended. waitpid alone shows that the process is
  // gone, not that the session has noticed.
  EXPECT_EQ(WaitForSingleObject(helper_process, 10000), WAIT_OBJECT_0);
  CloseHandle(helper_process);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, prog->pid), nullptr) << "nobody holds it any more";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Session, MalformedRequestsGetErrorRepliesAndTheSessionGoesOn) {
  // A bare connection beside the one this process uses for its Win32 calls, so that requests can
  // be sent which the client functions would not build.
  int fd = wire::connect_unix(session->running.socket_path());
  ASSERT_GE(fd, 0);
  const std::string requests[] = {
      "not json", "[1,2,3]", R"({"op":42})", R"({"op":"no_such_call"})",
      R"({"op":"GetWindowLongPtrW","hwnd":"text","index":{}})", R"({"op":"SetWindowPos","hwnd":[1],"x":"a"})",
      R"({"op":"SHAppBarMessage","msg":2,"hwnd":1,"rc":"nope"})", R"({"op":"reg_set","path":5})",
      R"({"op":"sim.add_monitor","rect":[1,2]})"};
  for (const auto& r : requests) {
    ASSERT_TRUE(wire::send_frame(fd, r));
    std::string reply;
    ASSERT_TRUE(wire::recv_frame(fd, reply)) << r;
    // With exceptions turned off, a reply that is not JSON gives a discarded value, which fails
    // the is_object check instead of throwing.
    auto j = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(j.is_object()) << reply;
    // Either an error code or an empty-handed result will do: null, false, 0, or an object whose
    // "ret" is 0. What counts is that every request is answered and the same connection serves the
    // next.
    EXPECT_TRUE(j.contains("e") || j["r"].is_null() || j["r"] == false || j["r"] == 0 || (j["r"].is_object() && j["r"]["ret"] == 0)) << r << " → " << reply;
  }
  // Numbers the call's types cannot hold get an error reply, not a conversion.
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  std::string tray_id = std::to_string(reinterpret_cast<std::uintptr_t>(tray));
  // Each value is valid JSON but too large for a 32-bit integer. 4294967296 is 2^32, for instance,
  // and cutting it to 32 bits would quietly turn it into 0.
  for (const std::string& r : std::vector<std::string>{R"({"op":"SetWindowPos","x":1e300,"y":0,"cx":10,"cy":10,"hwnd":)" + tray_id + "}",
                              R"({"op":"sim.start_program","name":"big.exe","rect":[0,0,5000000000,10]})",
                              R"({"op":"GetSystemMetrics","index":-1e20})",
                              R"({"op":"WindowFromPoint","x":4294967296,"y":0})"}) {
    ASSERT_TRUE(wire::send_frame(fd, r));
    std::string reply;
    ASSERT_TRUE(wire::recv_frame(fd, reply)) << r;
    auto j = nlohmann::json::parse(reply, nullptr, false);
    EXPECT_EQ(j.value("e", 0u), ERROR_INVALID_PARAMETER) << r << " → " << reply;
    EXPECT_NE(j.value("error", std::string()).find("number out of range"), std::string::npos) << r << " → " << reply;
  }
  // A far edge beyond the 32-bit plane fails as a bad parameter.
  EXPECT_FALSE(SetWindowPos(tray, nullptr, 2000000000, 0, 2000000000, 10, SWP_NOZORDER | SWP_NOACTIVATE));
  // x and cx are 2000000000 each and fit on their own, but the right edge would be 4000000000,
  // above the 32-bit limit of 2147483647.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A frame claiming an absurd length ends that connection only.
  const char huge[] = {'\xff', '\xff', '\xff', '\x7f'};
  ::send(fd, huge, 4, MSG_NOSIGNAL);
  // A failed read shows that the session closed this connection instead of waiting for the
  // announced bytes. The taskbar lookup below goes over the other connection, which must still
  // work.
  std::string reply;
  EXPECT_FALSE(wire::recv_frame(fd, reply));
  ::close(fd);
  EXPECT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
}

TEST_F(Session, ProcessesStartedThroughCreateProcessAreWaitedFor) {
  // CreateProcessW takes a writable command line, hence a string object and not a literal. As no
  // application name is passed, the program is the quoted first part.
  std::u16string cmd = u"\"Z:\\bin\\sh\" -c \"exit 7\"";
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  ASSERT_NE(pi.hProcess, nullptr);
  // The exit code is read after this wait; until a process has ended, GetExitCodeProcess reports
  // STILL_ACTIVE instead.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hProcess);
  auto starts = sim::process_starts();
  ASSERT_FALSE(starts.empty());
  // The latest start is the last in the list, so this has to be checked before another process is
  // started.
  EXPECT_EQ(starts.back().creation_flags, CREATE_NO_WINDOW);
  EXPECT_EQ(starts.back().pid, pi.dwProcessId);
  std::u16string missing = u"C:\\nothing\\here.exe";
  EXPECT_FALSE(CreateProcessW(missing.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The folder is missing as well as the file, so the error names the path and not the file.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Session, ScreenshotOfTheDesktopViewIsAPng) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium on this machine";
  // Inside the session's root, so the picture is written to a place that belongs to this session.
  std::string path = session->running.root() + "/shot.png";
  auto r = sim::control(R"({"op":"screenshot","path":")" + path + R"("})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "true");
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  // Bytes 1 to 3 of the PNG signature are the letters "PNG"; byte 0 is not a letter and is left
  // out.
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(sig[2], 'N');
  EXPECT_EQ(sig[3], 'G');
}

}  // namespace
