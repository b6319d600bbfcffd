/*
 * Runs loading, saving and updating of the settings file and the main window's state file against
 * real files in a fresh temporary folder. A save of the settings normalises the record, writes it
 * and returns what it wrote, and a later load must give the same record. Loading leaves a bad file
 * where it is; the next save moves it aside under a stamped name and puts a good file in its
 * place. Also covered are several threads updating at once, a writer killed in mid-save, and
 * entries that are not plain files.
 */
#include "app/settings/settings_file.h"
#include "app/settings/main_window_state_file.h"
#include "base/leftover_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/base/hostile_files.h"

namespace fs = std::filesystem;

namespace {

using settings::AppSettings;
using settings::SettingsError;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvelane-settings-XXXXXX").string();
    // mkdtemp writes the name it chose over the X characters, so it needs a buffer that may be
    // changed, here the string's own.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // Errors are collected rather than thrown, as an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, std::string_view text) {
  // The stream is a temporary, so the file is flushed and closed before the next statement reads
  // it.
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SettingsFile, MissingFileGivesTheDefaultRecordAndCreatesNothing) {
  TempDir dir;
  auto s = settings::load_app_settings(dir.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, settings::default_app_settings());
  EXPECT_EQ(s->defaultSearchEngine, "https://www.baidu.com/s?wd=");
  EXPECT_FALSE(fs::exists(settings::settings_file_path(dir.path)));
}

TEST(SettingsFile, BrokenFilesFailWithTheirKindAndText) {
  TempDir dir;
  const fs::path file = settings::settings_file_path(dir.path);
  struct Case {
    std::string content;
    std::string text;
  };
  // Columns are those of the JSON reader: in `{"later":[1,]}` the bracket after the comma is byte
  // 13. Bytes that are not UTF-8 are reported as an IO failure and not as a parse failure.
  const Case cases[] = {
      {"", "settings JSON parse failed: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "settings JSON parse failed: expected value at line 1 column 1"},
      {"{}", "settings JSON parse failed: missing field `autoHideDesktopIcons` at line 1 column 2"},
      // A key of a newer version is skipped, its faults still named.
      {"{\"later\":[1,]}", "settings JSON parse failed: trailing comma at line 1 column 13"},
      {"{\"later\":{\"a\":1,}}", "settings JSON parse failed: trailing comma at line 1 column 17"},
      {"{\"a\":\"\xff\"}", "file IO failed: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write(file, c.content);
    auto s = settings::load_app_settings(dir.path);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.text);
    EXPECT_EQ(read(file), c.content);  // left untouched
  }
  fs::remove(file);
  fs::create_directory(file);
  auto s = settings::load_app_settings(dir.path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, SettingsError::Kind::Io);
  EXPECT_EQ(s.error().text().rfind("file IO failed: ", 0), 0u);
  EXPECT_EQ(SettingsError::app_data_dir().text(), "unable to resolve app data directory");
}

// The files beside settings.json that keep a damaged one.
std::vector<fs::path> kept_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(std::string(settings::kSettingsFileName) + base::kDamagedFileInfix))
      out.push_back(e.path());
  return out;
}

// Loading leaves a damaged file as it is; the first save moves it aside before writing, once.
TEST(SettingsFile, ADamagedFileIsKeptBesideTheNewOneOnce) {
  // The cases fail at different stages: no content, JSON cut off, valid JSON without the required
  // fields, bytes that are not UTF-8, and a folder in the file's place. `<directory>` is a mark
  // for the last one and is not written as content.
  const std::string cases[] = {"", "{\"autoHideDesktopIcons\": tr", "{}", "{\"a\":\"\xff\"}", "<directory>"};
  for (const std::string& damaged : cases) {
    TempDir dir;
    const fs::path file = settings::settings_file_path(dir.path);
    if (damaged == "<directory>") {
      fs::create_directory(file);
      write(file / "inside.txt", "i");
    } else {
      write(file, damaged);
    }
    for (int load = 0; load < 2; ++load) ASSERT_FALSE(settings::load_app_settings(dir.path)) << damaged;
    EXPECT_TRUE(kept_copies(dir.path).empty()) << damaged;

    AppSettings s = settings::default_app_settings();
    s.theme = "light";
    // The first save moves the damaged file aside. The second finds a file that loads, so it must
    // replace it without making another copy.
    ASSERT_TRUE(settings::save_app_settings(dir.path, s)) << damaged;
    ASSERT_TRUE(settings::save_app_settings(dir.path, s)) << damaged;
    auto loaded = settings::load_app_settings(dir.path);
    ASSERT_TRUE(loaded) << damaged;
    EXPECT_EQ(loaded->theme, "light");
    const std::vector<fs::path> kept = kept_copies(dir.path);
    ASSERT_EQ(kept.size(), 1u) << damaged;
    // The stamp varies from run to run, so just its length is compared, 16 characters as in the
    // sample.
    const std::string stamp = kept[0].filename().string().substr(std::string("settings.json.corrupt-").size());
    EXPECT_EQ(stamp.size(), std::string("20250304T050607Z").size()) << stamp;
    if (damaged == "<directory>") {
      EXPECT_EQ(read(kept[0] / "inside.txt"), "i");
    } else {
      EXPECT_EQ(read(kept[0]), damaged);
    }
  }
}

