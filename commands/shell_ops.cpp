#include "commands/shell_ops.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sodium.h>

#include "base/text.h"
#include "platform/win/win_text.h"
#include "platform/win/comdlg32.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"

namespace commands {

using namespace win::text;
namespace {

constexpr win::DWORD OFN_NODEREFERENCELINKS = 0x00100000;

std::string io_failure(const std::string& text) { return "启动失败: " + text; }
std::string windows_failure(win::DWORD code) {
  return "Windows 操作失败: " + hresult_text(static_cast<std::uint32_t>(win::HRESULT_FROM_WIN32(code)));
}

bool exists(const std::string& path) {
  return win::GetFileAttributesW(wide(path).c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

base::Status shell_execute(const char16_t* verb, const std::string& file, const std::u16string* parameters = nullptr) {
  win::AllowSetForegroundWindow(win::ASFW_ANY);
  std::u16string f = wide(file);
  auto result = reinterpret_cast<std::intptr_t>(win::ShellExecuteW(
      nullptr, verb, f.c_str(), parameters ? parameters->c_str() : nullptr, nullptr, win::SW_SHOWNORMAL));
  if (result <= 32) return base::err(io_failure("ShellExecuteW 返回 " + std::to_string(result)));
  return base::ok();
}

base::Status open_target(const std::string& target) { return shell_execute(u"open", target); }

bool is_apps_folder_target(std::string_view t) {
  constexpr std::string_view prefix = "shell:appsfolder";
  if (t.size() <= prefix.size() || !is_separator(t[prefix.size()])) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(t[i])) != prefix[i]) return false;
  return true;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

struct Clipboard {
  bool open = win::OpenClipboard(nullptr) != 0;
  ~Clipboard() {
    if (open) win::CloseClipboard();
  }
};

base::Result<std::string> read_small_file(const std::string& path, std::size_t limit) {
  win::HANDLE h = win::CreateFileW(wide(path).c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return base::err(last_os_error_text());
  struct Closer {
    win::HANDLE h;
    ~Closer() { win::CloseHandle(h); }
  } closer{h};
  win::LONGLONG size = 0;
  if (!win::GetFileSizeEx(h, &size)) return base::err(last_os_error_text());
  if (static_cast<std::uint64_t>(size) > limit) return base::err("Icon image must be smaller than 512KB");
  std::string bytes;
  char buf[65536];
  for (;;) {
    win::DWORD got = 0;
    if (!win::ReadFile(h, buf, sizeof buf, &got, nullptr)) return base::err(last_os_error_text());
    if (got == 0) break;
    bytes.append(buf, got);
    // The file may have grown since its size was read.
    if (bytes.size() > limit) return base::err("Icon image must be smaller than 512KB");
  }
  return bytes;
}

base::Result<std::optional<std::string>> pick_file(const char16_t* title, const char16_t* filter, win::DWORD flags) {
  std::u16string buffer(32768, u'\0');
  win::OPENFILENAMEW ofn;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<win::DWORD>(buffer.size());
  ofn.lpstrTitle = title;
  ofn.lpstrFilter = filter;
  ofn.Flags = win::OFN_EXPLORER | flags;
  // A failed or cancelled dialog counts as "nothing chosen".
  if (!win::GetOpenFileNameW(&ofn)) return std::optional<std::string>();
  auto path = base::utf16_to_utf8(std::u16string_view(buffer.c_str()));
  if (!path) return base::err(path.error());
  return std::optional<std::string>(std::move(*path));
}

}  // namespace

base::Status open_url(const std::string& url) {
  const bool allowed = has_scheme(url, "http://") || has_scheme(url, "https://") || has_scheme(url, "mailto:");
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (!allowed || !clean) return base::err("启动失败: 只能打开 http、https 或 mailto 地址");
  return open_target(url);
}

base::Status reveal_in_explorer(const std::string& path) {
  if (is_apps_folder_target(path)) {
    std::u16string args = u"shell:AppsFolder";
    return shell_execute(u"open", "explorer.exe", &args);
  }
  if (!exists(path)) return base::err(io_failure("路径不存在: " + path));
  std::u16string args = u"/select,\"" + wide(path) + u"\"";
  if (shell_execute(u"open", "explorer.exe", &args)) return base::ok();
  auto parent = parent_path(path);
  return open_target(parent && !parent->empty() ? *parent : path);
}

base::Status run_as_administrator(const std::string& path) {
  if (!exists(path)) return base::err(io_failure("路径不存在: " + path));
  return shell_execute(u"runas", path);
}

base::Status show_properties(const std::string& path) {
  if (!exists(path)) return base::err(io_failure("路径不存在: " + path));
  std::u16string file = wide(path);
  win::SHELLEXECUTEINFOW info;
  info.fMask = win::SEE_MASK_INVOKEIDLIST;
  info.lpVerb = u"properties";
  info.lpFile = file.c_str();
  info.nShow = win::SW_SHOWNORMAL;
  if (!win::ShellExecuteExW(&info)) return base::err(windows_failure(win::GetLastError()));
  return base::ok();
}

base::Status copy_file_to_clipboard(const std::string& path) {
  if (!exists(path)) return base::err(io_failure(last_os_error_text()));
  std::u16string full(32768, u'\0');
  win::DWORD n = win::GetFullPathNameW(wide(path).c_str(), 32768, full.data(), nullptr);
  if (n == 0 || n >= 32768) return base::err(io_failure(last_os_error_text()));
  full.resize(n);
  if (full.starts_with(u"\\\\?\\")) full.erase(0, 4);

  const std::size_t bytes = sizeof(win::DROPFILES) + (full.size() + 2) * sizeof(char16_t);
  win::HGLOBAL mem = win::GlobalAlloc(win::GHND, bytes);
  if (!mem) return base::err(windows_failure(win::GetLastError()));
  auto* base_ptr = static_cast<unsigned char*>(win::GlobalLock(mem));
  win::DROPFILES header;
  header.pFiles = sizeof(win::DROPFILES);
  header.fWide = 1;
  std::memcpy(base_ptr, &header, sizeof header);
  std::memcpy(base_ptr + sizeof header, full.c_str(), (full.size() + 1) * sizeof(char16_t));  // + list end (zeroed)
  win::GlobalUnlock(mem);

  Clipboard clipboard;
  if (!clipboard.open || !win::EmptyClipboard() || !win::SetClipboardData(win::CF_HDROP, mem)) {
    win::DWORD code = win::GetLastError();
    win::GlobalFree(mem);
    return base::err(windows_failure(code));
  }
  return base::ok();
}

base::Result<std::optional<std::string>> select_file() {
  return pick_file(nullptr, nullptr, OFN_NODEREFERENCELINKS);
}

std::string image_data_url(const std::string& file_name, const std::string& bytes) {
  std::string ext;
  if (auto dot = file_name.find_last_of('.'); dot != std::string::npos) ext = file_name.substr(dot + 1);
  if (ext.find_first_of("\\/") != std::string::npos) ext.clear();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mime = "image/png";
  if (ext == "jpg" || ext == "jpeg") mime = "image/jpeg";
  else if (ext == "webp") mime = "image/webp";
  else if (ext == "gif") mime = "image/gif";
  else if (ext == "bmp") mime = "image/bmp";
  else if (ext == "ico") mime = "image/x-icon";
  std::string b64(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return "data:" + mime + ";base64," + b64;
}

base::Result<std::optional<std::string>> select_icon_image() {
  static constexpr char16_t kFilter[] = u"Images\0*.png;*.jpg;*.jpeg;*.webp;*.gif;*.bmp;*.ico\0";
  auto chosen = pick_file(u"Select icon image", kFilter, win::OFN_FILEMUSTEXIST);
  if (!chosen || !*chosen) return chosen;
  auto bytes = read_small_file(**chosen, kMaxIconImageBytes);
  if (!bytes) return base::err(bytes.error());
  return std::optional<std::string>(image_data_url(**chosen, *bytes));
}

}  // namespace commands
