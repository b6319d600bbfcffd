/*
 * Looks a path up by opening it for its attributes alone and asking the handle, so a link is
 * answered for by its target. The two yes-or-no checks build on that one lookup and take a failed
 * lookup as no. The time helpers need no file.
 */
#include "files/file_meta.h"

#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace files {
namespace {

constexpr std::uint64_t kFiletimeOf1970 = 116444736000000000ull;

std::uint64_t ticks(win::FILETIME t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

std::optional<FileMeta> file_meta(std::string_view path) {
  // An embedded NUL would end the string early for CreateFileW, which would then look up a shorter
  // path than the one given.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open a directory.
  win::HANDLE h = win::CreateFileW(win::text::wide(path).c_str(), win::FILE_READ_ATTRIBUTES,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return std::nullopt;
  win::BY_HANDLE_FILE_INFORMATION info;
  const bool ok = win::GetFileInformationByHandle(h, &info);
  win::CloseHandle(h);
  if (!ok) return std::nullopt;
  FileMeta m;
  m.attributes = info.dwFileAttributes;
  m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m.last_write = info.ftLastWriteTime;
  return m;
}

bool is_directory(std::string_view path) {
  std::optional<FileMeta> m = file_meta(path);
  return m && m->directory();
}

bool is_existing_regular_file(std::string_view path) {
  std::optional<FileMeta> m = file_meta(path);
  return m && !(m->attributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT));
}

std::optional<std::uint64_t> unix_seconds(win::FILETIME t) {
  const std::uint64_t v = ticks(t);
  if (v < kFiletimeOf1970) return std::nullopt;
  return (v - kFiletimeOf1970) / 10000000ull;
}

std::optional<unsigned __int128> unix_nanoseconds(win::FILETIME t) {
  const std::uint64_t v = ticks(t);
  if (v < kFiletimeOf1970) return std::nullopt;
  // Widened before multiplying, since a 64-bit tick count times 100 can need more than 64 bits.
  return static_cast<unsigned __int128>(v - kFiletimeOf1970) * 100u;
}

}  // namespace files
