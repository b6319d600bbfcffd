// The real program on a real session under pressure from its pages:
//   build/bench/commands_pressure_bench slow-page [SECONDS [READ_EVERY_MS]]
//     The top bar's page listens to running-apps-changed, system-tray-icons-changed,
//     desktop-files-changed and taskbar-visibility-changed while windows, tray icons and Desktop files
//     change (50 changes a second) and the taskbar is hidden and shown (once a second), and reads one
//     frame every READ_EVERY_MS (200; 0: it never reads) through a small socket buffer. Prints the
//     program's resident memory at the start, its peak, after SECONDS (100) and after the page's socket
//     closed. Goal: at most 8 MiB above the start, and nothing of the page's left after the close.
//   build/bench/commands_pressure_bench burst [CALLS [ENTRIES]]
//     CALLS (1500) scan_directory calls of a folder of ENTRIES (3000) files at once, from 15 sockets of
//     the main window, every reply read, while another window's page calls get_app_status; then as
//     many from one socket that never reads and then closes. Prints threads, open files and resident
//     memory at the start, their peaks and 20 s after. Goal: at most 16 threads and 200 MiB above the
//     start 20 s after.
// Both print the machine's load beside the figures (the session and the program share it).
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "bench/commands/program_harness.h"
#include "platform/win/session.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"

using namespace program_bench;

