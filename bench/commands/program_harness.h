// The shipped configuration for program-level benchmarks: `winsim serve` and the real program on it
// (from build/bin, or $ORVELANE_BIN_DIR), and a bare WebSocket client of the main page's bridge.
#pragma once

#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/measure.h"

extern char** environ;

namespace program_bench {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) die("cannot start " + args[0]);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

template <class F>
void wait_until(const char* what, F done) {
  auto end = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > end) die(std::string("timed out waiting for ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Utime + stime of a process, in seconds.
inline double cpu_seconds(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  std::vector<std::string> f;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    auto sp = stat.find(' ', at);
    f.push_back(stat.substr(at, sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A bench's command line, "MODE [NUMBER ...]": the mode and the numbers after it. Made at the start of
// main, which it also readies: a socket the program closed is an error, not a signal, and output goes
// out line by line.
struct Args {
  std::vector<std::string> words;
  Args(int argc, char** argv, const char* default_mode) : words(argv + 1, argv + argc) {
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (words.empty()) words.emplace_back(default_mode);
  }
  const std::string& mode() const { return words[0]; }
  // The i-th number after the mode (from 1), or the fallback.
  double number(std::size_t i, double fallback) const { return i < words.size() ? std::atof(words[i].c_str()) : fallback; }
};

inline long entries_in(const fs::path& dir) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}
inline long thread_count(pid_t pid) { return entries_in("/proc/" + std::to_string(pid) + "/task"); }
inline long open_files(pid_t pid) { return entries_in("/proc/" + std::to_string(pid) + "/fd"); }

// The machine's load: the 1, 5 and 15 minute averages and the number of processors.
inline std::string load_text() {
  return "load " + bench::load_average() + " on " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors";
}

// The programs of this build (build/bin), or of $ORVELANE_BIN_DIR.
inline fs::path default_bin_dir() {
  const char* given = std::getenv("ORVELANE_BIN_DIR");
  return given && *given ? fs::path(given) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

struct ProgramOptions {
  fs::path bin = default_bin_dir();
  // Fills the session's folder (its drives are folders in it) before the session starts.
  std::function<void(const fs::path& session_root)> prepare;
};

struct Program {
  fs::path dir, bin;
  pid_t winsim = 0, app = 0;
  std::string origin, secret, host;
  unsigned short port = 0;

  Program() : Program(ProgramOptions{}) {}
  explicit Program(const ProgramOptions& options) : bin(options.bin) {
    char tmpl[] = "/tmp/orvelane-program-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const fs::path socket = socket_path();
    if (options.prepare) {
      fs::create_directories(dir / "session");
      options.prepare(dir / "session");
    }
    winsim = start({(bin / "winsim").string(), "serve", "--socket", socket.string(), "--root", (dir / "session").string(),
                    "--http", "0"},
                   {}, dir / "winsim.out");
    wait_until("the session", [&] { return read_text(dir / "winsim.out").find("ready\n") != std::string::npos; });
    const fs::path info = dir / "shell-info.json";
    app = start({(bin / "orvelane-rireririv").string()},
                {"WINSIM_SOCKET=" + socket.string(), "ORVELANE_APPSHELL_PORT=0", "ORVELANE_APPSHELL_INFO=" + info.string(),
                 "ORVELANE_APPSHELL_RUNTIME_DIR=" + dir.string()},
                dir / "app.out");
    wait_until("the program", [&] {
      auto j = nlohmann::json::parse(read_text(info), nullptr, false);
      if (!j.is_object() || !j.contains("windows") || !j["windows"].contains("main")) return false;
      origin = j.value("origin", "");
      secret = j.value("secret", "");
      return true;
    });
    host = origin.substr(origin.find("//") + 2);
    port = static_cast<unsigned short>(std::stoi(host.substr(host.rfind(':') + 1)));
  }
  fs::path socket_path() const { return dir / "winsim.sock"; }
  // A program the bench has already reaped has `app` 0.
  ~Program() {
    if (app > 0) {
      ::kill(app, SIGTERM);
      ::waitpid(app, nullptr, 0);
    }
    // The session ends on its own control command; killed only when it does not.
    pid_t ctl = start({(bin / "winsim").string(), "--socket", (dir / "winsim.sock").string(), "shutdown"}, {},
                      dir / "shutdown.out");
    ::waitpid(ctl, nullptr, 0);
    for (int i = 0; i < 100 && ::waitpid(winsim, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(winsim, SIGKILL);
    ::waitpid(winsim, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Client {
  net::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  std::uint64_t next = 1;
  beast::flat_buffer buffer;

  // The bridge of the page of window `label`; a `receive_buffer` above 0 makes the socket's own buffer
  // that small (a page that reads slowly then leaves the waiting in the program).
  explicit Client(const Program& p, const std::string& label = "main", int receive_buffer = 0) {
    ws.next_layer().open(tcp::v4());
    if (receive_buffer > 0) ws.next_layer().set_option(net::socket_base::receive_buffer_size(receive_buffer));
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.set_option(beast::websocket::stream_base::decorator(
        [&p](beast::websocket::request_type& req) { req.set(beast::http::field::origin, p.origin); }));
    ws.handshake(p.host, "/__bridge?label=" + label + "&secret=" + p.secret);
  }

  // A client of any WebSocket server on the loopback (the benches' echo floor).
  explicit Client(std::uint16_t port) {
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");
  }

  // One get_app_status round trip; false when the reply is not a success.
  bool call() {
    const std::uint64_t id = next++;
    ws.write(net::buffer(R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"get_app_status","args":{}})"));
    buffer.clear();
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data()).find(R"("ok":true)") != std::string::npos;
  }

  // One command as a page calls it, its reply read whole (frames before it that answer nothing of this
  // call are passed over): the reply's value, or null when the command failed.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const std::uint64_t id = next++;
    ws.write(net::buffer(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      nlohmann::json reply = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (!reply.is_object() || reply.value("type", "") != "reply" || reply.value("id", std::uint64_t{0}) != id) continue;
      return reply.value("ok", false) ? std::move(reply["value"]) : nlohmann::json();
    }
  }
};

// A page of window `label` calling get_app_status back to back until finished: its longest round trip
// and its failures.
struct Prober {
  std::atomic<bool> stop{false};
  std::atomic<double> longest_ms{0};
  std::atomic<long> calls{0}, failures{0};
  std::thread thread;
  explicit Prober(const Program& p, std::string label = "main") {
    thread = std::thread([this, &p, label = std::move(label)] {
      Client c(p, label);
      while (!stop.load()) {
        const auto t0 = Clock::now();
        if (!c.call()) ++failures;
        ++calls;
        longest_ms.store(std::max(longest_ms.load(), std::chrono::duration<double, std::milli>(Clock::now() - t0).count()));
      }
    });
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  ~Prober() { finish(); }
};

}  // namespace program_bench
