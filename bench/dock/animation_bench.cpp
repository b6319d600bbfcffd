// The dock's animations on a session: 100 animated hides and reveals, alone and while the UI thread
// serves other commands. Reported: the interval between frames (p50, p95), the longest animation, and
// frames of an animation that landed after a newer request's first frame (must be none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "bench/dock/dock_bench_session.h"
#include "dock/dock_moves.h"
#include "shell/foreground_window.h"
#include "platform/win/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Keeps the UI thread busy with the commands a dock page sends while it animates (reads of the
// work area and position, a click-through toggle), one posted closure after another.
void serve_commands(dock_bench::BenchSession& b, std::shared_ptr<std::atomic<bool>> stop) {
  if (stop->load()) return;
  (void)dock::dock_work_area(win::RECT{0, 0, 1920, 1080});
  (void)shell::is_foreground_app_maximized_or_fullscreen(b.app, "dock-window");
  (void)appshell::run_on_ui_thread(b.app, [&b, stop] { serve_commands(b, stop); });
}

void run(benchmark::State& state, bool busy_ui) {
  static dock_bench::BenchSession b;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (busy_ui) (void)appshell::run_on_ui_thread(b.app, [stop] { serve_commands(b, stop); });
  std::vector<double> intervals_ms, animation_ms;
  int late_frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      const bool hide = i % 2 == 0;
      const std::size_t first = win::sim::window_moves(b.dock).size();
      const auto start = Clock::now();
      base::Status done = hide ? dock::dock_animate_to_hidden(b.app, "bottom") : dock::dock_animate_to_shown(b.app, "bottom");
      animation_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!done) state.SkipWithError(done.error().c_str());
      const std::vector<win::sim::WindowMove> moves = win::sim::window_moves(b.dock);
      for (std::size_t k = first + 1; k < moves.size(); ++k)
        intervals_ms.push_back(static_cast<double>(moves[k].time_us - moves[k - 1].time_us) / 1000.0);
    }
    // A reveal interrupted by a hide: after the hide's first frame no frame of the reveal may land.
    for (int i = 0; i < 20; ++i) {
      (void)dock::auto_hide_dock_window(b.app, "bottom");
      std::thread reveal([] { (void)dock::dock_animate_to_shown(b.app, "bottom"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::size_t before = win::sim::window_moves(b.dock).size();
      (void)dock::dock_animate_to_hidden(b.app, "bottom");
      reveal.join();
      const std::vector<win::sim::WindowMove> moves = win::sim::window_moves(b.dock);
      // The reveal's frames move up and may land until the hide's first frame, which moves down (toward
      // y 1078); from then on every upward frame is a late one.
      bool hiding = false;
      for (std::size_t k = before + 1; k < moves.size(); ++k) {
        if (moves[k].rect.top > moves[k - 1].rect.top) hiding = true;
        if (hiding && moves[k].rect.top < moves[k - 1].rect.top) ++late_frames;
      }
    }
  }
  stop->store(true);
  state.counters["frame_p50_ms"] = percentile(intervals_ms, 0.50);
  state.counters["frame_p95_ms"] = percentile(intervals_ms, 0.95);
  state.counters["animation_p50_ms"] = percentile(animation_ms, 0.50);
  state.counters["animation_p95_ms"] = percentile(animation_ms, 0.95);
  state.counters["animation_max_ms"] = animation_ms.empty() ? 0 : *std::max_element(animation_ms.begin(), animation_ms.end());
  state.counters["late_frames"] = late_frames;
}

void BM_AnimatedHidesAndReveals(benchmark::State& state) { run(state, false); }
void BM_AnimatedHidesAndRevealsWhileTheUiThreadServes(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_AnimatedHidesAndReveals)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimatedHidesAndRevealsWhileTheUiThreadServes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
