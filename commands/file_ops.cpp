#include "commands/file_ops.h"

#include <vector>

#include "base/text.h"
#include "platform/win/win_names.h"
#include "platform/win/win_text.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"

namespace commands {

using namespace win::text;
namespace {

win::DWORD attributes(const std::string& path) { return win::GetFileAttributesW(wide(path).c_str()); }

bool is_link(win::DWORD a) {
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_REPARSE_POINT);
}

// Exists, following links: a link counts only when its target opens.
bool exists(const std::string& path) {
  win::DWORD a = attributes(path);
  if (a == win::INVALID_FILE_ATTRIBUTES) return false;
  if (!is_link(a)) return true;
  win::HANDLE h = win::CreateFileW(wide(path).c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  win::CloseHandle(h);
  return true;
}

bool is_folder(const std::string& path) {
  win::DWORD a = attributes(path);
  return a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY) && exists(path);
}

void notify(win::LONG event, const std::string& first, const std::string* second = nullptr) {
  std::u16string a = wide(first), b = second ? wide(*second) : std::u16string();
  win::SHChangeNotify(event, win::SHCNF_PATHW, a.c_str(), second ? b.c_str() : nullptr);
}

base::Result<std::string> canonical(const std::string& path) {
  constexpr win::DWORD kMax = 32768;
  std::u16string full(kMax, u'\0'), longer(kMax, u'\0');
  win::DWORD n = win::GetFullPathNameW(wide(path).c_str(), kMax, full.data(), nullptr);
  if (n == 0 || n >= kMax) return base::err(last_os_error_text());
  win::DWORD m = win::GetLongPathNameW(full.c_str(), longer.data(), kMax);
  if (m == 0 || m >= kMax) return base::err(last_os_error_text());
  std::string text = narrow(std::u16string_view(longer.data(), m));
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

base::Status move_one(const std::string& source, const std::string& target_directory) {
  if (!exists(source)) return base::err("源文件不存在或已被移除");
  if (!is_folder(target_directory)) return base::err("目标文件夹不存在或不可访问");
  auto name = last_component(source);
  if (!name) return base::err("无法读取源文件名");
  const std::string destination = join_path(target_directory, *name);
  if (attributes(destination) != win::INVALID_FILE_ATTRIBUTES) return base::err("目标中已存在同名项目：" + *name);
  if (is_folder(source)) {
    auto s = canonical(source);
    if (!s) return base::err(s.error());
    auto t = canonical(target_directory);
    if (!t) return base::err(t.error());
    if (is_same_or_inside(*t, *s)) return base::err("不能将文件夹移动到自身或其子文件夹");
  }
  // No MOVEFILE_REPLACE_EXISTING: an entry that appeared since the check makes the move fail.
  if (!win::MoveFileExW(wide(source).c_str(), wide(destination).c_str(), 0))
    return base::err("移动失败：" + last_os_error_text());
  return base::ok();
}

// The longest path Windows takes, in UTF-16 units; no tree can hold a deeper entry.
constexpr std::size_t kMaxPathUnits = 32767;
constexpr win::DWORD kFilenameExcedRange = 206;  // ERROR_FILENAME_EXCED_RANGE

// Removes a folder's content without ever entering a link: a link is removed as the link itself.
// Walks with its own stack (one path text, cut back on the way up), so no depth of folders, and no
// path that keeps naming the same folder, can exhaust the thread's stack; a path past the longest
// Windows takes ends the walk.
base::Status remove_tree(const std::string& folder) {
  struct Level {
    std::size_t length;                 // of `path` while this level is current
    std::vector<std::string> folders;   // subfolders still to remove
  };
  std::string path = folder;
  std::vector<Level> levels;
  bool listed = false;  // the top level's content has been listed
  for (;;) {
    if (!listed) {
      if (wide(path).size() > kMaxPathUnits) return base::err(os_error_text(kFilenameExcedRange));
      Level level{path.size(), {}};
      win::WIN32_FIND_DATAW data;
      win::HANDLE find = win::FindFirstFileW(wide(join_path(path, "*")).c_str(), &data);
      if (find != win::INVALID_HANDLE_VALUE) {
        base::Status failed;
        do {
          std::u16string_view name(data.cFileName);
          if (name == u"." || name == u"..") continue;
          const win::DWORD a = data.dwFileAttributes;
          const bool dir = a & win::FILE_ATTRIBUTE_DIRECTORY;
          if (dir && !(a & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
            level.folders.push_back(narrow(name));
            continue;
          }
          const std::u16string child = wide(join_path(path, narrow(name)));
          if (!(dir ? win::RemoveDirectoryW(child.c_str()) : win::DeleteFileW(child.c_str())))
            failed = base::err(last_os_error_text());
        } while (failed && win::FindNextFileW(find, &data));
        win::FindClose(find);
        if (!failed) return failed;
      }
      levels.push_back(std::move(level));
      listed = true;
    }
    Level& top = levels.back();
    path.resize(top.length);
    if (!top.folders.empty()) {
      path = join_path(path, top.folders.back());
      top.folders.pop_back();
      // Another program may have put a link in the folder's place since it was listed: that goes as
      // the link itself, and what it leads to is never entered.
      if (is_link(attributes(path))) {
        if (!win::RemoveDirectoryW(wide(path).c_str())) return base::err(last_os_error_text());
        continue;
      }
      listed = false;
      continue;
    }
    if (!win::RemoveDirectoryW(wide(path).c_str())) return base::err(last_os_error_text());
    levels.pop_back();
    if (levels.empty()) return base::ok();
  }
}

}  // namespace

BatchOutcome move_files(const std::vector<std::string>& paths, const std::string& target_directory) {
  BatchOutcome out;
  for (const std::string& p : paths) {
    base::Status s = move_one(p, target_directory);
    if (s) {
      out.succeeded.push_back(p);
    } else {
      out.failed.push_back({p, s.error()});
    }
  }
  return out;
}

base::Status delete_file(const std::string& path) {
  const win::DWORD a = attributes(path);
  const bool folder = a != win::INVALID_FILE_ATTRIBUTES && (a & win::FILE_ATTRIBUTE_DIRECTORY);
  base::Status s;
  if (folder && is_link(a)) {
    // A link to a folder goes alone; its target stays.
    if (!win::RemoveDirectoryW(wide(path).c_str())) s = base::err(last_os_error_text());
  } else if (folder) {
    s = remove_tree(path);
  } else if (!win::DeleteFileW(wide(path).c_str())) {
    s = base::err(last_os_error_text());
  }
  if (!s) return s;
  notify(folder ? win::SHCNE_RMDIR : win::SHCNE_DELETE, path);
  return base::ok();
}

base::Status rename_file(const std::string& path, const std::string& new_name) {
  const std::string name(base::trim(new_name));
  if (name.empty()) return base::err("名称不能为空");
  if (!is_plain_name(name) || is_reserved_device_name(name)) return base::err("名称无效");
  auto parent = parent_path(path);
  if (!parent) return base::err("无法获取父目录");
  const std::string target = join_path(*parent, name);
  if (attributes(target) != win::INVALID_FILE_ATTRIBUTES) return base::err("\"" + name + "\" 已存在");
  const bool folder = is_folder(path);
  if (!win::MoveFileExW(wide(path).c_str(), wide(target).c_str(), 0)) return base::err(last_os_error_text());
  notify(folder ? win::SHCNE_RENAMEFOLDER : win::SHCNE_RENAMEITEM, path, &target);
  return base::ok();
}

namespace {

// Numbered names tried before giving up: far more than any folder holds, and a name that the file
// system resolves to one existing entry whatever the number ends the search instead of looping.
constexpr unsigned kMaxNumberedNames = 10000;

base::Result<std::string> create_unique(const std::string& parent, const std::string& name) {
  std::string chosen = join_path(parent, name);
  for (unsigned n = 2; attributes(chosen) != win::INVALID_FILE_ATTRIBUTES; ++n) {
    if (n > kMaxNumberedNames) return base::err(os_error_text(win::ERROR_ALREADY_EXISTS));
    chosen = join_path(parent, name + " " + std::to_string(n));
  }
  if (!win::CreateDirectoryW(wide(chosen).c_str(), nullptr)) return base::err(last_os_error_text());
  return chosen;
}

}  // namespace

base::Result<std::string> create_desktop_folder(const std::string& name) {
  char16_t* desktop = nullptr;
  if (win::SHGetKnownFolderPath(win::FOLDERID_Desktop, 0, nullptr, &desktop) < 0 || !desktop) {
    if (desktop) win::CoTaskMemFree(desktop);
    return base::err("无法找到桌面目录");
  }
  const std::string folder = narrow(desktop);
  win::CoTaskMemFree(desktop);
  std::string trimmed(base::trim(name));
  if (trimmed.empty()) trimmed = "新建文件夹";
  if (!is_plain_name(trimmed) || is_reserved_device_name(trimmed)) return base::err("文件夹名称无效");
  // Named as Windows makes it, so that the answer is the folder that is there.
  trimmed = std::string(stored_file_name(trimmed));
  if (trimmed.empty()) return base::err("文件夹名称无效");
  auto created = create_unique(folder, trimmed);
  if (created) notify(win::SHCNE_MKDIR, *created);
  return created;
}

}  // namespace commands
