/*
 * Starts programs, opens targets and reads shortcuts through Win32 and COM. launch_app and
 * open_additional_instance first look for an executable (the path itself, the given target or the
 * result of resolve_uri_executable) and start it with spawn_detached; otherwise open_target
 * activates a packaged application or hands the path to the shell. Shortcut reads go through
 * with_shell_link, which keeps COM and the interfaces alive just while its callback runs. The
 * functions share no state, and text is converted between UTF-8 and UTF-16 around the Windows
 * calls.
 */
#include "files/launcher.h"

#include <functional>

#include "base/text.h"
#include "files/errors.h"
#include "files/file_meta.h"
#include "files/path_key.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"

namespace files {

namespace {

// The same with 32,768 units and without the Unicode or blank checks.
std::optional<std::string> resolve_shortcut_long(std::string_view lnk_path);

}  // namespace

using namespace win::text;

namespace {

constexpr std::string_view kAppsFolder = "shell:AppsFolder";

// Limited to what CreateProcessW can start as an image; a .bat or .msi is left to the shell.
bool is_executable_file(std::string_view path) {
  return (has_extension(path, "exe") || has_extension(path, "com")) && is_existing_regular_file(path);
}

// Runs `use` on the loaded shortcut inside a single-threaded apartment; false on any COM failure.
bool with_shell_link(std::string_view lnk_path, const std::function<bool(win::IShellLinkW&)>& use) {
  // Declared before the two interface pointers so that it is destroyed after them: they must be
  // released while the apartment still exists.
  win::ComInit com(win::COINIT_APARTMENTTHREADED);
  win::ComPtr<win::IShellLinkW> link;
  if (win::FAILED(win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER,
                                        win::IID_IShellLinkW, link.put())))
    return false;
  win::ComPtr<win::IPersistFile> file;
  // A second interface of the same object: Load through it fills the link that the callback then
  // reads.
  if (win::FAILED(link.query(win::IID_IPersistFile, &file))) return false;
  if (win::FAILED(file->Load(wide(lnk_path).c_str(), win::STGM_READ))) return false;
  return use(*link.get());
}

// None means a COM failure. A link without a file path, for example one to a shell item, can still
// succeed and give an empty string, so callers test for both. The unit count includes the
// terminating null, so 260 leaves room for 259 characters.
std::optional<std::u16string> shortcut_path(std::string_view lnk_path, int units, bool resolve_first = false) {
  std::optional<std::u16string> out;
  with_shell_link(lnk_path, [&](win::IShellLinkW& link) {
    if (resolve_first) (void)link.Resolve(nullptr, win::SLR_NO_UI);  // its failure does not matter
    std::u16string buf(static_cast<std::size_t>(units), u'\0');
    if (win::FAILED(link.GetPath(buf.data(), units, nullptr, 0))) return false;
    const std::size_t nul = buf.find(u'\0');
    out = nul == std::u16string::npos ? buf : buf.substr(0, nul);
    return true;
  });
  return out;
}

// The arguments stored in a shortcut; none when it cannot be read.
std::optional<std::u16string> shortcut_arguments(std::string_view lnk_path) {
  // Empty and none differ for launch_app: empty means the shortcut was read and has no arguments.
  std::optional<std::u16string> out;
  with_shell_link(lnk_path, [&](win::IShellLinkW& link) {
    constexpr int kUnits = 32768;
    std::u16string buf(kUnits, u'\0');
    if (win::FAILED(link.GetArguments(buf.data(), kUnits))) return false;
    out = std::u16string(buf.c_str());
    return true;
  });
  return out;
}

base::Status activate_packaged_app(const std::string& id) {
  win::ComInit com(win::COINIT_APARTMENTTHREADED);  // a failure does not stop the activation
  win::ComPtr<win::IApplicationActivationManager> manager;
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_ApplicationActivationManager, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IApplicationActivationManager, manager.put());
  if (win::FAILED(hr)) return base::err(launch_windows_error(hr));
  // Passes on the right to take the foreground, so that the new window need not open behind the
  // current one.
  win::AllowSetForegroundWindow(win::ASFW_ANY);
  win::DWORD pid = 0;
  hr = manager->ActivateApplication(wide(id).c_str(), nullptr, win::AO_NONE, &pid);
  if (win::FAILED(hr)) return base::err(launch_windows_error(hr));
  return base::ok();
}

}  // namespace

