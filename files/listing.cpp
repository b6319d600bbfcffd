/*
 * Lists folders as DesktopEntry records. read_directory_entries reads one level, turns each item
 * that is not hidden into an entry through entry_of, which also looks up the target of a .lnk, and
 * sorts newest first. scan_directory_entries puts a folder check and the allow_directory call in
 * front of it; scan_desktop_entries runs it on the user's and the public Desktop and joins the
 * results. read_directory_entries returns bare system error texts, which both scans wrap with
 * desktop_io_error.
 */
#include "files/listing.h"

#include <algorithm>

#include "app/records/codec.h"
#include "base/text.h"
#include "files/errors.h"
#include "files/file_meta.h"
#include "files/launcher.h"
#include "files/path_key.h"
#include "platform/appshell/plugins.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

// One backslash between folder and name unless the folder already ends in a separator.
std::string entry_path(std::string_view folder, std::u16string_view name) {
  std::string out(folder);
  if (out.empty() || !is_separator(out.back())) out += '\\';
  out += narrow(name);
  return out;
}

// Runs of separators and those at either end vanish: "C:\a\\b\" and "C:/a/b" both give "C:", "a",
// "b". The views point into p and must not outlive it.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && is_separator(p[i])) ++i;
    std::size_t j = i;
    while (j < p.size() && !is_separator(p[j])) ++j;
    // Empty just after trailing separators, when nothing is left to take.
    if (j > i) out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

// The four target fields of a .lnk entry; a shortcut that cannot be read or whose target is gone
// keeps them null.
void resolve_target(DesktopEntry& e) {
  std::optional<std::string> target = resolve_shortcut(e.path);
  if (!target) return;
  std::optional<FileMeta> meta = file_meta(*target);
  // Leaving before the first assignment means the four fields are set together or not at all.
  if (!meta) return;
  e.shortcutTargetPath = *target;
  e.shortcutTargetExtension = lower_extension(*target);
  e.shortcutTargetKind = file_kind_for_extension(*target, meta->directory());
  e.shortcutTargetSize = meta->size;
}

DesktopEntry entry_of(std::string_view folder, const win::WIN32_FIND_DATAW& data) {
  DesktopEntry e;
  e.name = narrow(data.cFileName);
  e.path = entry_path(folder, data.cFileName);
  e.extension = lower_extension(e.name);
  // For a reparse point dwReserved0 carries the reparse tag, which tells kinds of links apart
  // where the attributes alone cannot.
  const bool directory = is_listed_directory(data.dwFileAttributes, data.dwReserved0);
  e.kind = file_kind_for_extension(e.name, directory);
  // The size comes in two 32-bit halves; widening before the shift keeps the high one. High 1 and
  // low 5 give 4294967301.
  e.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  e.modifiedAt = unix_seconds(data.ftLastWriteTime);
  if (e.kind == records::FileKind::shortcut && has_extension(e.name, "lnk")) resolve_target(e);
  return e;
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

namespace {

// Newest first, entries without a time last, ties in their order (stable).
void sort_newest_first(std::vector<DesktopEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
    // Two entries without a time compare as equal, which stable_sort needs for a consistent order.
    if (!a.modifiedAt || !b.modifiedAt) return a.modifiedAt.has_value() && !b.modifiedAt.has_value();
    return *a.modifiedAt > *b.modifiedAt;
  });
}

}  // namespace

base::Result<std::vector<DesktopEntry>> read_directory_entries(std::string_view folder) {
  std::vector<DesktopEntry> out;
  win::WIN32_FIND_DATAW data;
  const std::u16string pattern = wide(entry_path(folder, u"*"));
  win::HANDLE find =
      win::FindFirstFileExW(pattern.c_str(), win::FindExInfoBasic, &data, win::FindExSearchNameMatch, nullptr, 0);
  if (find == win::INVALID_HANDLE_VALUE) {
    // No match at all is an empty folder, as with an empty drive root, which has no "." entry.
    if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) return out;
    return base::err(last_os_error_text());
  }
  for (;;) {
    std::u16string_view name(data.cFileName);
    if (name != u"." && name != u".." && !(data.dwFileAttributes & win::FILE_ATTRIBUTE_HIDDEN))
      out.push_back(entry_of(folder, data));
    if (!win::FindNextFileW(find, &data)) {
      // Saved before FindClose, which may overwrite the last error.
      const win::DWORD e = win::GetLastError();
      win::FindClose(find);
      // A listing that breaks off midway is an error, and the entries read so far are discarded.
      if (e != win::ERROR_NO_MORE_FILES) return base::err(os_error_text(e));
      break;
    }
  }
  sort_newest_first(out);
  return out;
}