// Its record could not travel to the page and back within one message: refused before it is read,
// and kept aside like a damaged file when a save replaces it.
TEST(SettingsFile, AnOversizedFileIsRefusedAtLoad) {
  TempDir dir;
  AppSettings big = settings::default_app_settings();
  // With the limit at 8388608 the division gives 209715 entries, whose 40 characters each come to
  // 8388600, still 8 bytes short. The quotes and separators around them carry the file over the
  // limit.
  big.removedApps.assign(settings::kMaxSettingsFileBytes / 40, std::string(40, 'x'));
  const std::string text = settings::app_settings_pretty(big);
  ASSERT_GT(text.size(), settings::kMaxSettingsFileBytes);
  write(settings::settings_file_path(dir.path), text);
  auto loaded = settings::load_app_settings(dir.path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            "file IO failed: File too large (os error 27): settings.json may hold at most 8388608 bytes");
  ASSERT_TRUE(settings::save_app_settings(dir.path, settings::default_app_settings()));
  ASSERT_EQ(kept_copies(dir.path).size(), 1u);
  EXPECT_EQ(fs::file_size(kept_copies(dir.path)[0]), text.size());

  // At the limit it still loads.
  AppSettings at_limit = settings::default_app_settings();
  const std::size_t base_size = settings::app_settings_pretty(at_limit).size();
  // The 16 bytes leave room for the quotes, line breaks and indentation that the first entry of an
  // empty list adds. The text ends up close to the limit, and the check below makes sure that it
  // is not past it.
  at_limit.removedApps = {std::string(settings::kMaxSettingsFileBytes - base_size - 16, 'y')};
  const std::string fits = settings::app_settings_pretty(at_limit);
  ASSERT_LE(fits.size(), settings::kMaxSettingsFileBytes);
  write(settings::settings_file_path(dir.path), fits);
  EXPECT_TRUE(settings::load_app_settings(dir.path));
}

TEST(SettingsFile, SaveWritesTheNormalFormAndLoadsItBack) {
  TempDir dir;
  AppSettings s = settings::default_app_settings();
  s.customAppCategories = {{"画图", "设计"}, {"记事本", "工具"}};
  // The id is given with spaces and referred to without them. The entry for `custom:1` survives
  // because references are checked against the trimmed ids; `custom:9` names no category and goes.
  s.fileCategories.push_back({" custom:1 ", std::string("票据"), true});
  s.customFileCategories = {{"C:\\a.pdf", "custom:1"}, {"C:\\b.pdf", "custom:9"}};
  s.dockMagnification = 20;
  auto saved = settings::save_app_settings(dir.path, s);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, settings::normalize_settings(s));
  EXPECT_EQ(saved->dockMagnification, 52.0f);
  EXPECT_EQ(saved->customFileCategories.size(), 1u);
  const std::string text = read(settings::settings_file_path(dir.path));
  EXPECT_EQ(text, settings::app_settings_pretty(*saved));
  EXPECT_EQ(text.back(), '}');
  auto loaded = settings::load_app_settings(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, *saved);
}

// A number beyond the 32-bit range from the page reads as an infinity; what is saved must load again.
TEST(SettingsFile, OutOfRangeFloatsAreSavedLoadable) {
  TempDir dir;
  nlohmann::json arg = nlohmann::json::parse(settings::app_settings_json(settings::default_app_settings()));
  arg["opacity"] = 1e39;
  arg["dockWindowScale"] = -1e300;
  auto from_page = settings::parse_app_settings(arg);
  ASSERT_TRUE(from_page) << from_page.error();
  auto saved = settings::save_app_settings(dir.path, *from_page);
  ASSERT_TRUE(saved);
  const std::string text = read(settings::settings_file_path(dir.path));
  // 3.4028235e+38 is the shortest decimal text that reads back as the largest float.
  EXPECT_NE(text.find("\"opacity\": 3.4028235e+38,"), std::string::npos);
  EXPECT_NE(text.find("\"dockWindowScale\": -3.4028235e+38,"), std::string::npos);
  auto loaded = settings::load_app_settings(dir.path);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, *saved);
}

// A save does not create the folder, so a wrong path is reported and no stray folder is left
// behind.
TEST(SettingsFile, SavingIntoAMissingFolderFailsWithIo) {
  TempDir dir;
  auto saved = settings::save_app_settings(dir.path / "missing", settings::default_app_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, SettingsError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir.path / "missing"));
}

