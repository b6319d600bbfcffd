// Installed applications, taskbar pins and favicon cache hits against their goals, on an in-process
// session: 2,000 Start Menu shortcuts in 200 folders plus the tools, the merge alone (also with every
// target in one install folder), a 64 KiB pin index with 100 pinned shortcuts and 500
// Applications-folder items, the favicon command answering from its cache, and 50 lookups at once with
// 10 of them hanging.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "commands/dispatch.h"
#include "commands/favicon_lookup.h"
#include "files/app_keys.h"
#include "files/favicon.h"
#include "files/installed_apps.h"
#include "files/taskbar_pins.h"
#include "platform/appshell/app.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"
#include "tests/standin/standin.h"

namespace {

namespace fs = std::filesystem;

// Starts the in-process session on the first call and hands the same one to each later caller, so
// the cases that call it share its shortcuts, pins and registered apps. Several callers ignore the
// result and call it only so that the session is up before they use win::sim. A failed start
// aborts, since no figure could be taken without it.
winsim::InProcess& session() {
  static std::unique_ptr<winsim::InProcess> s = [] {
    auto started = winsim::start_in_process();
    if (!started) std::abort();
    return std::move(*started);
  }();
  return *s;
}

std::string programs() {
  return *win::text::environment_variable(u"APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs";
}

// Writes one .lnk at a Windows path. The session maps that path to a host folder, which has to
// exist first, hence host_path and create_directories on the parent before write_shortcut. A
// failure aborts rather than leaving a smaller set to be timed.
void link(const std::string& lnk, const std::string& target, const std::u16string& aumid = u"") {
  fs::create_directories(fs::path(*win::sim::host_path(win::text::wide(lnk).c_str())).parent_path());
  win::sim::Shortcut s;
  s.target = win::text::wide(target);
  s.app_user_model_id = aumid;
  if (!win::sim::write_shortcut(win::text::wide(lnk).c_str(), s)) std::abort();
}

// Fills the Start Menu once per process, through the static initializer, because the library may
// call a benchmark function several times while it settles the iteration count. With f = 3 and i =
// 7 it writes "Vendor 3\Vendor 3 App 7.lnk" pointing at "C:\Program Files\Vendor 3\app7.exe".
void start_menu_of_2000() {
  static const bool made = [] {
    session();
    for (int f = 0; f < 200; ++f)
      for (int i = 0; i < 10; ++i) {
        const std::string name = "Vendor " + std::to_string(f) + " App " + std::to_string(i);
        link(programs() + "\\Vendor " + std::to_string(f) + "\\" + name + ".lnk",
             "C:\\Program Files\\Vendor " + std::to_string(f) + "\\app" + std::to_string(i) + ".exe");
      }
    return true;
  }();
  (void)made;
}

// Builds the same 2,000 names in memory, so the merge is timed with no session or disk. The
// target's file name carries both f and i (app3_7.exe), which keeps all 2,000 targets distinct
// even when one_folder puts them together; with i alone that folder would hold only ten different
// paths.
std::vector<files::AppEntry> entries(bool one_folder) {
  std::vector<files::AppEntry> out;
  for (int f = 0; f < 200; ++f)
    for (int i = 0; i < 10; ++i) {
      const std::string name = "Vendor " + std::to_string(f) + " App " + std::to_string(i);
      const std::string folder = one_folder ? "C:\\Program Files\\Suite" : "C:\\Program Files\\Vendor " + std::to_string(f);
      out.push_back({name, "C:\\Start Menu\\Programs\\Vendor " + std::to_string(f) + "\\" + name + ".lnk", std::nullopt,
                     folder + "\\app" + std::to_string(f) + "_" + std::to_string(i) + ".exe", false});
    }
  return out;
}

void BM_GetInstalledApps(benchmark::State& state) {
  start_menu_of_2000();
  files::list_installed_apps();  // warm
  for (auto _ : state) benchmark::DoNotOptimize(files::list_installed_apps());
}
BENCHMARK(BM_GetInstalledApps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeAppEntries(benchmark::State& state) {
  const auto base = entries(state.range(0) == 1);
  for (auto _ : state) {
    // A fresh copy each round, so the merge starts from the same 2,000 entries rather than from an
    // already merged and sorted list. The copy is inside the timed part.
    auto list = base;
    files::merge_app_entries(list);
    files::sort_apps_by_name(list);
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(state.range(0) == 1 ? "2,000 targets in one install folder" : "200 install folders");
}
BENCHMARK(BM_MergeAppEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetTaskbarPinnedApps(benchmark::State& state) {
  static const bool made = [] {
    session();
    const std::string pinned =
        *win::text::environment_variable(u"APPDATA") + "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
    std::vector<win::sim::TaskbandPin> pins;
    for (int i = 0; i < 100; ++i) {
      const std::string name = "Pinned " + std::to_string(i) + ".lnk";
      link(pinned + "\\" + name, "C:\\Pinned\\p" + std::to_string(i) + ".exe");
      pins.push_back({win::text::wide(name), u""});
    }
    for (int i = 0; i < 500; ++i) {
      const std::u16string id = u"Vendor.Package" + win::text::wide(std::to_string(i)) + u"_8wekyb3d8bbwe!App";
      win::sim::register_packaged_app(id, u"Packaged " + win::text::wide(std::to_string(i)));
      // Every fifth of the 500 registered apps is pinned: 0, 5, up to 495, so 100 of them. With
      // the 100 shortcuts that makes 200 pins, and the loop below adds 1,200 filler names, for
      // which no shortcut is written, to reach 1,400.
      if (i % 5 == 0) pins.push_back({u"", id});
    }
    // Padding up to 64 KiB of opaque index bytes.
    for (int i = 0; pins.size() < 1400; ++i) pins.push_back({u"unpinned-entry-" + win::text::wide(std::to_string(i)) + u".lnk", u""});
    return static_cast<bool>(win::sim::set_taskband_favorites(pins));
  }();
  // The initializer yields whether the index was stored; without it the loop would time a listing
  // of something else.
  if (!made) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(files::list_taskbar_pins({}, {}));
}
BENCHMARK(BM_GetTaskbarPinnedApps)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cache hit through the command: argument read, URL, cache file and its validity, the answer.
void BM_FaviconCacheHit(benchmark::State& state) {
  const fs::path local = fs::temp_directory_path() / "favicon-bench";
  ::setenv("LOCALAPPDATA", local.c_str(), 1);
  ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.rireririv";
  static appshell::AppHandle app = *appshell::build({}, ctx);
  // Only the eight signature bytes are PNG; the rest is filler, 4,008 bytes in all.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4000, 'x');
  // Written on each call, not once with the static app, because every call ends by deleting its
  // folder.
  files::write_favicon_cache(*files::favicon_cache_dir(app) / "example.com.txt",
                             files::favicon_sniff_image(std::string("image/png"), png));
  commands::Runtime runtime(commands::RuntimeOptions{4, 16});
  commands::Dispatcher dispatcher(commands::Host{nullptr, std::make_shared<appshell::AppHandle>(app)}, runtime);
  dispatcher.wire_task(commands::CommandId::get_website_favicon_cached, commands::get_website_favicon_cached);
  std::vector<double> us;
  for (auto _ : state) {
    // Each round waits for its own answer before the next begins, so lookups never overlap and a
    // sample spans run() to the reply. A failed outcome, or a reply of 100 characters or fewer,
    // counts as no icon.
    std::promise<bool> done;
    const auto t0 = std::chrono::steady_clock::now();
    dispatcher.run(commands::CommandId::get_website_favicon_cached,
                   commands::PendingCall{nlohmann::json{{"url", "https://example.com/a"}}, false, "main", true,
                                         [&](commands::Outcome o) { done.set_value(o && o->json.size() > 100); }});
    if (!done.get_future().get()) state.SkipWithError("no cached answer");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  // The upper median: of four samples, index 2, the third smallest.
  if (!us.empty()) state.counters["p50_us"] = us[us.size() / 2];
  fs::remove_all(local);
}
BENCHMARK(BM_FaviconCacheHit)->UseRealTime();

// 50 lookups at once against the stand-in, 10 of them at sites that never answer: the time until the 40
// others have answered, and the round trip of an unrelated command meanwhile against its idle figure.
void BM_FaviconLookupsWithTenHanging(benchmark::State& state) {
  standin::Standin server;
  const auto port = [](const std::string& b) { return b.substr(b.rfind(':') + 1); };
  ::setenv("ORVELANE_FAVICON_CONNECT_TO",
           (":80:127.0.0.1:" + port(server.http()) + ",:443:127.0.0.1:" + port(server.https())).c_str(), 1);
  const fs::path local = fs::temp_directory_path() / "favicon-bench-50";
  ::setenv("LOCALAPPDATA", local.c_str(), 1);
  ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.rireririv";
  ctx.remote_addresses = {{"siteIcons", server.https()}, {"favicons", server.https()}};
  ctx.remote_ca_file = server.ca_file();
  // Built on the first call only, with that call's server addresses; Iterations(1) below keeps the
  // library from calling again to settle a count.
  static appshell::AppHandle app = *appshell::build({}, ctx);
  commands::Runtime runtime(commands::RuntimeOptions{4, 16});
  commands::Dispatcher dispatcher(commands::Host{nullptr, std::make_shared<appshell::AppHandle>(app)}, runtime);
  dispatcher.wire_task(commands::CommandId::get_website_favicon_cached, commands::get_website_favicon_cached);
  // Answers with a constant, so its round trip shows the dispatcher's delay and no work of its
  // own.
  dispatcher.wire(commands::CommandId::load_update_policy,
                  [](commands::Invocation&) -> commands::Outcome { return commands::reply_bool(true); });
  auto sync_round_trip_us = [&] {
    std::promise<void> done;
    const auto t0 = std::chrono::steady_clock::now();
    dispatcher.run(commands::CommandId::load_update_policy,
                   commands::PendingCall{nlohmann::json::object(), false, "main", true, [&](commands::Outcome) { done.set_value(); }});
    done.get_future().wait();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int i = 0; i < 50; ++i)
    server.control("POST", "favicon/site",
                   {{"host", "s" + std::to_string(i) + ".site.test"}, {i < 10 ? "hang" : "body", i < 10 ? nlohmann::json(true) : nlohmann::json("png")}});
  for (auto _ : state) {
    fs::remove_all(local);
    double idle = 0;
    // Adding a twentieth of each trip gives the mean of 20, taken before any lookup starts.
    for (int i = 0; i < 20; ++i) idle += sync_round_trip_us() / 20;
    std::vector<std::shared_ptr<std::promise<void>>> answered;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      // Shared with the callback, because the ten hanging lookups answer long after this loop
      // iteration has ended.
      auto p = std::make_shared<std::promise<void>>();
      // Only lookups 10 to 49 are waited for; waiting for the first ten would block, as their
      // release comes after the wait.
      if (i >= 10) answered.push_back(p);
      dispatcher.run(commands::CommandId::get_website_favicon_cached,
                     commands::PendingCall{nlohmann::json{{"url", "s" + std::to_string(i) + ".site.test"}}, false, "main", true,
                                           [p](commands::Outcome) { p->set_value(); }});
    }
    // Measured with the ten still hanging. These 20 trips also fall within forty_answered_ms,
    // which therefore cannot be shorter than they are.
    double busy = 0;
    for (int i = 0; i < 20; ++i) busy += sync_round_trip_us() / 20;
    for (auto& p : answered) p->get_future().wait();
    state.counters["forty_answered_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["sync_idle_us"] = idle;
    state.counters["sync_during_us"] = busy;
    // Comes after the figures are taken, so that the hanging sites stay silent throughout the
    // measurement.
    server.control("POST", "favicon/release", nlohmann::json::object());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the released lookups finish their candidates
  fs::remove_all(local);
}
BENCHMARK(BM_FaviconLookupsWithTenHanging)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