base::Result<DirectoryListing> scan_directory_entries(const appshell::AppHandle& app, std::string_view path) {
  if (!is_directory(path)) return base::err(std::string(kNotAFolder));
  if (base::Status allowed = appshell::allow_directory(app, std::string(path), false); !allowed) {
    // A folder removed since the check above is a missing path like any other.
    if (!is_directory(path)) return base::err(std::string(kNotAFolder));
    return base::err(desktop_io_error(allowed.error()));
  }
  base::Result<std::vector<DesktopEntry>> entries = read_directory_entries(path);
  if (!entries) return base::err(desktop_io_error(entries.error()));
  return DirectoryListing{std::string(path), std::move(*entries)};
}

std::optional<std::string> user_desktop_folder() {
  win::LPWSTR path = nullptr;
  const win::HRESULT hr = win::SHGetKnownFolderPath(win::FOLDERID_Desktop, 0, nullptr, &path);
  std::optional<std::string> out;
  if (win::SUCCEEDED(hr) && path) out = narrow(path);
  // The buffer has to be freed whether or not the call succeeded; CoTaskMemFree accepts null.
  win::CoTaskMemFree(path);
  return out;
}

// Built from the variable without checking that the folder exists, so callers must cope with a
// missing one.
std::optional<std::string> public_desktop_folder() {
  std::optional<std::string> root = environment_variable(u"PUBLIC");
  if (!root) return std::nullopt;
  return join_path(*root, "Desktop");
}

// The user's Desktop is required and its failure is returned. A public Desktop that cannot be read
// is left out without an error.
base::Result<std::vector<DesktopEntry>> scan_desktop_entries() {
  std::optional<std::string> user = user_desktop_folder();
  if (!user) return base::err(std::string(kDesktopNotFound));
  base::Result<std::vector<DesktopEntry>> entries = read_directory_entries(*user);
  if (!entries) return base::err(desktop_io_error(entries.error()));
  std::optional<std::string> pub = public_desktop_folder();
  // If both names lead to the same folder, a second read would just repeat its entries.
  if (pub && !same_path_components(*user, *pub)) {
    if (base::Result<std::vector<DesktopEntry>> shared = read_directory_entries(*pub)) {
      for (DesktopEntry& e : *shared) {
        const bool listed = std::any_of(entries->begin(), entries->end(),
                                        [&](const DesktopEntry& u) { return ascii_iequal(u.path, e.path); });
        if (!listed) entries->push_back(std::move(e));
      }
    }
  }
  // Each list came sorted, but the joined one is not. As the sort is stable, the user's entries
  // precede public ones with the same time.
  sort_newest_first(*entries);
  return std::move(*entries);
}

std::vector<std::string> desktop_folder_list() {
  std::vector<std::string> out;
  if (std::optional<std::string> user = user_desktop_folder()) out.push_back(*user);
  if (std::optional<std::string> pub = public_desktop_folder()) {
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const std::string& f) { return same_path_components(f, *pub); });
    if (!listed) out.push_back(*pub);
  }
  return out;
}

// Missing folders are skipped; the first refusal ends the loop, and folders allowed before it stay
// allowed.
base::Status allow_desktop_folders(const appshell::AppHandle& app) {
  for (const std::string& folder : desktop_folder_list()) {
    if (!is_directory(folder)) continue;
    if (base::Status allowed = appshell::allow_directory(app, folder, false); !allowed) return allowed;
  }
  return base::ok();
}

base::Result<std::optional<std::string>> pick_folder(const appshell::AppHandle& app) {
  appshell::PickerOptions options;
  options.title = "选择文件位置";
  base::Result<std::optional<std::filesystem::path>> chosen = appshell::pick_folder(app, options);
  if (!chosen) return base::err(chosen.error());
  // A cancelled dialog is a success without a value, so callers can tell it from a failure.
  if (!*chosen) return std::optional<std::string>();
  return std::optional<std::string>(base::utf8_lossy((*chosen)->string()));
}

}  // namespace files

namespace records {

std::string write_json(const DesktopEntry& v) { return to_json(v); }
std::string write_json(const std::vector<DesktopEntry>& v) { return to_json(v); }
std::string write_json(const DirectoryListing& v) { return to_json(v); }

}  // namespace records
