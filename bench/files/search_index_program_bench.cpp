// The file-name index as a user meets it: the real program on `winsim serve`, a generated tree as the
// session's drive D:, the index asked through the main page's bridge as the search box asks it. For a
// full build (no snapshot) and then for a snapshot load, each in a program started afresh: the time
// from the first `get_search_index_status` to the phase "loading" or "building" and to "ready", and
// the program's resident growth per entry; after the load, every query as the search box asks it.
// Beside them in the same run, on the same host folder: GNU find printing every entry's size and time,
// `fdfind -u` and plocate (its process start included). Each figure is printed with its goal and the
// machine's load (/proc/loadavg's first figure) beside it.
// Usage: search_index_program_bench [10k|100k|1m|N] [--rounds N] [--spin N] [--queries]
//   --rounds N  measures each build N times, the builds in turn (default 1);
//   --spin N    keeps N spinning processes beside the program (the machine's load raised by N);
//   --queries   builds the snapshot once (with the first build named) and then measures only the
//               load and the queries, for the tails.
// ORVELANE_BIN_DIRS (folders separated by ':') names the builds to measure in turn, say this one and an
// older one; else ORVELANE_BIN_DIR or build/bin. Trees are kept under $ORVELANE_BENCH_DIR (default
// /tmp/orvelane-search-bench), shared with search_index_bench. Peers: the Debian packages fd-find and
// plocate (scripts/bench-packages.txt); without them their figures are left out.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "bench/commands/program_harness.h"
#include "bench/files/index_bench.h"

namespace {

using namespace index_bench;
using program_bench::Client;
using program_bench::Program;
using program_bench::ProgramOptions;

constexpr double kPhaseGoalMs = 50;
constexpr double kLoadGoalMs = 1000;
constexpr double kBuildGoalRatio = 1.5;
constexpr double kBytesPerEntryGoal = 150;
constexpr double kP99GoalMs = 10;
constexpr const char* kDataDir = "C/Users/user/AppData/Roaming/com.orvelane.rireririv";

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

std::string load_now() {
  char text[32];
  std::snprintf(text, sizeof text, "[load %.1f]", machine_load());
  return text;
}

// Waits until the program's processor time stands still for `quiet_ms` (its start-up done), at most
// 30 s.
void settle(pid_t pid, double quiet_ms = 500) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  double last = program_bench::cpu_seconds(pid);
  auto since = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = program_bench::cpu_seconds(pid);
    if (now - last > 0.005) {
      last = now;
      since = Clock::now();
    } else if (ms_since(since) >= quiet_ms) {
      return;
    }
  }
}

struct Start {
  std::string phase;          // the phase asked for: "building" (no snapshot) or "loading"
  double phase_ms = -1;       // first ask → that phase
  double ready_ms = -1;       // first ask → "ready"
  double from_phase_ms = -1;  // that phase → "ready"
  std::uint64_t entries = 0;
  double bytes_per_entry_ready = 0, bytes_per_entry = 0;  // at "ready", and once the program is quiet again
  double load_at_ready = 0;
  std::string error;
};

