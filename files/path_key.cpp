/*
 * Builds path comparison keys and sorts paths into file kinds. A key starts from the file system:
 * final_path_name opens the item and canonicalize_display_path normalises what it returns, so the
 * key depends on what is on disk. The extension functions read only the text: file_name isolates
 * the last component, last_extension cuts it at the dot, and the kind lookup goes through
 * lower_extension.
 */
#include "files/path_key.h"

#include <array>

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

// The bit of a reparse tag that symbolic links and junctions carry.
constexpr win::DWORD kNameSurrogate = 0x20000000;

struct KindRow {
  FileKind kind;
  // Shorter rows end in empty views, which the lookup skips; a tenth extension needs a larger
  // array.
  std::array<std::string_view, 9> extensions;
};
// Spelled in lower case without the dot, because the lookup compares them with lower_extension's
// result.
constexpr KindRow kKinds[] = {
    {FileKind::document, {"doc", "docx", "pdf", "ppt", "pptx", "xls", "xlsx", "txt", "md"}},
    {FileKind::image, {"png", "jpg", "jpeg", "gif", "bmp", "webp", "svg"}},
    {FileKind::video, {"mp4", "mov", "avi", "mkv", "wmv"}},
    {FileKind::archive, {"zip", "rar", "7z", "tar", "gz"}},
    {FileKind::shortcut, {"lnk", "url"}},
};

// The last component, trailing separators ignored; none for "", a root, "." or "..".
std::optional<std::string_view> file_name(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // "C:\" has lost its separator by now, so it also ends here.
  if (name.size() == 2 && name[1] == ':' && cut == std::string_view::npos) return std::nullopt;  // "C:"
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

}  // namespace

base::Result<std::u16string> final_path_name(std::string_view path) {
  // A NUL inside the path would end the c_str() early and open a different, shorter path.
  if (path.empty() || path.find('\0') != std::string_view::npos)
    return base::err(os_error_text(win::ERROR_INVALID_NAME));
  // Backup semantics are needed to open a folder; full sharing keeps the handle from blocking
  // others' reads, writes or deletes.
  win::HANDLE h = win::CreateFileW(wide(path).c_str(), win::FILE_READ_ATTRIBUTES,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return base::err(last_os_error_text());
  std::u16string out(512, u'\0');
  for (;;) {
    win::DWORD n = win::GetFinalPathNameByHandleW(h, out.data(), static_cast<win::DWORD>(out.size()),
                                                  win::FILE_NAME_NORMALIZED | win::VOLUME_NAME_DOS);
    if (n == 0) {
      // Read before CloseHandle, which may replace the last error.
      std::string e = last_os_error_text();
      win::CloseHandle(h);
      return base::err(std::move(e));
    }
    // On success n leaves out the NUL, otherwise it counts it: a 600-unit path returns 601, the
    // buffer grows to 602, and the next call returns 600.
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.assign(n + 1, u'\0');  // too small: n is the size needed
  }
  win::CloseHandle(h);
  return out;
}

std::u16string plain_windows_path(std::u16string_view p) {
  // Tested first, since the shorter prefix matches too and would leave "UNC\server\share".
  if (p.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(p.substr(8));
  if (p.starts_with(u"\\\\?\\")) return std::u16string(p.substr(4));
  return std::u16string(p);
}

std::string canonicalize_display_path(std::string_view path) {
  base::Result<std::u16string> resolved = final_path_name(path);
  // For an item that cannot be opened the key follows the spelling given, so two spellings of it
  // may differ.
  std::string text = resolved ? narrow(*resolved) : base::utf8_lossy(path);
  while (text.starts_with("\\\\?\\")) text.erase(0, 4);
  for (char& c : text)
    if (c == '/') c = '\\';
  return base::to_lower(text);
}

std::optional<std::string> last_extension(std::string_view path) {
  std::optional<std::string_view> name = file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->find_last_of('.');
  // "archive.tar.gz" has its last dot at 11 and gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name->substr(dot + 1));
}

std::optional<std::string> lower_extension(std::string_view path) {
  std::optional<std::string> ext = last_extension(path);
  if (!ext) return std::nullopt;
  return base::to_lower(base::utf8_lossy(*ext));
}

// Only the path's letters are folded, so a capital in the argument never matches.
bool has_extension(std::string_view path, std::string_view ascii_lower_ext) {
  std::optional<std::string> ext = last_extension(path);
  if (!ext || ext->size() != ascii_lower_ext.size()) return false;
  for (std::size_t i = 0; i < ext->size(); ++i) {
    char c = (*ext)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ascii_lower_ext[i]) return false;
  }
  return true;
}

FileKind file_kind_for_extension(std::string_view path, bool is_directory) {
  // The flag wins over the name: a folder called "a.zip" is a folder.
  if (is_directory) return FileKind::folder;
  std::optional<std::string> ext = lower_extension(path);
  if (!ext || ext->empty()) return FileKind::other;
  for (const KindRow& row : kKinds)
    for (std::string_view e : row.extensions)
      if (!e.empty() && e == *ext) return row.kind;
  return FileKind::other;
}

bool is_listed_directory(win::DWORD attributes, win::DWORD reparse_tag) {
  if (!(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return false;
  // The tag counts only with the reparse attribute set; a reparse folder whose tag lacks the bit
  // is still listed as a directory.
  return !((attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag & kNameSurrogate));
}

}  // namespace files

namespace records {

// Indexes by enum value unchecked, so the names must keep the enum's order.
std::string_view file_kind_name(FileKind kind) { return Names<FileKind>::names[static_cast<std::size_t>(kind)]; }

}  // namespace records
