#include "dock/running_apps_icons.h"

#include <algorithm>
#include <map>

#include "base/sync.h"
#include "files/file_icon.h"
#include "files/icon_cache.h"
#include "files/path_key.h"
#include "platform/win/user32.h"

namespace dock {

namespace {

using IconCache = std::map<std::string, std::optional<std::string>>;

base::Guarded<IconCache>& running_icon_cache() {
  static base::Guarded<IconCache> cache;
  return cache;
}

base::Guarded<IconCache>& executable_icon_cache() {
  static base::Guarded<IconCache> cache;
  return cache;
}

std::optional<std::optional<std::string>> cached(base::Guarded<IconCache>& cache, const std::string& key) {
  auto c = cache.lock();
  if (!c) return std::nullopt;
  auto it = (*c)->find(key);
  if (it == (*c)->end()) return std::nullopt;
  return it->second;
}

void store(base::Guarded<IconCache>& cache, const std::string& key, const std::optional<std::string>& icon) {
  if (auto c = cache.lock()) (**c)[key] = icon;
}

std::optional<std::string> icon_data_url(win::HICON icon) {
  if (!icon) return std::nullopt;
  files::IconOutcome url = files::icon_from_hicon_copy(icon);
  if (!url || !*url) return std::nullopt;
  return **url;
}

std::optional<std::string> icon_of_windows(const std::vector<RunningWindowInfo>& windows) {
  for (const RunningWindowInfo& w : windows) {
    if (!w.hwnd) continue;
    for (win::UINT size : {win::ICON_BIG, win::ICON_SMALL2, win::ICON_SMALL})
      if (auto url = icon_data_url(window_icon(w.hwnd, size))) return url;
    for (int index : {win::GCLP_HICON, win::GCLP_HICONSM})
      if (auto url = icon_data_url(reinterpret_cast<win::HICON>(win::GetClassLongPtrW(w.hwnd, index)))) return url;
  }
  return std::nullopt;
}

std::optional<std::string> icon_of_executables(const appshell::AppHandle& app,
                                               const std::vector<RunningWindowInfo>& windows) {
  for (const RunningWindowInfo& w : windows) {
    if (!w.executable_path) continue;
    const std::string key = files::canonicalize_display_path(*w.executable_path);
    if (std::optional<std::optional<std::string>> hit = cached(executable_icon_cache(), key)) {
      if (*hit) return *hit;
      continue;
    }
    files::IconOutcome url = files::cached_file_icon_data_url(app, *w.executable_path);
    std::optional<std::string> icon = url && *url ? std::optional<std::string>(**url) : std::nullopt;
    store(executable_icon_cache(), key, icon);
    if (icon) return icon;
  }
  return std::nullopt;
}

}  // namespace

win::HICON window_icon(win::HWND hwnd, win::UINT size) {
  win::DWORD_PTR icon = 0;
  if (!win::SendMessageTimeoutW(hwnd, win::WM_GETICON, size, 0, win::SMTO_ABORTIFHUNG, kIconQueryTimeoutMs, &icon))
    return nullptr;
  return reinterpret_cast<win::HICON>(icon);
}

std::optional<std::string> running_window_icon(const appshell::AppHandle& app, const std::string& identity,
                                               const std::vector<RunningWindowInfo>& windows) {
  if (std::optional<std::optional<std::string>> hit = cached(running_icon_cache(), identity)) return *hit;
  // The program's own window shows the program's icon, as its dock entry does (its web view's
  // window icon is a blank one).
  const win::HWND main = main_window_handle().load();
  const bool own = main && std::any_of(windows.begin(), windows.end(), [main](const RunningWindowInfo& w) { return w.hwnd == main; });
  std::optional<std::string> icon = own ? icon_of_executables(app, windows) : icon_of_windows(windows);
  if (!icon) icon = own ? icon_of_windows(windows) : icon_of_executables(app, windows);
  store(running_icon_cache(), identity, icon);
  return icon;
}

void clear_running_icon_cache() {
  if (auto c = running_icon_cache().lock()) (*c)->clear();
}

void reset_running_icon_caches() {
  clear_running_icon_cache();
  if (auto c = executable_icon_cache().lock()) (*c)->clear();
}

}  // namespace dock
