/*
 * Reads, repairs and writes the settings record, with one process-wide lock around the file
 * access. A load goes from bytes through a size and UTF-8 check and the JSON parser to
 * normalisation; a save normalises first, sets a file that does not load aside, then replaces it
 * atomically. An update holds the lock over both, which take it again on the same thread.
 * Normalisation depends on order, since the custom category mapping is checked against the already
 * repaired category list.
 */
#include "app/settings/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "base/leftover_files.h"
#include "base/error_text.h"
#include "base/text.h"

namespace settings {

namespace {

// Every load and save of the process runs under this lock, so that concurrent
// load-modify-save cycles cannot lose each other's changes. Recursive: `modify` may load.
std::recursive_mutex& settings_lock() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe.
  static std::recursive_mutex m;
  return m;
}

constexpr const char* kAllCategory = "全部";
constexpr const char* kBuiltinFileCategories[] = {"all", "archive", "folder", "document", "image", "video", "other"};

bool is_builtin_category(const std::string& id) {
  return std::find(std::begin(kBuiltinFileCategories), std::end(kBuiltinFileCategories), id) !=
         std::end(kBuiltinFileCategories);
}

std::string trimmed(std::string_view s) { return std::string(base::trim(s)); }

void normalize_launcher_categories(AppSettings& s) {
  std::vector<std::string> source =
      s.launcherCategories.empty() ? default_launcher_categories() : std::move(s.launcherCategories);
  // The fixed category leads the list and is already marked as seen, so a stored copy of it is not
  // repeated: " A", "全部", "A" becomes "全部", "A".
  std::vector<std::string> out{kAllCategory};
  std::set<std::string> seen{kAllCategory};
  for (const std::string& entry : source) {
    std::string t = trimmed(entry);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  s.launcherCategories = std::move(out);
}

void normalize_file_categories(AppSettings& s) {
  std::vector<FileCategorySetting> source =
      s.fileCategories.empty() ? default_file_categories() : std::move(s.fileCategories);
  std::vector<FileCategorySetting> out{{"all", std::nullopt, false}};
  std::set<std::string> seen{"all"};
  for (const FileCategorySetting& entry : source) {
    std::string id = trimmed(entry.id);
    if (id.empty() || id == "all") continue;
    if (!seen.insert(id).second) continue;
    if (is_builtin_category(id)) {
      // A built-in category keeps its place in the stored order, but its stored name and custom
      // flag are discarded.
      out.push_back({std::move(id), std::nullopt, false});
      continue;
    }
    // An id outside the built-in table survives only with the custom flag set and a name that is
    // not blank.
    if (!entry.custom || !entry.name) continue;
    std::string name = trimmed(*entry.name);
    if (name.empty()) continue;
    out.push_back({std::move(id), std::move(name), true});
  }
  // Built-in categories absent from the stored list go to the end in table order: stored "video",
  // "image" gives all, video, image, archive, folder, document, other.
  for (const char* id : kBuiltinFileCategories)
    if (!seen.count(id)) out.push_back({id, std::nullopt, false});
  s.fileCategories = std::move(out);
}

void normalize_custom_file_categories(AppSettings& s) {
  // The ids come from fileCategories as it stands, so normalize_file_categories must run first;
  // otherwise a mapping could outlive a category that is dropped later.
  std::set<std::string> custom_ids;
  for (const FileCategorySetting& c : s.fileCategories)
    if (c.custom) custom_ids.insert(c.id);
  // A mapping goes when its key is blank or its target is not a custom category, so one that
  // points at "image" is removed.
  std::erase_if(s.customFileCategories, [&](const auto& entry) {
    return base::trim(entry.first).empty() || !custom_ids.count(entry.second);
  });
}

// Forward slashes become backslashes and trailing separators go, but a drive root keeps its
// backslash: "C:" alone would name the drive's current folder, not its root.
std::string rewrite_location_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.back() == '\\') path.pop_back();
  // "C:/" is cut to "C:" above and gets its backslash back here, while "D:/work/" simply ends as
  // "D:\work". A path made only of slashes comes out empty, which the caller has to reject.
  if (path.size() == 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path += '\\';
  return path;
}

void normalize_file_locations(AppSettings& s) {
  std::vector<FileLocationSetting> out = default_file_locations();
  // Claiming "desktop" up front stops a stored custom entry from taking that id.
  std::set<std::string> seen_ids{"desktop"};
  std::set<std::string> seen_paths;
  for (const FileLocationSetting& entry : s.fileLocations) {
    if (!entry.path) continue;
    std::string id = trimmed(entry.id), name = trimmed(entry.name), path = trimmed(*entry.path);
    if (entry.kind != "custom" || id.empty() || name.empty() || path.empty()) continue;
    if (!seen_ids.insert(id).second) continue;
    path = rewrite_location_path(std::move(path));
    // Paths are compared after rewriting, so "C:/a" and "C:\a\" count as the same location and the
    // first one wins.
    if (path.empty() || !seen_paths.insert(path).second) continue;
    out.push_back({std::move(id), std::move(name), "custom", std::move(path)});
  }
  s.fileLocations = std::move(out);
}

void normalize_dock(AppSettings& s) {
  // Auto-hide overrides the other flags: it forces snapping and the drag lock, and turns overlap
  // prevention off. Without auto-hide, overlap prevention can stay on only while the dock snaps to
  // an edge.
  if (s.dockAutoHide) {
    s.dockSnapToEdge = true;
    s.dockPreventMaximizedOverlap = false;
    s.dockDragLocked = true;
  } else if (!s.dockSnapToEdge) {
    s.dockPreventMaximizedOverlap = false;
  }
  const std::string& p = s.dockPosition;
  if (p != "top" && p != "left" && p != "right" && p != "bottom") s.dockPosition = "bottom";
  // Out-of-range values move to the nearer bound: 10 becomes 52 and 200 becomes 130.
  s.dockMagnification = std::clamp(s.dockMagnification, 52.0f, 130.0f);
}

// A number beyond the 32-bit range reads as an infinity, which would be written as null and then
// fail every later load.
void keep_finite(float& v) {
  // The sign is kept, so negative infinity becomes the lowest finite float; finite values pass
  // unchanged.
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<float>::max(), v);
}

