// Processes and waits, the path mapping, file moves and appends, environment and known folders, registry
// and clipboard.
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "platform/win/advapi32.h"
#include "platform/win/comdlg32.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "tests/base/eventually.h"
#include "tests/platform/win/fixture.h"

// Drives Win32 kernel, shell, registry and clipboard calls against a simulated session and checks
// results, error codes and what stays behind. Tests change state through one call or handle and
// read it back through another, while the sim functions act from the session's side: they end
// programs, count requests, map paths to the host and script dialogs. Several tests run a second
// thread to race, wake or cancel a blocking call, and join it before using what it wrote.
// GetLastError is read before another call can replace the code. The environ declared here is
// handed to the real child process that one test spawns.
extern char** environ;

using namespace win;

namespace {

class Kernel : public wintest::SessionTest {};

// Reads at most the first 256 bytes, enough for the short texts used here. Any failed open gives
// "<missing>", whatever its cause. Sharing both reads and writes lets it open a file that others
// hold open with matching sharing.
std::string read_text(const std::u16string& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out(256, '\0');
  DWORD n = 0;
  ReadFile(f, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
  CloseHandle(f);
  // The count starts at 0, so a read that fails yields an empty string and not 256 NULs.
  out.resize(n);
  return out;
}

// CREATE_NEW checks for the file and creates it in one step, so true means that this very call
// made it. The race below depends on that.
bool write_new(const std::u16string& path, std::string_view text) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(f);
  return true;
}

TEST_F(Kernel, AMoveWithoutReplaceNeverOverwritesAnOccupantThatAppearsMeanwhile) {
  const std::u16string src = u"C:\\Users\\user\\Documents\\moving.txt", dst = u"C:\\Users\\user\\Documents\\target.txt";
  int moved = 0, refused = 0;
  // Which side wins depends on timing, so the race is run many times and either outcome is
  // accepted, as long as the two sides agree on it.
  for (int attempt = 0; attempt < 300; ++attempt) {
    ASSERT_TRUE(write_new(src, "mover"));
    // The first flag holds the move back until the other thread runs; the second stops that
    // thread's attempts once the move has returned.
    std::atomic<bool> started{false}, moved_or_refused{false};
    bool occupied = false;
    // A second client of the session trying to create the target for as long as the move runs.
    std::thread other([&] {
      started = true;
      // Once the move has won, the target exists and each further attempt fails until the flag is
      // set. So occupied can be true only if the creation came before the move.
      while (!moved_or_refused && !(occupied = write_new(dst, "occupant"))) {
      }
    });
    while (!started) std::this_thread::yield();
    BOOL ok = MoveFileExW(src.c_str(), dst.c_str(), 0);
    // Taken at once, before the calls below can replace it.
    DWORD error = GetLastError();
    moved_or_refused = true;
    // The plain bool occupied is written by the other thread, so it may be read only after this
    // join.
    other.join();
    if (ok) {
      ++moved;
      EXPECT_FALSE(occupied) << "the move replaced a file created meanwhile (attempt " << attempt << ")";
      EXPECT_EQ(read_text(dst), "mover");
    } else {
      ++refused;
      EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
      EXPECT_TRUE(occupied);
      EXPECT_EQ(read_text(dst), "occupant");
      // A refused move leaves its source behind, and the next round's write_new would fail on it.
      ASSERT_TRUE(DeleteFileW(src.c_str()));
    }
    // The target exists after either outcome, as the moved file or as the occupant.
    ASSERT_TRUE(DeleteFileW(dst.c_str()));
  }
  EXPECT_EQ(moved + refused, 300);
  // With MOVEFILE_REPLACE_EXISTING the occupant is replaced.
  ASSERT_TRUE(write_new(src, "mover"));
  ASSERT_TRUE(write_new(dst, "occupant"));
  EXPECT_FALSE(MoveFileExW(src.c_str(), dst.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(read_text(dst), "mover");
}

TEST_F(Kernel, AppendOnlyHandlesWriteAtTheEndAndFlushReachesTheDisk) {
  const std::u16string path = u"C:\\Users\\user\\AppData\\Roaming\\log.txt";
  ASSERT_TRUE(write_new(path, "start\n"));
  // Append access without general write access sends each write to the end of the file. Both
  // handles share writing, or the second open would be refused.
  auto open_append = [&] {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  };
  HANDLE a = open_append(), b = open_append();
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The writes alternate between the handles on purpose: if each handle wrote at its own position
  // from 0, "two" would land on top of "one".
  for (auto [h, line] : {std::pair{a, "one\n"}, {b, "two\n"}, {a, "three\n"}})
    ASSERT_TRUE(WriteFile(h, line, static_cast<DWORD>(std::strlen(line)), &n, nullptr));
  EXPECT_TRUE(FlushFileBuffers(a));
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(read_text(path), "start\none\ntwo\nthree\n");
  // Write access without append-only writes where the file pointer is.
  HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // A fresh handle starts at position 0 and OPEN_EXISTING does not truncate, so one byte turns
  // "start" into "Start" and the rest stays.
  ASSERT_TRUE(WriteFile(w, "S", 1, &n, nullptr));
  CloseHandle(w);
  EXPECT_EQ(read_text(path), "Start\none\ntwo\nthree\n");
  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Kernel, WaitsOnALiveAndAnEndedSimulatedProcess) {
  auto prog = sim::start_program(wintest::program(u"tool.exe"));
  ASSERT_TRUE(prog);
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, prog->pid);
  ASSERT_NE(h, nullptr);
  // A time-out of 0 only asks for the state and returns at once.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Either order passes: a process that ended before the wait began stays signalled, so the wait
  // returns at once.
  std::thread ender([&] { sim::exit_program(prog->pid, 3); });
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  ender.join();
  ASSERT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_FALSE(IsWindow(prog->hwnd)) << "its windows went with it";
  // While a handle is open the ended process can still be opened; after the last close it is gone.
  HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, prog->pid);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  CloseHandle(again);
  CloseHandle(h);
  // Both handles are closed by now, so nothing keeps the ended process and its id no longer opens.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, prog->pid), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The closed handle value is used once more on purpose, to see that it is refused.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A wait that timed out on a process whose end the session hears of sleeps on the session's page the
// next time and asks nothing; any process's end makes it ask again, its own end wakes it.
TEST_F(Kernel, AWaitThatTimedOutSleepsOnTheSessionsPageUntilAProcessEnds) {
  auto prog = sim::start_program(wintest::program(u"tool.exe"));
  auto other = sim::start_program(wintest::program(u"other.exe"));
  ASSERT_TRUE(prog && other);
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, prog->pid);
  ASSERT_NE(h, nullptr);
  // The first wait has to time out before later ones can sleep on the page, so it is left out of
  // the count.
  EXPECT_EQ(WaitForSingleObject(h, 1), WAIT_TIMEOUT);
  const std::uint64_t asked = sim::requests_answered();
  EXPECT_EQ(WaitForSingleObject(h, 1), WAIT_TIMEOUT);
  // Reading the counter is itself a request, so a difference of 1 means that the wait made none.
  EXPECT_EQ(sim::requests_answered(), asked + 1) << "only the count itself was asked";
  ASSERT_TRUE(sim::exit_program(other->pid, 0));
  const std::uint64_t before_other = sim::requests_answered();
  EXPECT_EQ(WaitForSingleObject(h, 1), WAIT_TIMEOUT);
  // One request is the wait asking again, the other is the counter. The program's exit came before
  // the first reading and is not in the difference.
  EXPECT_EQ(sim::requests_answered(), before_other + 2) << "asked again after another process ended";

  // Stays 0 until the waiting thread has stored its kernel thread id, the number that names its
  // folder under /proc/self/task.
  std::atomic<pid_t> waiter{0};
  std::future<DWORD> waiting = std::async(std::launch::async, [&] {
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    // The limit of 20 seconds keeps a lost wake-up from hanging the test: the wait would return
    // WAIT_TIMEOUT and fail the check below.
    return WaitForSingleObject(h, 20000);
  });
  // Asleep on the page (where the machine names what a thread waits in), so the end must wake it.
  test_support::eventually([&] {
    const pid_t tid = waiter.load();
    if (!tid) return false;
    // The wchan entry names the kernel function a thread sleeps in. Where it tells nothing useful,
    // this polling gives up and the test goes on, since its result is not checked.
    std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    return std::getline(wchan, where) && where.find("futex") != std::string::npos;
  });
  ASSERT_TRUE(sim::exit_program(prog->pid, 4));
  // Fetching the result also waits for the thread to finish, so the handle is closed only after
  // its last use.
  EXPECT_EQ(waiting.get(), WAIT_OBJECT_0);
  CloseHandle(h);
}

// What the process says of itself and what others read of it name one file: the real executable.
TEST_F(Kernel, TheSessionRecordsTheImageTheProcessAnswers) {
  char16_t own[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, own, 1024);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::u16string(own, 2), u"Z:");
  HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  char16_t seen[1024] = {};
  // Goes in as the buffer's capacity in characters and comes back as the length without the NUL,
  // which is why the comparison builds its strings from lengths.
  DWORD size = 1024;
  ASSERT_TRUE(QueryFullProcessImageNameW(self, 0, seen, &size));
  CloseHandle(self);
  EXPECT_EQ(std::u16string(seen, size), std::u16string(own, n));
}

