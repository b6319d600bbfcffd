// The files subsystem against its goals, on an in-process session: a 10,000-entry folder listed
// (beside coreutils `ls -lU` on the same host folder), .lnk entries, icon cache hits and 256-pixel
// misses (given pixels and drawn ones), and when a burst on the Desktop becomes its one event.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "files/change_watcher.h"
#include "files/desktop_watcher.h"
#include "files/icon_cache.h"
#include "files/listing.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

winsim::InProcess& session() {
  static std::unique_ptr<winsim::InProcess> s = [] {
    auto started = winsim::start_in_process();
    if (!started) std::abort();
    return std::move(*started);
  }();
  return *s;
}

fs::path host(const std::string& windows) {
  return fs::path(*win::sim::host_path(win::text::wide(windows).c_str()));
}

const std::string& big_folder() {
  static const std::string folder = [] {
    session();
    const std::string dir = "C:\\Bench\\Big";
    fs::create_directories(host(dir));
    for (int i = 0; i < 10000; ++i) std::ofstream(host(dir) / ("file-" + std::to_string(i) + ".txt")) << i;
    return dir;
  }();
  return folder;
}

appshell::AppHandle& app() {
  static appshell::AppHandle a = [] {
    session();
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    appshell::Context ctx;
    ctx.identifier = "com.orvelane.rireririv";
    return *appshell::build({}, ctx);
  }();
  return a;
}

void BM_ScanDirectory10000(benchmark::State& state) {
  const std::string& dir = big_folder();
  for (auto _ : state) {
    auto listing = files::scan_directory_entries(app(), dir);
    if (!listing || listing->files.size() != 10000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_ScanDirectory10000)->Unit(benchmark::kMillisecond);

// The same host folder through coreutils, as the yardstick (warm cache).
void BM_LsLU10000(benchmark::State& state) {
  const std::string command = "ls -lU '" + host(big_folder()).string() + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ls failed");
}
BENCHMARK(BM_LsLU10000)->Unit(benchmark::kMillisecond);

// One hundred shortcuts to existing files: the cost per .lnk entry.
void BM_ListShortcutsPerEntry(benchmark::State& state) {
  static const std::string dir = [] {
    session();
    const std::string d = "C:\\Bench\\Links";
    fs::create_directories(host(d));
    std::ofstream(host("C:\\Bench\\target.docx")) << "doc";
    for (int i = 0; i < 100; ++i) {
      win::sim::Shortcut s;
      s.target = u"C:\\Bench\\target.docx";
      win::sim::write_shortcut(win::text::wide(d + "\\link-" + std::to_string(i) + ".lnk").c_str(), s);
    }
    return d;
  }();
  for (auto _ : state) {
    auto entries = files::read_directory_entries(dir);
    if (!entries || entries->size() != 100 || !(*entries)[0].shortcutTargetPath) state.SkipWithError("no targets");
  }
  state.counters["per_lnk_us"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListShortcutsPerEntry)->Unit(benchmark::kMillisecond);

void icon_file(const std::string& path) {
  std::ofstream(host(path)) << "program";
  win::sim::IconImage icon;
  icon.width = icon.height = 256;
  for (std::uint32_t i = 0; i < 256 * 256; ++i) icon.bgra.insert(icon.bgra.end(), {40, 80, 160, 255});
  win::sim::set_file_icon(win::text::wide(path).c_str(), icon);
}

// Each hit timed on its own; the counter is the median call.
void BM_IconCacheHit(benchmark::State& state) {
  session();
  fs::create_directories(host("C:\\Bench"));
  icon_file("C:\\Bench\\hit.exe");
  if (!files::cached_file_icon_data_url(app(), "C:\\Bench\\hit.exe")) state.SkipWithError("no icon");
  std::vector<double> calls;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(files::cached_file_icon_data_url(app(), "C:\\Bench\\hit.exe"));
    calls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::nth_element(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls.size() / 2), calls.end());
  if (!calls.empty()) state.counters["p50_us"] = calls[calls.size() / 2];
}
BENCHMARK(BM_IconCacheHit)->Unit(benchmark::kMicrosecond);

void BM_IconCacheMiss256(benchmark::State& state) {
  session();
  fs::create_directories(host("C:\\Bench"));
  icon_file("C:\\Bench\\miss.exe");
  const fs::path cache = *appshell::app_data_dir(app()) / "icon-cache-v1";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
    benchmark::DoNotOptimize(files::cached_file_icon_data_url(app(), "C:\\Bench\\miss.exe"));
  }
}
BENCHMARK(BM_IconCacheMiss256)->Unit(benchmark::kMillisecond);

// A 256-pixel icon the session draws where it is read (This PC through the jumbo image list): the miss
// without the stand-in's carrying of given pixels, which the case above pays.
void BM_IconCacheMissDrawn256(benchmark::State& state) {
  session();
  const fs::path cache = *appshell::app_data_dir(app()) / "icon-cache-v1";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
    auto icon = files::cached_file_icon_data_url(app(), "shell:MyComputerFolder");
    if (!icon || !*icon) state.SkipWithError("no icon");
    benchmark::DoNotOptimize(icon);
  }
}
BENCHMARK(BM_IconCacheMissDrawn256)->Unit(benchmark::kMillisecond);

// Twenty changes 100 ms apart on the Desktop; the time from the last one to the event.
void BM_DesktopBurstToEvent(benchmark::State& state) {
  session();
  const std::string desktop = *files::user_desktop_folder();
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Clock::time_point> emitted;
  };
  auto seen = std::make_shared<Seen>();
  files::DesktopWatcherPorts ports;
  ports.create_watcher = files::create_change_watcher;
  ports.emit_changed = [seen] {
    std::lock_guard lock(seen->mu);
    if (!seen->emitted) seen->emitted = Clock::now();
    seen->cv.notify_all();
  };
  ports.print = [](const std::string&) {};
  std::thread([ports, desktop] { files::desktop_watcher_loop(ports, {desktop}); }).detach();  // lives on
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int round = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(seen->mu);
      seen->emitted.reset();
    }
    Clock::time_point last;
    for (int i = 0; i < 20; ++i) {
      std::ofstream(host(desktop) / ("burst-" + std::to_string(round) + "-" + std::to_string(i))) << i;
      last = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ++round;
    std::unique_lock lock(seen->mu);
    seen->cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen->emitted.has_value(); });
    const double ms = seen->emitted ? std::chrono::duration<double, std::milli>(*seen->emitted - last).count() : -1;
    state.SetIterationTime(ms / 1000.0);
    state.counters["after_last_ms"] = ms;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // quiet before the next burst
  }
}
BENCHMARK(BM_DesktopBurstToEvent)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
