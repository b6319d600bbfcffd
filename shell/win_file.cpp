/*
 * Handles paths as plain text and does the file work through Win32 calls. The path functions never
 * touch the disk; create_windows_folders uses windows_parent_folder to climb towards a folder that
 * exists, then creates downwards as the recursion returns. Opened files sit in a FileHandle, so
 * early returns close them too. Failure is reported as false, an empty optional or, from
 * read_windows_file, the text of the thread's last error.
 */
#include "shell/win_file.h"

#include "base/error_text.h"
#include "base/text.h"
#include "platform/win/kernel32.h"

namespace shell {

namespace {

constexpr win::DWORD kFileAppendData = 0x0004;
constexpr win::DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

// Win32 takes zero-terminated text and a view need not end in a zero, hence the copy. As a
// temporary it lives until the call it is passed to has returned.
std::u16string z(std::u16string_view s) { return std::u16string(s); }

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_folder(std::u16string_view path) {
  win::DWORD attrs = win::GetFileAttributesW(z(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a folder.
  return attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_DIRECTORY);
}

struct FileHandle {
  win::HANDLE h;
  ~FileHandle() {
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null.
    if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
  }
};

}  // namespace

// "C:\a\b" gives "C:\a", and so does "C:\a\", where only the trailing separator is cut.
std::u16string windows_parent_folder(std::u16string_view path) {
  auto pos = path.find_last_of(u"\\/");
  if (pos == std::u16string_view::npos) return {};
  // Keep the root's separator: the parent of "C:\x" is "C:\".
  if (pos == 2 && path.size() > 1 && path[1] == u':') return z(path.substr(0, 3));
  return z(path.substr(0, pos));
}

// An empty folder yields the bare name, and a folder already ending in "\" or "/" gets no second
// separator.
std::u16string windows_join(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += u'\\';
  out += name;
  return out;
}

std::u16string windows_path_of_host(const std::string& host_path) {
  std::u16string out = base::utf8_to_utf16_lossy(host_path);
  bool has_drive = out.size() >= 2 && out[1] == u':' &&
                   ((out[0] >= u'A' && out[0] <= u'Z') || (out[0] >= u'a' && out[0] <= u'z'));
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return has_drive ? out : u"Z:" + out;
}

bool create_windows_folders(std::u16string_view folder) {
  if (folder.empty()) return false;
  if (is_folder(folder)) return true;
  std::u16string parent = windows_parent_folder(folder);
  // A drive root is its own parent ("C:\" gives "C:\"), so the comparison ends the recursion. An
  // empty parent means a single relative name, which is created directly.
  if (!parent.empty() && parent != folder && !create_windows_folders(parent)) return false;
  if (win::CreateDirectoryW(z(folder).c_str(), nullptr)) return true;
  return is_folder(folder);  // lost a race with another creator, or it already stood there
}

bool windows_path_exists(std::u16string_view path) {
  return win::GetFileAttributesW(z(path).c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> windows_file_size(std::u16string_view path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win::GetFileAttributesExW(z(path).c_str(), win::GetFileExInfoStandard, &data)) return std::nullopt;
  // Widened before the shift, or the high half would be lost: high 1 and low 5 make 4294967301.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool append_to_windows_file(std::u16string_view path, std::string_view bytes) {
  // Reading to the end puts the file pointer there; with FILE_APPEND_DATA the write lands at the end
  // also where the system honours append-only access.
  FileHandle file{win::CreateFileW(std::u16string(path).c_str(), win::GENERIC_READ | win::GENERIC_WRITE | kFileAppendData,
                                   kShareAll, nullptr, win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == win::INVALID_HANDLE_VALUE) return false;
  char skip[65536];
  // Starts at 1 only to enter the loop; a successful read of 0 bytes marks the end of the file.
  for (win::DWORD got = 1; got != 0;) {
    if (!win::ReadFile(file.h, skip, sizeof skip, &got, nullptr)) return false;
  }
  win::DWORD written = 0;
  // A short write counts as failure, though the bytes that did land stay in the file.
  return win::WriteFile(file.h, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

base::Result<std::string> read_windows_file(std::u16string_view path) {
  FileHandle file{win::CreateFileW(z(path).c_str(), win::GENERIC_READ, kShareAll, nullptr, win::OPEN_EXISTING,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == win::INVALID_HANDLE_VALUE) return base::err(last_windows_error_text());
  std::string out;
  char buffer[16384];
  for (;;) {
    win::DWORD got = 0;
    // The error text is built before the handle's destructor runs, so CloseHandle cannot replace
    // the last error.
    if (!win::ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return base::err(last_windows_error_text());
    if (got == 0) break;
    out.append(buffer, got);
  }
  return out;
}

std::string windows_error_text(win::DWORD code) {
  win::WCHAR buffer[512] = {};
  // Returns 0 when there is no message, which leaves the view empty. System messages usually end
  // in a line break, trimmed below.
  win::DWORD n = win::FormatMessageW(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     code, 0, buffer, 512, nullptr);
  std::u16string_view message(buffer, n);
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ')) {
    message.remove_suffix(1);
  }
  return base::windows_error_text(code, base::utf16_to_utf8_lossy(message));
}

std::string last_windows_error_text() { return windows_error_text(win::GetLastError()); }

}  // namespace shell
