// The session as a program and across processes: a second process sees the same taskbar, a killed
// client leaves the session's state, malformed requests get error replies.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/win/kernel32.h"
#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"
#include "platform/winsim/winsim.h"

extern char** environ;

using namespace win;

namespace {

// A child process with its standard output readable line by line.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
  std::string line() {
    char buf[4096];
    if (!out || !std::fgets(buf, sizeof(buf), out)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
};

void spawn(Child& c, std::vector<std::string> args, const std::string& socket) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("WINSIM_SOCKET=", 0) != 0) env_strings.push_back(*e);
  if (!socket.empty()) env_strings.push_back("WINSIM_SOCKET=" + socket);
  std::vector<char*> envp, argv;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  c.out = ::fdopen(fds[0], "r");
}

std::string temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "winsim-test-XXXXXX").string();
  return ::mkdtemp(t.data()) ? t : std::string();
}

std::string run_control(const std::string& socket, const std::string& request) {
  Child c;
  spawn(c, {WINSIM_PROGRAM, "--socket", socket, "call", request}, "");
  std::string out = c.line();
  ::waitpid(c.pid, nullptr, 0);
  c.pid = -1;
  return out;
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
  ASSERT_EQ(socket, root + "/winsim.sock");
  {
    auto session = win::connect({socket, "main.exe", ""});
    ASSERT_TRUE(session) << session.error();
    HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
    ASSERT_NE(tray, nullptr);
    LONG ex = GetWindowLongW(tray, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_TRANSPARENT;
    SetWindowLongW(tray, GWL_EXSTYLE, ex);
    std::string other_tray = run_control(socket, R"({"op":"FindWindowExW","class":"Shell_TrayWnd"})");
    EXPECT_EQ(other_tray, std::to_string(reinterpret_cast<std::uintptr_t>(tray)));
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

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = winsim::start_in_process();
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }
  std::unique_ptr<winsim::InProcess> session;
};

TEST_F(Session, AKilledClientLeavesTheSessionStateAsItWas) {
  Child helper;
  spawn(helper, {WINSIM_TEST_CLIENT}, session->running.socket_path());
  std::string ready = helper.line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  HWND bar = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(ready.substr(6))));
  ASSERT_TRUE(IsWindow(bar));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(helper.pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);

  ::kill(helper.pid, SIGKILL);
  ::waitpid(helper.pid, nullptr, 0);
  helper.pid = -1;
  EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  CloseHandle(process);

  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  EXPECT_EQ(GetWindowLongW(tray, GWL_EXSTYLE) & 0x08080020, 0x08080020) << "the taskbar stays as the helper left it";
  BYTE alpha = 255;
  ASSERT_TRUE(GetLayeredWindowAttributes(tray, nullptr, &alpha, nullptr));
  EXPECT_EQ(alpha, 0);
  EXPECT_FALSE(IsWindow(bar)) << "its windows died with it";
  MONITORINFO mi;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_EQ(mi.rcWork.top, 30) << "its AppBar stays registered until Explorer restarts";
  ASSERT_TRUE(sim::explorer_restart());
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_EQ(mi.rcWork.top, 0);
}

TEST_F(Session, MalformedRequestsGetErrorRepliesAndTheSessionGoesOn) {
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
    auto j = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(j.is_object()) << reply;
    EXPECT_TRUE(j.contains("e") || j["r"].is_null() || j["r"] == false || j["r"] == 0 || (j["r"].is_object() && j["r"]["ret"] == 0)) << r << " → " << reply;
  }
  // A frame claiming an absurd length ends that connection only.
  const char huge[] = {'\xff', '\xff', '\xff', '\x7f'};
  ::send(fd, huge, 4, MSG_NOSIGNAL);
  std::string reply;
  EXPECT_FALSE(wire::recv_frame(fd, reply));
  ::close(fd);
  EXPECT_NE(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr);
}

TEST_F(Session, ProcessesStartedThroughCreateProcessAreWaitedFor) {
  std::u16string cmd = u"\"Z:\\bin\\sh\" -c \"exit 7\"";
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hProcess);
  auto starts = sim::process_starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back().creation_flags, CREATE_NO_WINDOW);
  EXPECT_EQ(starts.back().pid, pi.dwProcessId);
  std::u16string missing = u"C:\\nothing\\here.exe";
  EXPECT_FALSE(CreateProcessW(missing.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Session, ScreenshotOfTheDesktopViewIsAPng) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium on this machine";
  std::string path = session->running.root() + "/shot.png";
  auto r = sim::control(R"({"op":"screenshot","path":")" + path + R"("})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "true");
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(sig[1], 'P');
  EXPECT_EQ(sig[2], 'N');
  EXPECT_EQ(sig[3], 'G');
}

}  // namespace
