#include "files/recycle_bin.h"

#include "files/file_meta.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

constexpr win::HRESULT kCancelledByUser = win::HRESULT_FROM_WIN32(win::ERROR_CANCELLED);
// Where the drive has no bin the shell would delete for good; the nuke warning makes it ask the user first.
constexpr win::FILEOP_FLAGS kRecycleFlags = win::FOF_SILENT | win::FOF_NOCONFIRMATION | win::FOF_ALLOWUNDO |
                                            win::FOF_NOERRORUI | win::FOF_WANTNUKEWARNING;

}  // namespace

base::Status recycle_paths(std::string_view path) {
  if (!is_absolute_windows_path(path)) return base::err("路径不是绝对路径，未移入回收站");
  std::u16string from = wide(path);
  from.push_back(u'\0');  // a list of one, ended by a second NUL
  win::SHFILEOPSTRUCTW op;
  op.wFunc = win::FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = kRecycleFlags;
  const int code = win::SHFileOperationW(&op);
  if (code != 0) return base::err("移入回收站失败（错误码 " + std::to_string(code) + "）");
  if (op.fAnyOperationsAborted) return base::err("已取消，未删除");
  if (win::GetFileAttributesW(from.c_str()) != win::INVALID_FILE_ATTRIBUTES) return base::err("未能移入回收站");
  return base::ok();
}

records::BatchOutcome recycle_files(const std::vector<std::string>& paths) {
  records::BatchOutcome out;
  for (const std::string& p : paths) {
    // A relative path gets recycle_paths' refusal rather than being looked up.
    const bool ask = !is_absolute_windows_path(p) || path_exists(p);
    base::Status s = ask ? recycle_paths(p) : base::err("源文件不存在或已被移除");
    if (s) {
      out.succeeded.push_back(p);
    } else {
      out.failed.push_back({p, s.error()});
    }
  }
  return out;
}

base::Result<bool> empty_recycle_bin(win::HWND owner) {
  const win::HRESULT hr = win::SHEmptyRecycleBinW(owner, nullptr, 0);
  if (win::SUCCEEDED(hr)) return true;
  if (hr == kCancelledByUser) return false;
  return base::err("清空回收站失败: " + hresult_text(static_cast<std::uint32_t>(hr)));
}

}  // namespace files
