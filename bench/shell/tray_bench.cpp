// The notification area on a session in this process.
// - get_visible_tray_icons with 20 icons of 20 programs, the taskbar visible and hidden by us: the time
//   beyond its fixed pauses (18 ms before the pictures, and 80 ms for revealing a hidden taskbar);
//   goal 100 ms. Also how long taskbar_operation_lock stays held, as a thread waiting for it sees it.
//   With 100 and 400 icons (on a monitor wide enough for all of them): how the time grows, and the
//   part of it this thread spent on the CPU (the program's own work; the session answers on threads
//   of its own), per icon; the load is printed beside it.
// - The watcher's WinEvent callback per event in a burst: an event it drops by its number, one on a
//   window outside the notification area, and one on the taskbar's toolbar (a signal to the emitter).
// - A real burst of icon changes through the session: the hook thread's CPU per event, and the
//   announcements it ends in (one).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "bench/measure.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "shell/taskbar.h"
#include "shell/tray_icons.h"
#include "shell/tray_watcher.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIcons = 20;  // the fixture the other benchmarks use
constexpr double kPicturesPause = 18, kRevealPause = 80;

void fail(const std::string& why) {
  std::fprintf(stderr, "bench set-up failed: %s\n", why.c_str());
  std::exit(1);
}

struct Tray {
  std::unique_ptr<winsim::InProcess> session;
  std::vector<win::HWND> owners;
  win::HWND toolbar = nullptr;

  int icons = 0;

  explicit Tray(int count) : icons(count) {
    winsim::Options options;
    options.width = std::max(1920, count * 24 + 480);
    auto s = winsim::start_in_process(options);
    if (!s) fail(s.error());
    session = std::move(*s);
    for (int i = 0; i < count; ++i) {
      win::sim::Program p;
      const std::u16string n = u"program" + base::utf8_to_utf16(std::to_string(i)).value_or(u"");
      p.image_name = n + u".exe";
      p.title = u"Program " + n;
      p.foreground = false;
      auto started = win::sim::start_program(p);
      if (!started) fail(started.error());
      win::NOTIFYICONDATAW data;
      data.hWnd = started->hwnd;
      data.uID = 1;
      data.uFlags = win::NIF_MESSAGE | win::NIF_ICON | win::NIF_TIP;
      data.uCallbackMessage = win::WM_USER + 1;
      data.hIcon = win::LoadIconW(nullptr, nullptr);
      std::copy(p.title.begin(), p.title.end(), data.szTip);
      if (!win::Shell_NotifyIconW(win::NIM_ADD, &data)) fail("Shell_NotifyIconW");
      owners.push_back(started->hwnd);
    }
    // Explorer widens its notification area for 20 buttons; the session lays out 12 by default.
    win::HWND taskbar = win::FindWindowW(u"Shell_TrayWnd", nullptr);
    win::HWND notify = win::FindWindowExW(taskbar, nullptr, u"TrayNotifyWnd", nullptr);
    win::HWND pager = win::FindWindowExW(notify, nullptr, u"SysPager", nullptr);
    toolbar = win::FindWindowExW(pager, nullptr, u"ToolbarWindow32", nullptr);
    win::RECT bar{};
    win::GetWindowRect(taskbar, &bar);
    const int width = count * 24;
    for (win::HWND w : {notify, pager, toolbar}) {
      win::RECT r{};
      win::GetWindowRect(w, &r);
      // The session keeps a child's place in screen coordinates.
      win::SetWindowPos(w, nullptr, bar.right - 120 - width, r.top, w == notify ? width + 120 : width, r.bottom - r.top,
                        win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    }
    auto icons = shell::get_visible_tray_icons();
    if (!icons) fail(icons.error());
    if (icons->size() != static_cast<std::size_t>(count))
      fail("the taskbar shows " + std::to_string(icons->size()) + " icons");
  }
};

// One session at a time: a benchmark with another number of icons starts a new one.
Tray& tray(int count = kIcons) {
  static std::unique_ptr<Tray> t;
  if (!t || t->icons != count) {
    t.reset();
    t = std::make_unique<Tray>(count);
  }
  return *t;
}

using bench::load_average;
using bench::thread_cpu_ms;

// A thread that takes taskbar_operation_lock over and over; its longest wait is the longest hold.
struct LockProbe {
  std::atomic<bool> run{true};
  std::atomic<double> longest_ms{0};
  std::thread thread{[this] {
    while (run.load()) {
      const auto t0 = Clock::now();
      { auto held = shell::taskbar_operation_lock().lock(); }
      const double waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (waited > longest_ms.load()) longest_ms.store(waited);
      std::this_thread::sleep_for(100us);
    }
  }};
  ~LockProbe() {
    run = false;
    thread.join();
  }
};

void BM_VisibleTrayIcons(benchmark::State& state) {
  const bool hidden = state.range(0) != 0;
  const int count = state.range(1) ? static_cast<int>(state.range(1)) : kIcons;
  (void)tray(count);
  if (!shell::apply_taskbar_visibility(!hidden)) fail("taskbar visibility");
  const double pauses = kPicturesPause + (hidden ? kRevealPause : 0);
  double beyond = 0, beyond_sum = 0, held = 0, cpu_sum = 0;
  int runs = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    LockProbe probe;
    std::this_thread::sleep_for(1ms);  // the probe is waiting or between two takes
    const auto t0 = Clock::now();
    const double cpu0 = thread_cpu_ms();
    auto icons = shell::get_visible_tray_icons();
    cpu_sum += thread_cpu_ms() - cpu0;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!icons) fail(icons.error());
    answered = icons->size();
    std::this_thread::sleep_for(1ms);
    beyond = std::max(beyond, ms - pauses);
    beyond_sum += ms - pauses;
    ++runs;
    held = std::max(held, probe.longest_ms.load());
    state.SetIterationTime(ms / 1000);
  }
  state.counters["icons"] = static_cast<double>(answered);
  state.counters["own_cpu_ms"] = runs ? cpu_sum / runs : 0;
  state.counters["own_cpu_us_per_icon"] = runs && answered ? cpu_sum / runs / static_cast<double>(answered) * 1000 : 0;
  state.SetLabel("load " + load_average());
  state.counters["mean_beyond_pauses_ms"] = runs ? beyond_sum / runs : 0;
  state.counters["max_beyond_pauses_ms"] = beyond;
  state.counters["max_lock_held_ms"] = held;
  if (hidden) (void)shell::apply_taskbar_visibility(true);
}
BENCHMARK(BM_VisibleTrayIcons)
    ->ArgNames({"hidden", "icons"})
    ->Args({0, kIcons})
    ->Args({1, kIcons})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 400})
    ->Args({1, 400})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