TEST(SettingsFile, ConcurrentUpdatesLoseNoChange) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        // The load, the change and the save must act as one exclusive step, as the test itself
        // takes no lock. If two threads could load the same record, the later save would drop the
        // earlier entry, and fewer than 8 * 25 = 200 would remain.
        auto r = settings::update_app_settings(
            dir.path, [&](AppSettings& s) { s.removedApps.push_back(std::to_string(t) + ":" + std::to_string(k)); });
        // Inside a thread, ASSERT leaves just this lambda, so a failed update also shows up as a
        // short final count.
        ASSERT_TRUE(r) << r.error().text();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto s = settings::load_app_settings(dir.path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->removedApps.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A writer killed at any moment of a save leaves a file that loads as the old or the new record.
TEST(SettingsFile, InterruptedSaveLeavesALoadableFile) {
  TempDir dir;
  AppSettings a = settings::default_app_settings();
  AppSettings b = a;
  b.removedApps.assign(20000, std::string(40, 'x'));  // a large file takes a while to write
  ASSERT_TRUE(settings::save_app_settings(dir.path, a));
  for (int round = 0; round < 12; ++round) {
    int pipe_fd[2];
    ASSERT_EQ(::pipe(pipe_fd), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fd[0]);
      // The child announces each save with one byte and then saves, b first, then a and b in turn,
      // until it is killed.
      for (int k = 0;; ++k) {
        char c = 1;
        // _exit ends the child at once. Leaving the test body in the usual way would run the
        // destructor of the child's copy of TempDir and delete the folder the parent still uses.
        if (::write(pipe_fd[1], &c, 1) != 1) ::_exit(1);
        (void)settings::save_app_settings(dir.path, k % 2 ? a : b);
      }
    }
    ::close(pipe_fd[1]);
    char c;
    // Waiting for round + 1 bytes puts the kill at a later save in each round, so that it falls at
    // different moments. As the parent's write end is closed, a child that dies early makes read
    // return 0 instead of waiting for ever.
    for (int k = 0; k <= round; ++k) ASSERT_EQ(::read(pipe_fd[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe_fd[0]);
    // SIGKILL gives the child no chance to tidy up, and waitpid has seen it end, so this load
    // finds just what the interrupted save left.
    auto loaded = settings::load_app_settings(dir.path);
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().text();
    EXPECT_TRUE(*loaded == a || *loaded == b);
  }
}

// The main window's state file is kept aside as settings.json is, by the same routine.
TEST(MainWindowStateFile, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
  TempDir dir;
  const fs::path file = dir.path / settings::kMainWindowStateFileName;
  write(file, "{\"width\": 12");
  const settings::MainWindowState state{1280, 800, 10, 20, false};
  ASSERT_TRUE(settings::save_main_window_state_file(dir.path, state));
  EXPECT_EQ(settings::load_main_window_state_file(dir.path), state);
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path() != file) aside.push_back(e.path().filename().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with(std::string(settings::kMainWindowStateFileName) + base::kDamagedFileInfix)) << aside[0];
  EXPECT_EQ(read(dir.path / aside[0]), "{\"width\": 12");
  ASSERT_TRUE(settings::save_main_window_state_file(dir.path, state));
  // The two entries are the state file and the single copy made by the first save.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2) << "a good file is replaced";
}

// What is not a small regular file is read no further than the cap and taken as damaged: the defaults
// meanwhile, kept aside at the next save.
TEST(MainWindowStateFile, AnEndlessHugeOrNonRegularFileIsDamagedAndReadOnlyToItsBound) {
  for (test_support::Planted kind : test_support::kPlanted) {
    TempDir dir;
    const fs::path file = dir.path / settings::kMainWindowStateFileName;
    test_support::plant(file, kind);
    {
      // The inner block ends the cap's life before the save, so it applies to the load alone. A
      // loader that tried to take in an endless file whole would run into it.
      test_support::AddressSpaceCap cap;
      // The kind of damage is not told apart here: the caller gets nullopt, where the settings
      // loader returns an error with its text.
      EXPECT_EQ(settings::load_main_window_state_file(dir.path), std::nullopt) << test_support::planted_name(kind);
    }
    const settings::MainWindowState state{1280, 800, 10, 20, false};
    ASSERT_TRUE(settings::save_main_window_state_file(dir.path, state)) << test_support::planted_name(kind);
    EXPECT_EQ(settings::load_main_window_state_file(dir.path), state);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2)
        << test_support::planted_name(kind) << ": kept aside";
  }
}

TEST(SettingsFile, ANonRegularFileIsAnIoErrorAndKeptAsideAtTheNextSave) {
  struct Case {
    test_support::Planted kind;
    const char* error;
  } cases[] = {
      {test_support::Planted::endless, "file IO failed: Invalid argument (os error 22)"},
      {test_support::Planted::fifo, "file IO failed: Invalid argument (os error 22)"},
      {test_support::Planted::folder, "file IO failed: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test_support::plant(settings::settings_file_path(dir.path), c.kind);
    // The load must not wait on what it finds. Opening a fifo for reading in the ordinary way
    // blocks until a writer comes, and the test would hang instead of failing.
    auto loaded = settings::load_app_settings(dir.path);
    ASSERT_FALSE(loaded) << test_support::planted_name(c.kind);
    EXPECT_EQ(loaded.error().text(), c.error);
    ASSERT_TRUE(settings::save_app_settings(dir.path, settings::default_app_settings()));
    EXPECT_TRUE(settings::load_app_settings(dir.path)) << test_support::planted_name(c.kind);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
  }
}

}  // namespace
