// The local file-name index against its goals, end to end on a generated tree seen by the session as a
// fixed drive, beside find and fd (listing) and plocate (name queries) run on the same host folder in
// the same run: full build, resident memory per entry, cache-defeated queries of every selectivity
// (alone and as the search box asks them), snapshot load, the stall of a folder rename or delete, and
// bursts of created files through the real watcher.
// Usage: search_index_bench [--build|--core|--search-box] [10k|100k|1m|N ...] (default 100k), or --load
// SNAPSHOT ROOT ROUNDS, --write SNAPSHOT ROOT ROUNDS, --query SNAPSHOT ROOT QUERY ROUNDS or --walk ROOT
// ROUNDS (for a profiler), or --relist N (the relisting after a snapshot load); --build measures the full build beside
// find and fd and stops there; --core measures the build, the queries (alone and as the search box asks
// them) and the snapshot load (idle and beside spinning threads), each with its ratio to its peer;
// --search-box the build and the queries as the search box asks them. Trees are kept under
// $ORVELANE_BENCH_DIR (default /tmp/orvelane-search-bench) and reused by later runs.
// Peers: the Debian packages fd-find and plocate (scripts/bench-packages.txt); without them their
// columns are left out. The machine's settings are never changed: the watcher cases need one inotify
// watch per folder and are skipped, with a line saying so, when fs.inotify.max_user_watches is short.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/commands/bridge_shell.h"
#include "bench/files/index_bench.h"
#include "files/search_index.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"

namespace {

using namespace index_bench;
bool g_core_only = false;  // --core: the build, the queries and the snapshot load, beside their peers
bool g_search_box = false;  // --search-box: the build and the queries as the search box asks them

long status_kb(const char* key) {  // a line of /proc/self/status, in KiB
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The snapshot load's threads: its reader, two preparing, the in-order adder and the postings.
constexpr int kLoadThreads = 5;

// Threads that keep the processors this process may use busy, as other work on the machine would.
struct Burners {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit Burners(int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Burners() {
    stop = true;
    for (std::thread& t : threads) t.join();
  }
};

long inotify_watches_allowed() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long v = 0;
  in >> v;
  return v;
}

// The watches this process holds, from its inotify descriptors' fdinfo.
std::size_t inotify_watch_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code e2;
    if (fs::read_symlink(fd.path(), e2).string() != "anon_inode:inotify") continue;
    std::ifstream in("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(in, line);) n += line.compare(0, 11, "inotify wd:") == 0;
  }
  return n;
}

// ---- memory, in a process of its own so the figures are this index's alone ----

int memory_child(const std::string& root_windows, std::size_t entries_hint, const fs::path& work) {
  const long base = status_kb("VmRSS:");
  files::SearchIndexState* state = new files::SearchIndexState();
  files::IndexEnvironment env;
  env.data_dir = work / "memory-data";
  fs::remove_all(env.data_dir);
  fs::create_directories(env.data_dir);
  env.roots = {root_windows};
  env.watcher_factory = [](files::ChangeSink) -> base::Result<files::FolderWatch> { return base::err(std::string("none")); };
  files::run_search_index_loader(*state, env, nullptr);
  const long after = status_kb("VmRSS:");
  const long peak = status_kb("VmHWM:");
  const std::size_t n = files::status_copy(*state).indexedCount;
  for (int i = 0; i < 5; ++i) files::rebuild_search_index(*state, env);
  const long after5 = status_kb("VmRSS:");
  (void)entries_hint;
  std::printf("MEMORY %zu %ld %ld %ld\n", n, after - base, peak - base, after5 - base);
  return 0;
}

// ---- one size ----

// One line per query, its p50, p99 and slowest call beside plocate's p50 (none: no peer), `more` after the counts,
// then the verdicts over all queries with the load before and after. The goals by size: up to about a
// million entries every query's p99 within 10 ms and the broad queries' p50 at most plocate's, every
// other query's within 2x; past that, every query's p50 within 2x plocate's.
void print_queries(const char* tag, const std::vector<std::vector<double>>& ours, const std::vector<std::vector<double>>* peer,
                   const std::vector<std::uint64_t>& totals, const std::function<std::string(std::size_t)>& more,
                   double load_before, std::size_t entries) {
  const std::vector<Query>& queries = bench_queries();
  const bool million = entries <= 1'500'000;
  std::vector<double> all;
  bool p99_met = true, ratio_met = true;
  double worst_p99 = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const double p50 = pct(ours[i], 0.5), p99 = pct(ours[i], 0.99);
    all.insert(all.end(), ours[i].begin(), ours[i].end());
    p99_met &= p99 <= 10;
    worst_p99 = std::max(worst_p99, p99);
    std::printf("%-5s %-20s %-12s p50 %7.2f ms p99 %7.2f ms max %7.2f ms %8llu matches%s", tag,
                queries[i].text.substr(0, 20).c_str(), queries[i].what, p50, p99, pct(ours[i], 1),
                static_cast<unsigned long long>(totals[i]), more(i).c_str());
    if (peer) {
      const double p = pct((*peer)[i], 0.5);
      const bool broad = queries[i].text == "e" || queries[i].text == "a" || queries[i].text == "an" || queries[i].text == "re";
      ratio_met &= p50 <= (million && broad ? 1 : 2) * p;
      std::printf("  plocate p50 %6.2f ms ratio %5.2f", p, p50 / p);
    }
    std::printf("\n");
  }
  const char* ratio_goal = million ? "; p50 at most plocate's for e, a, an, re and within 2x for the rest (its process start included): "
                                   : "; p50 within 2x plocate (its process start included): ";
  std::printf("  every query p99 <= 10 ms: %s (the worst query's p99 %.2f ms, every call's together %.2f ms, the slowest %.2f ms)%s%s [load %.1f before, "
              "%.1f after]\n",
              million ? verdict(p99_met) : "no goal at this size", worst_p99, pct(all, 0.99), pct(all, 1), peer ? ratio_goal : "",
              peer ? verdict(ratio_met) : "", load_before, machine_load());
}

