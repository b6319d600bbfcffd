/*
 * Performs single shell and file system actions on one path and reports failures as error texts.
 * The actions on existing items first check that the path resolves, then hand the work to
 * Explorer, ShellExecute, the clipboard or a file call. The thread's last error is the channel
 * between a failing Windows call and its text, so it is read before any cleanup can overwrite it.
 * New names pass through component and device name checks before they are joined to a parent
 * folder, so that the result stays inside that folder.
 */
#include "files/shell_actions.h"

#include "base/text.h"
#include "files/clipboard_files.h"
#include "files/errors.h"
#include "files/file_meta.h"
#include "files/launcher.h"
#include "files/listing.h"
#include "files/path_key.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_names.h"
#include "platform/win/win_text.h"

namespace files {

using namespace win::text;

namespace {

// Reads the thread's last error, so nothing that may set it can run between the failed call and
// this one.
base::Status windows_failure_from_last_error() {
  return base::err(launch_windows_error(win::HRESULT_FROM_WIN32(win::GetLastError())));
}

base::Status start_explorer_apps_folder() {
  // Explorer is another process and Windows may keep its window in the background unless the
  // foreground right is granted before the launch.
  win::AllowSetForegroundWindow(win::ASFW_ANY);
  const std::u16string exe = wide(join_path(windows_directory(), "explorer.exe"));
  // The quotes keep a Windows directory with blanks as one argument. The string is not const
  // because CreateProcessW may write to its command line buffer.
  std::u16string command_line = u"\"" + exe + u"\" shell:AppsFolder";
  win::STARTUPINFOW startup;
  win::PROCESS_INFORMATION info;
  if (!win::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr,
                           &startup, &info))
    return base::err(launch_io_error(last_os_error_text()));
  // Closing the two handles gives up our references and does not end Explorer.
  if (info.hThread) win::CloseHandle(info.hThread);
  if (info.hProcess) win::CloseHandle(info.hProcess);
  return base::ok();
}

// The name as one ordinary component for create_unique_folder: a trailing separator (or separator
// and ".") is cut; what remains must hold no separator, no drive and not be "." or "..".
std::optional<std::string> folder_component(std::string_view name) {
  // One trailing separator goes, so "reports\" and "reports\." both give "reports". With two
  // separators one is left over, and the search below refuses the name.
  if (name.ends_with("\\.") || name.ends_with("/.")) name.remove_suffix(2);
  else if (!name.empty() && is_separator(name.back())) name.remove_suffix(1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
  // Both "C:" and "C:notes" are refused, since joining a drive to the parent could lead out of it.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return std::nullopt;
  return std::string(name);
}

}  // namespace

bool is_valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned cast lets UTF-8 bytes from 0x80 up pass; as signed values they would fall below
  // 32.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  if (is_reserved_device_name(name)) return false;
  return true;
}

base::Status reveal_in_explorer(std::string_view path) {
  // Comes before the existence check because an application id names no file on disk.
  if (parse_apps_folder_id(path)) return start_explorer_apps_folder();
  if (!path_exists(path)) return base::err(launch_io_error(path_not_found(path)));
  win::AllowSetForegroundWindow(win::ASFW_ANY);
  bool shown = false;
  {
    // The block ends the lifetime of com before the fallback below calls open_target.
    win::ComInit com(win::COINIT_APARTMENTTHREADED);
    if (win::PIDLIST_ABSOLUTE list = win::ILCreateFromPathW(wide(path).c_str())) {
      // With a count of 0 the list itself names the item, and Explorer opens its parent folder
      // with the item selected.
      shown = win::SUCCEEDED(win::SHOpenFolderAndSelectItems(list, 0, nullptr, 0));
      win::ILFree(list);
    }
  }
  if (shown) return base::ok();
  // Fallback when nothing could be selected: open the containing folder, or the path itself when
  // it has no parent.
  std::optional<std::string> parent = parent_path(path);
  return open_target(parent && !parent->empty() ? *parent : std::string(path));
}

base::Status run_as_administrator(std::string_view path) {
  if (!path_exists(path)) return base::err(launch_io_error(path_not_found(path)));
  // The verb goes to the program a shortcut points at, not to the shortcut file.
  return shell_execute("runas", resolve_shortcut_target(path));
}

