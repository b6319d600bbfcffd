// The floating ball and the main window on a session.
// - Location storms: 1,000 moves a second for 10 s, once of a window outside the foreground family and
//   once of the full-screen foreground window. Reported: syncs run, writes of floating_ball.json, and
//   the process's CPU (the session runs in this process too, so its share is included).
// - The WinEvent callback per event, and the low-level hook procedures (hotkey keyboard and mouse,
//   desktop double-click mouse) per event, called on the session as the hooks call them.
// - The show handshake with a silent page: from the request until `main` is visible.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/dock/dock_bench_session.h"
#include "dock/floating_ball.h"
#include "dock/floating_ball_fullscreen.h"
#include "dock/main_window_transitions.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "shell/desktop_double_click.h"
#include "shell/global_hotkey.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures what the floating ball's full-screen monitor, the input hook procedures and the main
// window's show cost on a simulated session. The benchmarks share one session, built on first use,
// so a benchmark that hides the ball or sets a hotkey puts that back before it ends. The storms
// read running totals before and after and report the differences. The hook benchmarks call the
// procedures directly on the benchmark's thread, while work that belongs to the UI thread goes
// through on_ui.
dock_bench::BenchSession& bench_session() {
  static dock_bench::BenchSession b(false, [](appshell::Builder& builder) {
    builder.manage(std::make_shared<shell::HotkeyState>());
  });
  // The static makes this run once per process. The monitor is started before the ball is enabled,
  // and a failure of either ends the process, so the benchmarks can count on both.
  static const bool ready = [] {
    base::Status started = b.on_ui([] { return dock::start_floating_ball_fullscreen_monitor(b.app); });
    if (!started) dock_bench::BenchSession::fail(started.error());
    base::Status on = b.on_ui([] { return dock::set_floating_ball_enabled(b.app, true); });
    if (!on) dock_bench::BenchSession::fail(on.error());
    return true;
  }();
  (void)ready;
  return b;
}

// User plus system time of the whole process, with the loop thread and the simulator in it. Only
// the difference between two readings is of use.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The inode number stands for the file's identity: it changes when a new file takes the old one's
// place, but not when the same file is rewritten. 0 means there is no path or no file yet.
ino_t ball_file_id(const appshell::AppHandle& app) {
  struct stat st {};
  auto path = dock::floating_ball_config_path(app);
  return path && ::stat(path->c_str(), &st) == 0 ? st.st_ino : 0;
}

// Adds WS_VISIBLE and WS_EX_APPWINDOW whatever the caller's style, so the program starts with a
// visible, top-level application window.
win::sim::Program program(win::RECT rect, win::LONG style) {
  win::sim::Program p;
  p.rect = rect;
  p.style = style | win::WS_VISIBLE;
  p.ex_style = win::WS_EX_APPWINDOW;
  return p;
}

// A missing window and a failed query both count as hidden. The call blocks until the UI thread
// has answered.
bool ball_visible(dock_bench::BenchSession& b) {
  return b.on_ui([&b] {
    auto w = appshell::get_window(b.app, dock::kFloatingBallLabel);
    auto v = w ? appshell::is_visible(*w) : base::Result<bool>(false);
    return v && *v;
  });
}

// Polls every 5 ms and returns after 60 s even if `done` never held, without telling the caller
// which it was. A time measured across it can therefore be up to one poll too long.
void wait_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// 10,000 moves at 1,000 a second make a storm of 10 s.
constexpr int kStormMoves = 10'000;
constexpr int kStormRate = 1'000;

