// The native popup on a session (the session runs in this process too).
// - Pointer move to recorded paint: UI-thread time from WM_MOUSEMOVE in the popup's procedure until its
//   WM_PAINT has handed the display list over, for volume and for a DDC/CI row whose write takes 50 ms
//   (the repaint comes before the write). Goal: 16 ms.
// - A drag across the whole track: device writes against distinct percents (goal: at most one each).
// - Opening the brightness popup with one WMI panel and two DDC/CI monitors at 40 ms a call.
// - CPU of the process over 2 s with the popup hidden.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <set>
#include <thread>

#include "bench/dock/dock_bench_session.h"
#include "platform/win/sim.h"
#include "platform/win/sim_brightness.h"
#include "platform/win/user32.h"
#include "shell/brightness.h"
#include "shell/volume_popup.h"

namespace {

using Clock = std::chrono::steady_clock;

// One session serves all the benchmarks here, built on the first call. `ready` is a function
// static, so the ports are set and the top-bar window is made once, before a caller gets `b`.
// Whatever a benchmark changes in the session, such as monitors, latency or WMI, stays for the
// next one.
dock_bench::BenchSession& bench() {
  static dock_bench::BenchSession b(false);
  static const bool ready = [] {
    shell::VolumePopupPorts ports;
    // Static because the port closures use it long after this lambda has returned.
    static shell::PopupSound sound{35, false};
    ports.sound_state = [] { return base::Result<shell::PopupSound>(sound); };
    ports.set_mute = [](bool m) { sound.muted = m; return base::Result<shell::PopupSound>(sound); };
    // Volume 0 also mutes: 0 gives {0, true}, 20 gives {20, false}.
    ports.set_volume = [](std::uint8_t v) { sound = {v, v == 0}; return base::Result<shell::PopupSound>(sound); };
    shell::set_volume_popup_ports(ports);
    base::Status made = b.on_ui([] {
      appshell::WindowConfig c;
      c.label = "top-bar";
      c.position = appshell::LogicalPosition{0, 0};
      c.size = {1920, 36};
      c.decorations = false;
      auto w = appshell::create_window(b.app, c);
      return w ? base::ok() : base::err(w.error());
    });
    if (!made) dock_bench::BenchSession::fail(made.error());
    return true;
  }();
  (void)ready;
  return b;
}

// The popup's procedure wrapped, so the end of each WM_PAINT is seen.
win::WNDPROC g_original = nullptr;
// Keeps the last paint's time until the next paint, so it belongs to a move only if that move
// painted before it is read.
Clock::time_point g_painted;
// The stamp comes after the original procedure returns, so the painting itself is inside the
// measured time.
win::LRESULT timed_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  win::LRESULT r = win::CallWindowProcW(g_original, h, m, w, l);
  if (m == win::WM_PAINT) g_painted = Clock::now();
  return r;
}

// Needs the popup's window, so call it after show_native_popup. The early return matters on a
// second call: storing timed_proc as g_original would make it call itself without end.
void wrap_popup() {
  win::HWND p = shell::volume_popup_window();
  if (reinterpret_cast<win::WNDPROC>(win::GetWindowLongPtrW(p, win::GWLP_WNDPROC)) == timed_proc) return;
  g_original = reinterpret_cast<win::WNDPROC>(
      win::SetWindowLongPtrW(p, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(timed_proc)));
}

// Packs a point as mouse messages carry it, x in the low word and y in the high one: at(100, 30)
// is 30 * 65536 + 100 = 1966180.
win::LPARAM at(int x, int y) { return static_cast<win::LPARAM>(win::MAKELONG(static_cast<win::WORD>(x), static_cast<win::WORD>(y))); }

