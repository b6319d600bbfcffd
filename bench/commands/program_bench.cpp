// The shipped configuration measured from outside: `winsim serve` and the real program on it, bare
// WebSocket clients calling a sync command (get_app_status) one after another, one client and five at
// once, with p50/p99 of the round trip beside the goal, the load and the floor (the same client against
// a server that only echoes); then the program's idle CPU with a page connected and its
// memory while local clients try to exhaust the page server.
//   build/bench/commands_program_bench [calls per client] [round-trips]   (the second: the round trips alone)
// ORVELANE_BIN_DIR picks the programs (build/bin by default), so two builds can be measured in turn.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "bench/commands/program_harness.h"

using namespace program_bench;

namespace {

double percentile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The machine's one-minute load, printed beside each figure: the round trip is as noisy as the machine.
double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

struct Figures {
  double p50 = 0, p99 = 0, mean = 0;
};

// A WebSocket server in a process of its own that sends every message straight back: the floor under
// the bare round trip (the client, the loopback, one server thread's read and write). Forked before the
// bench has threads.
struct EchoServer {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

EchoServer start_echo_server() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  EchoServer echo{-1, acceptor.local_endpoint().port()};
  echo.pid = ::fork();
  if (echo.pid < 0) die("cannot fork the echo server");
  if (echo.pid > 0) return echo;
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    socket.set_option(tcp::no_delay(true));
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    beast::error_code ec;
    ws.accept(ec);
    beast::flat_buffer buffer;
    while (!ec) {
      ws.read(buffer, ec);
      if (ec) break;
      ws.text(ws.got_text());
      ws.write(buffer.data(), ec);
      buffer.consume(buffer.size());
    }
  }
}

template <class Connect>
Figures round_trips(Connect connect, int clients, int calls) {
  std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Client client = connect();
      for (int i = 0; i < 300; ++i) client.call();  // warm up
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
  return Figures{percentile(all, 0.50), percentile(all, 0.99), mean};
}

void report(const char* what, const Figures& f, const Figures* floor) {
  std::printf("%-32s p50 %7.1f us  p99 %7.1f us  mean %7.1f us", what, f.p50, f.p99, f.mean);
  if (floor) {
    std::printf("  goal p50 <= 100 us (%s)  floor p50 %.1f us (%+.1f)", f.p50 <= 100 ? "met" : "not met", floor->p50,
                f.p50 - floor->p50);
  }
  std::printf("  load %.2f\n", load_average());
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
  const bool round_trips_only = argc > 2 && std::string(argv[2]) == "round-trips";
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const EchoServer echo = start_echo_server();
  Program program;
  const Figures floor = round_trips([&] { return Client(echo.port); }, 1, calls);
  ::kill(echo.pid, SIGKILL);
  ::waitpid(echo.pid, nullptr, 0);
  report("bare client x1, echo (floor)", floor, nullptr);
  report("bare client x1, sync round trip", round_trips([&] { return Client(program); }, 1, calls), &floor);
  report("bare client x5, sync round trip", round_trips([&] { return Client(program); }, 5, calls), &floor);
  if (round_trips_only) return 0;
  idle_cpu(program);
  exhaustion(program);
  return 0;
}