// Storms `target` and reports what the ball's monitor did meanwhile.
void storm(benchmark::State& state, bool from_fullscreen_foreground) {
  dock_bench::BenchSession& b = bench_session();
  auto behind = win::sim::start_program(program({300, 200, 1100, 800}, win::WS_OVERLAPPEDWINDOW));
  auto front = win::sim::start_program(program({100, 100, 900, 700}, win::WS_OVERLAPPEDWINDOW));
  if (!behind || !front) return state.SkipWithError("programs did not start");
  // The ball must already be hidden when the storm starts, or the sync that hides it would be
  // counted among the storm's own.
  if (from_fullscreen_foreground) {
    (void)win::sim::set_fullscreen(front->hwnd, true);
    wait_until([&b] { return !ball_visible(b); });
  }
  (void)b.on_ui([] { return base::ok(); });
  const win::HWND target = from_fullscreen_foreground ? front->hwnd : behind->hwnd;
  for (auto _ : state) {
    // These totals run on for the life of the session, so they are read right before the storm and
    // subtracted afterwards.
    const ino_t file_before = ball_file_id(b.app);
    const std::uint64_t syncs_before = dock::floating_ball_fullscreen_syncs();
    const std::size_t moves_before = win::sim::window_moves(target).size();
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    if (!win::sim::location_storm(target, kStormMoves, kStormRate)) return state.SkipWithError("storm refused");
    // The end of the storm is seen in the target's move log, which must have grown by the full
    // 10,000 entries.
    wait_until([&] { return win::sim::window_moves(target).size() >= moves_before + kStormMoves; });
    (void)b.on_ui([] { return base::ok(); });
    // Taken after an empty closure has gone through the UI thread, so that syncs posted during the
    // storm are part of both the time and the counts.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["events"] = static_cast<double>(win::sim::window_moves(target).size() - moves_before);
    state.counters["syncs"] = static_cast<double>(dock::floating_ball_fullscreen_syncs() - syncs_before);
    // A flag, not a count: 1 says the file was replaced at least once during the storm.
    state.counters["file_writes"] = ball_file_id(b.app) == file_before ? 0 : 1;
    // Relative to one core: 0.5 s of CPU over 10 s of wall time gives 5. Several busy threads can
    // take it above 100.
    state.counters["cpu_pct_of_core"] = 100.0 * (cpu_seconds() - cpu_before) / wall;
    state.counters["ball_visible"] = ball_visible(b) ? 1 : 0;
  }
  (void)win::sim::exit_program(front->pid, 0);
  (void)win::sim::exit_program(behind->pid, 0);
  // The next benchmark uses the same session and expects to find the ball shown.
  wait_until([&b] { return ball_visible(b); });
}

void BM_LocationStormOutsideTheForegroundFamily(benchmark::State& state) { storm(state, false); }
void BM_LocationStormOfTheFullScreenForeground(benchmark::State& state) { storm(state, true); }

// The callback as the hook calls it: a move of a window outside the family, then of the full-screen
// foreground window (the full test, and the re-applied hiding's posted sync folding into one).
void callback_cost(benchmark::State& state, bool family) {
  dock_bench::BenchSession& b = bench_session();
  auto behind = win::sim::start_program(program({300, 200, 1100, 800}, win::WS_OVERLAPPEDWINDOW));
  // Here the window is full-screen by its shape, a borderless popup of 1920 by 1080, with no call
  // to set_fullscreen.
  auto front = win::sim::start_program(program({0, 0, 1920, 1080}, win::WS_POPUP));
  if (!behind || !front) return state.SkipWithError("programs did not start");
  const win::HWND window = family ? front->hwnd : behind->hwnd;
  (void)b.on_ui([] { return base::ok(); });
  for (auto _ : state) {
    // OBJID_WINDOW with CHILDID_SELF names the window itself, not a part of it such as the caret
    // or a child element. No real hook is involved, so the hook handle, thread and time are 0.
    shell::foreground_event_proc(nullptr, win::EVENT_OBJECT_LOCATIONCHANGE, window, win::OBJID_WINDOW,
                                win::CHILDID_SELF, 0, 0);
  }
  (void)win::sim::exit_program(front->pid, 0);
  (void)win::sim::exit_program(behind->pid, 0);
  wait_until([&b] { return ball_visible(b); });
}
void BM_CallbackOutsideTheFamily(benchmark::State& state) { callback_cost(state, false); }
void BM_CallbackOfTheFullScreenForeground(benchmark::State& state) { callback_cost(state, true); }

// The low-level hook procedures with the hotkey on (middle button) and the double-click queue set.
void BM_HotkeyKeyboardHookProcedure(benchmark::State& state) {
  dock_bench::BenchSession& b = bench_session();
  if (!shell::update_global_hotkey(b.app, "left_alt")) return state.SkipWithError("hotkey did not start");
  win::KBDLLHOOKSTRUCT key{};
  key.vkCode = 0x41;  // 'A', not the chosen key
  bool down = true;
  for (auto _ : state) {
    // Down and up alternate, so the key is never held across two presses: the first iteration
    // sends WM_KEYDOWN, the second WM_KEYUP.
    benchmark::DoNotOptimize(shell::keyboard_hook_proc(win::HC_ACTION, down ? win::WM_KEYDOWN : win::WM_KEYUP,
                                                       reinterpret_cast<win::LPARAM>(&key)));
    down = !down;
  }
  (void)shell::update_global_hotkey(b.app, "none");
}