std::optional<std::string> parse_apps_folder_id(std::string_view text) {
  // The "<=" also guarantees that a character follows the prefix, which the next check reads. In
  // "shell:AppsFolder\App!Main" the prefix has 16 characters, index 16 is the separator and the id
  // starts at 17.
  if (text.size() <= kAppsFolder.size() || !ascii_iequal(text.substr(0, kAppsFolder.size()), kAppsFolder))
    return std::nullopt;
  if (!is_separator(text[kAppsFolder.size()])) return std::nullopt;
  std::string_view id = base::trim(text.substr(kAppsFolder.size() + 1));
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

base::Status shell_execute(std::string_view verb, std::string_view file) {
  win::AllowSetForegroundWindow(win::ASFW_ANY);
  const std::u16string v = wide(verb), f = wide(file);
  const auto result = reinterpret_cast<std::intptr_t>(
      win::ShellExecuteW(nullptr, v.c_str(), f.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL));
  // The returned value is a number and not a real handle: above 32 is success, while 2, for
  // example, means that the file was not found.
  if (result <= 32) return base::err(launch_shell_error(result));
  return base::ok();
}

namespace {

// A new process of the executable without arguments, in the executable's folder, not waited for.
base::Status spawn_detached(std::string_view executable) {
  win::AllowSetForegroundWindow(win::ASFW_ANY);
  const std::u16string exe = wide(executable);
  // CreateProcessW may write into the command line, so it needs a mutable buffer. The quotes keep
  // a path with blanks, such as C:\My App\a.exe, as one first argument.
  std::u16string command_line = u"\"" + exe + u"\"";
  std::optional<std::string> folder = parent_path(executable);
  // Without a parent folder a null pointer is passed below, and the child inherits this process's
  // current folder.
  const std::u16string dir = folder && !folder->empty() ? wide(*folder) : std::u16string();
  win::STARTUPINFOW startup;
  win::PROCESS_INFORMATION info;
  if (!win::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, win::FALSE, 0, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &startup, &info))
    return base::err(launch_io_error(last_os_error_text()));
  // Closing the handles does not end the process; it just gives up this side's references.
  if (info.hThread) win::CloseHandle(info.hThread);
  if (info.hProcess) win::CloseHandle(info.hProcess);
  return base::ok();
}

}  // namespace

base::Status open_target(std::string_view target) {
  if (std::optional<std::string> id = parse_apps_folder_id(target)) return activate_packaged_app(*id);
  return shell_execute("open", target);
}

base::Status launch_app(std::string_view path, std::optional<std::string_view> target_path) {
  std::optional<std::string> executable;
  if (is_executable_file(path)) {
    executable = std::string(path);
  } else if (has_extension(path, "lnk")) {
    std::optional<std::u16string> arguments = shortcut_arguments(path);
    // Unreadable arguments and non-empty ones both leave the executable unset, so the shell opens
    // the shortcut itself.
    if (arguments && arguments->empty()) {
      if (target_path && is_executable_file(*target_path)) {
        executable = std::string(*target_path);
      } else {
        executable = resolve_uri_executable(path);
      }
    }
  }
  // A failed direct start is not reported. The shell gets a second try, which matters for a
  // program that requires elevation: CreateProcessW refuses it, while the shell can ask for
  // consent.
  if (executable && spawn_detached(*executable)) return base::ok();
  return open_target(path);
}

// Differs from launch_app in two ways: a shortcut's arguments are not looked at, and a failed
// direct start is returned as the error instead of being retried through the shell.
base::Status open_additional_instance(std::string_view path, std::optional<std::string_view> target_path) {
  std::optional<std::string> candidate;
  if (target_path && is_executable_file(*target_path)) {
    candidate = std::string(*target_path);
  } else {
    candidate = resolve_uri_executable(path);
    if (!candidate) return open_target(path);
  }
  // Checked again because resolve_uri_executable returns an .exe path without testing that it
  // exists.
  if (is_executable_file(*candidate)) return spawn_detached(*candidate);
  return open_target(path);
}