TEST_F(Kernel, WaitsOnARealProcessOfThisMachine) {
  pid_t pid;
  // posix_spawn takes its arguments as non-const pointers, so they are kept in writable arrays
  // instead of literals.
  char sleep_bin[] = "/bin/sleep";
  char arg[] = "30";
  char* argv[] = {sleep_bin, arg, nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  CloseHandle(h);
  // The child was reaped above with waitpid. Until then even a killed child keeps its process id,
  // as a zombie.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  // The calling process is plainly still running, so a wait on it can only time out.
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  CloseHandle(self);
}

TEST_F(Kernel, WindowsPathsMapOntoTheSessionFolderCaseInsensitively) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Users\\user\\Desktop\\Projects", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"c:\\users\\USER\\desktop\\projects", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE f = CreateFileW(u"c:\\USERS\\user\\DESKTOP\\projects\\Plan.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "abc", 3, &n, nullptr));
  CloseHandle(f);
  // The name keeps its spelling on disk and in listings; any case finds it.
  auto host = sim::host_path(u"C:\\Users\\user\\Desktop\\Projects\\Plan.TXT");
  ASSERT_TRUE(host);
  // Searching backwards from position 0 can match only at the start, so this checks that the host
  // path begins with the session's root.
  EXPECT_EQ(host->rfind(sim::session_root(), 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(*host));
  EXPECT_NE(GetFileAttributesW(u"C:\\users\\user\\desktop\\PROJECTS\\plan.txt"), INVALID_FILE_ATTRIBUTES);
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(u"C:\\Users\\user\\Desktop\\projects\\*", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::set<std::u16string> names;
  // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW is
  // asked; a plain while loop would skip that entry.
  do {
    names.insert(fd.cFileName);
    if (std::u16string(fd.cFileName) == u"Plan.TXT") {
      EXPECT_EQ(fd.nFileSizeLow, 3u);
    }
  } while (FindNextFileW(find, &fd));
  // Read before FindClose, which could replace the code. This one tells the end of the listing
  // from a real failure.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  EXPECT_EQ(names, (std::set<std::u16string>{u".", u"..", u"Plan.TXT"}));

  // Hidden and system attributes are kept by the session.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Users\\user\\Desktop\\Projects\\plan.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  DWORD a = GetFileAttributesW(u"C:\\Users\\user\\Desktop\\Projects\\Plan.TXT");
  EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_SYSTEM);
  EXPECT_TRUE(GetFileAttributesW(u"C:\\Users\\user\\Desktop\\Projects") & FILE_ATTRIBUTE_DIRECTORY);
  // A rename changing only the case, then a move that keeps the attributes.
  ASSERT_TRUE(MoveFileExW(u"C:\\Users\\user\\Desktop\\Projects\\Plan.TXT", u"C:\\Users\\user\\Desktop\\Projects\\plan.txt", 0));
  // Looks at the disk itself, because a lookup through the session would find either spelling.
  EXPECT_TRUE(std::filesystem::exists(*sim::host_path(u"C:\\Users\\user\\Desktop\\Projects") + "/plan.txt"));
  ASSERT_TRUE(MoveFileExW(u"C:\\Users\\user\\Desktop\\Projects\\plan.txt", u"C:\\Users\\user\\Documents\\plan.txt", 0));
  EXPECT_TRUE(GetFileAttributesW(u"C:\\Users\\user\\Documents\\PLAN.txt") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Kernel, PathErrorsFollowWindowsNameRules) {
  // Forbidden characters make the name invalid. A missing parent folder or drive is a path error,
  // while only a missing last part is a file error.
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {
      {u"C:\\Users\\user\\Desktop\\a?b.txt", ERROR_INVALID_NAME},
      {u"C:\\Users\\user\\Desktop\\x|y", ERROR_INVALID_NAME},
      {u"C:\\No\\Such\\Folder\\file.txt", ERROR_PATH_NOT_FOUND},
      {u"C:\\Users\\user\\Desktop\\missing.txt", ERROR_FILE_NOT_FOUND},
      {u"Q:\\anything", ERROR_PATH_NOT_FOUND},
  };
  for (auto& c : cases) {
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    // A failure prints the path's length, which tells the cases apart: 29, 25, 26, 33 and 11
    // characters.
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)).size();
  }
  // Trailing dots and spaces are dropped as Windows drops them.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Users\\user\\Desktop\\Notes. ", nullptr));
  EXPECT_NE(GetFileAttributesW(u"C:\\Users\\user\\Desktop\\notes"), INVALID_FILE_ATTRIBUTES);
  // The folder Notes2 does not exist, and a move does not create the target's parent.
  EXPECT_FALSE(MoveFileExW(u"C:\\Users\\user\\Desktop\\notes", u"C:\\Users\\user\\Desktop\\Notes2\\inner", 0));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Kernel, EnvironmentAndKnownFoldersPointIntoTheSession) {
  WCHAR buf[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(u"APPDATA", buf, MAX_PATH), 0u);
  // Copied out because buf is used again by the next queries.
  std::u16string appdata = buf;
  EXPECT_EQ(appdata, u"C:\\Users\\user\\AppData\\Roaming");
  ASSERT_GT(GetEnvironmentVariableW(u"programdata", buf, MAX_PATH), 0u) << "names are case-insensitive";
  EXPECT_EQ(std::u16string(buf), u"C:\\ProgramData");
  LPWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::u16string(path), appdata);
  // The shell allocates each returned path and the caller frees it, here before the pointer is
  // reused for the next folder.
  CoTaskMemFree(path);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_PublicDesktop, 0, nullptr, &path), S_OK);
  EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES) << "the folder exists";
  CoTaskMemFree(path);
  ASSERT_TRUE(SetEnvironmentVariableW(u"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", u"--js-flags=\"--max-old-space-size=256\""));
  ASSERT_GT(GetEnvironmentVariableW(u"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", buf, MAX_PATH), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(u"NO_SUCH_VARIABLE_HERE", buf, MAX_PATH), 0u);
  // On success the result is the length without the NUL, but when the buffer is too small it
  // counts the NUL: 29 characters need 30.
  EXPECT_EQ(GetEnvironmentVariableW(u"APPDATA", buf, 3), appdata.size() + 1) << "too small: the size needed";
  WCHAR expanded[MAX_PATH];
  ExpandEnvironmentStringsW(u"%LOCALAPPDATA%\\dock\\favicon", expanded, MAX_PATH);
  EXPECT_EQ(std::u16string(expanded), u"C:\\Users\\user\\AppData\\Local\\dock\\favicon");
}

