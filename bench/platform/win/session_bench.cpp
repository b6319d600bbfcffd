// Cost of one round trip to the session and of enumerating 200 windows with class, title, styles and process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"

using namespace win;

namespace {

std::unique_ptr<winsim::InProcess> start() {
  auto s = winsim::start_in_process();
  if (!s) std::abort();
  return std::move(*s);
}

void BM_RoundTrip(benchmark::State& state) {
  auto session = start();
  HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(GetWindowLongW(tray, GWL_EXSTYLE));
}
BENCHMARK(BM_RoundTrip);

void BM_Enumerate200Windows(benchmark::State& state) {
  auto session = start();
  for (int i = 0; i < 200; ++i) {
    sim::Program p;
    p.image_name = u"app" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".exe";
    p.title = u"Window";
    p.foreground = false;
    if (!sim::start_program(p)) std::abort();
  }
  struct Acc {
    int count = 0;
    DWORD pids = 0;
  };
  for (auto _ : state) {
    Acc acc;
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* a = reinterpret_cast<Acc*>(p);
          WCHAR cls[256], title[256];
          GetClassNameW(h, cls, 256);
          GetWindowTextW(h, title, 256);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          LONG style = GetWindowLongW(h, GWL_STYLE), ex = GetWindowLongW(h, GWL_EXSTYLE);
          a->pids ^= pid ^ static_cast<DWORD>(style) ^ static_cast<DWORD>(ex);
          ++a->count;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&acc));
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_Enumerate200Windows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