void focus_window(win::HWND hwnd) {
  if (win::IsIconic(hwnd)) win::ShowWindow(hwnd, win::SW_RESTORE);
  const win::DWORD self = win::GetCurrentThreadId();
  const win::DWORD foreground = win::GetWindowThreadProcessId(win::GetForegroundWindow(), nullptr);
  const win::DWORD owner = win::GetWindowThreadProcessId(hwnd, nullptr);
  const bool attach_foreground = foreground != 0 && foreground != self;
  // The owner is attached separately just when it is a third thread. With self 10, foreground 20
  // and owner 20, the foreground attachment already covers it.
  const bool attach_owner = owner != 0 && owner != self && owner != foreground;
  // Windows restricts which thread may change the foreground window; sharing the input state of
  // the foreground thread lets the request below count as coming from it.
  if (attach_foreground) win::AttachThreadInput(self, foreground, win::TRUE);
  if (attach_owner) win::AttachThreadInput(self, owner, win::TRUE);
  win::BringWindowToTop(hwnd);
  win::SetForegroundWindow(hwnd);
  // Each attachment made above is undone under the same condition, or the threads would go on
  // sharing input state.
  if (attach_owner) win::AttachThreadInput(self, owner, win::FALSE);
  if (attach_foreground) win::AttachThreadInput(self, foreground, win::FALSE);
}

std::string windows_directory() { return environment_variable(u"SystemRoot").value_or("C:\\Windows"); }

std::optional<std::string> resolve_uri_executable(std::string_view text) {
  std::string key(base::trim(text));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (key == "ms-settings:") {
    std::string candidate = join_path(windows_directory(), "ImmersiveControlPanel\\SystemSettings.exe");
    if (is_existing_regular_file(candidate)) return candidate;
    return std::nullopt;
  }
  if (key == "microsoft-edge:") {
    // The first existing file wins, so a per-user installation comes before the machine-wide ones.
    // An unset variable is passed over.
    for (const char16_t* name : {u"LOCALAPPDATA", u"ProgramFiles", u"ProgramFiles(x86)"}) {
      std::optional<std::string> base = environment_variable(name);
      if (!base) continue;
      std::string candidate = join_path(*base, "Microsoft\\Edge\\Application\\msedge.exe");
      if (is_existing_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
  }
  if (has_extension(text, "lnk")) {
    std::optional<std::string> target = resolve_shortcut_long(text);
    // A shortcut to a document or a script has no executable to start directly, so the caller
    // falls back to the shell.
    if (target && has_extension(*target, "exe")) return target;
    return std::nullopt;
  }
  if (has_extension(text, "exe")) return std::string(text);
  return std::nullopt;
}

std::optional<std::string> resolve_shortcut(std::string_view lnk_path, bool resolve_first) {
  std::optional<std::u16string> raw = shortcut_path(lnk_path, 260, resolve_first);
  if (!raw) return std::nullopt;
  // The strict conversion turns an unpaired surrogate into none instead of a path with replaced
  // characters that names no real file. The text is returned untrimmed.
  base::Result<std::string> text = base::utf16_to_utf8(*raw);
  if (!text || base::trim(*text).empty()) return std::nullopt;
  return *text;
}

namespace {

std::optional<std::string> resolve_shortcut_long(std::string_view lnk_path) {
  std::optional<std::u16string> raw = shortcut_path(lnk_path, 32768);
  if (!raw || raw->empty()) return std::nullopt;
  return narrow(*raw);
}

}  // namespace

std::string resolve_shortcut_target(std::string_view path) {
  if (has_extension(path, "lnk")) {
    std::optional<std::string> target = resolve_shortcut_long(path);
    if (target && path_exists(*target)) return *target;
  }
  return std::string(path);
}

// The limited query right is granted for more processes than full query access, including many
// elevated ones. None when the process is gone or cannot be opened.
std::optional<std::string> process_image_path(win::DWORD pid) {
  win::HANDLE h = win::OpenProcess(win::PROCESS_QUERY_LIMITED_INFORMATION, win::FALSE, pid);
  if (!h) return std::nullopt;
  std::u16string buf(32768, u'\0');
  // In: the buffer's capacity. Out: the length without the terminating null, which bounds the view
  // returned below.
  win::DWORD size = static_cast<win::DWORD>(buf.size());
  const bool ok = win::QueryFullProcessImageNameW(h, 0, buf.data(), &size);
  win::CloseHandle(h);
  if (!ok) return std::nullopt;
  return narrow(std::u16string_view(buf.data(), size));
}

}  // namespace files
