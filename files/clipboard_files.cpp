/*
 * Puts file lists on the Windows clipboard and pastes them into a folder through the shell.
 * Copying resolves the paths and builds two global memory blocks, the file list and the drop
 * effect that tells cut from copy, before it opens the clipboard. Pasting copies the list out and
 * closes the clipboard, checks target and sources, runs one shell operation, and compares the
 * folder's entries before and after to learn what arrived. Failures travel through the thread's
 * last error, so the cleanup helpers preserve it until its text is made.
 */
#include "files/clipboard_files.h"

#include <cstring>
#include <set>

#include "app/records/codec.h"
#include "files/errors.h"
#include "files/file_meta.h"
#include "files/listing.h"
#include "files/path_key.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_names.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

constexpr std::string_view kNothingToCopy = "没有可复制的文件";
constexpr std::string_view kCannotRegister = "无法注册 Windows 文件剪贴板格式";
constexpr std::string_view kNoDesktop = "无法找到桌面目录";
constexpr std::string_view kNothingToPaste = "剪贴板中没有可粘贴的文件";
constexpr std::string_view kPasteCancelled = "粘贴操作已取消";
constexpr std::string_view kIntoItself = "不能将文件夹移动到自身或其子文件夹";
// Not one of the shell's texts: a clipboard entry that could make the shell take other files.
constexpr std::string_view kUnsafeSource = "剪贴板中的文件路径无效，未粘贴";
constexpr char16_t kDropEffectFormat[] = u"Preferred DropEffect";
constexpr win::DWORD kDropEffectCopy = 1;
constexpr win::DWORD kDropEffectMove = 2;
// A name collision gives the pasted entry a new name instead of replacing the old one. No dialogs
// appear, so a failure shows only in the return code and the abort flag.
constexpr win::FILEOP_FLAGS kPasteFlags =
    win::FOF_SILENT | win::FOF_RENAMEONCOLLISION | win::FOF_NOCONFIRMATION | win::FOF_NOERRORUI;

std::string windows_error() {
  return hresult_text(static_cast<std::uint32_t>(win::HRESULT_FROM_WIN32(win::GetLastError())));
}

// Frees what the clipboard does not own, keeping the thread's last error for the caller.
void free_blocks(std::initializer_list<win::HGLOBAL> blocks) {
  // The freeing calls may change the last error, which callers turn into text afterwards.
  const win::DWORD e = win::GetLastError();
  for (win::HGLOBAL b : blocks)
    if (b) win::GlobalFree(b);
  win::SetLastError(e);
}

void close_clipboard_keeping_error() {
  const win::DWORD e = win::GetLastError();
  win::CloseClipboard();
  win::SetLastError(e);
}

// The full paths of a folder's entries; an enumeration that fails gives what it read (or nothing).
std::set<std::string> entry_paths(std::string_view folder) {
  // Being a set, it also gives the pasted paths in byte order.
  std::set<std::string> out;
  win::WIN32_FIND_DATAW data;
  win::HANDLE find = win::FindFirstFileExW(wide(join_path(folder, "*")).c_str(), win::FindExInfoBasic, &data,
                                           win::FindExSearchNameMatch, nullptr, 0);
  if (find == win::INVALID_HANDLE_VALUE) return out;
  do {
    std::u16string_view name(data.cFileName);
    if (name == u"." || name == u"..") continue;
    out.insert(join_path(folder, narrow(name)));
  } while (win::FindNextFileW(find, &data));
  win::FindClose(find);
  return out;
}

struct ClipboardFiles {
  std::vector<std::u16string> sources;
  bool move = false;
};

