// Cost of one round trip to the session, of enumerating 200 windows with class, title, styles and
// process, and of calls that raise events while another client has stopped reading its events.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"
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

// A client that attached, hooked every WinEvent and then never reads its event connection again.
struct StalledClient {
  int events = -1, calls = -1;
  explicit StalledClient(const std::string& socket) {
    using nlohmann::json;
    const unsigned pid = 4100000;  // no process of this machine
    std::string reply;
    events = wire::connect_unix(socket);
    calls = wire::connect_unix(socket);
    if (events < 0 || calls < 0) std::abort();
    wire::send_frame(events, json{{"op", "attach"}, {"pid", pid}, {"name", "stalled.exe"}}.dump());
    wire::recv_frame(events, reply);
    wire::send_frame(calls, json{{"op", "hello"}, {"pid", pid}, {"tid", pid}}.dump());
    wire::recv_frame(calls, reply);
    wire::send_frame(calls, json{{"op", "SetWinEventHook"}, {"min", EVENT_MIN}, {"max", EVENT_MAX}}.dump());
    wire::recv_frame(calls, reply);
  }
  ~StalledClient() {
    ::close(events);
    ::close(calls);
  }
};

LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Title changes of this process's window: each is a WinEvent for the stalled client's hook. The
// 99th percentile must stay far below the milliseconds a blocked write would cost.
void BM_EventRaisingCallWithAStalledClient(benchmark::State& state) {
  auto session = start();
  StalledClient stalled(session->running.socket_path());
  WNDCLASSW wc;
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = u"BenchWindow";
  RegisterClassW(&wc);
  HWND mine = CreateWindowExW(0, u"BenchWindow", u"a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::vector<double> micros;
  micros.reserve(1 << 20);
  bool odd = false;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    SetWindowTextW(mine, (odd = !odd) ? u"odd" : u"even");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
}
BENCHMARK(BM_EventRaisingCallWithAStalledClient)->Iterations(50000);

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