// The first ask and the status asked again every millisecond until "ready": what the search box's
// status shows, seen more finely than it polls.
Start start_index(Program& p, const char* phase_wanted) {
  Client c(p);
  settle(p.app);
  const long rss0 = program_bench::rss_kib(p.app);
  Start s;
  s.phase = phase_wanted;
  const auto t0 = Clock::now();
  for (;;) {
    nlohmann::json status = c.invoke("get_search_index_status");
    const double at = ms_since(t0);
    const std::string phase = status.is_object() ? status.value("phase", "") : "";
    if (phase == s.phase && s.phase_ms < 0) s.phase_ms = at;
    if (phase == "ready" || phase == "error") {
      s.ready_ms = at;
      if (s.phase_ms >= 0) s.from_phase_ms = at - s.phase_ms;
      s.entries = status.value("indexedCount", std::uint64_t{0});
      if (status.contains("error") && status["error"].is_string()) s.error = status["error"];
      if (phase == "error") s.ready_ms = -1;
      break;
    }
    if (at > 600000) {
      s.error = "not ready after ten minutes";
      return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.load_at_ready = machine_load();
  const auto per_entry = [&](long rss) {
    return s.entries ? static_cast<double>(rss - rss0) * 1024.0 / static_cast<double>(s.entries) : 0.0;
  };
  s.bytes_per_entry_ready = per_entry(program_bench::rss_kib(p.app));
  settle(p.app, 1000);
  s.bytes_per_entry = per_entry(program_bench::rss_kib(p.app));
  return s;
}

struct Queries {
  std::vector<std::vector<double>> ours, peer;
  std::vector<std::uint64_t> totals;
  double load_before = 0, load_after = 0;
  bool answered = true;
};

// Every query as the search box asks it (50 items of all, the reply read whole), in turn, more of them
// than the index's cache holds so that every call ranks; plocate's call for the same names in the same
// rounds.
Queries ask_queries(Program& p, const fs::path& db) {
  Client c(p);
  const std::vector<Query>& queries = bench_queries();
  auto ask = [&](const std::string& q) {
    return c.invoke("search_local_index", {{"query", q}, {"category", "all"}, {"offset", 0}, {"limit", 50}});
  };
  for (const Query& q : queries) (void)ask(q.text);  // the pool's threads and the index's pages, warm
  Queries out;
  out.ours.resize(queries.size());
  out.peer.resize(queries.size());
  out.totals.resize(queries.size());
  const bool locate = !db.empty() && fs::exists(db);
  out.load_before = machine_load();
  for (int round = 0; round < kQueryRounds; ++round)
    for (std::size_t i = 0; i < queries.size(); ++i) {
      nlohmann::json reply;
      out.ours[i].push_back(time_ms([&] { reply = ask(queries[i].text); }));
      if (!reply.is_object()) {
        out.answered = false;
        continue;
      }
      out.totals[i] = reply.value("total", std::uint64_t{0});
      if (locate) {
        const std::vector<std::string> args = plocate_args(db, queries[i].text);
        out.peer[i].push_back(time_ms([&] { run_program(args); }));
      }
    }
  out.load_after = machine_load();
  return out;
}

struct Peers {
  double find_ms = 0, fd_ms = 0, load = 0;
};

// The peers' walks of the same host folder, each warm and the median of three.
Peers walk_peers(const Tree& tree) {
  Peers peers;
  peers.load = machine_load();
  if (have("find")) peers.find_ms = median_run({"find", tree.host.string(), "-printf", "%s %T@ %p\n"});
  if (have("fdfind")) peers.fd_ms = median_run({"fdfind", "-u", ".", tree.host.string()});
  return peers;
}

struct Round {
  Start build, load;
  Peers peers;
  std::optional<Queries> queries;
};

// A session whose drive D: is the tree's folder, with the snapshot (when given) in the program's data
// folder.
ProgramOptions session_of(const fs::path& bin, const Tree& tree, const fs::path& snapshot) {
  ProgramOptions o;
  o.bin = bin;
  o.prepare = [&tree, snapshot](const fs::path& root) {
    fs::create_directory_symlink(tree.host, root / "D");
    if (snapshot.empty()) return;
    fs::create_directories(root / kDataDir);
    fs::copy_file(snapshot, root / kDataDir / "search-index-v1.json");
  };
  return o;
}

Round measure(const fs::path& bin, const Tree& tree, const fs::path& work, const fs::path& db, bool queries_only) {
  Round r;
  const fs::path snapshot = work / "program-bench-snapshot.json";
  if (!queries_only || !fs::exists(snapshot)) {
    fs::remove(snapshot);
    // The tree warm, as it is for the peers' walks after it.
    if (have("find")) run_program({"find", tree.host.string(), "-printf", "%s %T@ %p\n"});
    Program p(session_of(bin, tree, {}));
    r.build = start_index(p, "building");
    const fs::path written = p.dir / "session" / kDataDir / "search-index-v1.json";
    std::error_code ec;
    fs::copy_file(written, snapshot, ec);
    if (ec) r.build.error += " (no snapshot written: " + ec.message() + ")";
  }
  if (!queries_only) r.peers = walk_peers(tree);
  if (fs::exists(snapshot)) {
    Program p(session_of(bin, tree, snapshot));
    r.load = start_index(p, "loading");
    r.queries = ask_queries(p, db);
  }
  if (!queries_only) fs::remove(snapshot);
  return r;
}

void print_start(const char* what, const Start& s) {
  if (s.ready_ms < 0) {
    std::printf("  %s: no ready index (%s)\n", what, s.error.c_str());
    return;
  }
  std::printf("  %s: %llu entries; first ask to \"%s\" %.1f ms (goal <= %.0f ms: %s), to \"ready\" %.0f ms (%.0f ms after "
              "\"%s\") [load %.1f]%s%s\n",
              what, static_cast<unsigned long long>(s.entries), s.phase.c_str(), s.phase_ms, kPhaseGoalMs,
              verdict(s.phase_ms >= 0 && s.phase_ms <= kPhaseGoalMs), s.ready_ms, s.from_phase_ms, s.phase.c_str(),
              s.load_at_ready, s.error.empty() ? "" : "; status error: ", s.error.c_str());
  std::printf("    resident growth %.1f B/entry once quiet (%.1f at \"ready\"; goal <= %.0f: %s)\n", s.bytes_per_entry,
              s.bytes_per_entry_ready, kBytesPerEntryGoal, verdict(std::max(s.bytes_per_entry, s.bytes_per_entry_ready) <= kBytesPerEntryGoal));
}

void print_round(const Round& r) {
  if (!r.build.phase.empty()) print_start("full build", r.build);
  if (r.build.ready_ms >= 0 && r.peers.find_ms > 0)
    std::printf("    %.2f x find -printf (%.0f ms; goal <= %.1f: %s)%s [load %.1f]\n", r.build.ready_ms / r.peers.find_ms,
                r.peers.find_ms, kBuildGoalRatio, verdict(r.build.ready_ms <= kBuildGoalRatio * r.peers.find_ms),
                r.peers.fd_ms > 0 ? (", " + std::to_string(r.build.ready_ms / r.peers.fd_ms).substr(0, 4) + " x fdfind -u (" +
                                     std::to_string(static_cast<long>(r.peers.fd_ms)) + " ms)").c_str()
                                  : "",
                r.peers.load);
  print_start("snapshot load", r.load);
  if (r.load.ready_ms >= 0)
    std::printf("    first ask to \"ready\" %.0f ms (goal <= %.0f ms: %s)\n", r.load.ready_ms, kLoadGoalMs,
                verdict(r.load.ready_ms <= kLoadGoalMs));
  if (!r.queries) return;
  const Queries& q = *r.queries;
  const std::vector<Query>& queries = bench_queries();
  double worst = 0;
  std::vector<double> all;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const double p50 = pct(q.ours[i], 0.5), p99 = pct(q.ours[i], 0.99);
    worst = std::max(worst, p99);
    all.insert(all.end(), q.ours[i].begin(), q.ours[i].end());
    std::printf("    %-20s %-12s p50 %6.2f ms p99 %6.2f ms max %6.2f ms %8llu matches", queries[i].text.substr(0, 20).c_str(),
                queries[i].what, p50, p99, pct(q.ours[i], 1), static_cast<unsigned long long>(q.totals[i]));
    if (!q.peer[i].empty()) std::printf("  plocate p50 %6.2f ms (%.2f x)", pct(q.peer[i], 0.5), p50 / pct(q.peer[i], 0.5));
    std::printf("\n");
  }
  std::printf("    every query's p99 <= %.0f ms: %s (worst %.2f ms; every call together p99 %.2f, slowest %.2f ms)%s [load %.1f "
              "before, %.1f after]\n",
              kP99GoalMs, verdict(worst <= kP99GoalMs && q.answered), worst, pct(all, 0.99), pct(all, 1),
              q.answered ? "" : "; SOME CALLS FAILED", q.load_before, q.load_after);
}

std::vector<fs::path> bin_dirs() {
  std::vector<fs::path> out;
  if (const char* list = std::getenv("ORVELANE_BIN_DIRS"); list && *list) {
    std::stringstream in(list);
    for (std::string dir; std::getline(in, dir, ':');)
      if (!dir.empty()) out.push_back(fs::absolute(dir));
  }
  if (out.empty()) out.push_back(program_bench::default_bin_dir());
  return out;
}

// Spinning processes, ended with the bench.
std::vector<pid_t> spin(int n) {
  std::vector<pid_t> out;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile std::uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) out.push_back(pid);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t files = 1000000;
  int rounds = 1, spinners = 0;
  bool queries_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--queries") {
      queries_only = true;
    } else if (a == "--spin" && i + 1 < argc) {
      spinners = std::max(0, std::atoi(argv[++i]));
    } else {
      files = a == "1m" ? 1000000 : a == "100k" ? 100000 : a == "10k" ? 10000 : std::stoul(a);
    }
  }
  const char* base_dir = std::getenv("ORVELANE_BENCH_DIR");
  const fs::path work = base_dir ? base_dir : "/tmp/orvelane-search-bench";
  const Tree tree = make_tree(work / "session" / "D", files);
  std::printf("== %zu files in %zu folders (%s), as the session's drive D: ==\n", tree.files, tree.folders, tree.host.c_str());
  fs::path db;
  if (have("plocate") && have("updatedb.plocate")) {
    db = work / ("program-plocate-" + std::to_string(files) + ".db");
    const double made = median_run({"updatedb.plocate", "-l", "0", "-U", tree.host.string(), "-o", db.string()}, 1);
    std::printf("updatedb.plocate %.0f ms %s\n", made, load_now().c_str());
  } else {
    std::printf("plocate missing (Debian package plocate): its figures are left out\n");
  }
  if (!have("fdfind")) std::printf("fdfind missing (Debian package fd-find): its figures are left out\n");
  if (queries_only) fs::remove(work / "program-bench-snapshot.json");
  const std::vector<pid_t> spinning = spin(spinners);
  if (spinners) std::printf("%d spinning processes beside the program\n", spinners);
  const std::vector<fs::path> bins = bin_dirs();
  std::map<fs::path, std::vector<Round>> results;
  for (int round = 0; round < rounds; ++round)
    for (const fs::path& bin : bins) {
      std::printf("\n-- %s, round %d of %d --\n", bin.c_str(), round + 1, rounds);
      results[bin].push_back(measure(bin, tree, work, db, queries_only));
      print_round(results[bin].back());
    }
  if (rounds > 1 || bins.size() > 1) {
    std::printf("\n== spread over the rounds (min / median / max) ==\n");
    for (const fs::path& bin : bins) {
      const std::vector<Round>& rs = results[bin];
      auto spread = [&](const std::function<double(const Round&)>& f) {
        std::vector<double> v;
        for (const Round& r : rs) v.push_back(f(r));
        char text[96];
        std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", pct(v, 0), pct(v, 0.5), pct(v, 1));
        return std::string(text);
      };
      std::printf("%s\n", bin.c_str());
      if (!queries_only)
        std::printf("  build: to \"building\" %s ms, to \"ready\" %s ms, x find %s, %s B/entry\n",
                  spread([](const Round& r) { return r.build.phase_ms; }).c_str(),
                  spread([](const Round& r) { return r.build.ready_ms; }).c_str(),
                  spread([](const Round& r) { return r.peers.find_ms > 0 ? r.build.ready_ms / r.peers.find_ms : 0; }).c_str(),
                  spread([](const Round& r) { return r.build.bytes_per_entry; }).c_str());
      std::printf("  load: to \"loading\" %s ms, to \"ready\" %s ms, %s B/entry\n",
                  spread([](const Round& r) { return r.load.phase_ms; }).c_str(),
                  spread([](const Round& r) { return r.load.ready_ms; }).c_str(),
                  spread([](const Round& r) { return r.load.bytes_per_entry; }).c_str());
      std::printf("  queries: worst p99 %s ms\n", spread([](const Round& r) {
                    double worst = 0;
                    if (r.queries)
                      for (const auto& v : r.queries->ours) worst = std::max(worst, pct(v, 0.99));
                    return worst;
                  }).c_str());
    }
  }
  for (pid_t pid : spinning) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}