// As the search box asks: the search command through the shell's bridge for the first page of all
// categories, its reply read whole, beside plocate with its process start, query by query in the same
// rounds. The queries go round in turn, more of them than the index's cache holds, so every call ranks
// (the count of rankings says so). Runs in a process of its own, whose index is the snapshot's.
int search_box_child(const std::string& root_windows, const fs::path& data_dir, const fs::path& db) {
  files::SearchIndexState& state = files::init_search_index_state();
  files::ensure_search_index_started(state, [&]() -> base::Result<files::IndexEnvironment> {
    files::IndexEnvironment env;
    env.data_dir = data_dir;
    env.roots = {root_windows};
    env.watcher_factory = [](files::ChangeSink) -> base::Result<files::FolderWatch> { return base::err(std::string("none")); };
    return env;
  });
  for (const auto t = Clock::now(); files::status_copy(state).phase != "ready";) {
    if (ms_since(t) > 600000) {
      std::printf("search box: the index was not ready after ten minutes\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const fs::path shell_dir = data_dir.parent_path() / "search-box-shell";
  fs::remove_all(shell_dir);
  bench_bridge::Shell shell(shell_dir);
  bench_bridge::Page page(shell);
  const std::vector<Query>& queries = bench_queries();
  const bool locate = have("plocate") && fs::exists(db);
  auto ask = [&](const std::string& q) {
    nlohmann::json reply = page.call("search_local_index", {{"query", q}, {"category", "all"}, {"offset", 0}, {"limit", 50}});
    return reply.value("ok", false) ? std::move(reply["value"]) : nlohmann::json();  // no copy of the items
  };
  for (const Query& q : queries) (void)ask(q.text);  // the pool's threads and the pages of the index, warm
  constexpr int kRounds = kQueryRounds;
  std::vector<std::vector<double>> ours(queries.size()), peer(queries.size()), alone(queries.size());
  std::vector<std::uint64_t> totals(queries.size());
  std::vector<std::size_t> items(queries.size());
  const std::uint64_t rankings_before = state.rankings.load();
  const double load_before = machine_load();
  bool answered = true;
  for (int round = 0; round < kRounds; ++round)
    for (std::size_t i = 0; i < queries.size(); ++i) {
      nlohmann::json reply;
      ours[i].push_back(time_ms([&] { reply = ask(queries[i].text); }));
      if (!reply.is_object()) {
        answered = false;
        continue;
      }
      totals[i] = reply["total"].get<std::uint64_t>();
      items[i] = reply["items"].size();
      // The ranking and its page alone, in this process, beside the call.
      alone[i].push_back(time_ms([&] {
        auto r = state.index.read();
        const files::SearchIndex& index = (*r)->index;
        files::CachedQueryResult ranked = files::rank_query(index, files::normalize_search_query(queries[i].text));
        (void)files::result_page_items(index, ranked.lists[0], 0, 50);
      }));
      if (locate) {
        const std::vector<std::string> args = plocate_args(db, queries[i].text);
        peer[i].push_back(time_ms([&] { run_program(args); }));
      }
    }
  const std::uint64_t ranked = state.rankings.load() - rankings_before;
  // What a call adds to its ranking: the same call again, answered from the index's cache, and this
  // client's own parse of such a reply.
  std::vector<double> cached, parsed;
  for (int round = 0; round < 5; ++round)
    for (const Query& q : queries) {
      (void)ask(q.text);
      nlohmann::json value;
      cached.push_back(time_ms([&] { value = ask(q.text); }));
      const std::string text = value.dump();
      parsed.push_back(time_ms([&] { value = nlohmann::json::parse(text, nullptr, false); }));
    }
  std::printf("as the search box asks (the command through the bridge, 50 items of all, the reply read whole; %llu "
              "rankings for %zu calls)%s\n",
              static_cast<unsigned long long>(ranked), queries.size() * kRounds, answered ? "" : "; SOME CALLS FAILED");
  std::printf("  a call answered from the cache (the command, the bridge and the reply without a ranking) p50 %.2f ms "
              "p99 %.2f ms, of which this client's parse of the reply p50 %.2f ms [load %.1f]\n",
              pct(cached, 0.5), pct(cached, 0.99), pct(parsed, 0.5), machine_load());
  print_queries("box", ours, locate ? &peer : nullptr, totals, [&](std::size_t i) {
    char text[128];
    std::snprintf(text, sizeof text, " %2zu items (ranking alone p50 %6.2f p99 %6.2f)", items[i], pct(alone[i], 0.5),
                  pct(alone[i], 0.99));
    return std::string(text);
  }, load_before, files::status_copy(state).indexedCount);
  return 0;
}

void run(std::size_t files, const fs::path& drive_root, const fs::path& work, const char* self, bool build_only) {
  Tree tree = make_tree(drive_root, files);
  std::printf("\n== %zu files in %zu folders (%s) ==\n", tree.files, tree.folders, tree.windows.c_str());
  const std::vector<std::string> roots{tree.windows};
  const std::string hp = tree.host.string();
  const bool fd = have("fdfind"), locate = have("plocate") && have("updatedb.plocate");
  if (!fd) std::printf("fdfind missing (Debian package fd-find): its column is left out\n");
  if (!locate) std::printf("plocate missing (Debian package plocate): its column is left out\n");

  // -- full build: loader start (phase loading) to phase ready, the snapshot write included --
  files::SearchIndexState state;
  files::IndexEnvironment env;
  env.data_dir = work / ("data-" + std::to_string(files));
  env.roots = roots;
  env.watcher_factory = [](files::ChangeSink) -> base::Result<files::FolderWatch> { return base::err(std::string("none")); };
  // Each round builds once and runs the single walkers once, so a build and its peers meet the same
  // load; every walk is warm (the tree was walked just before). The fair peer reads every entry's
  // metadata on one thread, as the build does: GNU find printing size and time. fd reads none.
  const bool find = have("find");
  const std::vector<std::string> find_args{"find", hp, "-printf", "%s %T@ %p\n"};
  const std::vector<std::string> fd1_args{"fdfind", "-u", "-j", "1", ".", hp};
  std::vector<double> builds, finds, fds1, find_ratios, fd1_ratios;
  if (find) run_program(find_args);
  const double build_load = machine_load();
  constexpr int kBuildRounds = 5;
  for (int round = 0; round < kBuildRounds; ++round) {
    fs::remove_all(env.data_dir);
    fs::create_directories(env.data_dir);
    files::SearchIndexState fresh;
    builds.push_back(time_ms([&] { files::run_search_index_loader(fresh, env, nullptr); }));
    if (find) {
      finds.push_back(time_ms([&] { run_program(find_args); }));
      find_ratios.push_back(builds.back() / finds.back());
    }
    if (fd) {
      fds1.push_back(time_ms([&] { run_program(fd1_args); }));
      fd1_ratios.push_back(builds.back() / fds1.back());
    }
  }
  const double build_load_after = machine_load();
  // The build's two parts, once more each: the walk into an index, and the snapshot's write.
  double walk_ms = 0, write_ms = 0;
  {
    fs::remove_all(env.data_dir);  // written again just below
    fs::create_directories(env.data_dir);
    files::SearchIndex walked;
    walk_ms = time_ms([&] { walked = files::scan_roots_into_index(roots, "", {}); });
    write_ms = time_ms([&] { (void)files::write_index_snapshot(env.snapshot(), roots, 1, walked); });
  }
  {
    fs::remove_all(env.data_dir);
    fs::create_directories(env.data_dir);
    files::run_search_index_loader(state, env, nullptr);
  }
  const std::size_t entries = files::status_copy(state).indexedCount;
  const double ours = pct(builds, 0.5);
  const double fd_load = machine_load();
  const double fd_u = fd ? median_run({"fdfind", "-u", ".", hp}) : 0;
  const fs::path db = work / ("plocate-" + std::to_string(files) + ".db");
  const double updatedb = locate ? median_run({"updatedb.plocate", "-l", "0", "-U", hp, "-o", db.string()}, 1) : 0;
  auto spread = [](const std::vector<double>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f / %.0f / %.0f ms", pct(v, 0), pct(v, 0.5), pct(v, 1));
    return std::string(text);
  };
  auto ratios = [](const std::vector<double>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", pct(v, 0), pct(v, 0.5), pct(v, 1));
    return std::string(text);
  };
  std::printf("full build     %s (min / median / max of %d; %zu entries; snapshot written) [load %.1f before, %.1f after]\n",
              spread(builds).c_str(), kBuildRounds, entries, build_load, build_load_after);
  std::printf("  by part, once: the walk into an index %.0f ms, the snapshot's write %.0f ms\n", walk_ms, write_ms);
  if (find) {
    std::printf("  find -printf '%%s %%T@ %%p' %s in the same rounds; ratio per round %s\n", spread(finds).c_str(),
                ratios(find_ratios).c_str());
    std::printf("  ratio %.2f x find (the rounds' median), one walker reading every entry's metadata (goal <= 1.5): %s\n",
                pct(find_ratios, 0.5), verdict(pct(find_ratios, 0.5) <= 1.5));
  }
  if (fd) {
    std::printf("  fdfind -u -j 1 %s in the same rounds; ratio per round %s\n", spread(fds1).c_str(), ratios(fd1_ratios).c_str());
    std::printf("  ratio %.2f x fdfind -u -j 1 (the rounds' median), one walker reading no metadata (goal <= 3): %s\n",
                pct(fd1_ratios, 0.5), verdict(pct(fd1_ratios, 0.5) <= 3));
    std::printf("  fdfind -u    %8.0f ms (%.2f x), updatedb.plocate %6.0f ms [load %.1f]\n", fd_u, ours / fd_u, updatedb,
                fd_load);
  }
  // As the search box asks, in a process of its own whose index loads the snapshot just written.
  auto search_box = [&] {
    const fs::path data = work / ("search-box-" + std::to_string(files)) / "data";
    fs::remove_all(data);
    fs::create_directories(data);
    // The same file under a second name (the load only reads it), or a copy where that cannot be.
    std::error_code linked;
    fs::create_hard_link(env.snapshot(), data / files::kSnapshotFileName, linked);
    if (linked) fs::copy_file(env.snapshot(), data / files::kSnapshotFileName);
    std::string out;
    if (run_program({self, "--box-child", tree.windows, data.string(), db.string()}, &out) != 0)
      std::printf("search box: the measuring process failed\n");
    std::fputs(out.c_str(), stdout);
  };
  if (build_only) return;
  if (g_search_box) {
    search_box();
    return;
  }

  // -- memory --
  if (!g_core_only) {
    std::string out;
    run_program({self, "--memory", tree.windows, std::to_string(entries), work.string()}, &out);
    std::size_t n = 0;
    long grow = 0, peak = 0, after5 = 0;
    const std::size_t at = out.find("MEMORY ");
    if (at != std::string::npos &&
        std::sscanf(out.c_str() + at, "MEMORY %zu %ld %ld %ld", &n, &grow, &peak, &after5) == 4 && n) {
      const double per = grow * 1024.0 / n, per_peak = peak * 1024.0 / n;
      std::printf("memory         %8.1f B/entry resident growth (path text included), peak %.1f B/entry, after five rebuilds %.1f B/entry\n",
                  per, per_peak, after5 * 1024.0 / n);
      std::printf("  goal <= 150 B/entry: %s; peak <= 1.3x: %s; flat over rebuilds (<= 1.1x): %s\n", verdict(per <= 150),
                  verdict(per_peak <= 1.3 * per), verdict(after5 <= 1.1 * grow));
    } else {
      std::printf("memory: the measuring process gave no figures\n");
    }
    if (locate && fs::exists(db))
      std::printf("  plocate database %.1f B/entry\n", static_cast<double>(fs::file_size(db)) / entries);
    const files::IndexMemory m = files::index_memory((*state.index.read())->index);
    const double k = static_cast<double>(entries);
    std::printf("  by part: records %.1f, key map %.1f, postings %.1f, names %.1f, path text %.1f B/entry\n", m.records / k,
                m.key_map / k, m.postings / k, m.names / k, m.path_text / k);
  }

  // -- queries, the ranking cache defeated (the ranking itself is run, never the cached copy) --
  const std::vector<Query>& queries = bench_queries();
  std::vector<std::vector<double>> ours_t(queries.size()), peer_t(queries.size());
  std::vector<std::uint64_t> totals(queries.size());
  const double query_load = machine_load();
  {
    auto r = state.index.read();
    const files::SearchIndex& index = (*r)->index;
    for (int round = 0; round < kQueryRounds; ++round)
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string norm = files::normalize_search_query(queries[i].text);
        ours_t[i].push_back(time_ms([&] {
          files::CachedQueryResult ranked = files::rank_query(index, norm);
          totals[i] = ranked.counts.all;
          (void)files::result_page_items(index, ranked.lists[0], 0, 50);
        }));
      }
  }
  if (locate)
    for (int round = 0; round < 11; ++round)
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::vector<std::string> args = plocate_args(db, queries[i].text);
        peer_t[i].push_back(time_ms([&] { run_program(args); }));
      }
  print_queries("query", ours_t, locate ? &peer_t : nullptr, totals, [](std::size_t) { return std::string(); }, query_load, entries);

  search_box();

  // -- snapshot load: from opening the file to a published index --
  {
    const fs::path snap = env.snapshot();
    std::vector<double> loads, parses, builds_of_list;
    auto load_once = [&] {
      files::SearchIndexState s;
      return time_ms([&] {
        auto loaded = files::load_index_snapshot_into_index(snap, roots);
        if (loaded) files::publish_search_index(s, std::move(loaded->index), loaded->updated_at, 1, std::nullopt);
      });
    };
    const double load_before = machine_load();
    for (int i = 0; i < 5; ++i) loads.push_back(load_once());
    // The same with the processors of this process kept busy by three spinning threads each, about
    // what a load of 20 is to the six of a CI-like run.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    const int cpus = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
    std::vector<double> busy_loads;
    {
      Burners burners(3 * cpus);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (int i = 0; i < 5; ++i) busy_loads.push_back(load_once());
    }
    // The general record reader into a list of entries, then the build from that list: the way the
    // snapshot was loaded before its own reader, and what odd files still take.
    for (int i = 0; i < 2; ++i) {
      base::Result<records::PersistedIndex> parsed = base::err(std::string());
      parses.push_back(time_ms([&] { parsed = files::load_index_snapshot(snap, roots); }));
      if (!parsed) break;
      builds_of_list.push_back(time_ms([&] { (void)files::build_search_index(std::move(parsed->entries)); }));
    }
    const double load = pct(loads, 0.5), busy = pct(busy_loads, 0.5);
    std::printf("snapshot load  %8.0f ms (median of 5: %.0f..%.0f; %.1f MiB, %.1f B/entry) [load %.1f]; goal <= 1000 ms: %s\n",
                load, pct(loads, 0), pct(loads, 1), fs::file_size(snap) / 1048576.0,
                static_cast<double>(fs::file_size(snap)) / entries, load_before, verdict(load <= 1000));
    // Beside them a thread gets at most its fair share of a processor, so a load paced by its busiest
    // thread cannot take less than this many times its idle figure.
    const double fair_floor = (3.0 * cpus + kLoadThreads) / cpus;
    std::printf("  beside %d spinning threads on its %d processors: %.0f ms (%.0f..%.0f), %.2f x the figure above "
                "(goal <= 2): %s; fair-share floor of its %d threads %.2f x [load %.1f after]\n",
                3 * cpus, cpus, busy, pct(busy_loads, 0), pct(busy_loads, 1), busy / load, verdict(busy <= 2 * load),
                kLoadThreads, fair_floor, machine_load());
    std::printf("  general reader and list build: %.0f ms (parse %.0f ms, build %.0f ms)\n",
                pct(parses, 0.5) + pct(builds_of_list, 0.5), pct(parses, 0.5), pct(builds_of_list, 0.5));
    // As the loader runs it: the watcher's reader thread adds a watch per folder meanwhile.
    if (inotify_watches_allowed() >= static_cast<long>(tree.folders) + 1000) {
      files::SearchIndexState s;
      files::IndexEnvironment wenv = env;
      wenv.watcher_factory = files::create_change_watcher;
      const auto t = Clock::now();
      std::shared_ptr<files::IndexWatcher> watcher = files::start_index_watcher(s, wenv);
      double loaded_at = 0;
      std::thread loading([&] {
        auto loaded = files::load_index_snapshot_into_index(snap, roots);
        if (loaded) files::publish_search_index(s, std::move(loaded->index), loaded->updated_at, 1, std::nullopt);
        loaded_at = ms_since(t);
      });
      double armed_at = -1;
      while (armed_at < 0 && ms_since(t) < 120000) {
        if (inotify_watch_count() >= tree.folders + 1) armed_at = ms_since(t);
        else std::this_thread::sleep_for(std::chrono::milliseconds(250));  // reading 70,000 lines costs
      }
      loading.join();
      std::printf("  beside the watcher's arming: published after %.0f ms, %zu folder watches in place after %.0f ms\n",
                  loaded_at, tree.folders + 1, armed_at);
      files::close_index_watcher(*watcher);
    } else {
      std::printf("  beside the watcher's arming: skipped, fs.inotify.max_user_watches is short\n");
    }
  }

  if (g_core_only) return;

  // -- folder rename and delete: how long commands and searches wait meanwhile --
  {
    // A folder holding a few hundred to a few thousand entries, the common case of a user's rename.
    std::string folder;
    std::size_t under = 0;
    {
      auto r = state.index.read();
      const files::SearchIndex& index = (*r)->index;
      for (std::uint32_t id = 0; id < index.size() && folder.empty(); id += 97) {
        if (index.items[id].kind != static_cast<std::uint8_t>(files::SearchItemKind::folder)) continue;
        const std::string p(files::item_path_at(index, id));
        const std::size_t n = files::items_at_or_under(index, p).size();
        if (n >= 300 && n <= 5000) {
          folder = p;
          under = n;
        }
      }
    }
    auto host_of = [&](const std::string& w) {
      std::string rel = w.substr(tree.windows.size() + 1);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      return tree.host / rel;
    };
    files::IndexEnvironment benv = env;
    // Alone, the status reader waits only for the batch's own hold of the write lock; with searches
    // running beside it, also for the searches the batch itself waits for.
    double worst_alone = 0, worst_status = 0, worst_search = 0, worst_batch = 0;
    int rounds = 0;
    auto measured = [&](const std::function<void()>& disk, std::vector<std::string> paths) {
      disk();
      const bool searching = rounds >= 4;
      std::atomic<bool> go{false}, done{false};
      double status_max = 0, search_max = 0;
      std::thread status_reader([&] {
        while (!go) std::this_thread::yield();
        while (!done) status_max = std::max(status_max, time_ms([&] { (void)files::status_copy(state); }));
      });
      std::thread search_reader([&] {
        while (!go) std::this_thread::yield();
        for (int k = 0; searching && !done; ++k)
          search_max = std::max(search_max, time_ms([&] {
            (void)files::search_index_state(state, k % 2 ? "report" : "photo", "all", 0, 50);
          }));
      });
      go = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      worst_batch = std::max(worst_batch, time_ms([&] { files::process_index_batch(state, benv, paths); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      done = true;
      status_reader.join();
      search_reader.join();
      (searching ? worst_status : worst_alone) = std::max(searching ? worst_status : worst_alone, status_max);
      worst_search = std::max(worst_search, search_max);
      ++rounds;
    };
    if (folder.empty()) {
      std::printf("folder rename: no folder of 300-5,000 entries in this tree; skipped\n");
    } else {
      const std::string renamed = folder + "-renamed";
      const fs::path aside = work / "aside";
      fs::remove_all(aside);
      for (int round = 0; round < 3; ++round) {
        measured([&] { fs::rename(host_of(folder), host_of(renamed)); }, {folder, renamed});
        measured([&] { fs::rename(host_of(renamed), host_of(folder)); }, {renamed, folder});
        measured([&] { fs::rename(host_of(folder), aside); }, {folder});  // deleted, as the index sees it
        measured([&] { fs::rename(aside, host_of(folder)); }, {folder});
      }
      const std::size_t back = files::items_at_or_under((*state.index.read())->index, folder).size();
      std::printf("folder rename/delete of %zu entries (%d batches, each %.1f ms at most): back to %zu entries\n", under,
                  rounds, worst_batch, back);
      std::printf("  status waited at most %.2f ms with no search running; goal <= 10 ms blocked: %s\n", worst_alone,
                  verdict(worst_alone <= 10));
      std::printf("  with searches running: status waited at most %.2f ms, a search took at most %.2f ms (the batch "
                  "waits for running searches): %s\n",
                  worst_status, worst_search, verdict(worst_status <= 10));
    }
  }

  // -- bursts through the real watcher --
  {
    const long watches = inotify_watches_allowed();
    if (watches < static_cast<long>(tree.folders) + 1000) {
      std::printf("bursts: skipped; the watcher needs about %zu inotify watches and fs.inotify.max_user_watches is %ld "
                  "(raise it to run this case; the bench leaves the setting alone)\n",
                  tree.folders + 1000, watches);
      return;
    }
    files::IndexEnvironment wenv = env;
    wenv.watcher_factory = files::create_change_watcher;
    std::shared_ptr<files::IndexWatcher> watcher;
    const double arm = time_ms([&] { watcher = files::start_index_watcher(state, wenv); });
    std::thread loop([&] { files::run_index_watcher(state, wenv, watcher); });
    std::printf("watcher armed on %zu folders in %.0f ms\n", tree.folders, arm);
    std::string target;
    {
      auto r = state.index.read();
      const files::SearchIndex& index = (*r)->index;
      for (std::uint32_t id = 0; id < index.size(); ++id)
        if (index.items[id].kind == static_cast<std::uint8_t>(files::SearchItemKind::folder)) {
          target = files::item_path_at(index, id);
          break;
        }
    }
    std::string rel = target.substr(tree.windows.size() + 1);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const fs::path host_dir = tree.host / rel;
    // The watches of every folder are added by the watcher's reader thread after the start; a probe
    // file found through the index says they are in place.
    auto visible = [&](const std::string& q, std::uint64_t want, double limit_ms) {
      const auto t = Clock::now();
      while (ms_since(t) < limit_ms) {
        auto r = files::search_index_state(state, q, "all", 0, 1);
        if (r && r->total == want) return ms_since(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return -1.0;
    };
    // A change in a folder whose watch is not in place yet is not reported: the probe is written
    // again every second until it is found.
    const fs::path probe = host_dir / "burstprobe.txt";
    double armed = -1;
    const auto probing = Clock::now();
    for (int i = 0; i < 600 && armed < 0; ++i) {
      std::ofstream(probe) << i;
      if (visible("burstprobe", 1, 1000) >= 0) armed = ms_since(probing);
    }
    fs::remove(probe);
    (void)visible("burstprobe", 0, 600000);
    std::printf("watches in place (a probe file found) after %.0f ms\n", armed);
    for (std::size_t count : {std::size_t{1000}, std::size_t{10000}}) {
      for (bool create : {true, false}) {
        const std::string tag = "burstmark" + std::to_string(count);
        const std::uint64_t rebuilds = files::index_watcher_rebuilds(*watcher);
        const double cpu = cpu_seconds();
        const auto t = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
          const fs::path p = host_dir / (tag + "-" + std::to_string(i) + ".txt");
          if (create) {
            const int f = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (f >= 0) ::close(f);
          } else {
            ::unlink(p.c_str());
          }
        }
        const double made = ms_since(t);
        double seen = -1;
        const std::uint64_t want = create ? count : 0;
        while (ms_since(t) < 60000) {
          auto r = files::search_index_state(state, tag, "all", 0, 1);
          if (r && r->total == want) {
            seen = ms_since(t);
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::uint64_t rebuilt = files::index_watcher_rebuilds(*watcher) - rebuilds;
        std::printf("burst of %5zu files %s in %4.0f ms: visible after %6.0f ms, %llu full rebuilds, %.2f CPU-s", count,
                    create ? "made   " : "deleted", made, seen, static_cast<unsigned long long>(rebuilt), cpu_seconds() - cpu);
        // The goal's visibility is the 1,000-file burst's; a larger burst takes its own making, the
        // watcher's 700 ms of quiet and the reading of every path on top.
        if (count <= 1000)
          std::printf("  goal: no rebuild, visible <= 1000 ms: %s\n", verdict(rebuilt == 0 && seen >= 0 && seen <= 1000));
        else
          std::printf("  goal: no rebuild: %s\n", verdict(rebuilt == 0 && seen >= 0));
      }
    }
    files::close_index_watcher(*watcher);
    loop.join();
  }
}

// After a snapshot load the folders whose time moved since the snapshot was written are listed again:
// one metadata read per folder of the tree, then a listing of each changed one. Measured with nothing
// changed and with a file made in each of 100 folders, while searches go on meanwhile.
void relist(std::size_t files, const fs::path& drive_root, const fs::path& work) {
  Tree tree = make_tree(drive_root, files);
  std::printf("\n== relisting after a load: %zu files in %zu folders (%s) ==\n", tree.files, tree.folders, tree.windows.c_str());
  files::IndexEnvironment env;
  env.data_dir = work / ("relist-data-" + std::to_string(files));
  fs::create_directories(env.data_dir);
  env.roots = {tree.windows};
  {
    files::SearchIndex walked = files::scan_roots_into_index(env.roots, "", {});
    (void)files::write_index_snapshot(env.snapshot(), env.roots, 1, walked);
  }
  files::SearchIndexState s;
  auto loaded = files::load_index_snapshot_into_index(env.snapshot(), env.roots);
  if (!loaded) {
    std::printf("%s\n", loaded.error().c_str());
    return;
  }
  files::publish_search_index(s, std::move(loaded->index), loaded->updated_at, 1, std::nullopt);
  struct stat st{};
  if (::stat(env.snapshot().c_str(), &st) != 0) return;
  const std::uint64_t since = static_cast<std::uint64_t>(st.st_mtime) - 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // out of the snapshot's second
  std::vector<double> unchanged;
  std::size_t found = 0;
  for (int i = 0; i < 3; ++i) unchanged.push_back(time_ms([&] { found = files::paths_changed_since(s, env, since).size(); }));
  std::printf("nothing changed: %.0f ms (min %.0f, max %.0f of 3), %zu paths\n", pct(unchanged, 0.5), pct(unchanged, 0),
              pct(unchanged, 1), found);
  {
    std::vector<std::string> folders;
    if (auto r = s.index.read(); r) {
      const files::SearchIndex& index = (*r)->index;
      for (std::uint32_t id = 0; id < index.size(); ++id)
        if (index.items[id].kind == static_cast<std::uint8_t>(files::SearchItemKind::folder))
          folders.push_back(files::item_path_at(index, id));
    }
    const double t = time_ms([&] {
      for (const std::string& f : folders) (void)files::read_item_metadata(f);
    });
    std::printf("  of which one metadata read per folder, on one thread: %.0f ms (%.1f us each) [load %.1f]\n", t,
                1000 * t / static_cast<double>(std::max<std::size_t>(1, folders.size())), machine_load());
  }
  std::vector<fs::path> touched;
  for (const auto& e : fs::recursive_directory_iterator(tree.host)) {
    if (touched.size() == 100) break;
    if (e.is_directory()) touched.push_back(e.path() / "relist-new.txt");
  }
  for (const fs::path& p : touched) std::ofstream{p};
  // Searches meanwhile: the longest answer while the relisting runs.
  std::atomic<bool> done{false};
  double worst = 0;
  std::thread searcher([&] {
    while (!done) worst = std::max(worst, time_ms([&] { (void)files::search_index_state(s, "report", "all", 0, 50); }));
  });
  double changed_ms = time_ms([&] { found = files::paths_changed_since(s, env, since).size(); });
  done = true;
  searcher.join();
  std::printf("100 folders changed: %.0f ms, %zu paths; slowest search meanwhile %.1f ms\n", changed_ms, found, worst);
  for (const fs::path& p : touched) fs::remove(p);
  fs::remove_all(env.data_dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* base_dir = std::getenv("ORVELANE_BENCH_DIR");
  const fs::path work = base_dir ? base_dir : "/tmp/orvelane-search-bench";
  // For a profiler: loads one snapshot again and again.
  if (argc == 5 && std::string(argv[1]) == "--load") {
    for (int i = 0, n = std::stoi(argv[4]); i < n; ++i) {
      const double t = time_ms([&] {
        auto loaded = files::load_index_snapshot_into_index(argv[2], {argv[3]});
        if (!loaded) std::printf("%s\n", loaded.error().c_str());
      });
      std::printf("load %.0f ms\n", t);
    }
    return 0;
  }
  // For a profiler: writes one loaded snapshot again and again (beside it, as ".again").
  if (argc == 5 && std::string(argv[1]) == "--write") {
    auto loaded = files::load_index_snapshot_into_index(argv[2], {argv[3]});
    if (!loaded) {
      std::printf("%s\n", loaded.error().c_str());
      return 1;
    }
    const fs::path again = std::string(argv[2]) + ".again";
    for (int i = 0, n = std::stoi(argv[4]); i < n; ++i) {
      const double t = time_ms([&] { (void)files::write_index_snapshot(again, {argv[3]}, 1, loaded->index); });
      std::printf("write %.0f ms [load %.1f]\n", t, machine_load());
    }
    fs::remove(again);
    return 0;
  }
  // For a profiler: ranks one query again and again over a loaded snapshot.
  if (argc == 6 && std::string(argv[1]) == "--query") {
    auto loaded = files::load_index_snapshot_into_index(argv[2], {argv[3]});
    if (!loaded) {
      std::printf("%s\n", loaded.error().c_str());
      return 1;
    }
    const std::string norm = files::normalize_search_query(argv[4]);
    std::vector<double> times;
    const int rounds = std::stoi(argv[5]);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < rounds; ++i) times.push_back(time_ms([&] { (void)files::rank_query(loaded->index, norm); }));
    ::getrusage(RUSAGE_SELF, &after);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    // A digest of the lists and counts, so two builds of the ranking can be shown to answer alike.
    const files::CachedQueryResult result = files::rank_query(loaded->index, norm);
    std::uint64_t digest = 1469598103934665603ull;
    const auto mix = [&](std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; };
    for (const auto& list : result.lists) {
      mix(list.size());
      for (std::uint32_t id : list) mix(id);
    }
    for (std::uint64_t c : {result.counts.all, result.counts.document, result.counts.folder, result.counts.image,
                            result.counts.audioVideo, result.counts.archive, result.counts.executable, result.counts.other})
      mix(c);
    std::printf("query p50 %.2f ms (min %.2f, max %.2f); per query %.0f page faults, %.2f ms of system time; "
                "%llu matches, digest %016llx\n",
                pct(times, 0.5), pct(times, 0), pct(times, 1),
                static_cast<double>(after.ru_minflt - before.ru_minflt) / rounds,
                (ms(after.ru_stime) - ms(before.ru_stime)) / rounds,
                static_cast<unsigned long long>(result.counts.all), static_cast<unsigned long long>(digest));
    return 0;
  }
  const bool walk = argc == 4 && std::string(argv[1]) == "--walk";
  const bool memory = argc == 5 && std::string(argv[1]) == "--memory";
  const bool box = argc == 5 && std::string(argv[1]) == "--box-child";
  // A measuring process has a session of its own whose drive D is the same folder.
  const fs::path session_dir = work / (memory ? "session-memory" : box ? "session-box" : "session");
  fs::create_directories(session_dir);
  if ((memory || box) && !fs::exists(session_dir / "D")) fs::create_directory_symlink(work / "session" / "D", session_dir / "D");
  winsim::Options options;
  options.root = session_dir.string();
  auto session = winsim::start_in_process(options);
  if (!session) {
    std::fprintf(stderr, "no session: %s\n", session.error().c_str());
    return 1;
  }
  if (!win::sim::set_drive_type(u'D', win::DRIVE_FIXED)) return 1;
  if (memory) return memory_child(argv[2], std::stoul(argv[3]), argv[4]);
  // For a profiler: walks one root into an index again and again.
  if (walk) {
    for (int i = 0, n = std::stoi(argv[3]); i < n; ++i) {
      std::size_t entries = 0;
      const double t = time_ms([&] { entries = files::scan_roots_into_index({argv[2]}, "", {}).size(); });
      std::printf("walk %.0f ms, %zu entries [load %.1f]\n", t, entries, machine_load());
    }
    return 0;
  }
  if (box) return search_box_child(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--relist") {
    const std::string a = argv[2];
    relist(a == "1m" ? 1000000 : a == "100k" ? 100000 : a == "10k" ? 10000 : std::stoul(a), *win::sim::host_path(u"D:\\"), work);
    return 0;
  }
  std::vector<std::size_t> sizes;
  bool build_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--build") {
      build_only = true;
      continue;
    }
    if (a == "--core") {
      g_core_only = true;
      continue;
    }
    if (a == "--search-box") {
      g_search_box = true;
      continue;
    }
    sizes.push_back(a == "1m" ? 1000000 : a == "100k" ? 100000 : a == "10k" ? 10000 : std::stoul(a));
  }
  if (sizes.empty()) sizes = {100000};
  const fs::path drive = *win::sim::host_path(u"D:\\");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (std::size_t n : sizes) run(n, drive, work, self.c_str(), build_only);
  return 0;
}
