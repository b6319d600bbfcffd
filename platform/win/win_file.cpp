/*
 * Handles files and folders by UTF-16 path, and quotes command-line arguments. Appending and
 * bounded reading open a self-closing handle and check that it is a plain file before moving data.
 * Replacing takes another route: it maps both paths to host paths, lets base::replace_file do the
 * work and turns the errno back into the thread's last error. Failure is false, an empty optional
 * or a ReadRefusal, except in replace, where an empty optional means success.
 */
#include "platform/win/win_file.h"

#include "base/text.h"
#include "base/utc_time.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"

namespace win::file {

namespace {

// Sharing all three lets other processes go on reading, writing, renaming or deleting the file
// while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

struct FileHandle {
  HANDLE h;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// A plain file, not a folder, device or pipe (CreateFileW opens a pipe without waiting for its other end).
bool plain_file(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (!(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) return true;
  // read_bounded recognises this code and reports NotAFile, so the two must change together.
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

}  // namespace

// "C:\a\b" gives "C:\a", a bare name gives an empty string, and "C:\" gives itself, which
// recursive callers must expect.
std::u16string parent_folder(std::u16string_view path) {
  auto pos = path.find_last_of(u"\\/");
  if (pos == std::u16string_view::npos) return {};
  // Keep the root's separator: the parent of "C:\x" is "C:\".
  if (pos == 2 && path[1] == u':') return std::u16string(path.substr(0, 3));
  return std::u16string(path.substr(0, pos));
}

std::u16string join(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += u'\\';
  out += name;
  return out;
}

// "/tmp/a.txt" becomes "Z:\tmp\a.txt", while "c:/x" already has a drive and becomes "c:\x".
std::u16string windows_path_of_host(const std::string& host_path) {
  std::u16string out = base::utf8_to_utf16_lossy(host_path);
  bool has_drive = out.size() >= 2 && out[1] == u':' &&
                   ((out[0] >= u'A' && out[0] <= u'Z') || (out[0] >= u'a' && out[0] <= u'z'));
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return has_drive ? out : u"Z:" + out;
}

std::u16string session_path_of_host(const std::string& host_path) { return paths::from_host(host_path); }

bool is_folder(std::u16string_view path) {
  DWORD attrs = GetFileAttributesW(std::u16string(path).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // first.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool create_folders(std::u16string_view folder) {
  if (folder.empty()) return false;
  if (is_folder(folder)) return true;
  std::u16string parent = parent_folder(folder);
  // Missing ancestors are made from the top down. The recursion ends at an existing folder, at an
  // empty parent (a relative name) or at a root that is its own parent. Folders already made stay
  // if a later one fails.
  if (!parent.empty() && parent != folder && !create_folders(parent)) return false;
  if (CreateDirectoryW(std::u16string(folder).c_str(), nullptr)) return true;
  return is_folder(folder);  // lost a race with another creator, or it already stood there
}

// True for folders too; a failure to read the attributes counts as absent.
bool exists(std::u16string_view path) {
  return GetFileAttributesW(std::u16string(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> size(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(std::u16string(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The cast must precede the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
  // low 0 make 4294967296.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool append(std::u16string_view path, std::string_view bytes) {
  // Append access without general write access puts the data at the current end of the file. A
  // missing file is created, a missing folder is not.
  FileHandle file{CreateFileW(std::u16string(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!plain_file(file.h, info)) return false;
  DWORD written = 0;
  return WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

base::Result<std::string, ReadRefusal> read_bounded(std::u16string_view path, std::uint64_t max_bytes) {
  using Kind = ReadRefusal::Kind;
  FileHandle file{CreateFileW(std::u16string(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    // Saved before is_folder, whose own call can overwrite the last error. Opening a folder this
    // way fails, hence the second look at the path.
    const DWORD code = GetLastError();
    if (is_folder(path)) return base::err(ReadRefusal{Kind::NotAFile, 0});
    return base::err(ReadRefusal{Kind::Unreadable, code});
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!plain_file(file.h, info)) {
    const DWORD code = GetLastError();
    return base::err(code == ERROR_INVALID_FUNCTION ? ReadRefusal{Kind::NotAFile, 0} : ReadRefusal{Kind::Unreadable, code});
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return base::err(ReadRefusal{Kind::TooLong, 0});
  std::string out;
  char buffer[16384];
  // The size may change while it is read: the bound holds for what is read, not for what was listed.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return base::err(ReadRefusal{Kind::Unreadable, GetLastError()});
    if (got == 0) return out;
    // Tested before appending, so out never exceeds max_bytes; a file of exactly that size is
    // accepted.
    if (out.size() + got > max_bytes) return base::err(ReadRefusal{Kind::TooLong, 0});
    out.append(buffer, got);
  }
}

std::optional<std::u16string> keep_aside(std::u16string_view path) {
  const std::string stamp = base::utc_time_text(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ");
  const std::u16string base_name = std::u16string(path) + u".corrupt-" + std::u16string(stamp.begin(), stamp.end());
  std::u16string kept = base_name;
  // The stamp has one-second resolution, so a second copy in the same second gets "-2", then "-3",
  // up to "-1000".
  for (int n = 2; exists(kept); ++n) {
    if (n > 1000) return std::nullopt;
    const std::string suffix = "-" + std::to_string(n);
    kept = base_name + std::u16string(suffix.begin(), suffix.end());
  }
  // With no flags the move refuses to overwrite, so a file that took the name after the check
  // survives and the call fails.
  if (!MoveFileExW(std::u16string(path).c_str(), kept.c_str(), 0)) return std::nullopt;
  return kept;
}

void append_argument(std::u16string& line, std::u16string_view arg) {
  if (!line.empty()) line += u' ';
  // An empty argument has to be written as "" or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string_view::npos) {
    line += arg;
    return;
  }
  line += u'"';
  std::size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. There they are doubled and one more escapes the
    // quote: one backslash and a quote become three backslashes and a quote. Elsewhere they are
    // copied as they are.
    line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes precede the closing quote, so they are doubled to keep it from being
  // escaped.
  line.append(backslashes * 2, u'\\');
  line += u'"';
}

std::optional<base::AtomicWriteStep> replace(std::u16string_view path, std::u16string_view temp,
                                             std::string_view bytes) {
  const paths::Mapped scratch = paths::map(temp, /*keep_last_name=*/true);
  // An existing file of the name (up to case) is replaced under its own spelling.
  paths::Mapped existing = paths::map(path);
  // A mapping error is kept as the target so that the loop below reports it; only a name that does
  // not exist yet is mapped with its requested spelling.
  const paths::Mapped target = existing.error || existing.exists ? std::move(existing) : paths::map(path, /*keep_last_name=*/true);
  for (const paths::Mapped* m : {&scratch, &target}) {
    if (m->error || !m->parent_exists) {
      SetLastError(m->error ? m->error : ERROR_PATH_NOT_FOUND);
      // The step tells the caller which path was at fault: create for the temporary file, replace
      // for the target.
      return m == &target ? base::AtomicWriteStep::replace : base::AtomicWriteStep::create;
    }
  }
  std::optional<base::AtomicWriteError> failed = base::replace_file(
      target.host, [&](base::File& f) { return f.write(bytes); }, base::AtomicWriteOptions{.durable = true, .temp = scratch.host});
  if (!failed) {
    SetLastError(0);
    return std::nullopt;
  }
  SetLastError(paths::error_of_errno(failed->os_error));
  return failed->step;
}

}  // namespace win::file