SettingsResult<std::string> read_settings_text(const std::filesystem::path& path) {
  base::Result<std::string> bytes = base::read_stored_file(path, kMaxSettingsFileBytes);
  if (!bytes) {
    std::string detail = bytes.error();
    // The error arrives as text only, so the too-large case is recognised by comparing it with the
    // text for EFBIG; the message then adds the limit of 8388608 bytes.
    if (detail == base::io_error_text(EFBIG))
      detail += ": " + std::string(kSettingsFileName) + " may hold at most " + std::to_string(kMaxSettingsFileBytes) +
                " bytes";
    return base::err(SettingsError::io(std::move(detail)));
  }
  // The converted text is thrown away; the conversion serves as a validity check, and its failure
  // is an Io error, not a Parse error.
  if (!base::utf8_to_utf16(*bytes)) return base::err(SettingsError::io("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

SettingsResult<AppSettings> read_stored_settings(const std::filesystem::path& path) {
  SettingsResult<std::string> text = read_settings_text(path);
  if (!text) return base::err(std::move(text).error());
  base::Result<AppSettings> parsed = parse_app_settings_text(*text);
  if (!parsed) return base::err(SettingsError::parse(parsed.error()));
  return std::move(*parsed);
}

}  // namespace

std::string SettingsError::text() const {
  switch (kind) {
    case Kind::AppDataDir: return "unable to resolve app data directory";
    case Kind::Io: return "file IO failed: " + detail;
    case Kind::Parse: return "settings JSON parse failed: " + detail;
  }
  return detail;
}

// The steps are compiled inside this body, where the by-value s and the helpers above are in
// scope.
AppSettings normalize_settings(AppSettings s) {
#include "app/settings/settings_normalise.inc"
  return s;
}

std::filesystem::path settings_file_path(const std::filesystem::path& dir) { return dir / kSettingsFileName; }

SettingsResult<AppSettings> load_app_settings(const std::filesystem::path& dir) {
  std::lock_guard lock(settings_lock());
  const std::filesystem::path path = settings_file_path(dir);
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return default_app_settings();
  SettingsResult<AppSettings> stored = read_stored_settings(path);
  // A file that exists but does not load is an error and does not fall back to defaults, so the
  // caller can tell it from a missing one.
  if (!stored) return stored;
  return normalize_settings(std::move(*stored));
}

SettingsResult<AppSettings> save_app_settings(const std::filesystem::path& dir, AppSettings s) {
  // This works on the call's own copy, so it needs no lock.
  AppSettings normal = normalize_settings(std::move(s));
  std::lock_guard lock(settings_lock());
  const std::filesystem::path path = settings_file_path(dir);
  // A file there that does not load would be lost to this save: it is kept aside first.
  base::Status kept =
      base::keep_damaged_file(path, [](const std::filesystem::path& p) { return read_stored_settings(p).has_value(); });
  if (!kept) return base::err(SettingsError::io(kept.error()));
  base::Status written = base::write_file_atomic(path, app_settings_pretty(normal));
  if (!written) return base::err(SettingsError::io(written.error()));
  return normal;
}

SettingsResult<AppSettings> update_app_settings(const std::filesystem::path& dir,
                                                const std::function<void(AppSettings&)>& modify) {
  std::lock_guard lock(settings_lock());
  SettingsResult<AppSettings> current = load_app_settings(dir);
  // Stopping here matters: going on after a failed load would save a record that does not come
  // from the stored one.
  if (!current) return current;
  modify(*current);
  return save_app_settings(dir, std::move(*current));
}

}  // namespace settings