// The handles from GetClipboardData belong to the clipboard and are good only while it is open, so
// everything is copied out before closing and nothing here is freed.
base::Result<ClipboardFiles> read_clipboard_files() {
  if (!open_clipboard_with_retries()) return base::err(windows_error());
  ClipboardFiles out;
  win::HANDLE drop = win::GetClipboardData(win::CF_HDROP);
  // Index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
  const win::UINT count = drop ? win::DragQueryFileW(static_cast<win::HDROP>(drop), 0xFFFFFFFF, nullptr, 0) : 0;
  for (win::UINT i = 0; i < count; ++i) {
    const win::UINT length = win::DragQueryFileW(static_cast<win::HDROP>(drop), i, nullptr, 0);
    if (length == 0) continue;
    // The length reported excludes the terminating null, but the buffer must have room for it;
    // substr then cuts it off.
    std::u16string name(length + 1, u'\0');
    const win::UINT got = win::DragQueryFileW(static_cast<win::HDROP>(drop), i, name.data(), length + 1);
    if (got > 0) out.sources.push_back(name.substr(0, got));
  }
  if (out.sources.empty()) {
    win::CloseClipboard();
    return base::err(std::string(kNothingToPaste));
  }
  if (win::UINT format = win::RegisterClipboardFormatW(kDropEffectFormat)) {
    win::HANDLE effect = win::GetClipboardData(format);
    // Without a readable effect of at least 4 bytes, `move` stays false and the paste copies,
    // which leaves the sources in place.
    if (effect && win::GlobalSize(effect) >= 4) {
      if (const void* p = win::GlobalLock(effect)) {
        win::DWORD value;
        std::memcpy(&value, p, 4);
        // The effect is a bit mask: 2 or 3 means move, while 1 or 5 means copy.
        out.move = (value & kDropEffectMove) != 0;
        win::GlobalUnlock(effect);
      }
    }
  }
  win::CloseClipboard();
  return out;
}

// Sources the shell would read as more than one named file (relative, or with "*" or "?", which
// SHFileOperationW expands) are refused: no real file name holds them.
bool is_safe_source(std::u16string_view source) {
  return is_absolute_windows_path(narrow(source)) && source.find_first_of(u"*?") == std::u16string_view::npos;
}

}  // namespace

// A DROPFILES header, then the UTF-16 paths, each ended by a null, then one more null to end the
// list. The single path "C:\a" adds 8 + 2 + 2 = 12 bytes after the header.
std::string file_drop_block(const std::vector<std::u16string>& paths) {
  win::DROPFILES header;
  header.pFiles = sizeof(win::DROPFILES);
  header.fWide = win::TRUE;
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  for (const std::u16string& p : paths) {
    out.append(reinterpret_cast<const char*>(p.data()), p.size() * 2);
    out.append(2, '\0');
  }
  out.append(2, '\0');
  return out;
}

// The block is movable because SetClipboardData requires that. The caller owns it until the
// clipboard accepts it, and null leaves the last error set for the caller.
win::HGLOBAL global_copy(std::string_view bytes) {
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE, bytes.size());
  if (!block) return nullptr;
  void* p = win::GlobalLock(block);
  if (!p) {
    free_blocks({block});
    return nullptr;
  }
  std::memcpy(p, bytes.data(), bytes.size());
  win::GlobalUnlock(block);
  return block;
}

// Another program may hold the clipboard for a moment, hence five tries with 10 ms pauses. On true
// the caller must close the clipboard.
bool open_clipboard_with_retries() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    win::SetLastError(0);
    if (win::OpenClipboard(nullptr)) return true;
    const win::DWORD e = win::GetLastError();
    if (e == 0) return true;
    win::Sleep(10);
    // Sleep may disturb the last error, and after the final try the caller reports it.
    win::SetLastError(e);
  }
  return false;
}

base::Status set_files_clipboard(const std::vector<std::string>& paths, bool cut) {
  if (paths.empty()) return base::err(std::string(kNothingToCopy));
  std::vector<std::u16string> plain;
  for (const std::string& p : paths) {
    // One path that cannot be resolved fails the whole call, while the clipboard still has its
    // former content.
    base::Result<std::u16string> canonical = final_path_name(p);
    if (!canonical) return base::err(canonical.error());
    plain.push_back(plain_windows_path(*canonical));
  }
  win::HGLOBAL drop = global_copy(file_drop_block(plain));
  if (!drop) return base::err(windows_error());
  const win::DWORD effect_value = cut ? kDropEffectMove : kDropEffectCopy;
  win::HGLOBAL effect = global_copy(std::string_view(reinterpret_cast<const char*>(&effect_value), 4));
  if (!effect) {
    free_blocks({drop});
    return base::err(windows_error());
  }
  if (!open_clipboard_with_retries()) {
    free_blocks({drop, effect});
    return base::err(windows_error());
  }
  if (!win::EmptyClipboard() || !win::SetClipboardData(win::CF_HDROP, drop)) {
    // Neither block has been handed over at this point, so both are freed here. Both helpers keep
    // the last error, so the text below still names the call that failed.
    free_blocks({drop, effect});
    close_clipboard_keeping_error();
    return base::err(windows_error());
  }
  // From here the file list belongs to the clipboard; a failure empties it again, so a list
  // without its drop effect is never left behind.
  const win::UINT format = win::RegisterClipboardFormatW(kDropEffectFormat);
  if (!format) {
    win::EmptyClipboard();
    // Only the effect is freed: the file list already belongs to the clipboard, and EmptyClipboard
    // released it.
    free_blocks({effect});
    win::CloseClipboard();
    return base::err(std::string(kCannotRegister));
  }
  if (!win::SetClipboardData(format, effect)) {
    // The text is made first, because the cleanup calls may replace the last error.
    const std::string text = windows_error();
    win::EmptyClipboard();
    free_blocks({effect});
    win::CloseClipboard();
    return base::err(text);
  }
  // Both blocks now belong to the clipboard and must not be freed.
  win::CloseClipboard();
  return base::ok();
}

