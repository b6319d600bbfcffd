// Reading the search-index snapshot as a stream (1 million entries, about 200 MB) and reading and
// writing AppSettings. Peak memory of the snapshot read is reported against the entries' own size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "app/records/search_index.h"
#include "app/settings/app_settings.h"

namespace {

// The snapshot text, produced piece by piece as the reader asks for it, so that no copy of the
// file sits in memory and the peak growth measured is the reader's own.
class SnapshotSource {
 public:
  explicit SnapshotSource(std::size_t count) : count_(count) {
    pending_ = R"({"version":2,"updatedAt":1700000000,"roots":["C:\\Users\\me","D:\\"],"entries":[)";
  }
  // Copies from pending_ until buf is full, asking next() for more when it runs out. offset_
  // remembers where a piece was split, so the next call goes on from there. With a nonzero cap, 0
  // means the text has ended.
  std::size_t fill(char* buf, std::size_t cap) {
    std::size_t n = 0;
    while (n < cap) {
      if (offset_ == pending_.size()) {
        if (!next()) break;
      }
      std::size_t take = std::min(cap - n, pending_.size() - offset_);
      std::copy_n(pending_.data() + offset_, take, buf + n);
      offset_ += take;
      n += take;
    }
    bytes_ += n;
    return n;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  // Puts the next piece into pending_. With count_ 2, k_ 0 and 1 give entries, 2 gives the closing
  // brackets and 3 ends the text; pending_ is then empty with offset_ 0, so later calls end at
  // once too.
  bool next() {
    offset_ = 0;
    pending_.clear();
    if (k_ > count_) return false;
    if (k_ == count_) {
      pending_ = "]}";
      ++k_;
      return true;
    }
    std::string name = "report-" + std::to_string(k_) + "-final-version.docx";
    if (k_ > 0) pending_ += ',';
    pending_ += records::write_indexed_item({name, "C:\\Users\\me\\Documents\\Projects\\Quarterly\\2024\\" + name,
                                             static_cast<records::SearchItemKind>(k_ % 7), 1000 + k_, 1700000000 + k_});
    ++k_;
    return true;
  }
  std::size_t count_, k_ = 0, offset_ = 0, bytes_ = 0;
  std::string pending_;
};

// On Linux ru_maxrss is in KiB and is the highest value the process has reached; it does not go
// down when memory is freed.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_SnapshotStream(benchmark::State& state) {
  const long before = peak_rss_kib();
  std::size_t entries = 0, own_bytes = 0, file_bytes = 0;
  for (auto _ : state) {
    // A source can be read only once, so each iteration makes its own. Its text is generated
    // inside the timed loop and is therefore part of the measured time.
    SnapshotSource source(static_cast<std::size_t>(state.range(0)));
    auto index = records::parse_persisted_index(
        [&](char* buf, std::size_t cap, std::string&) -> std::optional<std::size_t> { return source.fill(buf, cap); });
    if (!index) {
      state.SkipWithError(index.error().c_str());
      break;
    }
    entries = index->entries.size();
    own_bytes = 0;
    // Counts string capacity instead of length, since that is the room the strings occupy.
    for (const auto& e : index->entries) own_bytes += sizeof e + e.name.capacity() + e.path.capacity();
    file_bytes = source.bytes();
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
  state.counters["entries_MB"] = static_cast<double>(own_bytes) / 1e6;
  state.counters["peak_growth_MB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
// The smaller count runs first because the peak never falls: after the million entries, a smaller
// read would hardly show any growth.
BENCHMARK(BM_SnapshotStream)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AppSettingsRead(benchmark::State& state) {
  settings::AppSettings s = settings::default_app_settings();
  // Twenty non-ASCII names give the parser a filled list with multi-byte text; the JSON is built
  // once, outside the timed loop.
  s.removedApps.assign(20, "某个应用");
  const std::string text = settings::app_settings_pretty(s);
  for (auto _ : state) benchmark::DoNotOptimize(settings::parse_app_settings_text(text));
}
BENCHMARK(BM_AppSettingsRead)->Unit(benchmark::kMicrosecond);

// Writes the plain defaults, without the twenty names of the read benchmark, so the two times are
// not for the same text.
void BM_AppSettingsWrite(benchmark::State& state) {
  const settings::AppSettings s = settings::default_app_settings();
  for (auto _ : state) benchmark::DoNotOptimize(settings::app_settings_pretty(s));
}
BENCHMARK(BM_AppSettingsWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