// The next attach is a process starting in that session: what this one set or removed is gone.
TEST_F(Kernel, EnvironmentChangesEndWithTheAttach) {
  ASSERT_TRUE(SetEnvironmentVariableW(u"ProgramData", u"C:\\Missing"));
  // A null value removes the variable.
  ASSERT_TRUE(SetEnvironmentVariableW(u"APPDATA", nullptr));
  ASSERT_TRUE(SetEnvironmentVariableW(u"ORVELANE_CHANGED", u"1"));
  // The old attach ends before the new one begins, so what is read below comes from a fresh start.
  session.reset();
  auto again = winsim::start_in_process();
  ASSERT_TRUE(again) << again.error();
  session = std::move(*again);
  WCHAR buf[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(u"ProgramData", buf, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(buf), u"C:\\ProgramData");
  ASSERT_GT(GetEnvironmentVariableW(u"APPDATA", buf, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Users\\user\\AppData\\Roaming");
  EXPECT_EQ(GetEnvironmentVariableW(u"ORVELANE_CHANGED", buf, MAX_PATH), 0u);
}

TEST_F(Kernel, DirectoryChangesAreReportedWithWindowsNames) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Users\\user\\Desktop\\Watched", nullptr));
  // Opening a folder as a handle needs FILE_FLAG_BACKUP_SEMANTICS; without it Windows refuses.
  HANDLE dir = CreateFileW(u"C:\\Users\\user\\Desktop\\Watched", FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  // The notification records start with DWORD fields, so the buffer has to be aligned for them.
  alignas(DWORD) BYTE buffer[4096];
  DWORD got = 0;
  std::thread writer([] {
    // Gives the main thread time to be waiting in ReadDirectoryChangesW, so that the new file
    // arrives during the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    HANDLE f = CreateFileW(u"C:\\Users\\user\\Desktop\\Watched\\新建文本.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(f);
  });
  // With no OVERLAPPED the call blocks until something changes, which is why the file is created
  // on another thread.
  ASSERT_TRUE(ReadDirectoryChangesW(dir, buffer, sizeof(buffer), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME, &got, nullptr, nullptr));
  writer.join();
  ASSERT_GT(got, 0u);
  auto* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer);
  EXPECT_EQ(info->Action, FILE_ACTION_ADDED);
  // FileNameLength counts bytes and the name has no terminating NUL: 8 characters are 16 bytes,
  // halved again here.
  EXPECT_EQ(std::u16string(info->FileName, info->FileNameLength / 2), u"新建文本.txt");
  // The watching thread is blocked inside the call, so the cancel has to come from another one. A
  // null OVERLAPPED cancels whatever is pending on the handle.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    CancelIoEx(dir, nullptr);
  });
  EXPECT_FALSE(ReadDirectoryChangesW(dir, buffer, sizeof(buffer), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME, &got, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  // The handle is closed only after this join, since the cancelling thread uses it.
  canceller.join();
  CloseHandle(dir);
}

TEST_F(Kernel, RegistryValuesRoundTripAndMissingOnesFail) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  std::u16string value = u"\"C:\\Program Files\\Orvelane\\orvelane-rireririv.exe\"";
  // Registry sizes are in bytes and include the NUL of a string, hence one more character and two
  // bytes for each.
  ASSERT_EQ(RegSetValueExW(key, u"Orvelane", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  WCHAR out[256];
  DWORD size = sizeof(out), type = 0;
  // Key and value are spelled in another case than when written, so this also checks that lookups
  // ignore case.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"software\\microsoft\\windows\\currentversion\\run", u"ORVELANE", RRF_RT_REG_SZ,
                         &type, out, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(out), value);
  // Two bytes hold a single character, so the call fails and hands back the full size needed,
  // again in bytes with the NUL.
  size = 2;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"Orvelane", RRF_RT_REG_SZ,
                         &type, out, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, (value.size() + 1) * 2);
  HKEY missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nobody", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Orvelane"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Orvelane"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Kernel, ClipboardNeedsOpeningAndKeepsData) {
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // The number of a named format is given out at run time, so it is registered and not written as
  // a constant.
  UINT effect = RegisterClipboardFormatW(u"Preferred DropEffect");
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 4);
  DWORD two = 2;
  std::memcpy(GlobalLock(mem), &two, 4);
  GlobalUnlock(mem);
  // Once this succeeds the clipboard owns the memory, so the test does not free it.
  ASSERT_NE(SetClipboardData(effect, mem), nullptr);
  bool other_opened = true;
  std::thread other([&] { other_opened = OpenClipboard(nullptr); });
  // The join comes first because the other thread writes other_opened.
  other.join();
  EXPECT_FALSE(other_opened) << "one opener at a time";
  ASSERT_TRUE(CloseClipboard());
  // Closing and opening again shows that the data outlives the opening in which it was set.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(effect));
  // The returned handle still belongs to the clipboard and must not be freed by the reader.
  HANDLE got = GetClipboardData(effect);
  ASSERT_NE(got, nullptr);
  DWORD read = 0;
  std::memcpy(&read, GlobalLock(got), 4);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
  CloseClipboard();
}