base::Result<std::vector<std::string>> paste_files_to_directory(std::string_view target) {
  base::Result<ClipboardFiles> clip = read_clipboard_files();
  if (!clip) return base::err(clip.error());
  if (!is_directory(target)) return base::err(std::string(kNotAFolder));
  for (const std::u16string& s : clip->sources)
    if (!is_safe_source(s)) return base::err(std::string(kUnsafeSource));
  // A folder pasted into itself or below itself would copy itself until the path limit.
  const std::string target_key = canonicalize_display_path(target);
  // Applies to copy and move alike: pasting "C:\a" into "C:\a\b" is refused. Plain files skip the
  // test, since they cannot contain the target.
  for (const std::u16string& s : clip->sources)
    if (is_directory(narrow(s)) && is_same_or_inside(target_key, canonicalize_display_path(narrow(s))))
      return base::err(std::string(kIntoItself));
  // Must be listed before the shell runs, or the new entries could not be told from the old ones.
  const std::set<std::string> before = entry_paths(target);
  std::u16string from;
  // SHFileOperationW reads null-terminated paths until an empty one, so the list needs a second
  // null at its end; without it the shell would read past the buffer.
  for (const std::u16string& s : clip->sources) from += s + u'\0';
  from += u'\0';
  std::u16string to = wide(target);
  to += u'\0';
  win::SHFILEOPSTRUCTW op;
  op.wFunc = clip->move ? win::FO_MOVE : win::FO_COPY;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  op.fFlags = kPasteFlags;
  const int code = win::SHFileOperationW(&op);
  // SHFileOperationW has its own result codes, not all of them system errors, so the number is
  // shown rather than looked up.
  if (code != 0) return base::err("粘贴文件失败（系统错误码：" + std::to_string(code) + "）");
  // A cancelled operation can still return 0, so the flag is checked separately.
  if (op.fAnyOperationsAborted) return base::err(std::string(kPasteCancelled));
  // After a move the listed sources are gone from their old places, so the list is cleared.
  // Failing to open the clipboard does not fail the paste.
  if (clip->move && win::OpenClipboard(nullptr)) {
    win::EmptyClipboard();
    win::CloseClipboard();
  }
  std::vector<std::string> pasted;
  // The difference also finds entries the shell renamed on collision, whose names cannot be
  // derived from the sources.
  for (const std::string& p : entry_paths(target))
    if (!before.count(p)) pasted.push_back(p);
  if (!pasted.empty()) return pasted;
  // Nothing new was seen (both listings failed): name the sources' places, but only those that exist.
  for (const std::u16string& s : clip->sources) {
    std::optional<std::string> name = last_component(narrow(s));
    if (!name) continue;
    std::string place = join_path(target, *name);
    if (path_exists(place)) pasted.push_back(std::move(place));
  }
  return pasted;
}

base::Result<std::vector<std::string>> paste_files_to_desktop() {
  std::optional<std::string> desktop = user_desktop_folder();
  if (!desktop) return base::err(std::string(kNoDesktop));
  return paste_files_to_directory(*desktop);
}

}  // namespace files

namespace records {

std::string write_json(const std::vector<std::string>& v) { return to_json(v); }

}  // namespace records
