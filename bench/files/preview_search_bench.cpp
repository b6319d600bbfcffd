// Previews and Windows Search against their goals, on an in-process session: the text preview of a
// 50 MB file (bytes read counted), GBK decoding of 512 KiB, a 100 MiB document through the archive
// check, a declared-small bomb refused, and the global search over 100,000 indexed rows (TOP 50),
// beside our side of it alone (the rowset read over a prepared result).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "files/file_preview.h"
#include "files/windows_search.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"
#include "tests/files/zip_fixture.h"

namespace {

namespace fs = std::filesystem;

// Times the preview, archive check and search functions against one simulated Windows session
// shared by the whole process. The session, the app handle and the search index are function-local
// statics, built on first use and kept until exit; a failed setup aborts the process. Each
// benchmark calls the setup it needs before its timed loop, so a filtered run works alone and
// setup stays out of the timings. Fixture files are written through host paths, while the code
// being timed gets Windows paths.
winsim::InProcess& session() {
  static std::unique_ptr<winsim::InProcess> s = [] {
    auto started = winsim::start_in_process();
    if (!started) std::abort();
    return std::move(*started);
  }();
  return *s;
}

// Callers start the session first, directly or through app().
fs::path host(const std::string& windows) { return fs::path(*win::sim::host_path(win::text::wide(windows).c_str())); }

appshell::AppHandle& app() {
  static appshell::AppHandle a = [] {
    session();
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    appshell::Context ctx;
    ctx.identifier = "com.orvelane.rireririv";
    auto built = appshell::build({}, ctx);
    if (!built) std::abort();
    fs::create_directories(host("C:\\Bench"));
    // The preview benchmarks read only under this folder, which is created just above, before
    // access is granted.
    if (!appshell::allow_directory(*built, std::string("C:\\Bench"), false)) std::abort();
    return *built;
  }();
  return a;
}

// Reads the kernel's running total of bytes this process has got from read calls, page cache hits
// included; 0 if the line is absent. Only differences between two calls mean anything, and each
// includes the few bytes of reading this file itself.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

void BM_TextPreviewOf50MB(benchmark::State& state) {
  app();
  const std::string path = "C:\\Bench\\big.log";
  // The library may call this function several times while settling the iteration count, so an
  // existing file is reused.
  if (!fs::exists(host(path))) std::ofstream(host(path)) << std::string(50'000'000, 'x');
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t before = bytes_read();
    auto r = files::read_text_preview(app(), path);
    read = bytes_read() - before;
    benchmark::DoNotOptimize(r);
  }
  // Reports the last iteration's figure, not a sum or an average.
  state.counters["bytes_read"] = static_cast<double>(read);
}
BENCHMARK(BM_TextPreviewOf50MB)->Unit(benchmark::kMillisecond);

void BM_GbkDecode512KiB(benchmark::State& state) {
  std::string gbk;
  while (gbk.size() < files::kTextPreviewLimit) gbk += "\xC4\xEA\xB6\xC8\xB1\xA8\xB8\xE6 ";
  // Each append adds nine bytes, so the loop can overshoot; this trims to exactly the limit.
  gbk.resize(files::kTextPreviewLimit);
  session();
  for (auto _ : state) benchmark::DoNotOptimize(files::decode_text_preview(gbk, false));
}
BENCHMARK(BM_GbkDecode512KiB)->Unit(benchmark::kMillisecond);

void BM_Docx100MiB(benchmark::State& state) {
  app();
  const std::string path = "C:\\Bench\\large.docx";
  if (!fs::exists(host(path))) {
    // Pictures in a document are stored; a little XML is deflated.
    std::vector<zip_fixture::Entry> entries;
    // 99 stored entries of 1 MiB each give the archive nearly all its size.
    for (int i = 0; i < 99; ++i) {
      std::string data(1 << 20, static_cast<char>(i));
      entries.push_back(zip_fixture::stored("word/media/image" + std::to_string(i) + ".png", std::move(data)));
    }
    zip_fixture::Entry xml{"word/document.xml", "", 16ull << 20, 0, 8, 0};
    // Filled in after construction because the call also writes the checksum into the entry.
    xml.data = zip_fixture::deflated_zeros(16, &xml.crc);
    entries.push_back(xml);
    std::ofstream(host(path), std::ios::binary) << zip_fixture::archive(entries);
  }
  for (auto _ : state) {
    auto r = files::load_office_preview(app(), files::OfficeFormat::docx, path);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
// A fixed three iterations replaces the library's own choice of count.
BENCHMARK(BM_Docx100MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BombRefused(benchmark::State& state) {
  // The entry declares 1000 bytes, far fewer than its deflated data expands to.
  zip_fixture::Entry bomb{"word/document.xml", zip_fixture::deflated_zeros(4096), 1000, 0, 8, 0};
  const std::string zip = zip_fixture::archive({bomb});
  for (auto _ : state) {
    base::Status s =
        files::check_office_archive(std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_BombRefused)->Unit(benchmark::kMillisecond);

// Adds the rows once per process, however many benchmarks ask. Row 50, for example, is "report
// 50.docx", dated month 3, day 23, with rank 50.
void fill_index() {
  static bool done = [] {
    session();
    std::vector<win::sim::SearchIndexRow> rows;
    for (int i = 0; i < 100000; ++i) {
      win::sim::SearchIndexRow r;
      // Every tenth row is a report, so 10,000 names contain the word searched for below.
      const std::string name = (i % 10 == 0 ? "report " : "notes ") + std::to_string(i) + ".docx";
      r.name = base::utf8_to_utf16_lossy(name);
      r.url = base::utf8_to_utf16_lossy("file:C:/Data/" + std::to_string(i) + ".docx");
      r.item_type = u".docx";
      // Months run 1 to 12 and days 1 to 28, so each date is valid.
      r.time = std::array<std::int64_t, 7>{2024, 1 + i % 12, 1 + i % 28, 10, 0, 0, 0};
      r.size = static_cast<std::uint64_t>(i);
      r.rank = i % 1000;
      rows.push_back(std::move(r));
      // Rows are added only in full batches: 100,000 is ten of them, and a total that isn't a
      // multiple of 10,000 would lose its remainder.
      if (rows.size() == 10000) {
        if (!win::sim::search_index_add(rows)) std::abort();
        rows.clear();
      }
    }
    return true;
  }();
  (void)done;
}

void BM_GlobalSearchTop50Of100k(benchmark::State& state) {
  fill_index();
  for (auto _ : state) {
    auto hits = files::search_global_files("report", 50);
    // With 10,000 matching names a full page of 50 is expected, so fewer counts as a failure.
    if (!hits || hits->size() != 50) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_GlobalSearchTop50Of100k)->Unit(benchmark::kMillisecond);

// Our side alone: a query whose statement matches one name, so the index's own work is small.
void BM_GlobalSearchOurSide(benchmark::State& state) {
  fill_index();
  for (auto _ : state) {
    auto hits = files::search_global_files("report 50", 50);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_GlobalSearchOurSide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
