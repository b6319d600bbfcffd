// Path comparison keys and file kinds: `canonicalize_display_path` turns a path into the one lower-case
// form in which paths are compared (never shown); `file_kind_for_extension` decides an entry's
// FileKind from the directory flag and the last extension. Also the canonical (final) path of an item
// through the file system, which the clipboard code puts on the clipboard in its plain form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.h"
#include "base/result.h"
#include "platform/win/types.h"

namespace records {

enum class FileKind { document, image, video, archive, folder, shortcut, other };

std::string_view file_kind_name(FileKind kind);

template <>
struct Names<FileKind> {
  static constexpr std::array<std::string_view, 7> names = {"document", "image",    "video", "archive",
                                                            "folder",   "shortcut", "other"};
};

}  // namespace records

namespace files {

using records::FileKind;

// The final path name of the item (links and junctions followed, "\\?\" or "\\?\UNC\" form), or the
// I/O error text of opening it.
base::Result<std::u16string> final_path_name(std::string_view path);
// "\\?\UNC\server\share\x" -> "\\server\share\x"; otherwise a leading "\\?\" removed.
std::u16string plain_windows_path(std::u16string_view final_path);

// Never fails: the final path (or the text as given when that fails), every leading "\\?\" removed,
// "/" made "\", lower-cased with the full Unicode mapping.
std::string canonicalize_display_path(std::string_view path);

// The text after the last dot of the last component: none without a dot or when the only dot is the
// first character, "" for a name ending in a dot. Not lower-cased.
std::optional<std::string> last_extension(std::string_view path);
// The same, lower-cased with the full Unicode mapping.
std::optional<std::string> lower_extension(std::string_view path);
// ASCII letters in any case: has_extension("a.EXE", "exe").
bool has_extension(std::string_view path, std::string_view ascii_lower_ext);

FileKind file_kind_for_extension(std::string_view path, bool is_directory);

// The file system's directory test of the listing: a directory that is not a name-surrogate reparse
// point (a symbolic link or junction to a folder is not a directory here).
bool is_listed_directory(win::DWORD attributes, win::DWORD reparse_tag);

}  // namespace files