TEST_F(Kernel, CodePage936AndUtf8DecodeToUtf16) {
  const char gbk[] = "\xC4\xE3\xBA\xC3";  // 你好 in GBK
  WCHAR out[8] = {};
  // An output size of 0 only asks for the length: four bytes make two characters, as each takes
  // two bytes in this code page.
  EXPECT_EQ(MultiByteToWideChar(936, 0, gbk, 4, nullptr, 0), 2);
  ASSERT_EQ(MultiByteToWideChar(936, 0, gbk, 4, out, 8), 2);
  EXPECT_EQ(std::u16string(out, 2), u"你好");
  const char bad[] = "a\xFF";
  // The byte 0xFF can never occur in UTF-8. The strict flag makes it an error, while without the
  // flag it becomes the replacement character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 2, out, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, 2, out, 8), 2);
  EXPECT_EQ(out[1], u'\uFFFD');
  // A length of -1 takes the text up to and including its NUL, so four units are needed and only
  // two are offered.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 2), 0) << "the NUL does not fit";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Kernel, PickersAnswerWhatTheTestScripted) {
  // Answers are handed out in the order pushed, and an empty one stands for the user cancelling.
  ASSERT_TRUE(sim::push_picker_answer({u"C:\\Users\\user\\Pictures\\a.png"}));
  ASSERT_TRUE(sim::push_picker_answer({}));
  WCHAR file[MAX_PATH] = {};
  OPENFILENAMEW ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file), u"C:\\Users\\user\\Pictures\\a.png");
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  // The dialog returns false both when cancelled and when it failed; an extended error of 0 marks
  // the cancel.
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "cancelled, not failed";
}

}  // namespace