// The button goes down once, every iteration is one move of that drag, and the release after the
// loop ends it. Moves go straight to volume_popup_proc; UpdateWindow then sends WM_PAINT through
// the window's own procedure, which is timed_proc.
void BM_VolumeMoveToPaint(benchmark::State& state) {
  auto& b = bench();
  (void)b.on_ui([&] { return shell::show_native_popup(b.app, 500, false); });
  b.on_ui([] {
    wrap_popup();
    win::HWND p = shell::volume_popup_window();
    shell::volume_popup_proc(p, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at(100, 30));
    return 0;
  });
  int x = 66;
  for (auto _ : state) {
    // Steps 2 px and starts over at 66 once past 264; the 50 iterations run from 68 to 166.
    x = x >= 265 ? 66 : x + 2;
    double ms = b.on_ui([x] {
      win::HWND p = shell::volume_popup_window();
      const auto t0 = Clock::now();
      shell::volume_popup_proc(p, win::WM_MOUSEMOVE, win::MK_LBUTTON, at(x, 30));
      win::UpdateWindow(p);  // the WM_PAINT the queue makes next
      return std::chrono::duration<double, std::milli>(g_painted - t0).count();
    });
    // Manual time is in seconds. It leaves out the hop to the UI thread and back, which wall time
    // around on_ui would include.
    state.SetIterationTime(ms / 1000);
  }
  b.on_ui([] {
    shell::volume_popup_proc(shell::volume_popup_window(), win::WM_LBUTTONUP, 0, at(100, 30));
    return 0;
  });
}
BENCHMARK(BM_VolumeMoveToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DdcRowMoveToPaint(benchmark::State& state) {
  auto& b = bench();
  // With WMI off, only DDC/CI is left to supply brightness rows. The setting outlasts this
  // benchmark, so the drag below, registered after it, runs without WMI too.
  win::sim::WmiService no_wmi;
  no_wmi.available = false;
  (void)win::sim::set_wmi_service(no_wmi);
  (void)win::sim::set_ddc_latency(50);
  (void)b.on_ui([&] { return shell::show_native_popup(b.app, 500, true); });
  b.on_ui([] {
    wrap_popup();
    shell::volume_popup_proc(shell::volume_popup_window(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, at(70, 30));
    return 0;
  });
  int x = 70;
  for (auto _ : state) {
    x = x >= 320 ? 70 : x + 3;
    double ms = b.on_ui([x] {
      const auto t0 = Clock::now();
      // No UpdateWindow here: g_painted is read as soon as the call returns, so the figure relies
      // on WM_PAINT being handled inside it. Time the call spends after that paint is not counted.
      shell::volume_popup_proc(shell::volume_popup_window(), win::WM_MOUSEMOVE, win::MK_LBUTTON, at(x, 30));
      return std::chrono::duration<double, std::milli>(g_painted - t0).count();
    });
    state.SetIterationTime(ms / 1000);
  }
  b.on_ui([] {
    shell::volume_popup_proc(shell::volume_popup_window(), win::WM_LBUTTONUP, 0, at(70, 30));
    return 0;
  });
  (void)win::sim::set_ddc_latency(40);
}
BENCHMARK(BM_DdcRowMoveToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DragAcrossTheTrackWritesOncePerPercent(benchmark::State& state) {
  auto& b = bench();
  (void)win::sim::set_ddc_latency(0);
  for (auto _ : state) {
    (void)b.on_ui([&] { return shell::show_native_popup(b.app, 500, true); });
    // The list of writes keeps growing, so the drag's share is a difference, taken from after the
    // popup has opened.
    const std::size_t before = win::sim::brightness_state()->writes.size();
    std::set<int> percents;
    b.on_ui([&percents] {
      win::HWND p = shell::volume_popup_window();
      shell::volume_popup_proc(p, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at(60, 30));
      // 271 moves, starting 6 px before the track's 66 and ending 4 px after its 326, so both ends
      // are crossed.
      for (int x = 60; x <= 330; ++x) {
        shell::volume_popup_proc(p, win::WM_MOUSEMOVE, win::MK_LBUTTON, at(x, 30));
        percents.insert(*shell::track_percent(343, x, 66, 326));
      }
      shell::volume_popup_proc(p, win::WM_LBUTTONUP, 0, at(330, 30));
      return 0;
    });
    // Counted after the button release, so a write made while handling it is included.
    const std::size_t writes = win::sim::brightness_state()->writes.size() - before;
    state.counters["writes"] = static_cast<double>(writes);
    state.counters["distinct_percents"] = static_cast<double>(percents.size());
  }
  (void)win::sim::set_ddc_latency(40);
}
BENCHMARK(BM_DragAcrossTheTrackWritesOncePerPercent)->Iterations(1);

// The second monitor and the latencies are set outside the timed part. Asking the panel and both
// monitors in turn, one call each, would already take 3 * 40 = 120 ms.
void BM_OpenBrightnessPopup(benchmark::State& state) {
  auto& b = bench();
  win::HMONITOR second = win::sim::add_monitor({1920, 0, 3840, 1080}, 1.0);
  (void)second;
  win::sim::WmiService wmi;
  wmi.panels = {{u"DISPLAY\\BOE\\0", true, true, 60, true, true}};
  wmi.latency_ms = 40;
  (void)win::sim::set_wmi_service(wmi);
  (void)win::sim::set_ddc_latency(40);
  for (auto _ : state) {
    // The clock runs on the UI thread around the opening call alone, so the figure is how long
    // that thread is held.
    double ms = b.on_ui([&] {
      const auto t0 = Clock::now();
      (void)shell::show_native_popup(b.app, 500, true);
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    });
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_OpenBrightnessPopup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// User plus kernel time of all threads in the process, the session's included.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_HiddenPopupIdleCpu(benchmark::State& state) {
  auto& b = bench();
  (void)b.on_ui([&] { return shell::show_native_popup(b.app, 500, false); });
  (void)win::sim::key(win::VK_ESCAPE, true);
  (void)win::sim::key(win::VK_ESCAPE, false);
  // Lets the Escape key and the hiding finish before the first CPU reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // CPU milliseconds per second of the 2 s sleep: 0.01 s used gives 5. The divisor must follow
    // the sleep's length.
    state.counters["cpu_ms_per_s"] = (cpu_seconds() - c0) * 1000 / 2;
  }
}
BENCHMARK(BM_HiddenPopupIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