std::atomic<int> g_announcements{0};

void start_listener() {
  static const bool started = [] {
    shell::TrayWatcherEnv env{[](std::string_view event, const std::string&) {
                                if (event == shell::kTrayIconsChanged) ++g_announcements;
                              },
                              base::Clock{}};
    if (base::Status s = shell::start_tray_event_listener(env); !s) fail(s.error());
    return true;
  }();
  (void)started;
}

// 0: an event the callback drops by its number; 1: a window outside the notification area; 2: the
// taskbar's toolbar of promoted icons.
void BM_TrayWinEventCallback(benchmark::State& state) {
  Tray& t = tray();
  start_listener();
  const win::DWORD event = state.range(0) == 0 ? win::EVENT_OBJECT_FOCUS : win::EVENT_OBJECT_NAMECHANGE;
  const win::HWND window = state.range(0) == 2 ? t.toolbar : t.owners.front();
  for (auto _ : state) shell::tray_win_event_callback(nullptr, event, window, win::OBJID_CLIENT, 1, 0, 0);
  state.SetLabel(state.range(0) == 0 ? "dropped event" : state.range(0) == 1 ? "other window" : "tray toolbar");
}
BENCHMARK(BM_TrayWinEventCallback)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Nanoseconds the thread named `name` has run, from the scheduler's own count.
std::uint64_t thread_run_ns(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t ns = 0;
    stat >> ns;
    return ns;
  }
  return 0;
}

// Icon tips changed 200 times as fast as the session takes them: each fires a name change on the toolbar.
void BM_TrayEventBurst(benchmark::State& state) {
  Tray& t = tray();
  start_listener();
  constexpr int kBurst = 200;
  double per_event_us = 0;
  int announced = 0;
  for (auto _ : state) {
    const int before = g_announcements.load();
    const std::uint64_t ns0 = thread_run_ns("tray-hooks");
    for (int i = 0; i < kBurst; ++i) {
      win::NOTIFYICONDATAW data;
      data.hWnd = t.owners[static_cast<std::size_t>(i % kIcons)];
      data.uID = 1;
      data.uFlags = win::NIF_TIP;
      const std::u16string tip = u"Tip " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
      std::copy(tip.begin(), tip.end(), data.szTip);
      win::Shell_NotifyIconW(win::NIM_MODIFY, &data);
    }
    const auto deadline = Clock::now() + 10s;
    while (g_announcements.load() == before && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(400ms);  // a second announcement would have come by now
    per_event_us = static_cast<double>(thread_run_ns("tray-hooks") - ns0) / 1000.0 / kBurst;
    announced = g_announcements.load() - before;
  }
  state.counters["hook_thread_us_per_event"] = per_event_us;
  state.counters["announcements"] = announced;
}
BENCHMARK(BM_TrayEventBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
