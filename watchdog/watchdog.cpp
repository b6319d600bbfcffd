/*
 * Runs the watchdog in two stages that share three arguments: process id, session id and marker
 * path. The bootstrap stage passes them unread to a second, detached copy of its own executable
 * and returns at once. That copy parses them, blocks until the process has ended and only then
 * restores. Results leave as exit codes; a failed wait or restore is also logged.
 */
#include "watchdog/watchdog.h"

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_file.h"
#include "shell/restore/recovery_log.h"
#include "watchdog/restore.h"

namespace watchdog {

namespace {

// The watcher gets no console from its parent, and its own process group keeps a Ctrl+C meant for
// the parent away from it.
constexpr win::DWORD kWatcherFlags = win::DETACHED_PROCESS | win::CREATE_NEW_PROCESS_GROUP | win::CREATE_NO_WINDOW;

}  // namespace

std::optional<win::DWORD> parse_process_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches a lone "+", which is empty once the sign is removed.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: "4294967295" passes,
    // "4294967296" gives none.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<win::DWORD>(value);
}

namespace {

// True when the process has ended or does not exist.
bool wait_for_process_exit(win::DWORD pid) {
  win::HANDLE process = win::OpenProcess(win::SYNCHRONIZE, win::FALSE, pid);
  // Windows reports this error for an id that no process has. Others, such as access denied, prove
  // nothing about the process, so the answer is false and the marker stays.
  if (!process) return win::GetLastError() == win::ERROR_INVALID_PARAMETER;
  win::DWORD wait = win::WaitForSingleObject(process, win::INFINITE);
  win::CloseHandle(process);
  return wait == win::WAIT_OBJECT_0;
}

}  // namespace

std::optional<std::u16string> own_executable_path() {
  std::u16string self(32768, u'\0');
  win::DWORD n = win::GetModuleFileNameW(nullptr, self.data(), static_cast<win::DWORD>(self.size()));
  // A path that does not fit is cut and the buffer size returned, so a full buffer counts as
  // failure.
  if (n == 0 || n >= self.size()) return std::nullopt;
  self.resize(n);
  return self;
}

int run_bootstrap(const std::vector<std::string>& args, std::optional<std::u16string> (*own_path)()) {
  if (args.size() != 3) return kExitBadArguments;
  std::optional<std::u16string> found = own_path();
  if (!found) return kExitNoOwnPath;
  const std::u16string& self = *found;

  std::u16string line;
  win::file::append_argument(line, self);
  win::file::append_argument(line, u"--watch");
  for (const auto& a : args) win::file::append_argument(line, base::utf8_to_utf16_lossy(a));
  win::STARTUPINFOW startup;
  startup.dwFlags = win::STARTF_USESTDHANDLES;  // null handles: the null device
  win::PROCESS_INFORMATION info;
  // The line must be writable, as CreateProcessW may change it in place. Handles are not
  // inherited, so the watcher holds none of the parent's open.
  if (!win::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, win::FALSE, kWatcherFlags, nullptr, nullptr,
                           &startup, &info)) {
    return kExitWatcherNotStarted;
  }
  // Closing these handles does not end the watcher; it runs on after the bootstrap exits.
  if (info.hThread) win::CloseHandle(info.hThread);
  if (info.hProcess) win::CloseHandle(info.hProcess);
  return kExitOk;
}

namespace {

int run_watch(const std::vector<std::string>& args) {
  if (args.size() != 3) return kExitBadArguments;
  auto pid = parse_process_id(base::utf8_lossy(args[0]));
  if (!pid) return kExitBadArguments;
  std::string session_id = base::utf8_lossy(args[1]);
  std::u16string marker_path = base::utf8_to_utf16_lossy(args[2]);

  if (!wait_for_process_exit(*pid)) {
    shell::restore::append_recovery_log(marker_path, "watchdog", "无法确认主进程已经退出，已保留恢复标记供下次启动处理");
    return kExitEndNotConfirmed;
  }
  // A missing marker or one of another session counts as success here, giving exit code 0.
  if (auto restored = restore_from_marker(marker_path, session_id); !restored) {
    shell::restore::append_recovery_log(marker_path, "watchdog", restored.error());
    return kExitRestoreFailed;
  }
  return kExitOk;
}

}  // namespace

int run_watchdog(const std::vector<std::string>& args) {
  if (args.empty()) return kExitBadArguments;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "--bootstrap") return run_bootstrap(rest);
  if (args[0] == "--watch") return run_watch(rest);
  return kExitBadArguments;
}

}  // namespace watchdog
