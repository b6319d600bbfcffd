/*
 * Reads the recovery marker under a size bound, words each refusal for the caller, and names the
 * backup copy in the marker's folder.
 */
#include "shell/restore/marker_file.h"

#include "platform/win/win_file.h"

namespace shell::restore {

std::u16string marker_backup_path(std::u16string_view marker_path) {
  return win::file::join(win::file::parent_folder(marker_path), u"system-state-recovery.backup.json");
}

base::Result<std::string> read_marker_file(std::u16string_view path, std::string (*error_text)(std::uint32_t)) {
  // The bound is 4 << 20 = 4194304 bytes, the figure the too-long text shows. Only an Unreadable
  // refusal uses the caller's error_text.
  auto bytes = win::file::read_bounded(path, kMaxMarkerBytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case win::file::ReadRefusal::Kind::NotAFile:
      return base::err("恢复标记不是普通文件");
    case win::file::ReadRefusal::Kind::TooLong:
      return base::err("恢复标记超过 " + std::to_string(kMaxMarkerBytes) + " 字节");
    case win::file::ReadRefusal::Kind::Unreadable:
      break;
  }
  return base::err(error_text(bytes.error().windows_error));
}

}  // namespace shell::restore
