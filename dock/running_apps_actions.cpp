#include "dock/running_apps_actions.h"

#include <algorithm>

#include "base/text.h"
#include "dock/main_window_transitions.h"
#include "dock/running_apps_identity.h"
#include "dock/running_apps_records.h"
#include "platform/appshell/ui_thread_op.h"
#include "shell/window_calls.h"
#include "files/launcher.h"
#include "files/path_key.h"
#include "platform/appshell/window.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

std::vector<RunningWindowInfo> windows_of_app(const std::vector<RunningWindowInfo>& windows, std::string_view app_id);
std::optional<RunningWindowInfo> find_live_window_of_app(std::string_view app_id);
// Minimises the window when `toggle` is set and it is in front (not minimised); focuses it otherwise.
void act_on_running_window(win::HWND hwnd, bool toggle);

base::Status toggle_main(const appshell::AppHandle& app) {
  base::Result<bool> toggled = appshell::on_ui_thread<base::Result<bool>>(app, [app] { return toggle_main_window(app); });
  if (!toggled) return base::err(toggled.error());
  return base::ok();
}

// The windows of the application in the cache, else in a fresh snapshot.
std::vector<RunningWindowInfo> windows_of_app_anywhere(std::string_view app_id) {
  std::vector<RunningWindowInfo> windows = windows_of_app(live_running_windows(), app_id);
  if (windows.empty()) windows = windows_of_app(snapshot_top_level_windows(), app_id);
  return windows;
}

bool act_on_app(std::optional<std::string> app_id, bool toggle) {
  if (!app_id) return false;
  std::optional<RunningWindowInfo> w = find_live_window_of_app(*app_id);
  if (!w) return false;
  act_on_running_window(w->hwnd, toggle);
  return true;
}

}  // namespace

std::optional<RunningWindowInfo> find_window_by_id(const std::vector<RunningWindowInfo>& windows, std::string_view id) {
  for (const RunningWindowInfo& w : windows)
    if (equals_ascii_ignore_case(running_window_id(w.hwnd), id)) return w;
  return std::nullopt;
}

