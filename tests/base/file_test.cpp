#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <utility>

#include "base/atomic_file.h"
#include "base/error_text.h"
#include "base/file_io.h"
#include "base/leftover_files.h"
#include "tests/base/eventually.h"
#include "tests/base/hostile_files.h"
#include "tests/base/temp_dir.h"

namespace {

namespace fs = std::filesystem;

size_t entry_count(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ErrorText, IoErrorForms) {
  EXPECT_EQ(base::io_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(base::io_error_text(13), "Permission denied (os error 13)");
  // Messages of the simulated Windows layer come with FormatMessage's line break.
  EXPECT_EQ(base::io_error_text(5, "\xE6\x8B\x92\xE7\xBB\x9D\xE8\xAE\xBF\xE9\x97\xAE\xE3\x80\x82\r\n"),
            "\xE6\x8B\x92\xE7\xBB\x9D\xE8\xAE\xBF\xE9\x97\xAE\xE3\x80\x82 (os error 5)");
}

TEST(ErrorText, WindowsErrorForms) {
  const struct {
    uint32_t code;
    const char* message;
    const char* text;
  } cases[] = {
      {0x80070005u, "Access is denied.\r\n", "Access is denied. (0x80070005)"},
      {0x8007000Eu, "Not enough memory resources are available to complete this operation.",
       "Not enough memory resources are available to complete this operation. (0x8007000E)"},
      {0x80004005u, "", "0x80004005"},
      {0x80004005u, "\r\n", "0x80004005"},
      {0x1u, "", "0x00000001"},
      {0xABCDEF12u, "x", "x (0xABCDEF12)"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::windows_error_text(c.code, c.message), c.text);
}

TEST(AtomicFile, WritesReplacesAndReadsBack) {
  base_test::TempDir dir;
  const fs::path file = dir.path / "state.json";
  ASSERT_TRUE(base::write_file_atomic(file, "{\"a\":1}"));
  EXPECT_EQ(*base::read_file(file), "{\"a\":1}");

  const std::string binary("x\0y\xFF", 4);
  ASSERT_TRUE(base::write_file_atomic(file, binary));
  EXPECT_EQ(*base::read_file(file), binary);
  ASSERT_TRUE(base::write_file_atomic(file, ""));
  EXPECT_EQ(*base::read_file(file), "");

  const std::string big(300000, 'z');
  ASSERT_TRUE(base::write_file_atomic(file, big));
  EXPECT_EQ(*base::read_file(file), big);
  EXPECT_EQ(entry_count(dir.path), 1u) << "no temporary may stay behind";
}

TEST(AtomicFile, FailuresLeaveTargetAndFolderClean) {
  base_test::TempDir dir;
  auto missing_parent = base::write_file_atomic(dir.path / "no" / "state.json", "x");
  ASSERT_FALSE(missing_parent);
  EXPECT_EQ(missing_parent.error(), "No such file or directory (os error 2)");

  // A folder in the way: the rename fails, the folder and its content survive.
  fs::create_directories(dir.path / "busy" / "inner");
  auto onto_folder = base::write_file_atomic(dir.path / "busy", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_NE(onto_folder.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir.path / "busy" / "inner"));
  EXPECT_EQ(entry_count(dir.path), 1u);
}

// A named temporary (the search index's and the recovery marker's) is emptied when a crashed writer
// left one, and the failing step is told apart for callers with a text per step.
TEST(AtomicFile, NamedTemporariesAndTheFailingStep) {
  base_test::TempDir dir;
  const fs::path file = dir.path / "index.json";
  const fs::path temp = dir.path / "index.json.tmp-1";
  std::ofstream(temp) << "left by a crashed writer, longer than the new contents";
  ASSERT_TRUE(base::write_file_atomic(file, "new", base::AtomicWriteOptions{.durable = true, .temp = temp}));
  EXPECT_EQ(*base::read_file(file), "new");
  EXPECT_FALSE(fs::exists(temp));

  // Streamed contents: a failure of the producer ends the write and removes the temporary.
  auto failed = base::replace_file(file, [](base::File& f) -> base::Status {
    if (auto w = f.write("half"); !w) return w;
    return base::err(std::string("the producer gave up"));
  }, base::AtomicWriteOptions{.durable = true, .temp = temp});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, base::AtomicWriteStep::write);
  EXPECT_EQ(failed->text, "the producer gave up");
  EXPECT_EQ(*base::read_file(file), "new");
  EXPECT_FALSE(fs::exists(temp));

  fs::create_directories(temp / "inner");  // a folder where the temporary goes
  auto blocked = base::replace_file(file, [](base::File& f) { return f.write("x"); }, base::AtomicWriteOptions{.durable = true, .temp = temp});
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->step, base::AtomicWriteStep::create);
  EXPECT_EQ(blocked->os_error, EISDIR);
  EXPECT_TRUE(fs::is_directory(temp / "inner"));

  fs::create_directories(dir.path / "taken" / "inner");  // a folder where the file goes
  auto onto_folder = base::replace_file(dir.path / "taken", [](base::File& f) { return f.write("x"); });
  ASSERT_TRUE(onto_folder);
  EXPECT_EQ(onto_folder->step, base::AtomicWriteStep::replace);
  EXPECT_EQ(onto_folder->text, base::io_error_text(onto_folder->os_error));
}

// A secret replaces a file others could read: the new one is its owner's alone, with no moment in which
// another user could open it.
TEST(AtomicFile, OwnerOnlyReplaceOfAReadableFile) {
  base_test::TempDir dir;
  const fs::path file = dir.path / "info.json";
  const mode_t old_mask = ::umask(022);
  for (bool owner_only : {false, true}) {
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(base::write_file_atomic(file, "secret", base::AtomicWriteOptions{.durable = false, .temp = {}, .owner_only = owner_only}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, owner_only ? 0600u : 0644u) << owner_only;
    EXPECT_EQ(*base::read_file(file), "secret");
  }
  ::umask(old_mask);
  EXPECT_EQ(entry_count(dir.path), 1u);
}

TEST(FileIo, ReadsAtOffsetsAppendsAndEmpties) {
  base_test::TempDir dir;
  const fs::path file = dir.path / "journal";
  auto missing = base::File::open(file, base::FileMode::read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(base::is_missing_file_error(missing.error()));
  auto under_a_file = base::File::open(file / "x", base::FileMode::read);
  EXPECT_FALSE(under_a_file);
  {
    auto out = base::File::open(file, base::FileMode::append);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("0123"));
  }
  {
    auto out = base::File::open(file, base::FileMode::append);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("4567"));
  }
  auto in = base::File::open(file, base::FileMode::read);
  ASSERT_TRUE(in);
  EXPECT_EQ(*in->size(), 8u);
  char buf[8];
  ASSERT_EQ(*in->read_at(6, buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "67");
  ASSERT_EQ(*in->read(buf, 3), 3u) << "an offset read leaves the position alone";
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(*in->read_at(8, buf, sizeof buf), 0u);
  EXPECT_FALSE(in->write("x")) << "opened for reading";
  EXPECT_NE(in->last_os_error(), 0);

  {
    // An appending handle reads where it likes and cuts the end off; its writes still land at the end.
    auto out = base::File::open(file, base::FileMode::append);
    ASSERT_TRUE(out);
    ASSERT_EQ(*out->read_at(5, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "56");
    ASSERT_TRUE(out->truncate(5));
    ASSERT_TRUE(out->write("x"));
    EXPECT_EQ(*out->size(), 6u);
    ASSERT_EQ(*out->read_at(0, buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, 6), "01234x");
  }

  auto created = base::File::open(file, base::FileMode::create_new);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), base::io_error_text(EEXIST));
  ASSERT_TRUE(base::File::open(file, base::FileMode::truncate));
  EXPECT_EQ(fs::file_size(file), 0u);
}

// Whatever stands at a file's path instead of a file is refused by every open, which never waits for
// a FIFO's other end: nothing read, written or appended through a handle can block on a pipe or
// run on without end from a device. A link to a file is the file.
TEST(FileIo, EveryOpenTakesARegularFileOnlyAndNeverWaits) {
  base_test::TempDir dir;
  const fs::path file = dir.path / "file";
  std::ofstream(file) << "x";
  const fs::path linked = dir.path / "linked";
  fs::create_symlink(file, linked);
  const fs::path held_fifo = dir.path / "held-fifo";
  ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
  // Both ends held here: an open that waits for the other end returns at once, and would be taken.
  const int held = ::open(held_fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const fs::path socket_path = dir.path / "socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const std::string not_a_file = "Invalid argument (os error 22)", folder = "Is a directory (os error 21)";
  struct Case {
    const char* what;
    fs::path path;
    std::optional<test_support::Planted> planted;
    std::string refusal;  // empty: opened
  } cases[] = {
      {"a file", file, std::nullopt, ""},
      {"a link to a file", linked, std::nullopt, ""},
      {"a link to /dev/zero", dir.path / "zeros", test_support::Planted::endless, not_a_file},
      {"a FIFO alone", dir.path / "fifo", test_support::Planted::fifo, not_a_file},
      {"a FIFO held open", held_fifo, std::nullopt, not_a_file},
      {"a socket", socket_path, std::nullopt, not_a_file},
      {"a folder", dir.path / "folder", test_support::Planted::folder, folder},
  };
  for (const Case& c : cases) {
    if (c.planted) test_support::plant(c.path, *c.planted);
    for (base::FileMode mode : {base::FileMode::read, base::FileMode::append, base::FileMode::truncate}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(static_cast<int>(mode)));
      int os_error = -1;
      base::Result<base::File> opened = base::File::open(c.path, mode, os_error);
      if (c.refusal.empty()) {
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(os_error, 0);
        EXPECT_TRUE(opened->write("y") || mode == base::FileMode::read) << "a file's handle blocks as usual";
        continue;
      }
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.refusal);
      EXPECT_EQ(base::io_error_text(os_error), c.refusal);
      EXPECT_TRUE(base::is_not_a_file_error(opened.error()));
    }
  }
  EXPECT_FALSE(base::is_not_a_file_error(base::io_error_text(ENOENT)));
  char left[8];
  EXPECT_LT(::read(held, left, sizeof left), 0) << "nothing was written into the FIFO";
  ::close(held);
  ::close(sock);
}

