// The local file-name index against its goals, on seeded trees under a session drive, beside two
// established tools run on the same host folder in the same run (fd for listing, plocate for name
// queries): full scan and build, memory per entry by part and peak RSS, cache-miss query times,
// snapshot load, a created file becoming searchable, and the write lock held by large batches.
// Usage: search_index_bench [10k|100k|1m ...] (default 10k 100k). Trees are kept under
// $ORVELANE_BENCH_DIR (default /tmp/orvelane-search-bench) and reused by later runs.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "files/search_index.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"

namespace {

namespace fs = std::filesystem;
using files::IndexedItem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.99))];
}

double time_ms(const std::function<void()>& f) {
  const auto t = Clock::now();
  f();
  return ms_since(t);
}

double median_of_3(const std::function<void()>& f) {
  f();  // warm the cache
  return median({time_ms(f), time_ms(f), time_ms(f)});
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

void ensure_tools() {
  if (have("fdfind") && have("plocate") && have("updatedb")) return;
  std::printf("installing fd-find and plocate through apt\n");
  if (std::system("(apt-get install -y fd-find plocate || (apt-get update && apt-get install -y fd-find plocate)) >/dev/null 2>&1") != 0)
    std::printf("  could not install them: their figures are left out\n");
}

long peak_rss_kb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// ---- trees ----

struct Tree {
  std::string windows;  // D:\tree-<n>
  fs::path host;
  std::size_t files = 0;
};

std::string pick_name(std::mt19937& rng, bool folder) {
  static const char* words[] = {"report", "annual", "photo", "invoice", "final", "draft", "project", "notes", "backup",
                                "music", "video", "archive", "setup", "data", "summary", "plan", "budget", "q3"};
  static const char* cjk[] = {"报告", "年度", "照片", "项目", "笔记", "资料", "文档", "备份"};
  static const char* exts[] = {"txt", "pdf", "docx", "xlsx", "md", "png", "jpg", "gif", "mp3", "mp4", "mkv", "zip",
                               "7z", "tar.gz", "exe", "msi", "lnk", "bin", "dat", "json", "cpp", "h"};
  std::string name;
  const int parts = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < parts; ++i) {
    if (i) name += rng() % 2 ? " " : "_";
    name += rng() % 10 == 0 ? cjk[rng() % std::size(cjk)] : words[rng() % std::size(words)];
  }
  if (rng() % 50 == 0) name += std::string(100, 'x');  // some over 100 characters
  name += std::to_string(rng() % 100000);
  if (!folder) name += std::string(".") + exts[rng() % std::size(exts)];
  return name;
}

Tree make_tree(const fs::path& drive_root, std::size_t files) {
  Tree t;
  const std::string leaf = "tree-" + std::to_string(files);
  t.windows = "D:\\" + leaf;
  t.host = drive_root / leaf;
  const fs::path done = t.host / ".complete";
  if (fs::exists(done)) {
    std::ifstream(done) >> t.files;
    return t;
  }
  fs::remove_all(t.host);
  std::printf("generating %zu files under %s ...\n", files, t.host.c_str());
  std::fflush(stdout);
  std::mt19937 rng(15);
  struct Folder {
    fs::path path;
    int depth;
  };
  std::vector<Folder> folders{{t.host, 0}};
  fs::create_directories(t.host);
  std::size_t made = 0;
  auto fill = [&](const fs::path& dir, std::size_t n) {
    for (std::size_t i = 0; i < n && made < files; ++i, ++made) std::ofstream(dir / pick_name(rng, false)) << made;
  };
  // One flat folder of 50,000 (when the tree is large enough), a few chains 25 deep.
  if (files >= 200000) {
    fs::create_directories(t.host / "flat");
    fill(t.host / "flat", 50000);
  }
  for (int c = 0; c < 3; ++c) {
    fs::path p = t.host;
    for (int d = 0; d < 25; ++d) p /= pick_name(rng, true);
    fs::create_directories(p);
    fill(p, 20);
  }
  while (made < files) {
    // Parents at random, deeper ones a little favoured, so depths spread from 3 to about 12.
    const Folder& parent = folders[rng() % folders.size()];
    if (parent.depth >= 12) continue;
    Folder f{parent.path / pick_name(rng, true), parent.depth + 1};
    fs::create_directories(f.path);
    folders.push_back(f);
    if (f.depth >= 3) fill(f.path, 10 + rng() % 21);
  }
  t.files = made;
  std::ofstream(done) << made;
  return t;
}

// ---- one size ----

