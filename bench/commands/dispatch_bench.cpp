// The dispatcher alone: declining an unknown name, matching a known one, and a whole sync call.
#include <benchmark/benchmark.h>

#include "commands/dispatch.h"

using namespace commands;

namespace {

struct Setup {
  // Declared before the dispatcher, which is built from it, so it is constructed first and
  // destroyed last.
  Runtime runtime{RuntimeOptions{1, 1}};
  Dispatcher dispatcher{Host{}, runtime};
  Setup() {
    // Both handlers ignore the invocation and answer with a constant, so the timings hold no real
    // command work.
    dispatcher.wire(CommandId::get_dock_window_visible, [](Invocation&) { return Outcome(reply_bool(true)); });
    dispatcher.wire(CommandId::rename_file, [](Invocation&) { return Outcome(reply_null()); });
  }
};

// Built on the first call and shared by the benchmarks here, so wiring happens once.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_DeclineUnknownName(benchmark::State& state) {
  // Near misses by the case of the last letter and by a trailing space, beside plainly foreign
  // names.
  const std::string names[] = {"get_dock_window_visiblE", "no_such_command", "plugin:event|listen",
                               "get_dock_window_visible "};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask cycles through indices 0 to 3, so the array must keep exactly four names.
    benchmark::DoNotOptimize(setup().dispatcher.match(names[i++ & 3]));
  }
}
BENCHMARK(BM_DeclineUnknownName);

void BM_MatchKnownName(benchmark::State& state) {
  const std::string name = "get_dock_window_visible";
  for (auto _ : state) benchmark::DoNotOptimize(setup().dispatcher.match(name));
}
BENCHMARK(BM_MatchKnownName);

void BM_SyncCallWithTwoArguments(benchmark::State& state) {
  const nlohmann::json args = {{"path", "C:\\Users\\user\\Desktop\\a.txt"}, {"newName", "b.txt"}};
  std::size_t answers = 0;
  for (auto _ : state) {
    auto id = setup().dispatcher.match("rename_file");
    // The match result is dereferenced unchecked, so the name above must be one that matches.
    setup().dispatcher.run(*id, PendingCall{args, false, "main", true, [&](Outcome) { ++answers; }});
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_SyncCallWithTwoArguments);

}  // namespace

BENCHMARK_MAIN();
