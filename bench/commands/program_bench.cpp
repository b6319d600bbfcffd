// The shipped configuration measured from outside: `winsim serve` and the real program on it, bare
// WebSocket clients calling a sync command (get_app_status) one after another, one client and five at
// once, with p50/p99 of the round trip; then the program's idle CPU with a page connected and its
// memory while local clients try to exhaust the page server.
//   build/bench/commands_program_bench [calls per client]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace beast = boost::beast;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "program bench: %s\n", why.c_str());
  std::exit(1);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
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
double cpu_seconds(pid_t pid) {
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

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct Program {
  fs::path dir, bin;
  pid_t winsim = 0, app = 0;
  std::string origin, secret, host;
  unsigned short port = 0;

  Program() {
    char tmpl[] = "/tmp/orvelane-program-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const char* given = std::getenv("ORVELANE_BIN_DIR");
    bin = given && *given ? fs::path(given) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    const fs::path socket = dir / "winsim.sock";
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
  ~Program() {
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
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

  explicit Client(const Program& p) {
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.set_option(beast::websocket::stream_base::decorator(
        [&p](beast::websocket::request_type& req) { req.set(beast::http::field::origin, p.origin); }));
    ws.handshake(p.host, "/__bridge?label=main&secret=" + p.secret);
  }

  void call() {
    const std::uint64_t id = next++;
    ws.write(net::buffer(R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"get_app_status","args":{}})"));
    buffer.clear();
    ws.read(buffer);
  }
};

double percentile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void round_trips(const Program& p, int clients, int calls) {
  std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Client client(p);
      for (int i = 0; i < 200; ++i) client.call();  // warm up
      auto& out = per[static_cast<std::size_t>(c)];
      out.reserve(static_cast<std::size_t>(calls));
      for (int i = 0; i < calls; ++i) {
        auto t0 = Clock::now();
        client.call();
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  double mean = 0;
  for (double x : all) mean += x;
  mean /= static_cast<double>(all.size());
  double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
  std::printf("bare client x%d   sync round trip: p50 %7.1f us  p99 %7.1f us  mean %7.1f us  (goal p50 <= 100 us)\n",
              clients, p50, p99, mean);
}

void idle_cpu(const Program& p) {
  Client page(p);
  page.call();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double c0 = cpu_seconds(p.app);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double used = cpu_seconds(p.app) - c0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("idle with a page connected: %.2f %% of one core  (goal <= 0.5 %%)\n", 100.0 * used / wall);
}

int raw_connect(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& s) {
  for (std::size_t off = 0; off < s.size();) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Sixty connections announcing 16 MiB bodies under a wrong Host and sending them, a hundred that say
// nothing, and fifty that send their headers a byte at a time: the program's memory is sampled throughout.
void exhaustion(const Program& p) {
  const long idle = rss_kib(p.app);
  long peak = idle;
  std::vector<int> fds;
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 60; ++i) {
    int fd = raw_connect(p.port);
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    send_all(fd, "POST / HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 16777216\r\n\r\n");
    for (int k = 0; k < 256; ++k) (void)::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    fds.push_back(fd);
    peak = std::max(peak, rss_kib(p.app));
  }
  for (int i = 0; i < 100; ++i) {
    int fd = raw_connect(p.port);
    if (fd >= 0) fds.push_back(fd);
  }
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    int fd = raw_connect(p.port);
    if (fd >= 0) slow.push_back(fd);
  }
  const std::string header = "GET / HTTP/1.1\r\nHost: " + p.host + "\r\nX-Slow: ";
  for (std::size_t k = 0; k < header.size(); ++k) {
    for (int fd : slow) (void)::send(fd, &header[k], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    peak = std::max(peak, rss_kib(p.app));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i = 0; i < 50; ++i) {
    peak = std::max(peak, rss_kib(p.app));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int fd : fds) ::close(fd);
  for (int fd : slow) ::close(fd);
  std::printf("memory under exhaustion attempts: idle %ld KiB, peak %ld KiB, growth %.1f MiB  (goal <= 64 MiB)\n", idle,
              peak, static_cast<double>(peak - idle) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Program program;
  round_trips(program, 1, calls);
  round_trips(program, 5, calls);
  idle_cpu(program);
  exhaustion(program);
  return 0;
}
