// Explorer's position-change notifications to the dock's AppBar host: a burst of 1,000 costs one
// reposition of the dock, and the host procedure's own cost per notification.
#include <benchmark/benchmark.h>

#include "bench/dock/dock_bench_session.h"
#include "dock/dock_app_bar.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"

namespace {

dock_bench::BenchSession& session() {
  static dock_bench::BenchSession b;
  static bool reserved = [] {
    dock::DockReservation r;
    r.enabled = true;
    r.edge = "bottom";
    r.thickness = 140;
    base::Status st = dock::set_dock_reserved_space(b.app, r);
    if (!st) dock_bench::BenchSession::fail(st.error());
    return true;
  }();
  (void)reserved;
  return b;
}

// The whole burst on the UI thread, as Explorer's messages arrive there; then the queue is drained.
void BM_BurstOf1000PositionChanges(benchmark::State& state) {
  dock_bench::BenchSession& b = session();
  const win::HWND host = *dock::dock_app_bar_host();
  const win::UINT callback = win::RegisterWindowMessageW(dock::kAppBarMessageName);
  std::size_t repositions = 0;
  for (auto _ : state) {
    b.on_ui([&] {
      win::SetWindowPos(b.dock, nullptr, 10, 10, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
      return 0;
    });
    const std::size_t before = win::sim::window_moves(b.dock).size();
    b.on_ui([&] {
      for (int i = 0; i < 1000; ++i) dock::dock_app_bar_host_proc(host, callback, win::ABN_POSCHANGED, 0);
      return 0;
    });
    b.on_ui([] { return 0; });  // the posted reposition has run by now
    repositions += win::sim::window_moves(b.dock).size() - before;
  }
  state.counters["repositions_per_burst"] = benchmark::Counter(static_cast<double>(repositions) / state.iterations());
}
BENCHMARK(BM_BurstOf1000PositionChanges)->Unit(benchmark::kMillisecond);

// One notification while a reposition is already queued: what the host procedure costs each time.
void BM_HostProcedurePerNotification(benchmark::State& state) {
  dock_bench::BenchSession& b = session();
  const win::HWND host = *dock::dock_app_bar_host();
  const win::UINT callback = win::RegisterWindowMessageW(dock::kAppBarMessageName);
  b.on_ui([&] {
    dock::dock_app_bar_host_proc(host, callback, win::ABN_POSCHANGED, 0);  // queues the one reposition
    for (auto _ : state) benchmark::DoNotOptimize(dock::dock_app_bar_host_proc(host, callback, win::ABN_POSCHANGED, 0));
    return 0;
  });
}
BENCHMARK(BM_HostProcedurePerNotification);

}  // namespace

BENCHMARK_MAIN();