void run(std::size_t files, const fs::path& drive_root, const fs::path& work) {
  Tree tree = make_tree(drive_root, files);
  std::printf("\n== %zu files (%s) ==\n", tree.files, tree.windows.c_str());
  const std::vector<std::string> roots{tree.windows};
  const std::string hp = tree.host.string();

  // Full scan and build; one root, so fd runs with one thread too.
  files::SearchIndex index;
  const double ours = median_of_3([&] { index = files::build_search_index(files::scan_all_index_roots(roots, "", {})); });
  const long rss = peak_rss_kb();
  const bool fd = have("fdfind");
  const double fd_u = fd ? median_of_3([&] { (void)std::system(("fdfind -u -j 1 . '" + hp + "' >/dev/null").c_str()); }) : 0;
  const double fd_default = fd ? median_of_3([&] { (void)std::system(("fdfind . '" + hp + "' >/dev/null").c_str()); }) : 0;
  const double find = median_of_3([&] { (void)std::system(("find '" + hp + "' -printf '%s %T@ %p\\n' >/dev/null").c_str()); });
  std::vector<IndexedItem> scanned;
  const double scan_only = median_of_3([&] { scanned = files::scan_all_index_roots(roots, "", {}); });
  const double build_only = median_of_3([&] { (void)files::build_search_index(scanned); });
  std::printf("scan+build   %9.1f ms  (%zu entries; scan %.1f ms, build %.1f ms)\n", ours, index.size(), scan_only, build_only);
  if (fd) {
    std::printf("fdfind -u -j1 %8.1f ms  ratio %.2f (goal <= 1.5)\n", fd_u, ours / fd_u);
    std::printf("fdfind default %7.1f ms\n", fd_default);
  }
  std::printf("find -printf %9.1f ms  ratio %.2f\n", find, ours / find);

  const files::IndexMemory m = files::index_memory(index);
  const double n = static_cast<double>(index.size());
  std::printf("memory/entry records %.1f B, key map %.1f B, postings %.1f B, collisions %.1f B: %.1f B beyond %.1f B of path text (goal <= 100)\n",
              m.records / n, m.key_map / n, m.postings / n, m.collisions / n,
              (m.records + m.key_map + m.postings + m.collisions) / n, m.path_text / n);
  std::printf("peak RSS     %9.1f MiB\n", rss / 1024.0);

  // Cache-miss queries.
  const bool locate = have("plocate") && have("updatedb");
  const fs::path db = work / ("plocate-" + std::to_string(files) + ".db");
  if (locate && !fs::exists(db))
    (void)std::system(("updatedb -l 0 -U '" + hp + "' -o '" + db.string() + "' 2>/dev/null").c_str());
  struct Q {
    std::string text;
    std::uint64_t offset;
  };
  const std::vector<Q> mix{{"e", 0},      {"q", 0},        {"re", 0},          {"pdf", 0},
                           {"report", 0}, {"报告", 0},     {"annual report", 0}, {std::string(30, 'r'), 0},
                           {"zzzzqqqq", 0}, {"e", 5000}};
  for (const Q& q : mix) {
    const std::string norm = files::normalize_search_query(q.text);
    std::vector<double> times;
    std::uint64_t total = 0;
    for (int i = 0; i < 20; ++i)
      times.push_back(time_ms([&] {
        files::CachedQueryResult r = files::rank_query(index, norm);
        total = r.counts.all;
        (void)files::result_page_items(index, r.lists[0], q.offset, 50);
      }));
    std::printf("query %-16s offset %4llu: p99 %7.2f ms (%llu matches)", q.text.substr(0, 16).c_str(),
                static_cast<unsigned long long>(q.offset), p99(times), static_cast<unsigned long long>(total));
    if (locate && q.offset == 0) {
      std::string arg = q.text;
      const double pl = median_of_3(
          [&] { (void)std::system(("plocate -d '" + db.string() + "' -i -c -b '" + arg + "' >/dev/null 2>&1").c_str()); });
      std::printf("  plocate %6.2f ms ratio %.2f (goal <= 3)", pl, p99(times) / pl);
    }
    std::printf("  goal p99 <= 10 ms\n");
  }

  // Snapshot load: from opening the file to a published index.
  const fs::path snap = work / ("snapshot-" + std::to_string(files) + ".json");
  if (base::Status w = files::write_index_snapshot(snap, roots, 1, index); !w) std::printf("snapshot write failed: %s\n", w.error().c_str());
  const double load = median_of_3([&] {
    files::SearchIndexState state;
    auto loaded = files::load_index_snapshot_into_index(snap, roots);
    if (loaded) files::publish_search_index(state, std::move(loaded->index), loaded->updated_at, 1, std::nullopt);
  });
  std::printf("snapshot load %8.1f ms (%.1f MiB file; goal <= 1000)\n", load, fs::file_size(snap) / 1048576.0);

  // Batches under the write lock: 10,000 paths, then 100,000 with searches and status reads meanwhile.
  for (std::size_t batch : {std::size_t{10000}, std::size_t{100000}}) {
    const std::string dir = tree.windows + "\\batch-" + std::to_string(batch);
    const fs::path hdir = tree.host / ("batch-" + std::to_string(batch));
    fs::remove_all(hdir);
    fs::create_directories(hdir);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < batch; ++i) {
      const std::string name = "new-" + std::to_string(i) + ".txt";
      std::ofstream(hdir / name) << i;
      paths.push_back(dir + "\\" + name);
    }
    files::SearchIndexState state;
    files::publish_search_index(state, files::build_search_index(files::scan_all_index_roots(roots, "", {})), 1, 1, std::nullopt);
    fs::remove_all(hdir);  // the batch now removes what the build found
    files::PreparedChanges prepared = files::prepare_changed_paths(paths, "", [](std::string_view) { return true; });
    std::atomic<bool> done{false};
    std::vector<double> status_times, search_times;
    std::thread reader([&] {
      while (!done) {
        status_times.push_back(time_ms([&] { (void)files::status_copy(state); }));
        search_times.push_back(time_ms([&] { (void)files::search_index_state(state, "report", "all", 0, 50); }));
      }
    });
    double held = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      const auto t = Clock::now();
      auto w = state.index.write();
      (void)files::apply_prepared_changes((*w)->index, prepared);
      held = ms_since(t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    reader.join();
    const double worst = std::max(*std::max_element(status_times.begin(), status_times.end()),
                                  *std::max_element(search_times.begin(), search_times.end()));
    std::printf("batch of %6zu vanished paths: write lock %7.1f ms%s; status p99 %6.2f ms, search p99 %6.2f ms, slowest %7.1f ms%s\n",
                batch, held, batch == 10000 ? " (goal <= 50)" : "", p99(status_times), p99(search_times), worst,
                batch == 100000 ? " (goal: p99 <= 50)" : "");
  }

  // A file created on a quiet tree: searchable after how long (the watcher's 700 ms quiet included).
  {
    files::SearchIndexState state;
    files::IndexEnvironment env;
    env.data_dir = work / ("data-" + std::to_string(files));
    fs::remove_all(env.data_dir);
    fs::create_directories(env.data_dir);
    env.roots = roots;
    (void)files::write_index_snapshot(env.snapshot(), roots, files::unix_now(env.clock), index);
    auto watcher = files::start_index_watcher(state, env);
    std::thread loader([&] { files::run_search_index_loader(state, env, watcher); });
    while (files::status_copy(state).phase != "ready") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string name = "freshly-created-marker.txt";
    const auto t = Clock::now();
    std::ofstream(tree.host / name) << "x";
    double seen = -1;
    while (ms_since(t) < 10000) {
      auto r = files::search_index_state(state, "freshly-created-marker", "all", 0, 1);
      if (r && !r->items.empty()) {
        seen = ms_since(t);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("created file searchable after %.0f ms (goal <= 1000)\n", seen);
    files::close_index_watcher(*watcher);
    loader.join();
    fs::remove(tree.host / name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    sizes.push_back(a == "1m" ? 1000000 : a == "100k" ? 100000 : a == "10k" ? 10000 : std::stoul(a));
  }
  if (sizes.empty()) sizes = {10000, 100000};
  const char* base_dir = std::getenv("ORVELANE_BENCH_DIR");
  const fs::path work = base_dir ? base_dir : "/tmp/orvelane-search-bench";
  fs::create_directories(work / "session");
  // Large trees need a watch per folder.
  (void)std::system("sysctl -q -w fs.inotify.max_user_watches=1048576 >/dev/null 2>&1");
  ensure_tools();
  winsim::Options options;
  options.root = (work / "session").string();
  auto session = winsim::start_in_process(options);
  if (!session) {
    std::fprintf(stderr, "no session: %s\n", session.error().c_str());
    return 1;
  }
  if (!win::sim::set_drive_type(u'D', win::DRIVE_FIXED)) return 1;
  const fs::path drive = *win::sim::host_path(u"D:\\");
  for (std::size_t n : sizes) run(n, drive, work);
  return 0;
}
