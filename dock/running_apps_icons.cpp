/*
 * Finds one picture, as data URL text, for a group of windows that share an identity. A lookup
 * tries the identity cache, then window handles and executables in an order that depends on
 * whether the group holds the program's own main window, and stores the outcome, found or not.
 * Both caches sit behind one lock taken separately for each read and write, so two threads may
 * search for the same icon at once and the later store stays.
 */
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

// The module's state: the icon found for each running program (by identity) and for each executable
// (by its path's comparison key); none where no picture was found. The lock is never held while an
// icon is looked for.
struct IconCaches {
  IconCache by_identity;
  IconCache by_executable;
};

base::Guarded<IconCaches>& icon_caches() {
  static base::Guarded<IconCaches> caches;
  return caches;
}

// The outer optional tells whether the cache answered and the inner one what it holds: no outer
// value is a miss, an outer value with nothing inside is a remembered absence. A lock that gives
// no guard counts as a miss, so the caller searches afresh.
std::optional<std::optional<std::string>> cached(IconCache IconCaches::*cache, const std::string& key) {
  auto c = icon_caches().lock();
  if (!c) return std::nullopt;
  const IconCache& entries = (**c).*cache;
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void store(IconCache IconCaches::*cache, const std::string& key, const std::optional<std::string>& icon) {
  if (auto c = icon_caches().lock()) ((**c).*cache)[key] = icon;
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
    // Each query can wait 40 ms, so a window that does not answer can cost about 120 ms before its
    // class icons are tried.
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
    // A remembered absence moves on to the next window without asking for the same file again.
    if (std::optional<std::optional<std::string>> hit = cached(&IconCaches::by_executable, key)) {
      if (*hit) return *hit;
      continue;
    }
    files::IconOutcome url = files::cached_file_icon_data_url(app, *w.executable_path);
    std::optional<std::string> icon = url && *url ? std::optional<std::string>(**url) : std::nullopt;
    store(&IconCaches::by_executable, key, icon);
    if (icon) return icon;
  }
  return std::nullopt;
}

}  // namespace

win::HICON window_icon(win::HWND hwnd, win::UINT size) {
  win::DWORD_PTR icon = 0;
  // A zero result means failure or timeout. A window that answers in time but has no icon leaves
  // zero in `icon`, which also becomes null.
  if (!win::SendMessageTimeoutW(hwnd, win::WM_GETICON, size, 0, win::SMTO_ABORTIFHUNG, kIconQueryTimeoutMs, &icon))
    return nullptr;
  return reinterpret_cast<win::HICON>(icon);
}

std::optional<std::string> running_window_icon(const appshell::AppHandle& app, const std::string& identity,
                                               const std::vector<RunningWindowInfo>& windows) {
  if (std::optional<std::optional<std::string>> hit = cached(&IconCaches::by_identity, identity)) return *hit;
  // The program's own window shows the program's icon, as its dock entry does (its web view's
  // window icon is a blank one).
  const win::HWND main = main_window_handle().load();
  const bool own = main && std::any_of(windows.begin(), windows.end(), [main](const RunningWindowInfo& w) { return w.hwnd == main; });
  std::optional<std::string> icon = own ? icon_of_executables(app, windows) : icon_of_windows(windows);
  // The other source is only a fallback, asked when the preferred one gave nothing.
  if (!icon) icon = own ? icon_of_windows(windows) : icon_of_executables(app, windows);
  store(&IconCaches::by_identity, identity, icon);
  return icon;
}

void clear_running_icon_cache() {
  // The executable results stay, so a search after this can still reuse them.
  if (auto c = icon_caches().lock()) (*c)->by_identity.clear();
}

void reset_running_icon_caches() {
  if (auto c = icon_caches().lock()) **c = IconCaches{};
}

}  // namespace dock
