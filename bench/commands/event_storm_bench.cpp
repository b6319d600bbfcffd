// A window-event storm against the real program: `winsim serve` and the program on it, this process
// attached to the same session moving simulated programs' windows (each move a location change for
// every WinEvent hook that takes it), and a page client calling get_app_status.
//   build/bench/commands_event_storm_bench burst [MOVES [PER_SECOND [WINDOWS]]]
//     MOVES (100000) at PER_SECOND (30000) as one burst, round-robin over WINDOWS (1): the program's
//     resident memory, the longest call during the burst, a call right after it; then a second burst
//     ended by SIGTERM and the time the program takes to exit.
//   build/bench/commands_event_storm_bench soak [MOVES [PER_SECOND [CALLS_PER_SECOND]]]
//     MOVES (1000000) paced at PER_SECOND (1500) with CALLS_PER_SECOND (150) calls: memory at the
//     start, peak and end, failed calls, and the calls' p50/p99/max.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "bench/commands/program_harness.h"
#include "platform/win/session.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"

using namespace program_bench;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The program's resident memory sampled every 10 ms on a thread of its own.
struct MemorySampler {
  pid_t pid;
  std::atomic<bool> stop{false};
  std::atomic<long> peak{0};
  std::thread thread;
  explicit MemorySampler(pid_t p) : pid(p) {
    thread = std::thread([this] {
      while (!stop.load()) {
        peak.store(std::max(peak.load(), rss_kib(pid)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~MemorySampler() {
    stop = true;
    thread.join();
  }
};

struct Storm {
  std::vector<win::HWND> windows;
  std::atomic<long> next{0};  // the next move's number within the current run
  // Moves `count` times at `per_second` at most, from four threads; returns the seconds it took.
  double run(long count, double per_second) {
    const auto start = Clock::now();
    next = 0;
    auto mover = [&] {
      for (;;) {
        const long i = next.fetch_add(1);
        if (i >= count) return;
        if (i % 32 == 0)
          std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(i) / per_second));
        // Each window goes back and forth, so every move is a change of place.
        const long round = i / static_cast<long>(windows.size());
        win::HWND w = windows[static_cast<std::size_t>(i) % windows.size()];
        win::SetWindowPos(w, nullptr, 100 + static_cast<int>(round % 2 == 0), 100, 0, 0,
                          win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
      }
    };
    std::vector<std::thread> movers;
    for (int i = 0; i < 4; ++i) movers.emplace_back(mover);
    for (auto& t : movers) t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// Call after attaching to the program's session.
std::vector<win::HWND> prepare(const Program& p, int windows) {
  // The program's location hooks are in place (the notification-area watcher's and the floating
  // ball's), and its deferred start-up has run.
  wait_until("the program's hooks", [] { return win::sim::winevent_hook_count(win::EVENT_OBJECT_LOCATIONCHANGE) >= 2; });
  std::this_thread::sleep_for(std::chrono::seconds(6));
  std::vector<win::HWND> movers;
  for (int i = 0; i < windows; ++i) {
    win::sim::Program prog;
    prog.image_name = u"mover" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".exe";
    prog.title = u"Mover";
    prog.rect = {100, 100, 900, 700};
    prog.foreground = i == 0;
    auto started = win::sim::start_program(prog);
    if (!started) die("a program did not start: " + started.error());
    movers.push_back(started->hwnd);
  }
  Client warm(p);
  for (int i = 0; i < 20; ++i) (void)warm.call();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("location hooks in the session: %u; idle program: %ld KiB\n",
              win::sim::winevent_hook_count(win::EVENT_OBJECT_LOCATIONCHANGE), rss_kib(p.app));
  return movers;
}

void burst(long moves, double per_second, int windows) {
  Program p;
  auto session = win::connect({p.socket_path().string(), "storm-bench.exe", ""});
  if (!session) die(session.error());
  Storm storm{prepare(p, windows)};
  Client after(p);
  (void)after.call();
  {
    MemorySampler memory(p.app);
    Prober prober(p);
    const double took = storm.run(moves, per_second);
    const auto end = Clock::now();
    std::printf("burst: %ld moves over %d window(s) in %.2f s (%.0f a second)\n", moves, windows, took,
                static_cast<double>(moves) / took);
    const bool ok = after.call();
    std::printf("get_app_status right after the burst: %.1f ms%s  (goal <= 100 ms)\n", ms_since(end), ok ? "" : " (failed)");
    const long at_end = rss_kib(p.app);
    prober.finish();
    std::printf("calls during the burst: %ld, %ld failed, longest %.1f ms\n", prober.calls.load(), prober.failures.load(),
                prober.longest_ms.load());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("resident memory: peak %ld KiB, at the burst's end %ld KiB, 2 s later %ld KiB  (goal < 64 MiB)\n",
                memory.peak.load(), at_end, rss_kib(p.app));
  }
  // Once more, ended by SIGTERM as soon as the moves stop.
  storm.run(moves, per_second);
  const auto t0 = Clock::now();
  ::kill(p.app, SIGTERM);
  int status = 0;
  ::waitpid(p.app, &status, 0);
  std::printf("SIGTERM right after a second burst: exited in %.1f ms (status %d)\n", ms_since(t0), status);
  p.app = 0;
}

void soak(long moves, double per_second, double calls_per_second) {
  Program p;
  auto session = win::connect({p.socket_path().string(), "storm-bench.exe", ""});
  if (!session) die(session.error());
  Storm storm{prepare(p, 1)};
  const long start_kib = rss_kib(p.app);
  std::atomic<bool> done{false};
  std::vector<double> latencies;
  long failures = 0, peak = start_kib;
  std::atomic<long> calls{0};
  std::thread caller([&] {
    Client c(p);
    const auto t0 = Clock::now();
    for (long i = 0; !done.load(); ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::duration<double>(static_cast<double>(i) / calls_per_second));
      const auto c0 = Clock::now();
      if (!c.call()) ++failures;
      latencies.push_back(ms_since(c0));
      ++calls;
    }
  });
  // A line a minute, so a run whose program falls behind still tells how far it got.
  std::thread sampler([&] {
    const auto t0 = Clock::now();
    for (long tick = 1; !done.load(); ++tick) {
      peak = std::max(peak, rss_kib(p.app));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (tick % 240 == 0)
        std::printf("  %.0f s: %ld moves, %ld calls answered, resident %ld KiB\n", ms_since(t0) / 1000,
                    std::min(storm.next.load(), moves), calls.load(), rss_kib(p.app));
    }
  });
  const double took = storm.run(moves, per_second);
  done = true;
  caller.join();
  sampler.join();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * static_cast<double>(latencies.size())))]; };
  std::printf("soak: %ld moves in %.0f s (%.0f a second), %zu calls, %ld failed\n", moves, took,
              static_cast<double>(moves) / took, latencies.size(), failures);
  std::printf("calls: p50 %.2f ms, p99 %.2f ms, max %.1f ms\n", at(0.5), at(0.99), latencies.back());
  std::printf("resident memory: start %ld KiB, peak %ld KiB, end %ld KiB\n", start_kib, peak, rss_kib(p.app));
}

}  // namespace

int main(int argc, char** argv) {
  const Args args(argc, argv, "burst");
  if (args.mode() == "burst") {
    burst(static_cast<long>(args.number(1, 100000)), args.number(2, 30000), static_cast<int>(args.number(3, 1)));
  } else if (args.mode() == "soak") {
    soak(static_cast<long>(args.number(1, 1000000)), args.number(2, 1500), args.number(3, 150));
  } else {
    die("usage: event_storm_bench burst|soak [MOVES [PER_SECOND [WINDOWS|CALLS_PER_SECOND]]]");
  }
  return 0;
}