TEST(AtomicFile, ReadErrorsAreIoTexts) {
  base_test::TempDir dir;
  auto missing = base::read_file(dir.path / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = base::read_file(dir.path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

// A capped read never takes in more than the cap and one byte: a huge file is refused by its size,
// an endless device by what it gives, and a FIFO without a writer does not wait for one.
TEST(AtomicFile, ACappedReadRefusesWhatIsTooLargeWithoutReadingIt) {
  base_test::TempDir dir;
  const fs::path huge = dir.path / "huge.txt";
  { std::ofstream(huge) << "x"; }
  fs::resize_file(huge, 300u << 20);  // sparse: nothing to read but its size
  const fs::path fits = dir.path / "fits.txt";
  ASSERT_TRUE(base::write_file_atomic(fits, std::string(1024, 'f')));
  const fs::path zeros = dir.path / "zeros";
  fs::create_symlink("/dev/zero", zeros);
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const std::string too_large = "File too large (os error 27)";
  struct Case {
    fs::path file;
    std::size_t cap;
    std::string result;  // the text read, or the error
  } cases[] = {
      {huge, 1u << 20, too_large},
      {fits, 1024, std::string(1024, 'f')},
      {fits, 1023, too_large},
      {zeros, 4096, too_large},
      {fifo, 4096, ""},
  };
  for (const Case& c : cases) {
    auto r = base::read_file(c.file, c.cap);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.file << " " << c.cap;
  }
}

// A stored file's read takes a regular file only (links followed) and no more than the cap; the rest
// fails without a byte read.
TEST(AtomicFile, AStoredFilesReadRefusesWhatIsNotASmallRegularFile) {
  base_test::TempDir dir;
  const fs::path fits = dir.path / "fits.txt";
  ASSERT_TRUE(base::write_file_atomic(fits, "{}"));
  const fs::path linked = dir.path / "linked.txt";
  fs::create_symlink(fits, linked);
  struct Case {
    std::optional<test_support::Planted> kind;
    fs::path file;
    std::string result;  // the text read, or the error
  } cases[] = {
      {std::nullopt, fits, "{}"},
      {std::nullopt, linked, "{}"},
      {test_support::Planted::endless, dir.path / "zeros", "Invalid argument (os error 22)"},
      {test_support::Planted::huge, dir.path / "huge", "File too large (os error 27)"},
      {test_support::Planted::fifo, dir.path / "fifo", "Invalid argument (os error 22)"},
      {test_support::Planted::folder, dir.path / "folder", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    if (c.kind) test_support::plant(c.file, *c.kind);
    auto r = base::read_stored_file(c.file, 4096);
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.file;
  }
}

// A child process for the cleanup's cases: one that has ended, one that runs this same program, one
// that runs another program under a pid of its own.
struct Child {
  pid_t pid = -1;
  int hold = -1;  // closing it ends a child that runs this program
  Child() = default;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), hold(std::exchange(o.hold, -1)) {}
  static Child ended() {
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) ::_exit(0);
    ::waitpid(c.pid, nullptr, 0);
    return c;
  }
  static Child of_this_program() {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::close(fds[1]);
      char b;
      while (::read(fds[0], &b, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    c.hold = fds[1];
    return c;
  }
  static Child of_another_program() {
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return c;
  }
  ~Child() {
    if (hold >= 0) ::close(hold);
    else if (pid > 0) ::kill(pid, SIGKILL);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// What a writer that did not finish leaves goes at the next start, unless its writer still runs:
// only the names our writers make, only files, and a process id that ended or runs another program.
TEST(AtomicFile, TemporariesOfWritersThatNoLongerRunAreRemoved) {
  base_test::TempDir dir;
  const Child ended = Child::ended();
  const Child same = Child::of_this_program();
  const Child other = Child::of_another_program();
  ASSERT_GT(same.pid, 0);
  ASSERT_GT(other.pid, 0);
  // The other program has its own image once exec is done.
  struct stat mine {}, theirs {};
  ASSERT_EQ(::stat("/proc/self/exe", &mine), 0);
  ASSERT_TRUE(test_support::eventually([&] {
    return ::stat(("/proc/" + std::to_string(other.pid) + "/exe").c_str(), &theirs) == 0 && theirs.st_ino != mine.st_ino;
  }));
  auto id = [](pid_t p) { return std::to_string(p); };
  const std::string self = id(::getpid());
  const std::set<std::string> gone = {
      ".settings.json.tmp-" + id(ended.pid) + "-0",
      ".dock_window.json.tmp-" + id(ended.pid) + "-17",
      ".settings.json.tmp-" + id(other.pid) + "-3",
      "search-index-v1.json.tmp-" + id(ended.pid),
      "search-index-v1.json.tmp-" + id(other.pid),
  };
  const std::set<std::string> kept = {
      ".settings.json.tmp-" + self + "-1",
      ".settings.json.tmp-" + id(same.pid) + "-2",
      "search-index-v1.json.tmp-" + self,
      "search-index-v1.json.tmp-" + id(same.pid),
      "settings.json",
      "notes.txt.tmp-" + id(ended.pid),
      ".settings.json.tmp-" + id(ended.pid),
      ".settings.json.tmp-" + id(ended.pid) + "-x",
      ".settings.json.tmp-x-1",
      "search-index-v1.json.tmp-" + id(ended.pid) + "-1",
      "search-index-v1.json.tmp-",
      "settings.json.corrupt-20250101T000000Z",
  };
  for (const std::set<std::string>* names : {&gone, &kept})
    for (const std::string& n : *names) std::ofstream(dir.path / n) << "x";
  fs::create_directory(dir.path / (".icons.tmp-" + id(ended.pid) + "-4"));  // not a file any writer makes

  EXPECT_EQ(base::remove_stale_temporaries(dir.path, {"search-index-v1.json"}), gone.size());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.insert(e.path().filename().string());
  std::set<std::string> expected = kept;
  expected.insert(".icons.tmp-" + id(ended.pid) + "-4");
  EXPECT_EQ(left, expected);
  EXPECT_EQ(base::remove_stale_temporaries(dir.path / "missing"), 0u);
}

// A file that is there but does not load is moved aside once before it is replaced.
TEST(AtomicFile, ADamagedFileIsKeptAsideOnce) {
  base_test::TempDir dir;
  const fs::path file = dir.path / "dock_window.json";
  auto loads = [](const fs::path& p) { return base::read_file(p).value_or("") == "good"; };
  ASSERT_TRUE(base::keep_damaged_file(file, loads)) << "nothing there is fine";
  EXPECT_EQ(entry_count(dir.path), 0u);
  std::ofstream(file) << "good";
  ASSERT_TRUE(base::keep_damaged_file(file, loads));
  EXPECT_EQ(entry_count(dir.path), 1u);
  for (int round = 0; round < 2; ++round) {
    std::ofstream(file) << "{broken";
    ASSERT_TRUE(base::keep_damaged_file(file, loads));
    EXPECT_FALSE(fs::exists(file));
  }
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir.path)) aside.push_back(e.path().filename().string());
  ASSERT_EQ(aside.size(), 2u);
  for (const std::string& n : aside) {
    EXPECT_TRUE(n.starts_with("dock_window.json.corrupt-")) << n;
    EXPECT_EQ(*base::read_file(dir.path / n), "{broken");
  }
}

}  // namespace
