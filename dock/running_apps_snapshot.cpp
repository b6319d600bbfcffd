/*
 * Lists the top-level windows that count as running applications and gives each an identity. A
 * snapshot gathers process ids, the main window and the foreground window, filters and describes
 * windows in the enumeration callback, merges their identities through the alias table, and keeps
 * a copy in shared state. The live list starts from that copy, drops windows that are gone or
 * hidden and rereads only the active and minimized marks, so a newly opened window appears after
 * the next snapshot. Both helpers that read app ids, from a window and from a file, end in the
 * same property reader.
 */
#include "dock/running_apps_snapshot.h"

#include <map>
#include <mutex>
#include <set>

#include "base/sync.h"
#include "base/text.h"
#include "dock/running_apps_identity.h"
#include "files/launcher.h"
#include "files/path_key.h"
#include "platform/win/com_ptr.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/window_class.h"

namespace dock {

namespace {

// DWMWA_CLOAKED is non-zero; a failing query counts as not cloaked.
bool is_cloaked(win::HWND hwnd);
// Still a visible, uncloaked window.
bool is_live_window(win::HWND hwnd);
bool is_excluded_process_image(std::string_view path);
std::optional<std::string> window_app_user_model_id(win::HWND hwnd);
// PKEY_AppUserModel_ID through a 512-unit buffer, trimmed; none when missing, empty or longer.
std::optional<std::string> read_app_user_model_id(win::IPropertyStore* store);
// The app-id key when given, else "exe:" + the canonical path when given, else none.
std::optional<std::string> compose_window_identity(const std::optional<std::string>& app_id_key,
                                                   const std::optional<std::string>& executable_path);

}  // namespace

using win::FALSE;
using win::SUCCEEDED;
using win::TRUE;

namespace {

// The taskbars and the desktop's own windows, which are visible but are not applications. Class
// names are compared exactly.
constexpr std::u16string_view kShellClasses[] = {u"Shell_TrayWnd", u"Shell_SecondaryTrayWnd", u"Progman", u"WorkerW"};
// Counted in UTF-16 units with the terminator included, so an id of up to 511 units fits.
constexpr win::UINT kAppIdBuffer = 512;

// The module's process-wide state. The handle of `main` is read without the lock by every snapshot.
struct SnapshotState {
  // The last snapshot, active and minimised marks cleared: the live list reads them afresh.
  base::Guarded<std::vector<RunningWindowInfo>> windows;
  // Null until a handle is stored through main_window_handle; while it is null, every window of
  // this process is skipped.
  std::atomic<win::HWND> main_window{nullptr};
  base::Guarded<base::Clock> clock;
};

SnapshotState& snapshot_state() {
  static SnapshotState state;
  return state;
}

// Working data for one snapshot. It lives on the caller's stack and reaches the callback through
// LPARAM; EnumWindows calls back before it returns, so no lock is needed.
struct EnumContext {
  std::vector<RunningWindowInfo> out;
  std::set<win::DWORD> excluded;
  win::HWND main = nullptr;
  // Read once before the enumeration, so all windows are judged against the same foreground
  // window.
  win::HWND foreground = nullptr;
  win::DWORD own_pid = 0;
  // One image read and one identity per process and snapshot (windows with their own ids aside).
  std::map<win::DWORD, std::optional<std::string>> images;
  std::map<win::DWORD, std::string> process_identities;
};

// The trimmed text is copied into an owning string within the same expression, while the converted
// text still exists.
std::string trimmed_lossy(std::u16string_view text) {
  return std::string(base::trim(base::utf16_to_utf8_lossy(text)));
}

std::set<win::DWORD> excluded_process_ids() {
  std::set<win::DWORD> out;
  win::HANDLE snap = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  // Without a process list the set stays empty; the callback's check of the image path then does
  // the excluding.
  if (!snap || snap == win::INVALID_HANDLE_VALUE) return out;
  win::PROCESSENTRY32W e{};
  for (win::BOOL more = win::Process32FirstW(snap, &e); more; more = win::Process32NextW(snap, &e)) {
    std::u16string name(e.szExeFile, std::char_traits<char16_t>::length(e.szExeFile));
    if (is_excluded_process_image(base::utf16_to_utf8_lossy(name))) out.insert(e.th32ProcessID);
    e = win::PROCESSENTRY32W{};
  }
  win::CloseHandle(snap);
  return out;
}

std::string window_title(win::HWND hwnd) {
  const int length = win::GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  // One unit more than the reported length, for the terminator. The title may change between the
  // two calls, so the buffer is cut to what was really copied.
  std::u16string buf(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = win::GetWindowTextW(hwnd, buf.data(), length + 1);
  if (got <= 0) return {};
  buf.resize(static_cast<std::size_t>(got));
  return trimmed_lossy(buf);
}

// Decides whether a window is listed, then describes it. Every path returns TRUE, because FALSE
// would end the enumeration and lose the windows after this one.
win::BOOL running_window_enum_proc(win::HWND hwnd, win::LPARAM lparam) {
  auto& ctx = *reinterpret_cast<EnumContext*>(lparam);
  // A window can be destroyed while the enumeration runs.
  if (!hwnd || !win::IsWindow(hwnd)) return TRUE;
  win::DWORD pid = 0;
  if (!win::GetWindowThreadProcessId(hwnd, &pid) || pid == 0) return TRUE;
  if (ctx.excluded.count(pid)) return TRUE;
  // Of this program's own windows only the main one may appear.
  if (pid == ctx.own_pid && hwnd != ctx.main) return TRUE;
  const std::u16string cls = win::window_class_name(hwnd);
  for (auto shell : kShellClasses)
    if (cls == shell) return TRUE;
  const auto ex = static_cast<win::DWORD>(win::GetWindowLongW(hwnd, win::GWL_EXSTYLE));
  const bool owned = win::GetWindow(hwnd, win::GW_OWNER) != nullptr;
  std::string title = window_title(hwnd);
  if (!win::IsWindowVisible(hwnd) || (ex & win::WS_EX_TOOLWINDOW) || is_cloaked(hwnd)) return TRUE;
  // WS_EX_APPWINDOW overrides the next three reasons to leave a window out: that it cannot be
  // activated, has an owner, or has no title. An owned dialog without this style is skipped, and
  // with it the dialog is listed even if untitled.
  const bool app_window = (ex & win::WS_EX_APPWINDOW) != 0;
  if ((ex & win::WS_EX_NOACTIVATE) || owned) {
    if (!app_window) return TRUE;
  } else if (!app_window && title.empty()) {
    return TRUE;
  }
  RunningWindowInfo info;
  info.title = std::move(title);
  info.hwnd = hwnd;
  info.active = same_root_owner(hwnd, ctx.foreground);
  info.minimized = win::IsIconic(hwnd) != FALSE;
  if (pid == ctx.own_pid) {
    // The main window is the dock's own entry: the same key and executable as that entry, every run.
    info.executable_path = own_executable_path();
    // If the program's own path cannot be read there is no key to share with the dock entry, and
    // the window is left out.
    if (std::optional<std::string> own = own_identity_key()) {
      info.identity = *own;
      ctx.out.push_back(std::move(info));
    }
    return TRUE;
  }
  auto image = ctx.images.find(pid);
  // A failed read is kept as an empty value, so further windows of that process do not repeat it.
  if (image == ctx.images.end()) image = ctx.images.emplace(pid, files::process_image_path(pid)).first;
  const std::optional<std::string>& path = image->second;
  // Catches a process that is not in the excluded set, for instance one started after the process
  // list was taken.
  if (path && is_excluded_process_image(*path)) return TRUE;
  info.executable_path = path;
  // Asked per window, not per process, since one process can show windows with different app ids.
  info.app_user_model_id = window_app_user_model_id(hwnd);
  const std::optional<std::string> app_key =
      info.app_user_model_id ? identity_key_from_app_id(*info.app_user_model_id) : std::nullopt;
  if (app_key) {
    info.identity = *app_key;
  } else {
    // Windows without a usable app id share one key per process: the "exe:" key, or one like
    // "pid:1234" when the image path is unknown.
    auto known = ctx.process_identities.find(pid);
    if (known == ctx.process_identities.end())
      known = ctx.process_identities.emplace(pid, compose_window_identity(std::nullopt, path).value_or("pid:" + std::to_string(pid))).first;
    info.identity = known->second;
  }
  ctx.out.push_back(std::move(info));
  return TRUE;
}

}  // namespace

std::atomic<win::HWND>& main_window_handle() { return snapshot_state().main_window; }

base::Clock running_apps_clock() {
  // Copying a clock cannot poison its lock; the real clock stands in all the same.
  return snapshot_state().clock.with([](const base::Clock& c) { return c; }).value_or(base::Clock{});
}

void set_running_apps_clock(base::Clock clock) {
  *snapshot_state().clock.lock_ignoring_poison() = std::move(clock);
}

// The context must be filled before EnumWindows, as the callback reads it, and the aliases rebuilt
// before the copy is kept, so that the live list carries resolved identities.
std::vector<RunningWindowInfo> snapshot_top_level_windows() {
  // The callback reads window property stores through COM, so COM is set up first on this thread.
  win::ComInit com(win::COINIT_MULTITHREADED);
  EnumContext ctx;
  ctx.own_pid = win::GetCurrentProcessId();
  ctx.main = main_window_handle().load();
  ctx.excluded = excluded_process_ids();
  ctx.foreground = win::GetForegroundWindow();
  win::EnumWindows(running_window_enum_proc, reinterpret_cast<win::LPARAM>(&ctx));
  rebuild_identity_aliases(ctx.out);
  // If the lock gives no guard, the earlier copy stays and the fresh list is still returned.
  if (auto cache = snapshot_state().windows.lock()) {
    std::vector<RunningWindowInfo> kept = ctx.out;
    for (RunningWindowInfo& w : kept) w.active = w.minimized = false;
    **cache = std::move(kept);
  }
  // A member of a local is not moved implicitly on return, so without this the whole list would be
  // copied.
  return std::move(ctx.out);
}

// Titles, paths and identities come from the last snapshot. The result is empty before the first
// one or when the lock gives no guard.
std::vector<RunningWindowInfo> live_running_windows() {
  std::vector<RunningWindowInfo> cached;
  {
    auto cache = snapshot_state().windows.lock();
    if (!cache) return {};
    // Copied so that the lock is released before the windows are queried.
    cached = **cache;
  }
  const win::HWND foreground = win::GetForegroundWindow();
  std::vector<RunningWindowInfo> out;
  for (RunningWindowInfo& w : cached) {
    // Drops the window from this result only; the shared copy keeps it until the next snapshot.
    if (!is_live_window(w.hwnd)) continue;
    w.active = same_root_owner(w.hwnd, foreground);
    w.minimized = win::IsIconic(w.hwnd) != FALSE;
    out.push_back(std::move(w));
  }
  return out;
}

// Compares the windows at the top of both owner chains. When a dialog owned by a main window is in
// front, both lead to that main window, so it counts as active. A null handle matches nothing, not
// even another null.
bool same_root_owner(win::HWND a, win::HWND b) {
  if (!a || !b) return false;
  win::HWND ra = win::GetAncestor(a, win::GA_ROOTOWNER);
  win::HWND rb = win::GetAncestor(b, win::GA_ROOTOWNER);
  // Where no root owner is reported, the window stands for itself.
  return (ra ? ra : a) == (rb ? rb : b);
}

namespace {

// A cloaked window still passes IsWindowVisible although nothing of it is on screen, as with
// windows on another virtual desktop, so it needs this separate query.
bool is_cloaked(win::HWND hwnd) {
  win::DWORD cloaked = 0;
  return SUCCEEDED(win::DwmGetWindowAttribute(hwnd, win::DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
}

bool is_live_window(win::HWND hwnd) {
  return hwnd && win::IsWindow(hwnd) && win::IsWindowVisible(hwnd) && !is_cloaked(hwnd);
}

// Looks at the last path component only, so it takes both the bare names of the process list and
// full image paths. A path that ends in a separator has no name and is not excluded.
bool is_excluded_process_image(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  for (std::string_view excluded : kExcludedProcessNames)
    if (equals_ascii_ignore_case(name, excluded)) return true;
  return false;
}

std::optional<std::string> window_app_user_model_id(win::HWND hwnd) {
  win::ComPtr<win::IPropertyStore> store;
  if (!SUCCEEDED(win::SHGetPropertyStoreForWindow(hwnd, win::IID_IPropertyStore, store.put())) || !store) return std::nullopt;
  return read_app_user_model_id(store.get());
}

}  // namespace

std::optional<std::string> file_app_user_model_id(std::string_view path) {
  // Declared before the store, so it is destroyed after it and the store is released while COM is
  // still set up.
  win::ComInit com(win::COINIT_MULTITHREADED);
  win::ComPtr<win::IPropertyStore> store;
  const std::u16string wide = base::utf8_to_utf16_lossy(path);
  if (!win::SUCCEEDED(win::SHGetPropertyStoreFromParsingName(wide.c_str(), nullptr, win::GPS_DEFAULT,
                                                             win::IID_IPropertyStore, store.put())) ||
      !store)
    return std::nullopt;
  return read_app_user_model_id(store.get());
}

namespace {

std::optional<std::string> read_app_user_model_id(win::IPropertyStore* store) {
  win::PROPVARIANT value;
  if (!store || !SUCCEEDED(store->GetValue(win::PKEY_AppUserModel_ID, &value))) return std::nullopt;
  char16_t buf[kAppIdBuffer] = {};
  const win::HRESULT hr = win::PropVariantToString(value, buf, kAppIdBuffer);
  // Cleared before the result is checked, so a failed conversion frees the value too.
  win::PropVariantClear(&value);
  if (!SUCCEEDED(hr)) return std::nullopt;
  // The search for the end stays within the buffer even if no terminator is found.
  std::size_t n = 0;
  while (n < kAppIdBuffer && buf[n]) ++n;
  std::string text = trimmed_lossy(std::u16string_view(buf, n));
  if (text.empty()) return std::nullopt;
  return text;
}

// The app id comes first because it can tell apart applications that share one executable.
std::optional<std::string> compose_window_identity(const std::optional<std::string>& app_id_key,
                                                   const std::optional<std::string>& executable_path) {
  if (app_id_key) return app_id_key;
  if (executable_path) return "exe:" + files::canonicalize_display_path(*executable_path);
  return std::nullopt;
}

}  // namespace

}  // namespace dock
