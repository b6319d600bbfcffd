/*
 * Path and file helpers over Win32 calls that take UTF-16 paths. Paths come in as views and are
 * copied into a std::u16string first, because the system calls need a terminating null. The bool
 * and optional helpers report only that something failed, while read_whole_file and delete_file
 * turn GetLastError into text through io_error_text and system_message. Opened files sit in a
 * FileHandle, so early returns close them too.
 */
#include "watchdog/files.h"

#include "base/error_text.h"
#include "base/text.h"
#include "platform/win/kernel32.h"

namespace watchdog {

namespace {

constexpr win::DWORD kFileAppendData = 0x0004;
constexpr win::DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
// before the bit test or a missing path would count as a folder.
bool is_folder(const std::u16string& path) {
  win::DWORD attrs = win::GetFileAttributesW(path.c_str());
  return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_DIRECTORY);
}

std::string system_message(win::DWORD code) {
  win::WCHAR buffer[512] = {};
  // No insert arguments are passed, so IGNORE_INSERTS leaves placeholders such as %1 in the text.
  // On failure n is 0 and the message is empty.
  win::DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     code, 0, buffer, 512, nullptr);
  return base::utf16_to_utf8_lossy(std::u16string_view(buffer, n));
}

struct FileHandle {
  win::HANDLE h;
  ~FileHandle() {
    if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
  }
};

}  // namespace

std::u16string parent_folder(std::u16string_view path) {
  auto pos = path.find_last_of(u"\\/");
  if (pos == std::u16string_view::npos) return {};
  // A drive root keeps its separator: "C:\a" gives "C:\", not "C:", which would mean the current
  // folder on that drive. The root is therefore its own parent.
  if (pos == 2 && path[1] == u':') return std::u16string(path.substr(0, 3));
  return std::u16string(path.substr(0, pos));
}

std::u16string join_path(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  if (!out.empty() && out.back() != u'\\' && out.back() != u'/') out += u'\\';
  out += name;
  return out;
}

bool create_folders(std::u16string_view folder) {
  std::u16string path(folder);
  if (path.empty()) return false;
  if (is_folder(path)) return true;
  std::u16string parent = parent_folder(path);
  // Missing parents are created first, outermost first. The parent != path test ends the recursion
  // at a drive root, where parent_folder returns its input.
  if (!parent.empty() && parent != path && !create_folders(parent)) return false;
  // CreateDirectoryW also fails when the folder already exists, for example when another process
  // has just made it or the path ends in a separator, so the second check counts that as success.
  return win::CreateDirectoryW(path.c_str(), nullptr) || is_folder(path);
}

bool path_exists(std::u16string_view path) {
  return win::GetFileAttributesW(std::u16string(path).c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> file_size(std::u16string_view path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win::GetFileAttributesExW(std::u16string(path).c_str(), win::GetFileExInfoStandard, &data)) return std::nullopt;
  // The size arrives in two 32-bit halves: high 1 and low 5 give 4294967301. Widening before the
  // shift keeps the high half.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool append_to_file(std::u16string_view path, std::string_view bytes) {
  // Reading to the end puts the file pointer there; with FILE_APPEND_DATA the write lands at the end
  // also where the system honours append-only access.
  FileHandle file{win::CreateFileW(std::u16string(path).c_str(), win::GENERIC_READ | win::GENERIC_WRITE | kFileAppendData,
                                   kShareAll, nullptr, win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == win::INVALID_HANDLE_VALUE) return false;
  char skip[65536];
  // got starts at 1 only to enter the loop; a successful read of zero bytes marks the end.
  for (win::DWORD got = 1; got != 0;) {
    if (!win::ReadFile(file.h, skip, sizeof skip, &got, nullptr)) return false;
  }
  win::DWORD written = 0;
  return win::WriteFile(file.h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

base::Result<std::string> read_whole_file(std::u16string_view path) {
  FileHandle file{win::CreateFileW(std::u16string(path).c_str(), win::GENERIC_READ, kShareAll, nullptr,
                                   win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == win::INVALID_HANDLE_VALUE) return base::err(io_error_text(win::GetLastError()));
  std::string out;
  char buffer[16384];
  for (;;) {
    win::DWORD got = 0;
    if (!win::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) {
      return base::err(io_error_text(win::GetLastError()));
    }
    // End of file is a successful read of zero bytes, so an empty file yields an empty string, not
    // an error.
    if (got == 0) return out;
    out.append(buffer, got);
  }
}

base::Status delete_file(std::u16string_view path) {
  if (!win::DeleteFileW(std::u16string(path).c_str())) return base::err(io_error_text(win::GetLastError()));
  return base::ok();
}

std::string io_error_text(win::DWORD code) {
  return base::io_error_text(static_cast<int>(code), system_message(code));
}

std::string windows_error_text(win::DWORD code) { return base::windows_error_text(code, system_message(code)); }

}  // namespace watchdog