base::Status show_properties(std::string_view path) {
  if (!path_exists(path)) return base::err(launch_io_error(path_not_found(path)));
  const std::u16string target = wide(resolve_shortcut_target(path));
  win::SHELLEXECUTEINFOW info;
  // Lets the shell find the verb through the item's context menu handlers, where "properties"
  // lives.
  info.fMask = win::SEE_MASK_INVOKEIDLIST;
  info.lpVerb = u"properties";
  info.lpFile = target.c_str();
  info.nShow = win::SW_SHOWNORMAL;
  // A failed call that leaves the last error at 0 is answered as success.
  if (!win::ShellExecuteExW(&info) && win::GetLastError() != 0) return windows_failure_from_last_error();
  return base::ok();
}

base::Status copy_file_to_clipboard(std::string_view path) {
  base::Result<std::u16string> canonical = final_path_name(path);
  if (!canonical) return base::err(launch_io_error(canonical.error()));
  // The block belongs to this function until SetClipboardData succeeds; from then on the system
  // owns it. That is why the two failure paths below free it and a failing CloseClipboard does
  // not.
  win::HGLOBAL block = global_copy(file_drop_block({plain_windows_path(*canonical)}));
  if (!block) return windows_failure_from_last_error();
  if (!open_clipboard_with_retries()) {
    // GlobalFree may change the last error, so it is saved and put back for the error text.
    const win::DWORD e = win::GetLastError();
    win::GlobalFree(block);
    win::SetLastError(e);
    return windows_failure_from_last_error();
  }
  if (!win::EmptyClipboard() || !win::SetClipboardData(win::CF_HDROP, block)) {
    const win::DWORD e = win::GetLastError();
    win::CloseClipboard();
    win::GlobalFree(block);
    win::SetLastError(e);
    return windows_failure_from_last_error();
  }
  if (!win::CloseClipboard()) return windows_failure_from_last_error();
  return base::ok();
}

base::Result<std::string> rename_shortcut(std::string_view path, std::string_view new_name) {
  if (!path_exists(path)) return base::err(launch_io_error(path_not_found(path)));
  std::optional<std::string> parent = parent_path(path);
  if (!parent) return std::string(path);
  // One plain name only: a name with separators, a drive or ".." would move the shortcut elsewhere.
  if (!is_plain_name(new_name) || !is_valid_file_name(new_name))
    return base::err(launch_io_error(os_error_text(win::ERROR_INVALID_NAME)));
  std::optional<std::string> ext = last_extension(path);
  // "Old.lnk" renamed to "Editor" becomes "Editor.lnk"; a path without an extension takes the new
  // name as it is.
  const std::string file_name = ext && !ext->empty() ? std::string(new_name) + "." + *ext : std::string(new_name);
  const std::string target = join_path(*parent, file_name);
  if (same_path_components(target, path)) return target;
  // Without flags the move fails when the target exists, so another shortcut is not overwritten.
  if (!win::MoveFileExW(wide(path).c_str(), wide(target).c_str(), 0))
    return base::err(launch_io_error(last_os_error_text()));
  return target;
}

base::Result<std::string> create_unique_folder(std::string_view parent, std::string_view name) {
  if (!is_directory(parent)) return base::err(std::string(kNotAFolder));
  std::optional<std::string> component = folder_component(base::trim(name));
  // The search for a free name must use the name as Windows stores it, or the answered path would
  // differ from the folder made.
  if (component) component = std::string(stored_file_name(*component));
  if (!component || component->empty() || is_reserved_device_name(*component))
    return base::err(std::string(kInvalidFolderName));
  std::string candidate = join_path(parent, *component);
  // With "Reports" and "Reports 2" present the loop stops at "Reports 3".
  for (std::uint32_t n = 2; path_exists(candidate); ++n) candidate = join_path(parent, *component + " " + std::to_string(n));
  if (!win::CreateDirectoryW(wide(candidate).c_str(), nullptr)) {
    // Saved before is_directory, which may change the last error.
    const win::DWORD e = win::GetLastError();
    // Made by someone else in the meantime: the folder is there all the same.
    if (!(e == win::ERROR_ALREADY_EXISTS && is_directory(candidate))) return base::err(desktop_io_error(os_error_text(e)));
  }
  return candidate;
}

}  // namespace files
