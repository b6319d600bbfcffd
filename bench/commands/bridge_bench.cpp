// Commands per second through the real bridge: pages on WebSocket connections calling a sync command
// (get_app_status) one after another, with one page and with five at once. Each iteration is one round trip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/commands/bridge_shell.h"

namespace {

// The shell in a folder of its own, removed at the end.
struct RunningShell {
  std::filesystem::path dir;
  std::unique_ptr<bench_bridge::Shell> shell;

  RunningShell() {
    char tmpl[] = "/tmp/orvelane-bridge-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("APPDATA", (dir / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    shell = std::make_unique<bench_bridge::Shell>(dir);
  }
  ~RunningShell() {
    shell.reset();
    std::filesystem::remove_all(dir);
  }
};

bench_bridge::Shell& shell() {
  static RunningShell s;
  return *s.shell;
}

struct Page {
  bench_bridge::Page page;
  explicit Page(bench_bridge::Shell& s) : page(s) {}
  // One call and whether it succeeded.
  bool call(const std::string& cmd) { return page.call(cmd).value("ok", false); }
};

void BM_SyncCommandRoundTrip(benchmark::State& state) {
  Page page(shell());
  for (auto _ : state) {
    if (!page.call("get_app_status")) state.SkipWithError("get_app_status failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncCommandRoundTrip)->Threads(1)->Threads(5)->UseRealTime();

void BM_DeclinedNameRoundTrip(benchmark::State& state) {
  Page page(shell());
  for (auto _ : state) benchmark::DoNotOptimize(page.call("no_such_command"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeclinedNameRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