namespace {

std::vector<RunningWindowInfo> windows_of_app(const std::vector<RunningWindowInfo>& windows, std::string_view app_id) {
  std::vector<RunningWindowInfo> out;
  for (const RunningWindowInfo& w : windows)
    if (running_app_id(w.identity) == app_id) out.push_back(w);
  return out;
}

std::optional<RunningWindowInfo> find_live_window_of_app(std::string_view app_id) {
  std::vector<RunningWindowInfo> windows = windows_of_app(live_running_windows(), app_id);
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

}  // namespace

std::size_t post_close_to_windows(const std::vector<RunningWindowInfo>& windows) {
  std::size_t posted = 0;
  for (const RunningWindowInfo& w : windows)
    if (win::PostMessageW(w.hwnd, win::WM_CLOSE, 0, 0)) ++posted;
  return posted;
}

namespace {

std::string path_compare_key(std::string_view path) {
  std::string_view t = base::trim(path);
  while (t.starts_with("\\\\?\\")) t.remove_prefix(4);
  std::string key(t);
  std::replace(key.begin(), key.end(), '/', '\\');
  return base::to_lower(base::utf8_lossy(key));
}

bool matches_any_app_path(const std::optional<std::string>& first, const std::optional<std::string>& second,
                          const std::string& key) {
  return (first && files::canonicalize_display_path(*first) == key) ||
         (second && files::canonicalize_display_path(*second) == key);
}

void act_on_running_window(win::HWND hwnd, bool toggle) {
  win::HWND foreground = win::GetForegroundWindow();
  if (toggle && foreground && same_root_owner(foreground, hwnd) && !win::IsIconic(hwnd)) {
    win::ShowWindow(hwnd, win::SW_MINIMIZE);
    return;
  }
  files::focus_window(hwnd);
}

}  // namespace

std::optional<std::string> resolve_running_app_identity(std::string_view path) {
  std::optional<std::string> key;
  if (equals_ascii_ignore_case(path, "ms-settings:")) {
    key = std::string(kSettingsIdentityKey);
  } else if (std::optional<std::string> app = files::parse_apps_folder_id(path)) {
    key = identity_key_from_app_id(*app);
    if (!key) return std::nullopt;
    // A packaged application's windows carry its id and name its program: both keys are one group.
    if (std::optional<std::string> grouped = resolve_identity_alias(*key)) key = grouped;
  } else {
    std::optional<std::string> executable;
    std::optional<std::string> shortcut_id;
    if (equals_ascii_ignore_case(path, kOwnEntryPath)) {
      // Never through the aliases or a guess: those depend on which snapshot ran last.
      std::optional<std::string> own = own_identity_key();
      if (!own) return std::nullopt;
      std::string id = running_app_id(*own);
      remember_app_id(path, id);
      return id;
    } else {
      if (std::optional<std::string> id = file_app_user_model_id(path)) shortcut_id = identity_key_from_app_id(*id);
      executable = files::resolve_uri_executable(path);
    }
    if (!executable) return std::nullopt;
    const std::string e = "exe:" + files::canonicalize_display_path(*executable);
    std::optional<std::string> x;
    if (std::optional<std::string> id = file_app_user_model_id(*executable)) x = identity_key_from_app_id(*id);
    if (shortcut_id) key = resolve_identity_alias(*shortcut_id);
    if (!key && x) key = resolve_identity_alias(*x);
    if (!key) key = resolve_identity_alias(e);
    if (!key) key = guess_identity_from_windows(*executable, live_running_windows());
    if (!key) key = e;
  }
  std::string id = running_app_id(*key);
  remember_app_id(path, id);
  return id;
}

base::Status open_or_focus_app(const appshell::AppHandle& app, std::string_view path,
                               const std::optional<std::string>& target_path, bool toggle_if_active) {
  if (equals_ascii_ignore_case(path, kOwnEntryPath)) return toggle_main(app);
  if (std::optional<std::string> own = own_executable_path()) {
    if (matches_any_app_path(target_path, files::resolve_uri_executable(path), files::canonicalize_display_path(*own)))
      return toggle_main(app);
  }
  if (act_on_app(remembered_app_id(path), toggle_if_active)) return base::ok();
  if (target_path) {
    const std::vector<RunningWindowInfo> windows = live_running_windows();
    if (!windows.empty()) {
      std::optional<std::string> key;
      const std::string target_key = path_compare_key(*target_path);
      for (const RunningWindowInfo& w : windows) {
        if (w.executable_path && path_compare_key(*w.executable_path) == target_key) {
          key = w.identity;
          break;
        }
      }
      if (!key) key = resolve_identity_alias("exe:" + files::canonicalize_display_path(*target_path));
      if (!key) key = guess_identity_from_windows(*target_path, windows);
      if (key) {
        const std::string id = running_app_id(*key);
        remember_app_id(path, id);
        if (act_on_app(id, toggle_if_active)) return base::ok();
      }
    }
  } else if (act_on_app(resolve_running_app_identity(path), toggle_if_active)) {
    return base::ok();
  }
  std::optional<std::string_view> target;
  if (target_path) target = *target_path;
  return files::launch_app(path, target);
}

base::Status toggle_running_app(const appshell::AppHandle& app, std::string_view app_id) {
  const std::vector<RunningWindowInfo> windows = windows_of_app_anywhere(app_id);
  if (windows.empty()) return base::err(kRunningAppGone);
  if (std::optional<appshell::Window> main = appshell::get_window(app, kMainLabel)) {
    if (base::Result<win::HWND> hwnd = shell::window_hwnd(*main)) {
      for (const RunningWindowInfo& w : windows)
        if (same_root_owner(w.hwnd, *hwnd)) return toggle_main(app);
    }
  }
  auto target = std::find_if(windows.begin(), windows.end(), [](const RunningWindowInfo& w) { return w.active; });
  act_on_running_window(target == windows.end() ? windows.front().hwnd : target->hwnd, true);
  return base::ok();
}

base::Status close_running_app(std::string_view app_id) {
  const std::vector<RunningWindowInfo> windows = windows_of_app(snapshot_top_level_windows(), app_id);
  if (windows.empty()) return base::err(kRunningAppGone);
  if (post_close_to_windows(windows) == 0) return base::err(kCloseNotPosted);
  return base::ok();
}

base::Status activate_running_window(std::string_view window_id) {
  std::optional<RunningWindowInfo> w = find_window_by_id(live_running_windows(), window_id);
  if (!w) w = find_window_by_id(snapshot_top_level_windows(), window_id);
  if (!w) return base::err(kRunningWindowGone);
  files::focus_window(w->hwnd);
  return base::ok();
}

}  // namespace dock
