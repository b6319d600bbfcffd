/*
 * Decides which addresses may be opened, and lets the user pick a file or an icon image through
 * Windows dialogs. check_openable_url only gives a verdict and opens nothing. select_file uses the
 * COM dialog and returns a path. select_icon_image goes through pick_file, then reads the chosen
 * file within a size limit and encodes it as a data URL. In both pickers an empty optional means
 * nothing was chosen, which is distinct from an error.
 */
#include "commands/shell_ops.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sodium.h>

#include "base/text.h"
#include "platform/win/win_text.h"
#include "platform/win/com_ptr.h"
#include "platform/win/comdlg32.h"
#include "platform/win/kernel32.h"

namespace commands {

using namespace win::text;
namespace {

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// A Settings page is a plain name ("ms-settings:network-wifi"): nothing else may ride on that scheme.
bool is_settings_page(std::string_view url) {
  constexpr std::string_view scheme = "ms-settings:";
  if (!has_scheme(url, scheme)) return false;
  // Letters, digits and hyphens pass, so a query, slash, space or percent escape after the scheme
  // makes the whole address fail.
  return std::all_of(url.begin() + scheme.size(), url.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

base::Result<std::string> read_small_file(const std::string& path, std::size_t limit) {
  win::HANDLE h = win::CreateFileW(wide(path).c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return base::err(last_os_error_text());
  // Declared after the handle check, so it closes only a valid handle, on every return below. The
  // error texts are built before it runs, so CloseHandle cannot disturb the last error they read.
  struct Closer {
    win::HANDLE h;
    ~Closer() { win::CloseHandle(h); }
  } closer{h};
  win::LONGLONG size = 0;
  if (!win::GetFileSizeEx(h, &size)) return base::err(last_os_error_text());
  // An early refusal that saves reading a large file; the loop below enforces the limit again. The
  // text has 512KB written into it, so it has to change together with the limit passed in.
  if (static_cast<std::uint64_t>(size) > limit) return base::err("Icon image must be smaller than 512KB");
  std::string bytes;
  char buf[65536];
  for (;;) {
    win::DWORD got = 0;
    if (!win::ReadFile(h, buf, sizeof buf, &got, nullptr)) return base::err(last_os_error_text());
    // A successful read of zero bytes is the end of the file; shorter reads than the buffer are
    // simply appended.
    if (got == 0) break;
    bytes.append(buf, got);
    // The file may have grown since its size was read.
    if (bytes.size() > limit) return base::err("Icon image must be smaller than 512KB");
  }
  return bytes;
}

base::Result<std::optional<std::string>> pick_file(const char16_t* title, const char16_t* filter, win::DWORD flags) {
  // The dialog reads this buffer as the initial file name, so it must start with a NUL to open
  // with none. It also receives the path.
  std::u16string buffer(32768, u'\0');
  win::OPENFILENAMEW ofn;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<win::DWORD>(buffer.size());
  ofn.lpstrTitle = title;
  ofn.lpstrFilter = filter;
  ofn.Flags = win::OFN_EXPLORER | flags;
  // A failed or cancelled dialog counts as "nothing chosen".
  if (!win::GetOpenFileNameW(&ofn)) return std::optional<std::string>();
  // Going through c_str() cuts the text at its first NUL; the whole buffer would carry thousands
  // of trailing NULs into the path.
  auto path = base::utf16_to_utf8(std::u16string_view(buffer.c_str()));
  if (!path) return base::err(path.error());
  return std::optional<std::string>(std::move(*path));
}

}  // namespace

base::Status check_openable_url(const std::string& url) {
  const bool allowed = has_scheme(url, "http://") || has_scheme(url, "https://") || has_scheme(url, "mailto:") ||
                       is_settings_page(url);
  // Applies to every scheme: an https address with a line break in it is refused. Bytes from 0x80
  // up pass, because the comparison is made unsigned.
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (!allowed || !clean) return base::err("启动失败: 只能打开 http、https 或 mailto 地址");
  return base::ok();
}

base::Result<std::optional<std::string>> select_file() {
  // COM only while the dialog is open; the objects below are released before it is uninitialised.
  win::ComInit apartment(win::COINIT_APARTMENTTHREADED);
  auto text = [](win::HRESULT hr) { return hresult_text(static_cast<std::uint32_t>(hr)); };
  win::ComPtr<win::IFileOpenDialog> dialog;
  if (win::HRESULT hr = win::CoCreateInstance(win::CLSID_FileOpenDialog, nullptr, win::CLSCTX_INPROC_SERVER,
                                              win::IID_IFileOpenDialog, dialog.put());
      win::FAILED(hr)) {
    return base::err("创建文件选择器失败: " + text(hr));
  }
  win::DWORD options = 0;
  if (win::HRESULT hr = dialog->GetOptions(&options); win::FAILED(hr)) return base::err(text(hr));
  // The flags are added to the dialog's current ones, so its defaults survive. FORCEFILESYSTEM
  // limits the choice to items with a file system path, which GetDisplayName needs below;
  // NODEREFERENCELINKS returns a chosen shortcut itself, not its target.
  if (win::HRESULT hr = dialog->SetOptions(options | win::FOS_FORCEFILESYSTEM | win::FOS_NODEREFERENCELINKS);
      win::FAILED(hr)) {
    return base::err("配置文件选择器失败: " + text(hr));
  }
  // A cancel and any other failure of the dialog itself both mean nothing was chosen.
  if (win::FAILED(dialog->Show(nullptr))) return std::optional<std::string>();
  win::ComPtr<win::IShellItem> item;
  if (win::HRESULT hr = dialog->GetResult(item.out()); win::FAILED(hr)) return base::err(text(hr));
  win::LPWSTR name = nullptr;
  if (win::HRESULT hr = item->GetDisplayName(win::SIGDN_FILESYSPATH, &name); win::FAILED(hr)) {
    return base::err("读取所选文件路径失败: " + text(hr));
  }
  // The shell allocated the name and the caller must free it, so it is copied first and freed
  // before the conversion, whose failure returns early.
  const std::u16string wide_path(name);
  win::CoTaskMemFree(name);
  auto path = base::utf16_to_utf8(wide_path);
  if (!path) return base::err(path.error());
  return std::optional<std::string>(std::move(*path));
}

namespace {

// "data:" + the MIME type of the file name's extension + ";base64," + the bytes.
std::string image_data_url(const std::string& file_name, const std::string& bytes) {
  std::string ext;
  if (auto dot = file_name.find_last_of('.'); dot != std::string::npos) ext = file_name.substr(dot + 1);
  // The last dot may belong to a folder: "C:\a.b\icon" yields "b\icon", which is no extension. It
  // is cleared and the type falls back to image/png, as for any unlisted extension.
  if (ext.find_first_of("\\/") != std::string::npos) ext.clear();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mime = "image/png";
  if (ext == "jpg" || ext == "jpeg") mime = "image/jpeg";
  else if (ext == "webp") mime = "image/webp";
  else if (ext == "gif") mime = "image/gif";
  else if (ext == "bmp") mime = "image/bmp";
  else if (ext == "ico") mime = "image/x-icon";
  // The length from sodium includes a terminating NUL: 3 bytes need 4 characters plus 1, so 5. The
  // resize below trims the string to the 4 that belong in the URL.
  std::string b64(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return "data:" + mime + ";base64," + b64;
}

}  // namespace

base::Result<std::optional<std::string>> select_icon_image() {
  // The filter is a label and pattern pair ended by two NULs; the second is the literal's own
  // terminator.
  static constexpr char16_t kFilter[] = u"Images\0*.png;*.jpg;*.jpeg;*.webp;*.gif;*.bmp;*.ico\0";
  auto chosen = pick_file(u"Select icon image", kFilter, win::OFN_FILEMUSTEXIST);
  // Returns an error and an empty choice alike unchanged, so the file is read only when there is a
  // path.
  if (!chosen || !*chosen) return chosen;
  auto bytes = read_small_file(**chosen, kMaxIconImageBytes);
  if (!bytes) return base::err(bytes.error());
  return std::optional<std::string>(image_data_url(**chosen, *bytes));
}

}  // namespace commands
