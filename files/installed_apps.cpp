/*
 * Builds the application list from shortcuts and fixed tools. list_installed_apps walks the two
 * Desktop folders into one vector and the two Start Menus into another, merges and sorts each,
 * joins them, adds the built-in entries and merges again. A walk recurses through the folders and
 * hands each .lnk to examine_shortcut, sharing one Walk with the output vector and the folders
 * already entered. Filtering starts with the cheap name check, so the target is read through COM
 * just for names that pass.
 */
#include "files/installed_apps.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "files/file_meta.h"
#include "files/installed_app_words.h"
#include "files/launcher.h"
#include "files/listing.h"
#include "files/path_key.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace files {

namespace words = installed_app_words;
using win::text::join_path;

namespace {

// Folder links may lead back to an ancestor: each folder is entered once by its final path, and the
// walk stops this deep.
constexpr int kMaxDepth = 32;

// State of one walk_start_menu call. The vector belongs to the caller and keeps what earlier walks
// added; visited starts empty, so a folder reachable from two roots is walked for both.
struct Walk {
  std::vector<AppEntry>& out;
  std::unordered_set<std::string> visited;  // lower-cased final paths
};

bool contains_any(std::string_view text, const auto& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}
bool equals_any(std::string_view text, const auto& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Cuts at the last dot, so "Python 3.12.lnk" keeps its version as "Python 3.12". A name without a
// dot gives an empty string.
std::string stem_of(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  return std::string(dot == std::string_view::npos ? std::string_view() : file_name.substr(0, dot));
}

void examine_shortcut(const std::string& lnk, std::string_view file_name, std::vector<AppEntry>& out) {
  std::string name = stem_of(file_name);
  // The folded key serves the word checks alone; the entry keeps the name in its original case.
  std::string key = base::to_lower(base::trim(name));
  if (equals_any(key, words::kExactNames) || contains_any(key, words::kExclusionWords)) return;
  std::optional<std::string> target = resolve_shortcut(lnk);
  if (!target || !is_launchable_target(*target)) return;
  std::string lower_target = base::to_lower(*target);
  // An address can end in something like ".com" and so pass the extension check above.
  if (lower_target.find("http://") != std::string::npos || lower_target.find("https://") != std::string::npos) return;
  if (std::optional<std::string> leaf = win::text::last_component(*target)) {
    std::string lower_leaf = base::to_lower(*leaf);
    if (is_maintenance_executable_name(lower_leaf) || equals_any(lower_leaf, words::kRejectedTargetNames)) return;
  }
  out.push_back(AppEntry{std::move(name), lnk, std::nullopt, std::move(*target), false});
}

// False means that this folder's own listing failed; folders skipped by depth, name or an earlier
// visit count as success.
bool walk(Walk& w, std::string_view folder, int depth) {
  if (depth > kMaxDepth || !is_directory(folder)) return true;
  if (std::optional<std::string> own = win::text::last_component(folder))
    if (contains_any(base::to_lower(*own), words::kFolderSkipWords)) return true;
  base::Result<std::u16string> final_path = final_path_name(folder);
  // When the final path cannot be read the folder is still entered, and then the depth limit alone
  // ends a loop.
  if (final_path && !w.visited.insert(base::to_lower(win::text::narrow(*final_path))).second) return true;
  win::WIN32_FIND_DATAW data;
  const std::u16string pattern = win::text::wide(join_path(folder, "*"));
  win::HANDLE find =
      win::FindFirstFileExW(pattern.c_str(), win::FindExInfoBasic, &data, win::FindExSearchNameMatch, nullptr, 0);
  if (find == win::INVALID_HANDLE_VALUE) return win::GetLastError() == win::ERROR_FILE_NOT_FOUND;
  bool ok = true;
  for (;;) {
    std::u16string_view leaf(data.cFileName);
    if (leaf != u"." && leaf != u"..") {
      const std::string name = win::text::narrow(leaf);
      const std::string path = join_path(folder, name);
      // The nested result is dropped, so an unreadable subfolder costs its own entries and its
      // siblings are still walked.
      if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) walk(w, path, depth + 1);
      else if (has_extension(name, "lnk")) examine_shortcut(path, name, w.out);
    }
    if (!win::FindNextFileW(find, &data)) {
      // The error code has to be read before FindClose, which may replace it.
      ok = win::GetLastError() == win::ERROR_NO_MORE_FILES;
      break;
    }
  }
  win::FindClose(find);
  return ok;
}

// A tool missing from this Windows installation is skipped. The settings pages are URIs, so there
// is no file to test.
void built_in_entries(const std::string& windir, std::vector<AppEntry>& out) {
  for (const auto& tool : words::kTools) {
    std::string path = join_path(windir, tool.relative_path);
    if (is_existing_regular_file(path))
      out.push_back(AppEntry{std::string(tool.id), path, std::nullopt, path, true});
  }
  for (const auto& page : words::kSettingsPages)
    out.push_back(AppEntry{std::string(page.id), std::string(page.relative_path), std::nullopt,
                           std::string(page.relative_path), true});
}

void merge_and_sort(std::vector<AppEntry>& list) {
  merge_app_entries(list);
  sort_apps_by_name(list);
}

}  // namespace

bool walk_start_menu(std::string_view folder, std::vector<AppEntry>& out) {
  Walk w{out, {}};
  return walk(w, folder, 0);
}

bool is_launchable_target(std::string_view path) {
  if (is_directory(path)) return false;
  std::optional<std::string> ext = last_extension(path);
  if (!ext) return false;
  std::string lower = *ext;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return equals_any(lower, words::kLaunchableExtensions);
}

bool is_maintenance_executable_name(std::string_view file_name) {
  std::string rest = base::to_lower(base::trim(file_name));
  // The length test comes first because size() - 4 would wrap around for a shorter name.
  if (rest.size() >= 4 && rest.compare(rest.size() - 4, 4, ".exe") == 0) rest.resize(rest.size() - 4);
  if (equals_any(rest, words::kMaintenanceNames)) return true;
  auto ends = [&](std::string_view s) { return rest.size() >= s.size() && rest.compare(rest.size() - s.size(), s.size(), s) == 0; };
  // "unins000.exe" is caught by its beginning and "AppUpdater.exe" by its end, neither of which is
  // in the exact list.
  return rest.rfind("unins", 0) == 0 || ends("update") || ends("updater") || ends("upgrade");
}

std::vector<AppEntry> list_installed_apps() {
  std::vector<AppEntry> desktop, start;
  if (std::optional<std::string> user = user_desktop_folder()) walk_start_menu(*user, desktop);
  if (std::optional<std::string> pub = public_desktop_folder()) walk_start_menu(*pub, desktop);
  merge_and_sort(desktop);
  for (const char16_t* root : {u"APPDATA", u"ProgramData"})
    if (std::optional<std::string> base = win::text::environment_variable(root))
      walk_start_menu(join_path(join_path(join_path(join_path(*base, "Microsoft"), "Windows"), "Start Menu"),
                                "Programs"),
                      start);
  merge_and_sort(start);
  // Desktop entries stay ahead of the Start Menu ones: each group was sorted by itself, and the
  // joined list is not sorted again.
  desktop.insert(desktop.end(), std::make_move_iterator(start.begin()), std::make_move_iterator(start.end()));
  if (std::optional<std::string> windir = win::text::environment_variable(u"WINDIR")) built_in_entries(*windir, desktop);
  merge_app_entries(desktop);
  return desktop;
}

}  // namespace files
