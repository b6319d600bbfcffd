// How the running-application list grows with the windows: a session with N programs of one window
// each (N = 100 and 400, or the numbers given), each with a taskbar button carrying a badge text.
// Prints, per N, get_running_apps cold (every icon asked, the taskbar walked) and warm (badges fresh,
// icons cached): the wall time, this thread's CPU (the program's own work; the session answers on
// threads of its own) and that CPU per window, beside the load.
//   build/bench/dock_running_apps_scale_bench [N ...]
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/dock/dock_bench_session.h"
#include "bench/measure.h"
#include "dock/running_apps.h"
#include "dock/running_apps_badges.h"
#include "dock/running_apps_icons.h"
#include "platform/win/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::load_average;
using bench::thread_cpu_ms;

struct Measure {
  double wall_ms = 0, cpu_ms = 0;
  std::size_t apps = 0;
};

template <class Prepare>
Measure best_of(int runs, const dock_bench::BenchSession& b, Prepare prepare) {
  Measure best{1e18, 1e18, 0};
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    const std::size_t apps = dock::get_running_apps(b.app).size();
    const double cpu = thread_cpu_ms() - c0;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (cpu < best.cpu_ms) best = Measure{wall, cpu, apps};
  }
  return best;
}

void measure(int windows) {
  auto b = std::make_unique<dock_bench::BenchSession>(false);
  for (int p = 0; p < windows; ++p) {
    win::sim::Program prog;
    const std::string n = std::to_string(p);
    prog.image_name = u"app" + std::u16string(n.begin(), n.end()) + u".exe";
    prog.title = u"Window of app " + std::u16string(n.begin(), n.end());
    prog.foreground = false;
    auto started = win::sim::start_program(prog);
    if (!started) dock_bench::BenchSession::fail(started.error());
    win::sim::TaskbarButton button;
    button.help_text = u"3 条新消息";
    (void)win::sim::set_taskbar_button(started->hwnd, button);
  }
  dock::set_running_apps_clock(base::Clock::manual());
  const Measure cold = best_of(3, *b, [] {
    dock::reset_running_icon_caches();
    dock::reset_taskbar_badge_cache();
  });
  const Measure warm = best_of(5, *b, [] {});
  auto line = [&](const char* what, const Measure& m) {
    std::printf("%4d windows %-5s %9.1f ms wall %8.1f ms own CPU %7.1f us/window (%zu apps)  load %s\n", windows, what,
                m.wall_ms, m.cpu_ms, m.cpu_ms * 1000 / windows, m.apps, load_average().c_str());
  };
  line("cold", cold);
  line("warm", warm);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {100, 400};
  for (int n : counts) measure(n);
  return 0;
}
