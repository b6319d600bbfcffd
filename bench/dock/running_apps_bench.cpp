// The running-application list on a session: 200 windows of 40 programs.
// - Warm: collect_running_apps with fresh badges and cached icons (goal ≤ 5 ms), and its steps apart:
//   the snapshot, and per window.
// - Cold: the first build, with every icon asked and the taskbar walked.
// - The WinEvent callback per event (it builds nothing: it signals and returns).
// - Storm: 1,000 title changes a second for 5 s with the watcher running: rebuilds, emissions and
//   taskbar walks (goals: rebuilds at most one per 90 ms plus the build, emissions only on change, at
//   most one walk a second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/dock/dock_bench_session.h"
#include "dock/running_apps.h"
#include "dock/running_apps_badges.h"
#include "dock/running_apps_icons.h"
#include "dock/running_apps_snapshot.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"

namespace {

constexpr int kPrograms = 40;
constexpr int kWindowsPerProgram = 5;

dock_bench::BenchSession& bench_session() {
  static dock_bench::BenchSession b(false);
  static std::vector<win::HWND> windows = [] {
    std::vector<win::HWND> out;
    for (int p = 0; p < kPrograms; ++p) {
      win::sim::Program prog;
      prog.image_name = u"app" + std::u16string(std::to_string(p).begin(), std::to_string(p).end()) + u".exe";
      prog.title = u"Window 0";
      auto started = win::sim::start_program(prog);
      if (!started) dock_bench::BenchSession::fail(started.error());
      out.push_back(started->hwnd);
      for (int w = 1; w < kWindowsPerProgram; ++w) {
        prog.title = u"Window " + std::u16string(1, static_cast<char16_t>(u'0' + w));
        auto h = win::sim::open_program_window(started->pid, prog);
        if (!h) dock_bench::BenchSession::fail(h.error());
        out.push_back(*h);
      }
      win::sim::TaskbarButton button;
      button.help_text = u"3 条新消息";
      (void)win::sim::set_taskbar_button(started->hwnd, button);
    }
    return out;
  }();
  (void)windows;
  return b;
}

// Badges kept fresh and icons cached: the clock stands still.
void BM_CollectWarm(benchmark::State& state) {
  auto& b = bench_session();
  dock::set_running_apps_clock(base::Clock::manual());
  dock::reset_taskbar_badge_cache();
  (void)dock::collect_running_apps(b.app);
  std::size_t apps = 0;
  for (auto _ : state) apps = dock::collect_running_apps(b.app).size();
  state.counters["apps"] = static_cast<double>(apps);
  state.counters["per_window_us"] =
      benchmark::Counter(static_cast<double>(kPrograms * kWindowsPerProgram), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollectWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Snapshot(benchmark::State& state) {
  (void)bench_session();
  for (auto _ : state) benchmark::DoNotOptimize(dock::snapshot_top_level_windows());
  state.counters["per_window_us"] =
      benchmark::Counter(static_cast<double>(kPrograms * kWindowsPerProgram), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every icon asked again and the taskbar walked.
void BM_CollectCold(benchmark::State& state) {
  auto& b = bench_session();
  dock::set_running_apps_clock(base::Clock::manual());
  for (auto _ : state) {
    state.PauseTiming();
    dock::reset_running_icon_caches();
    dock::reset_taskbar_badge_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(dock::collect_running_apps(b.app));
  }
}
BENCHMARK(BM_CollectCold)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TaskbarWalk(benchmark::State& state) {
  (void)bench_session();
  const base::Clock clock = base::Clock::manual();
  for (auto _ : state) {
    dock::reset_taskbar_badge_cache();
    benchmark::DoNotOptimize(dock::read_taskbar_badges(clock));
  }
}
BENCHMARK(BM_TaskbarWalk)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EventCallback(benchmark::State& state) {
  (void)bench_session();
  for (auto _ : state) dock::running_apps_event_proc(nullptr, 0x800C, nullptr, 0, 0, 0, 0);
}
BENCHMARK(BM_EventCallback)->Unit(benchmark::kMicrosecond);

void BM_TitleStorm(benchmark::State& state) {
  auto& b = bench_session();
  dock::set_running_apps_clock(base::Clock{});
  std::atomic<int> builds{0}, emits{0};
  dock::RunningAppsWatcherPorts ports;
  ports.build = [&] {
    ++builds;
    return dock::get_running_apps(b.app);
  };
  ports.emit = [&](const std::vector<dock::RunningApp>&) { ++emits; };
  base::Status started = b.on_ui([&] { return dock::start_running_apps_watcher(b.app, ports); });
  if (!started) dock_bench::BenchSession::fail(started.error());
  const win::HWND target = win::FindWindowW(nullptr, u"Window 0");
  const unsigned walks_before = win::sim::uia_find_all_walks();
  const auto seconds = std::chrono::seconds(5);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - start < seconds; ++i) {
      (void)win::sim::set_window_title(target, i % 2 ? u"Window 0" : u"Window 0 *");
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i + 1));
    }
  }
  b.on_ui([] {
    dock::stop_running_apps_watcher();
    return true;
  });
  state.counters["rebuilds_per_s"] = builds.load() / 5.0;
  state.counters["emits"] = emits.load();
  state.counters["walks_per_s"] = (win::sim::uia_find_all_walks() - walks_before) / 5.0;
}
BENCHMARK(BM_TitleStorm)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