void BM_HotkeyMouseHookProcedure(benchmark::State& state) {
  dock_bench::BenchSession& b = bench_session();
  if (!shell::update_global_hotkey(b.app, "middle_mouse")) return state.SkipWithError("hotkey did not start");
  win::MSLLHOOKSTRUCT mouse{};
  mouse.pt = {500, 500};
  for (auto _ : state) {
    // A plain move, not the chosen middle button, so this is the cost the hotkey adds to ordinary
    // mouse traffic.
    benchmark::DoNotOptimize(shell::mouse_hook_proc(win::HC_ACTION, win::WM_MOUSEMOVE, reinterpret_cast<win::LPARAM>(&mouse)));
  }
  (void)shell::update_global_hotkey(b.app, "none");
}

void BM_DoubleClickMouseHookProcedure(benchmark::State& state) {
  // The hook procedure gets the sending end and this function keeps the receiving end, so nothing
  // empties the queue but the loop below.
  auto [tx, rx] = base::bounded_channel<shell::DesktopClickEvent>(shell::kDoubleClickQueueSize);
  shell::set_double_click_queue(std::move(tx));
  win::MSLLHOOKSTRUCT mouse{};
  mouse.pt = {500, 500};
  std::size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::desktop_double_click_mouse_proc(win::HC_ACTION, win::WM_LBUTTONDOWN,
                                                                    reinterpret_cast<win::LPARAM>(&mouse)));
    // After clicks 8, 16, 24 and so on the queue is emptied with the clock stopped, so clicks do
    // not pile up in it and the draining is not measured.
    if (++n % 8 == 0) {
      state.PauseTiming();
      (void)rx.drain();
      state.ResumeTiming();
    }
  }
  // Takes the sending end away from the hook procedure before `rx` goes out of scope.
  shell::set_double_click_queue(std::nullopt);
}

// A show with a page that never answers: the fall-back finishes it 120 ms later.
void BM_ShowHandshakeWithASilentPage(benchmark::State& state) {
  dock_bench::BenchSession& b = bench_session();
  // Creates the main window only when it is missing, as the shared session may already have one
  // from an earlier run of this function.
  auto created = b.on_ui([&b]() -> base::Status {
    if (appshell::get_window(b.app, dock::kMainLabel)) return base::ok();
    base::Result<appshell::Window> w = appshell::create_window(b.app, dock::main_window_config());
    if (!w) return base::err(w.error());
    return base::ok();
  });
  if (!created) return state.SkipWithError(created.error().c_str());
  std::vector<double> ms;
  for (auto _ : state) {
    (void)b.on_ui([&b] { return dock::hide_main_window(b.app); });
    // The clock starts after the hide has finished, so `ms` holds the show alone, while the
    // benchmark's own time covers both.
    const auto start = Clock::now();
    (void)b.on_ui([&b] { return dock::show_main_from_floating_ball(b.app); });
    auto main = appshell::get_window(b.app, dock::kMainLabel);
    auto hwnd = reinterpret_cast<win::HWND>(*appshell::native_handle(*main));
    // Asks the window directly rather than through on_ui, so the polling does not add work to the
    // UI thread that is finishing the show.
    wait_until([hwnd] { return win::IsWindowVisible(hwnd) != 0; });
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 20 iterations this is index 10, the 11th shortest time.
  state.counters["visible_p50_ms"] = ms[ms.size() / 2];
  state.counters["visible_max_ms"] = ms.back();
}

// One iteration is a whole storm, so the count is fixed at 1 instead of being left to the library.
BENCHMARK(BM_LocationStormOutsideTheForegroundFamily)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocationStormOfTheFullScreenForeground)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallbackOutsideTheFamily)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallbackOfTheFullScreenForeground)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HotkeyKeyboardHookProcedure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HotkeyMouseHookProcedure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DoubleClickMouseHookProcedure)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShowHandshakeWithASilentPage)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
