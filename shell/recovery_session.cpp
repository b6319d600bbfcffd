#include "shell/recovery_session.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/thread.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "shell/desktop_icon.h"
#include "shell/restore/app_bar_release.h"
#include "shell/restore/marker_file.h"
#include "shell/restore/recovery_log.h"
#include "shell/taskbar.h"
#include "platform/win/win_file.h"
#include "platform/win/win_text.h"

namespace shell {

namespace {

std::optional<RecoverySession> copy_recovery_session();
// Puts back what the marker records (the strips of its ended windows and ours still held, the taskbar,
// then the desktop icons) and deletes it; on any failure the marker stays for the watchdog or the next
// start, and while this program still holds strips it stays naming only them. Each failure is
// logged once, however often it repeats.
base::Status restore_system_state(std::u16string_view marker_path, const RecoveryMarker& marker,
                                  win::UINT explorer_timeout_ms);

std::atomic<bool> kept_hidden{false};
std::atomic<bool (*)()> own_give_back{nullptr};
std::atomic<std::vector<win::HWND> (*)()> own_in_use{nullptr};

bool give_back_own_app_bars() {
  bool (*give_back)() = own_give_back.load();
  return !give_back || give_back();
}

std::vector<win::HWND> own_app_bar_windows() {
  std::vector<win::HWND> (*in_use)() = own_in_use.load();
  return in_use ? in_use() : std::vector<win::HWND>{};
}

constexpr win::DWORD kStartFlags = win::CREATE_NO_WINDOW | win::CREATE_NEW_PROCESS_GROUP;  // 0x08000200
// Exit has no second chance in this process: a hung or restarting Explorer gets a few seconds, once
// for every exit step that restores (the tray's quit and the exit handler share them).
constexpr auto kExitRestoreBudget = std::chrono::seconds(4);
constexpr auto kExitRetryPause = std::chrono::milliseconds(200);
constexpr auto kExitChangeWait = std::chrono::seconds(5);
// The held watcher is looked at this often; a lost one is started again within about this time.
constexpr win::DWORD kWatcherCheckMs = 200;
constexpr int kWatcherStartAttempts = 3;
constexpr int kWatcherRestartsPerSession = 5;
constexpr auto kWatcherRetryPause = std::chrono::milliseconds(100);

// The session's process-wide state. Never destroyed: the detached watcher monitor may still run at exit.
struct RecoveryState {
  base::Guarded<std::optional<RecoverySession>> session;
  std::timed_mutex taskbar_changes;
  std::timed_mutex desktop_icon_changes;
  std::atomic<win::DWORD> held_watcher{0};  // read without a lock
  // When the exit's restores stop waiting for Explorer; set by the first of them.
  base::Guarded<std::optional<std::chrono::steady_clock::time_point>> exit_deadline;
  // The restore failure last written: an Explorer that does not answer fails the same way at every try.
  base::Guarded<std::string> last_failure;
  // The marker of a session that ended while this program still held strips: it names them for
  // whoever restores after the program, and goes once they are given back.
  base::Guarded<std::optional<std::u16string>> strips_marker;
};

RecoveryState& recovery_state() {
  static auto* s = new RecoveryState;
  return *s;
}

std::u16string u16(std::string_view s) { return std::u16string(s.begin(), s.end()); }  // ASCII only

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

void delete_marker(std::u16string_view marker_path) { delete_recovery_marker(marker_path); }

std::chrono::steady_clock::time_point exit_deadline() {
  // A time point is never left half written: even a poisoned lock keeps it.
  auto deadline = recovery_state().exit_deadline.lock_ignoring_poison();
  if (!*deadline) *deadline = std::chrono::steady_clock::now() + kExitRestoreBudget;
  return **deadline;
}

// Each failure once, however often it repeats; a success makes the next failure new again.
void log_restore_outcome(std::u16string_view marker_path, const std::string& text, bool failed) {
  if (auto held = recovery_state().last_failure.lock()) {
    if (failed && **held == text) return;
    **held = failed ? text : std::string();
  }
  restore::append_recovery_log(marker_path, "restore", text);
}

std::vector<std::int64_t> handle_values(const std::vector<win::HWND>& windows) {
  std::vector<std::int64_t> out;
  for (win::HWND w : windows) out.push_back(static_cast<std::int64_t>(reinterpret_cast<win::LONG_PTR>(w)));
  return out;
}

bool is_regular_file(const std::u16string& path) {
  win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  return attrs != win::INVALID_FILE_ATTRIBUTES && !(attrs & win::FILE_ATTRIBUTE_DIRECTORY);
}

base::Result<std::u16string> own_executable_path() {
  std::u16string buffer(32768, u'\0');
  win::DWORD n = win::GetModuleFileNameW(nullptr, buffer.data(), static_cast<win::DWORD>(buffer.size()));
  if (n == 0) return base::err(win::text::last_windows_error_text());
  buffer.resize(n);
  return buffer;
}

// A process as a later start can tell it from another that got its id.
struct ProcessIdentity {
  std::string image;
  std::uint64_t started = 0;  // FILETIME
};

std::optional<ProcessIdentity> identity_of(win::HANDLE process) {
  std::u16string image(32768, u'\0');
  win::DWORD size = static_cast<win::DWORD>(image.size());
  win::FILETIME created, exited, kernel, user;
  if (!win::QueryFullProcessImageNameW(process, 0, image.data(), &size) ||
      !win::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    return std::nullopt;
  }
  image.resize(size);
  return ProcessIdentity{base::utf16_to_utf8_lossy(image),
                         (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
}

std::optional<ProcessIdentity> own_identity() {
  win::HANDLE self = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, win::FALSE, win::GetCurrentProcessId());
  if (!self) return std::nullopt;
  auto identity = identity_of(self);
  win::CloseHandle(self);
  return identity;
}

// Whether the running process is the marker's writer: the image and start time it recorded, or (an
// older marker) this program's image. One that cannot be told counts as the writer.
bool wrote_marker(win::HANDLE process, const RecoveryMarker& marker) {
  auto them = identity_of(process);
  if (!them) return true;
  if (marker.parentStartTime && them->started && *marker.parentStartTime != them->started) return false;
  std::optional<std::string> expected = marker.parentImage;
  if (!expected) {
    auto own = own_identity();
    if (!own) return true;
    expected = own->image;
  }
  return win::text::ascii_iequal(them->image, *expected);
}

// Whether the process that wrote an earlier marker may still be running. Ids are reused (certainly
// after a reboot): a live process under the id that is not that writer does not count.
bool earlier_program_running(const RecoveryMarker& marker) {
  const win::DWORD pid = marker.parentPid;
  if (pid == win::GetCurrentProcessId()) return false;  // a reused id: the writer was an earlier process
  win::HANDLE process = win::OpenProcess(win::SYNCHRONIZE | win::PROCESS_QUERY_LIMITED_INFORMATION, win::FALSE, pid);
  if (!process) return false;
  const bool running = win::WaitForSingleObject(process, 0) == win::WAIT_TIMEOUT && wrote_marker(process, marker);
  win::CloseHandle(process);
  return running;
}

// A damaged marker (or whatever stands in its place: a folder, a pipe, a link) goes aside, so the
// damage is kept once and the fresh marker can be written; what cannot be moved is deleted.
void set_damaged_marker_aside(std::u16string_view marker_path) {
  if (!win::file::keep_aside(marker_path)) win::DeleteFileW(std::u16string(marker_path).c_str());
}

// What the marker's copy still tells beside a damaged marker: the strips its run held go back, and the
// AppBar state the user had before the first hide (auto-hide never turned on by it) returns, also
// after an Explorer restart made windows that no longer look hidden. False when Explorer did not
// take a strip back.
bool restore_from_marker_copy(std::u16string_view marker_path) {
  auto bytes = restore::read_marker_file(restore::marker_backup_path(marker_path), win::text::windows_error_text);
  if (!bytes) return true;
  auto copy = read_recovery_marker_json(*bytes);
  if (!copy || copy->version != kRecoveryMarkerVersion) return true;
  if (copy->taskbar) {
    if (auto primary = find_taskbar_window()) {
      const win::UINT now = restore::read_appbar_state(*primary);
      restore::send_appbar_state(*primary, restore::state_towards_visible(copy->taskbar->appbar_state, now));
    }
  }
  if (!copy->appBarWindows) return true;
  const auto& all = *copy->appBarWindows;
  return restore::release_app_bars_of_ended_windows(
      std::vector<std::int64_t>(all.begin(), all.begin() + std::min(all.size(), restore::kMaxAppBarWindows)));
}

base::Status conservative_restore(std::u16string_view marker_path, const std::string& reason) {
  restore::append_recovery_log(marker_path, "startup", "恢复标记损坏，执行保守恢复: " + reason);
  bool taskbar_ok = apply_taskbar_visibility(true, kExplorerExitTimeoutMs).has_value();
  bool icons_ok = set_desktop_icon_visible_logged(true).has_value();
  if (!taskbar_ok || !icons_ok) return base::err("恢复标记损坏且保守恢复失败");
  if (!restore_from_marker_copy(marker_path)) {
    restore::append_recovery_log(marker_path, "startup", kAppBarsNotReleased);
  }
  set_damaged_marker_aside(marker_path);
  win::DeleteFileW(restore::marker_backup_path(marker_path).c_str());
  return base::ok();
}

// Puts back what an earlier run left behind; an error stops the session start.
base::Status handle_earlier_marker(const std::u16string& marker_path) {
  if (!win::file::exists(marker_path)) {
    // The copy of a marker its watchdog restored and deleted.
    win::DeleteFileW(restore::marker_backup_path(marker_path).c_str());
    return base::ok();
  }
  auto bytes = restore::read_marker_file(marker_path, win::text::windows_error_text);
  if (!bytes) return conservative_restore(marker_path, bytes.error());
  auto marker = read_recovery_marker_json(*bytes);
  if (!marker) return conservative_restore(marker_path, marker.error());
  if (marker->version != kRecoveryMarkerVersion) {
    return conservative_restore(marker_path, "不支持的系统状态恢复标记版本: " + std::to_string(marker->version));
  }
  if (earlier_program_running(*marker)) return base::err("检测到仍在运行的系统状态恢复会话");
  return restore_system_state(marker_path, *marker, kExplorerExitTimeoutMs);
}

// Runs the bootstrap; its process id once it reported the watcher started.
base::Result<win::DWORD> start_watchdog(const RecoveryStartOptions& options, const std::string& session_id,
                                        const std::u16string& marker_path) {
  std::u16string watchdog = options.watchdog_path;
  if (watchdog.empty()) {
    auto exe = own_executable_path();
    if (!exe) return base::err(exe.error());
    std::u16string folder = win::file::parent_folder(*exe);
    if (folder.empty()) return base::err("无法确定系统状态恢复器目录");
    watchdog = win::file::join(folder, u16(kWatchdogFileName));
  }
  if (!is_regular_file(watchdog)) {
    return base::err("未找到独立系统状态恢复器: " + base::utf16_to_utf8_lossy(watchdog));
  }
  std::u16string line;
  win::file::append_argument(line, watchdog);
  win::file::append_argument(line, u"--bootstrap");
  win::file::append_argument(line, u16(std::to_string(win::GetCurrentProcessId())));
  win::file::append_argument(line, u16(session_id));
  win::file::append_argument(line, marker_path);

  win::STARTUPINFOW startup;
  startup.dwFlags = win::STARTF_USESTDHANDLES;  // null handles: the null device
  win::PROCESS_INFORMATION info;
  if (!win::CreateProcessW(watchdog.c_str(), line.data(), nullptr, nullptr, win::FALSE, kStartFlags, nullptr,
                           nullptr, &startup, &info)) {
    return base::err("启动独立系统状态恢复器失败: " + win::text::last_windows_error_text());
  }
  struct Handles {
    win::PROCESS_INFORMATION& info;
    ~Handles() {
      if (info.hThread) win::CloseHandle(info.hThread);
      win::CloseHandle(info.hProcess);
    }
  } handles{info};
  win::DWORD waited = win::WaitForSingleObject(info.hProcess, options.bootstrap_timeout_ms);
  if (waited == win::WAIT_FAILED) return base::err("等待独立系统状态恢复器失败: " + win::text::last_windows_error_text());
  if (waited != win::WAIT_OBJECT_0) {
    win::TerminateProcess(info.hProcess, 1);
    return base::err("独立系统状态恢复器初始化超时");
  }
  win::DWORD code = 1;
  win::GetExitCodeProcess(info.hProcess, &code);
  if (code != 0) {
    return base::err("独立系统状态恢复器初始化失败，退出码: " + std::to_string(static_cast<std::int32_t>(code)));
  }
  return info.dwProcessId;
}

// The watcher the bootstrap started: the process whose parent it is.
std::optional<win::DWORD> find_watcher(win::DWORD bootstrap) {
  win::HANDLE snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (snapshot == win::INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<win::DWORD> found;
  win::PROCESSENTRY32W entry;
  for (win::BOOL more = win::Process32FirstW(snapshot, &entry); more && !found; more = win::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == bootstrap && entry.th32ProcessID != bootstrap) found = entry.th32ProcessID;
  }
  win::CloseHandle(snapshot);
  return found;
}

struct HeldWatcher {
  win::HANDLE process = nullptr;
  win::DWORD pid = 0;
};

base::Result<HeldWatcher> hold_watcher(win::DWORD bootstrap) {
  std::optional<win::DWORD> pid = find_watcher(bootstrap);
  if (!pid) return base::err("未找到独立系统状态恢复器的看护进程");
  win::HANDLE process = win::OpenProcess(win::SYNCHRONIZE, win::FALSE, *pid);
  if (!process) return base::err("无法监视独立系统状态恢复器: " + win::text::last_windows_error_text());
  return HeldWatcher{process, *pid};
}

bool session_is(const std::string& session_id) {
  auto session = copy_recovery_session();
  return session && session->marker.sessionId == session_id;
}

// The strips-only marker of a session that ended earlier, deleted once nothing of ours holds a strip.
void give_back_strips_marker() {
  std::optional<std::u16string> path;
  if (auto held = recovery_state().strips_marker.lock()) path = **held;
  if (!path || !give_back_own_app_bars() || !own_app_bar_windows().empty()) return;
  delete_marker(*path);
  if (auto held = recovery_state().strips_marker.lock()) (*held)->reset();
}

// Restores and ends the session. `only` limits it to that session; `keep_on_failure` leaves a session
// whose restore failed in place (the watchdog then restores after the program has ended).
base::Status end_recovery_session(const std::optional<std::string>& only, bool keep_on_failure) {
  if (!copy_recovery_session()) {
    if (keep_on_failure) give_back_strips_marker();
    return base::ok();
  }
  // A change still running would otherwise record or hide after this restore.
  std::unique_lock taskbar(taskbar_change_lock(), std::defer_lock);
  std::unique_lock icons(desktop_icon_change_lock(), std::defer_lock);
  // The exit waits for it no longer than for Explorer: the session's end gives only a few seconds.
  const auto change_wait_end = keep_on_failure ? exit_deadline() : std::chrono::steady_clock::now() + kExitChangeWait;
  if (!taskbar.try_lock_until(change_wait_end) || !icons.try_lock_until(change_wait_end)) {
    return base::err("系统状态修改仍在进行，交由独立系统状态恢复器恢复");
  }
  auto session = copy_recovery_session();
  if (!session || (only && session->marker.sessionId != *only)) return base::ok();
  const auto deadline = keep_on_failure ? exit_deadline() : std::chrono::steady_clock::now() + kExitRestoreBudget;
  base::Status restored = base::err("系统状态恢复等待已超时，交由独立系统状态恢复器恢复");
  if (!keep_on_failure || std::chrono::steady_clock::now() < deadline)
    restored = restore_system_state(session->marker_path, session->marker, kExplorerExitTimeoutMs);
  while (!restored && std::chrono::steady_clock::now() + kExitRetryPause < deadline) {
    std::this_thread::sleep_for(kExitRetryPause);
    restored = restore_system_state(session->marker_path, session->marker, kExplorerExitTimeoutMs);
  }
  if (!restored && keep_on_failure) return restored;
  set_taskbar_kept_hidden(false);
  auto held = recovery_session_slot().lock(kRecoverySessionPoisoned);
  if (!held) return base::err(held.error());
  if (**held && (**held)->marker.sessionId == session->marker.sessionId) (*held)->reset();
  return restored;
}

struct WatcherMonitor {
  RecoveryStartOptions options;
  std::string session_id;
  std::u16string marker_path;
};

// A new watcher for the session; a few attempts.
base::Result<HeldWatcher> restart_watcher(const WatcherMonitor& m, int& restarts) {
  base::Result<HeldWatcher> next = base::err("独立系统状态恢复器重启次数已达上限");
  for (int attempt = 0; attempt < kWatcherStartAttempts && restarts < kWatcherRestartsPerSession; ++attempt) {
    if (attempt) std::this_thread::sleep_for(kWatcherRetryPause);
    ++restarts;
    base::Result<win::DWORD> bootstrap = start_watchdog(m.options, m.session_id, m.marker_path);
    next = bootstrap ? hold_watcher(*bootstrap) : base::Result<HeldWatcher>(base::err(bootstrap.error()));
    if (next) break;
  }
  return next;
}

// A marker removed from disk while the session runs would leave the watcher nothing to restore after
// a crash: the session writes its own again. Not while a change or the session's end holds the
// marker (they take the change locks); a failure is logged once until a write succeeds.
void rewrite_removed_marker(const WatcherMonitor& m, bool& failing) {
  if (win::file::exists(m.marker_path)) return;
  std::unique_lock taskbar(taskbar_change_lock(), std::try_to_lock);
  std::unique_lock icons(desktop_icon_change_lock(), std::try_to_lock);
  if (!taskbar.owns_lock() || !icons.owns_lock()) return;
  auto held = recovery_session_slot().lock(kRecoverySessionPoisoned);
  if (!held || !**held || (**held)->marker.sessionId != m.session_id || win::file::exists(m.marker_path)) return;
  base::Status written = write_recovery_marker(m.marker_path, (**held)->marker);
  if (written) {
    failing = false;
    restore::append_recovery_log(m.marker_path, "watchdog_monitor", "系统状态恢复标记已被删除，已重新写入");
  } else if (!failing) {
    failing = true;
    restore::append_recovery_log(m.marker_path, "watchdog_monitor", "重新写入系统状态恢复标记失败: " + written.error());
  }
}

// Holds the session's watcher while the session lasts. A lost watcher is started again; when that
// fails the program restores by itself and ends the session, so nothing stays changed unguarded.
void monitor_watcher(WatcherMonitor m, HeldWatcher watcher) {
  int restarts = 0;
  bool marker_failing = false;
  for (;;) {
    recovery_state().held_watcher.store(watcher.pid);
    const win::DWORD waited = win::WaitForSingleObject(watcher.process, kWatcherCheckMs);
    if (!session_is(m.session_id)) break;
    if (waited == win::WAIT_TIMEOUT) {
      rewrite_removed_marker(m, marker_failing);
      continue;
    }
    win::CloseHandle(watcher.process);
    watcher = {};
    restore::append_recovery_log(m.marker_path, "watchdog_monitor", "独立系统状态恢复器已意外退出，正在重新启动");
    base::Result<HeldWatcher> next = restart_watcher(m, restarts);
    if (next) {
      restore::append_recovery_log(m.marker_path, "watchdog_monitor", "独立系统状态恢复器已重新启动");
      watcher = *next;
      continue;
    }
    restore::append_recovery_log(m.marker_path, "watchdog_monitor",
                       "独立系统状态恢复器无法重新启动，已恢复系统状态并停止修改: " + next.error());
    recovery_state().held_watcher.store(0);
    (void)end_recovery_session(m.session_id, false);
    return;
  }
  if (watcher.process) win::CloseHandle(watcher.process);
  recovery_state().held_watcher.compare_exchange_strong(watcher.pid, 0);
}

void start_watcher_monitor(WatcherMonitor m, win::DWORD bootstrap) {
  base::Result<HeldWatcher> watcher = hold_watcher(bootstrap);
  if (!watcher) {
    restore::append_recovery_log(m.marker_path, "watchdog_monitor", watcher.error());
    return;
  }
  // Held from the session's start on, not only once the holding thread first runs.
  recovery_state().held_watcher.store(watcher->pid);
  base::Result<base::Thread> thread =
      base::spawn_thread([m = std::move(m), w = *watcher]() mutable { monitor_watcher(std::move(m), w); }, 0, "watchdog-hold");
  if (!thread) {
    win::DWORD held = watcher->pid;
    recovery_state().held_watcher.compare_exchange_strong(held, 0);
    win::CloseHandle(watcher->process);
    restore::append_recovery_log(m.marker_path, "watchdog_monitor", thread.error());
    return;
  }
  thread->detach();
}

// Visible whatever is found now: hidden icons at start may be what a crashed run of ours left behind.
std::optional<DesktopIconRecovery> first_desktop_icon_part(const RecoveryStartOptions& options,
                                                           const std::u16string& marker_path) {
  if (!options.read_auto_hide_desktop_icons) return std::nullopt;
  auto auto_hide = options.read_auto_hide_desktop_icons();
  if (!auto_hide) {
    restore::append_recovery_log(marker_path, "initialize_desktop_icons", "读取桌面图标隐藏设置失败: " + auto_hide.error());
    return std::nullopt;
  }
  if (!*auto_hide) return std::nullopt;
  return DesktopIconRecovery{true};
}

// The session id: "<pid>-<nanoseconds since 1970>" (0 nanoseconds before 1970).
std::string make_session_id(win::DWORD pid, std::chrono::system_clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return std::to_string(pid) + "-" + std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

base::Guarded<std::optional<RecoverySession>>& recovery_session_slot() { return recovery_state().session; }
std::timed_mutex& taskbar_change_lock() { return recovery_state().taskbar_changes; }
std::timed_mutex& desktop_icon_change_lock() { return recovery_state().desktop_icon_changes; }

namespace {

std::optional<RecoverySession> copy_recovery_session() {
  auto held = recovery_session_slot().lock(kRecoverySessionPoisoned);
  if (!held) return std::nullopt;
  return **held;
}

}  // namespace

std::optional<RecoveryMarker> recovery_session_snapshot() {
  auto session = copy_recovery_session();
  if (!session) return std::nullopt;
  return session->marker;
}

void log_recovery_event(std::string_view tag, std::string_view message) {
  if (auto session = copy_recovery_session()) restore::append_recovery_log(session->marker_path, tag, message);
}

base::Status initialize_system_state_recovery(const RecoveryStartOptions& options) {
  if (options.app_data_dir.empty() || !win::file::create_folders(options.app_data_dir)) {
    return base::err(win::text::last_windows_error_text());
  }
  std::u16string marker_path = win::file::join(options.app_data_dir, u16(kRecoveryMarkerFileName));
  if (auto earlier = handle_earlier_marker(marker_path); !earlier) return earlier;

  RecoveryMarker marker = fresh_recovery_marker(
      make_session_id(win::GetCurrentProcessId(), std::chrono::system_clock::now()), win::GetCurrentProcessId());
  if (auto self = own_identity()) {
    marker.parentImage = self->image;
    marker.parentStartTime = self->started;
  }
  marker.desktopIcons = first_desktop_icon_part(options, marker_path);
  if (auto written = write_recovery_marker(marker_path, marker); !written) return written;

  base::Result<win::DWORD> bootstrap = start_watchdog(options, marker.sessionId, marker_path);
  if (!bootstrap) {
    restore::append_recovery_log(marker_path, "initialize", bootstrap.error());
    delete_marker(marker_path);
    return base::err(bootstrap.error());
  }
  restore::append_recovery_log(marker_path, "initialize", "独立系统状态恢复器已启动");

  {
    auto held = recovery_session_slot().lock(kRecoverySessionPoisoned);
    if (!held) return base::err(held.error());
    **held = RecoverySession{marker_path, marker};
  }
  {
    // A new session's exit has its whole budget again.
    recovery_state().exit_deadline.lock_ignoring_poison()->reset();
  }
  set_taskbar_kept_hidden(false);
  start_watcher_monitor(WatcherMonitor{options, marker.sessionId, marker_path}, *bootstrap);
  return base::ok();
}

void set_own_app_bars(OwnAppBars bars) {
  own_give_back.store(bars.give_back_held);
  own_in_use.store(bars.windows_in_use);
}

bool taskbar_kept_hidden() { return kept_hidden.load(); }
void set_taskbar_kept_hidden(bool kept) { kept_hidden.store(kept); }

std::optional<win::DWORD> held_watchdog_pid() {
  const win::DWORD pid = recovery_state().held_watcher.load();
  if (pid == 0) return std::nullopt;
  return pid;
}

namespace {

base::Status restore_system_state(std::u16string_view marker_path, const RecoveryMarker& marker,
                                  win::UINT explorer_timeout_ms) {
  std::vector<std::string> labels;
  std::vector<std::string> errors;
  // The taskbar first: it is what the user misses, and the strips may be many. A marker without its
  // taskbar part still never leaves a taskbar in our hidden look.
  if (marker.taskbar || taskbar_hidden_by_us()) {
    base::Status restored = base::ok();
    if (marker.taskbar) {
      restored = restore_taskbar_from_snapshot(*marker.taskbar, explorer_timeout_ms);
    } else if (auto shown = apply_taskbar_visibility(true, explorer_timeout_ms); !shown) {
      restored = base::err(shown.error());
    }
    // The calls above ignore their own failures; a taskbar that still looks hidden is no success.
    if (restored && taskbar_hidden_by_us()) restored = base::err("系统任务栏仍处于隐藏状态");
    if (restored) {
      labels.push_back("任务栏");
    } else {
      errors.push_back("恢复任务栏失败: " + restored.error());
    }
  }
  if (marker.desktopIcons) {
    // Only ever shown: the program never records hidden icons as the look to put back.
    auto restored = set_desktop_icon_visible_logged(true);
    if (restored) {
      labels.push_back("桌面图标");
    } else {
      errors.push_back("恢复桌面图标失败: " + format_desktop_icon_error(restored.error()));
    }
  }
  // The strips of an ended run's windows, and ours that an unanswered removal left reserved: until
  // Explorer takes them back the marker that names them stays.
  bool ended_given_back = true;
  if (marker.appBarWindows) {
    const auto& all = *marker.appBarWindows;
    const std::vector<std::int64_t> bounded(all.begin(), all.begin() + std::min(all.size(), restore::kMaxAppBarWindows));
    ended_given_back = restore::release_app_bars_of_ended_windows(bounded);
  }
  if (!give_back_own_app_bars() || !ended_given_back) errors.insert(errors.begin(), kAppBarsNotReleased);
  if (!errors.empty()) {
    std::string joined = join(errors, "; ");
    log_restore_outcome(marker_path, joined, true);
    return base::err(joined);
  }
  const std::string done = labels.empty() ? "恢复检查完成，无待恢复系统状态" : "系统状态恢复完成: " + join(labels, "、");
  // Strips this running program still holds (its session ends before it does): the marker keeps
  // naming only them, so whoever restores after the program gives them back.
  if (std::vector<win::HWND> live = own_app_bar_windows(); !live.empty()) {
    RecoveryMarker strips = fresh_recovery_marker(marker.sessionId, marker.parentPid);
    strips.parentImage = marker.parentImage;
    strips.parentStartTime = marker.parentStartTime;
    strips.appBarWindows = handle_values(live);
    if (write_recovery_marker(marker_path, strips)) {
      if (auto held = recovery_state().strips_marker.lock()) **held = std::u16string(marker_path);
      log_restore_outcome(marker_path, done, false);
      return base::ok();
    }
  }
  delete_marker(marker_path);
  log_restore_outcome(marker_path, done, false);
  return base::ok();
}

}  // namespace

base::Status restore_system_state_on_exit() { return end_recovery_session(std::nullopt, true); }

}  // namespace shell