namespace {

constexpr long kMiB = 1024;  // in KiB

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string invoke_frame(std::uint64_t id, const std::string& cmd, const nlohmann::json& args) {
  return nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

bool is_reply(const std::string& frame) { return frame.find(R"("type":"reply")") < 16; }

std::string read_frame(Client& c) {
  c.buffer.clear();
  c.ws.read(c.buffer);
  return beast::buffers_to_string(c.buffer.data());
}

// Reads until the reply to the call just sent; false when it is not a success.
bool answered_ok(Client& c) {
  for (;;) {
    const std::string frame = read_frame(c);
    if (is_reply(frame)) return frame.find(R"("ok":true)") != std::string::npos;
  }
}

// Ends a socket whatever its stream is doing on another thread.
void cut(Client& c) {
  boost::system::error_code ec;
  c.ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
}

// The program's start-up has run: its hooks are in place and the deferred start-up is over.
void settle(const Program& p) {
  wait_until("the program's hooks", [] { return win::sim::winevent_hook_count(win::EVENT_OBJECT_LOCATIONCHANGE) >= 2; });
  std::this_thread::sleep_for(std::chrono::seconds(6));
  Client warm(p);
  for (int i = 0; i < 20; ++i) (void)warm.call();
}

std::u16string base_name(long n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

win::sim::StartedProgram start_program(long n) {
  win::sim::Program prog;
  prog.image_name = u"churn" + base_name(n) + u".exe";
  prog.title = u"Churn " + base_name(n);
  prog.rect = {100, 100, 700, 500};
  prog.foreground = false;
  auto started = win::sim::start_program(prog);
  if (!started) die("a program did not start: " + started.error());
  return *started;
}

// Windows come and go, tray icons change their tips, Desktop files are made and removed.
struct Churn {
  std::deque<win::sim::StartedProgram> programs;
  std::vector<win::HWND> tray_owners;
  fs::path desktop;
  long made = 0;

  explicit Churn(fs::path desktop_folder) : desktop(std::move(desktop_folder)) {
    for (long i = 0; i < 20; ++i) programs.push_back(start_program(made++));
    for (std::size_t i = 0; i < 10; ++i) {
      win::NOTIFYICONDATAW data;
      data.hWnd = programs[i].hwnd;
      data.uID = 1;
      data.uFlags = win::NIF_MESSAGE | win::NIF_ICON | win::NIF_TIP;
      data.uCallbackMessage = win::WM_USER + 1;
      data.hIcon = win::LoadIconW(nullptr, nullptr);
      data.szTip[0] = u'T';
      if (!win::Shell_NotifyIconW(win::NIM_ADD, &data)) die("Shell_NotifyIconW");
      tray_owners.push_back(programs[i].hwnd);
    }
  }

  void change(long i) {
    switch (i % 3) {
      case 0:  // a new window, and the oldest churned one goes (the first 10 keep their tray icons)
        programs.push_back(start_program(made++));
        if (programs.size() > 30) {
          (void)win::sim::exit_program(programs[10].pid, 0);
          programs.erase(programs.begin() + 10);
        }
        break;
      case 1: {
        win::NOTIFYICONDATAW data;
        data.hWnd = tray_owners[static_cast<std::size_t>(i / 3) % tray_owners.size()];
        data.uID = 1;
        data.uFlags = win::NIF_TIP;
        const std::u16string tip = u"Tip " + base_name(i);
        std::copy(tip.begin(), tip.end(), data.szTip);
        win::Shell_NotifyIconW(win::NIM_MODIFY, &data);
        break;
      }
      default: {
        const long n = i / 3;
        std::ofstream(desktop / ("churn-" + std::to_string(n) + ".txt")) << n;
        std::error_code ec;
        if (n >= 20) fs::remove(desktop / ("churn-" + std::to_string(n - 20) + ".txt"), ec);
      }
    }
  }

};

void slow_page(double seconds, int read_every_ms) {
  Program p;
  auto session = win::connect({p.socket_path().string(), "pressure-bench.exe", ""});
  if (!session) die(session.error());
  settle(p);
  std::printf("%s\n", load_text().c_str());
  auto desktop = win::sim::host_path(u"C:\\Users\\user\\Desktop");
  if (!desktop) die("no Desktop folder: " + desktop.error());
  Churn churn{fs::path(*desktop)};
  Client main(p);

  auto page = std::make_unique<Client>(p, "top-bar", 4096);
  std::uint64_t id = 1;
  for (const char* event : {"running-apps-changed", "system-tray-icons-changed", "desktop-files-changed",
                            "taskbar-visibility-changed"}) {
    page->ws.write(net::buffer(invoke_frame(id++, "plugin:event|listen", {{"event", event}})));
    if (!answered_ok(*page)) die(std::string("the top bar's page cannot listen to ") + event);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long start_kib = rss_kib(p.app);
  std::printf("page: the top bar's, %s; program at the start: %ld KiB\n",
              read_every_ms > 0 ? ("reading a frame every " + std::to_string(read_every_ms) + " ms").c_str()
                                : "never reading",
              start_kib);

  std::atomic<bool> stop{false};
  std::atomic<long> frames{0}, changes{0}, peak{start_kib};
  std::thread reader;
  if (read_every_ms > 0) {
    reader = std::thread([&] {
      try {
        while (!stop.load()) {
          (void)read_frame(*page);
          ++frames;
          std::this_thread::sleep_for(std::chrono::milliseconds(read_every_ms));
        }
      } catch (const std::exception&) {
      }
    });
  }
  std::thread toggler([&] {
    Client own(p);
    for (long k = 1; !stop.load(); ++k) {
      own.ws.write(net::buffer(invoke_frame(static_cast<std::uint64_t>(k), "set_system_taskbar_visible", {{"visible", k % 2 == 0}})));
      (void)answered_ok(own);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    own.ws.write(net::buffer(invoke_frame(0, "set_system_taskbar_visible", {{"visible", true}})));
    (void)answered_ok(own);
  });
  const auto t0 = Clock::now();
  std::thread sampler([&] {
    for (long tick = 1; !stop.load(); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const long now = rss_kib(p.app);
      peak.store(std::max(peak.load(), now));
      if (tick % 40 == 0)
        std::printf("  %3.0f s: %ld changes, %ld frames read, resident %ld KiB (start %+ld KiB)\n", seconds_since(t0),
                    changes.load(), frames.load(), now, now - start_kib);
    }
  });
  for (long i = 0; seconds_since(t0) < seconds; ++i) {
    churn.change(i);
    ++changes;
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(20 * (i + 1)));
  }
  const long end_kib = rss_kib(p.app);
  stop = true;
  toggler.join();
  sampler.join();
  cut(*page);
  if (reader.joinable()) reader.join();
  page.reset();
  std::printf("after %.0f s: %ld changes, %ld frames read; resident %ld KiB, %+.1f MiB over the start (goal <= 8 MiB), peak %+.1f MiB\n",
              seconds, changes.load(), frames.load(), end_kib, static_cast<double>(end_kib - start_kib) / kMiB,
              static_cast<double>(peak.load() - start_kib) / kMiB);
  // What the socket held goes with it.
  long after = rss_kib(p.app), lowest = after;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    after = rss_kib(p.app);
    lowest = std::min(lowest, after);
  }
  (void)main.call();
  std::printf("10 s after the page's socket closed: resident %ld KiB, %+.1f MiB over the start, %+.1f MiB against the end\n",
              after, static_cast<double>(after - start_kib) / kMiB, static_cast<double>(after - end_kib) / kMiB);
  std::printf("%s\n", load_text().c_str());
}

struct Figures {
  long threads = 0, files = 0, rss = 0;
  static Figures of(pid_t pid) { return {thread_count(pid), open_files(pid), rss_kib(pid)}; }
};

// The highest figures while it lives.
struct PeakSampler {
  pid_t pid;
  std::atomic<bool> stop{false};
  std::mutex mu;
  Figures peak;
  std::thread thread;
  explicit PeakSampler(pid_t p) : pid(p), peak(Figures::of(p)) {
    thread = std::thread([this] {
      while (!stop.load()) {
        const Figures now = Figures::of(pid);
        {
          std::lock_guard lock(mu);
          peak = {std::max(peak.threads, now.threads), std::max(peak.files, now.files), std::max(peak.rss, now.rss)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  Figures finish() {
    stop = true;
    if (thread.joinable()) thread.join();
    return peak;
  }
  ~PeakSampler() { finish(); }
};

void print_figures(const char* when, const Figures& f, const Figures& start, bool goal) {
  std::printf("%-40s threads %4ld (%+ld%s), open files %4ld (%+ld), resident %7ld KiB (%+.1f MiB%s)\n", when, f.threads,
              f.threads - start.threads, goal ? ", goal <= +16" : "", f.files, f.files - start.files, f.rss,
              static_cast<double>(f.rss - start.rss) / kMiB, goal ? ", goal <= +200" : "");
}

void burst(int calls, int entries) {
  Program p;
  auto session = win::connect({p.socket_path().string(), "pressure-bench.exe", ""});
  if (!session) die(session.error());
  auto folder = win::sim::host_path(u"C:\\Bench\\Many");
  if (!folder) die(folder.error());
  fs::create_directories(*folder);
  for (int i = 0; i < entries; ++i) std::ofstream(fs::path(*folder) / ("file-" + std::to_string(i) + ".txt")) << i;
  settle(p);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("%s\n", load_text().c_str());
  const Figures start = Figures::of(p.app);
  print_figures("at the start:", start, start, false);
  auto call = [](int id) { return invoke_frame(static_cast<std::uint64_t>(id), "scan_directory", {{"path", "C:\\Bench\\Many"}}); };

  constexpr int kSockets = 15;
  std::atomic<long> ok{0}, failed{0};
  {
    PeakSampler sampler(p.app);
    Prober prober(p, "top-bar");
    const auto t0 = Clock::now();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSockets; ++s) {
      const int mine = calls / kSockets + (s < calls % kSockets ? 1 : 0);
      senders.emplace_back([&, mine] {
        Client c(p);
        for (int i = 0; i < mine; ++i) c.ws.write(net::buffer(call(i + 1)));
        for (int answered = 0; answered < mine;) {
          const std::string frame = read_frame(c);
          if (!is_reply(frame)) continue;
          ++answered;
          ++(frame.find(R"("ok":true)") != std::string::npos ? ok : failed);
        }
      });
    }
    for (auto& t : senders) t.join();
    const double took = seconds_since(t0);
    prober.finish();
    std::printf("%d scan_directory calls of %d entries from %d sockets: %ld answered, %ld errors, in %.1f s\n", calls,
                entries, kSockets, ok.load(), failed.load(), took);
    std::printf("another window meanwhile: %ld get_app_status calls, %ld failed, longest %.1f ms\n", prober.calls.load(),
                prober.failures.load(), prober.longest_ms.load());
    print_figures("peak during the burst:", sampler.finish(), start, false);
  }
  std::this_thread::sleep_for(std::chrono::seconds(20));
  print_figures("20 s after the last reply:", Figures::of(p.app), start, true);

  // The same calls from a socket that never reads, closed after 10 s.
  {
    PeakSampler sampler(p.app);
    auto c = std::make_unique<Client>(p);
    std::thread sender([&] {
      try {
        for (int i = 0; i < calls; ++i) c->ws.write(net::buffer(call(i + 1)));
      } catch (const std::exception&) {
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cut(*c);
    sender.join();
    c.reset();
    print_figures("peak with a client that never reads:", sampler.finish(), start, false);
  }
  std::this_thread::sleep_for(std::chrono::seconds(20));
  print_figures("20 s after that client closed:", Figures::of(p.app), start, true);
  if (!Client(p).call()) die("the program does not answer after the burst");
  std::printf("%s\n", load_text().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argc, argv, "burst");
  if (args.mode() == "slow-page") {
    slow_page(args.number(1, 100), static_cast<int>(args.number(2, 200)));
  } else if (args.mode() == "burst") {
    burst(static_cast<int>(args.number(1, 1500)), static_cast<int>(args.number(2, 3000)));
  } else {
    die("usage: pressure_bench slow-page [SECONDS [READ_EVERY_MS]] | burst [CALLS [ENTRIES]]");
  }
  return 0;
}
