// Directory and Desktop listing for the pages: one folder's entries as DesktopEntry records (newest
// first, hidden entries skipped, shortcut targets resolved), the merged user and public Desktop, the
// Desktop folders start-up opens to the pages, and the folder picker. Errors are DesktopFileError
// texts (files/errors.h); read_directory_entries gives the bare I/O error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.h"
#include "base/result.h"
#include "files/path_key.h"
#include "platform/appshell/handle.h"

namespace records {

struct DesktopEntry {
  std::string name, path;
  std::optional<std::string> extension;
  FileKind kind = FileKind::other;
  std::optional<FileKind> shortcutTargetKind;
  std::optional<std::string> shortcutTargetExtension;
  std::optional<std::string> shortcutTargetPath;
  std::optional<std::uint64_t> shortcutTargetSize;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modifiedAt;
  std::optional<std::string> icon;
};

struct DirectoryListing {
  std::string path;
  std::vector<DesktopEntry> files;
};

std::string write_json(const DesktopEntry& v);
std::string write_json(const std::vector<DesktopEntry>& v);
std::string write_json(const DirectoryListing& v);

template <>
struct Record<DesktopEntry> {
  using T = DesktopEntry;
  static constexpr std::string_view name = "DesktopEntry";
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("path", &T::path), optional("extension", &T::extension),
      required("kind", &T::kind), optional("shortcutTargetKind", &T::shortcutTargetKind),
      optional("shortcutTargetExtension", &T::shortcutTargetExtension),
      optional("shortcutTargetPath", &T::shortcutTargetPath), optional("shortcutTargetSize", &T::shortcutTargetSize),
      required("size", &T::size), optional("modifiedAt", &T::modifiedAt), optional("icon", &T::icon));
};

template <>
struct Record<DirectoryListing> {
  static constexpr std::string_view name = "DirectoryListing";
  static constexpr auto fields =
      std::make_tuple(required("path", &DirectoryListing::path), required("files", &DirectoryListing::files));
};

}  // namespace records

namespace files {

using records::DesktopEntry;
using records::DirectoryListing;

base::Result<std::vector<DesktopEntry>> read_directory_entries(std::string_view folder);
// The folder enters the pages' local-file scope (not recursively) before it is listed.
base::Result<DirectoryListing> scan_directory_entries(const appshell::AppHandle& app, std::string_view path);
base::Result<std::vector<DesktopEntry>> scan_desktop_entries();
// The user's Desktop (when it exists) and the public Desktop (`PUBLIC`\Desktop) unless it is the same.
std::vector<std::string> desktop_folder_list();
// Those of them that are folders enter the pages' local-file scope (not recursively): start-up does this.
base::Status allow_desktop_folders(const appshell::AppHandle& app);
// The folder picker titled "选择文件位置"; none when cancelled.
base::Result<std::optional<std::string>> pick_folder(const appshell::AppHandle& app);

// The user's Desktop (FOLDERID_Desktop); none when Windows has none.
std::optional<std::string> user_desktop_folder();
// `PUBLIC` joined with "Desktop"; none when `PUBLIC` is unset.
std::optional<std::string> public_desktop_folder();
// Component by component; repeated separators do not matter, letter case does.
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace files
