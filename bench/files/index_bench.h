// What the index benches share: the generated trees (a user profile of a million files, seen by the
// session as a drive), the queries of every selectivity with plocate's form of each, timing helpers and
// the running of the peers' programs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace index_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

inline double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * p))];
}

inline double time_ms(const std::function<void()>& f) {
  const auto t = Clock::now();
  f();
  return ms_since(t);
}

inline bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a program with its output discarded (or captured into `out`), without a shell.
inline int run_program(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    if (::pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    ::close(pipe_fds[1]);
    char buf[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double median_run(const std::vector<std::string>& args, int rounds = 3) {
  run_program(args);  // warm the page cache
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) t.push_back(time_ms([&] { run_program(args); }));
  return pct(t, 0.5);
}

// The machine's load average over the last minute, printed beside each figure: other work on the
// machine moves every figure here.
inline double machine_load() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

// ---- trees ----

struct Tree {
  std::string windows;  // D:\tree-<n>
  fs::path host;
  std::size_t files = 0, folders = 0;
};

inline const char* kWords[] = {"report", "annual", "photo", "invoice", "final", "draft", "project", "notes", "backup",
                               "music", "video", "archive", "setup", "data", "summary", "plan", "budget", "q3"};
inline const char* kCjk[] = {"报告", "年度", "照片", "项目", "笔记", "资料", "文档", "备份"};
inline const char* kExts[] = {"txt", "pdf", "docx", "xlsx", "md", "png", "jpg", "mp3", "mp4", "zip", "7z", "exe", "lnk", "dat"};

inline std::string pick_name(std::mt19937& rng, bool folder) {
  std::string name;
  const int parts = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < parts; ++i) {
    if (i) name += rng() % 2 ? " " : "_";
    name += rng() % 10 == 0 ? kCjk[rng() % std::size(kCjk)] : kWords[rng() % std::size(kWords)];
  }
  name += std::to_string(rng() % 100000);
  if (!folder) name += std::string(".") + kExts[rng() % std::size(kExts)];
  return name;
}

// About 14.3 files per folder, folders 1 to 8 deep: a user profile of a million files. The files are
// empty, so a million of them cost inodes rather than gigabytes of blocks.
inline Tree make_tree(const fs::path& drive_root, std::size_t files) {
  Tree t;
  const std::string leaf = "tree3-" + std::to_string(files);
  t.windows = "D:\\" + leaf;
  t.host = drive_root / leaf;
  const fs::path done = t.host / ".complete";
  if (fs::exists(done)) {
    std::ifstream(done) >> t.files >> t.folders;
    return t;
  }
  fs::remove_all(t.host);
  std::printf("generating %zu files under %s ...\n", files, t.host.c_str());
  std::fflush(stdout);
  std::mt19937 rng(37);
  struct Folder {
    fs::path path;
    int depth;
  };
  std::vector<Folder> folders;
  fs::create_directories(t.host);
  const std::size_t want_folders = std::max<std::size_t>(1, files * 10 / 143);
  while (folders.size() < want_folders) {
    const bool top = folders.empty() || rng() % 20 == 0;
    const Folder parent = top ? Folder{t.host, 0} : folders[rng() % folders.size()];
    if (parent.depth >= 8) continue;
    Folder f{parent.path / pick_name(rng, true), parent.depth + 1};
    if (fs::exists(f.path)) continue;
    fs::create_directory(f.path);
    folders.push_back(f);
  }
  std::size_t made = 0;
  while (made < files) {
    const fs::path dir = folders[rng() % folders.size()].path / pick_name(rng, false);
    if (fs::exists(dir)) continue;
    std::ofstream{dir};
    ++made;
  }
  t.files = made;
  t.folders = folders.size();
  std::ofstream(done) << made << ' ' << t.folders;
  return t;
}

struct Query {
  std::string text;
  const char* what;
};

// Every selectivity, from one letter in most names to none.
inline const std::vector<Query>& bench_queries() {
  static const std::vector<Query> queries{
      {"e", "letter"},          {"a", "letter"},           {"q", "letter"},        {"re", "two letters"},
      {"an", "two letters"},    {"pdf", "extension"},      {"jpg", "extension"},   {"docx", "extension"},
      {"report", "word"},       {"final", "word"},         {"photo", "word"},      {"报告", "CJK"},
      {"年度", "CJK"},          {"annual report final", "words"}, {"photo backup", "words"},
      {"notes_draft", "underscore"}, {"q3_plan", "underscore"}, {"12345", "digits"}, {"zzzzqqqq", "no match"},
      {std::string(30, 'r'), "repeated"}};
  return queries;
}

// plocate for the first page of names holding every term, case ignored.
inline std::vector<std::string> plocate_args(const fs::path& db, const std::string& query) {
  std::vector<std::string> args{"plocate", "-d", db.string(), "-i", "-b", "-l", "50"};
  for (std::size_t s = 0, e; s <= query.size(); s = e + 1) {
    e = query.find(' ', s);
    if (e == std::string::npos) e = query.size();
    args.push_back(query.substr(s, e - s));
  }
  return args;
}

// Rounds of each query: a p99 of fewer than a hundred calls is only their slowest.
inline constexpr int kQueryRounds = 101;

}  // namespace index_bench
