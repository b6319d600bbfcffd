// The files subsystem's commands: listing, the folder picker, launching, the shell file actions,
// clipboard files, the Recycle Bin, file icons, the program's own entry, the file-browser watches, the
// local search index, the installed and pinned applications, website favicons, the previews and the global file search.
#include "base/text.h"
#include "commands/command_layer.h"
#include "commands/shell_ops.h"
#include "commands/wired_groups.h"
#include "files/clipboard_files.h"
#include "files/file_browser_watcher.h"
#include "files/file_preview.h"
#include "files/windows_search.h"
#include "files/icon_cache.h"
#include "files/installed_apps.h"
#include "files/launcher.h"
#include "files/listing.h"
#include "files/recycle_bin.h"
#include "files/search_index.h"
#include "files/shell_actions.h"
#include "files/taskbar_pins.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/window.h"
#include "platform/win/kernel32.h"
#include "platform/win/win_text.h"

namespace commands {
namespace {

// The pasted paths as a JSON list (a list of texts has no record of its own for the reply to find).
Outcome pasted(const base::Result<std::vector<std::string>>& r) {
  // Both paste commands end here, so a failed paste reaches the page with the same error text from
  // either.
  if (!r) return base::err(r.error());
  return Reply{records::write_json(*r), std::nullopt};
}

// The view points into s, so s must outlive it. An absent text stays distinct from an empty one.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// The program's own executable with its icon; an icon that cannot be made is left out.
Outcome current_app_info(const appshell::AppHandle& app) {
  // Windows paths reach at most 32,767 UTF-16 units, so with the terminator the path fits and no
  // retry with a larger buffer is needed. The null module below stands for the running executable.
  std::u16string buf(32768, u'\0');
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf.data(), static_cast<win::DWORD>(buf.size()));
  // Zero means failure. The error text is taken at once, before another system call can replace
  // the last error.
  if (n == 0) return base::err(win::text::last_os_error_text());
  // n leaves out the terminator; converting the whole buffer would carry its trailing zeros into
  // the path.
  const std::string path = win::text::narrow(std::u16string_view(buf.data(), n));
  records::AppEntry entry;
  entry.name = appshell::context(app).product_name;
  entry.path = path;
  if (files::IconOutcome icon = files::cached_file_icon_data_url(app, path); icon) entry.icon = *icon;
  // The entry is the executable itself and not a shortcut, so its path and its target are the
  // same.
  entry.targetPath = path;
  return reply_record(entry);
}

// The body of load_docx_preview, load_pptx_preview and load_xlsx_preview.
auto office_bytes(files::OfficeFormat format) {
  // The format is captured by copy because the closure runs long after office_bytes has returned.
  // The generic `a` lets one body serve three commands, whose argument types may differ as long as
  // each has a path.
  return [format](Invocation& inv, const auto& a) -> Outcome {
    base::Result<std::vector<std::uint8_t>> bytes = files::load_office_preview(app_of(inv), format, a.path());
    if (!bytes) return base::err(bytes.error());
    // Moved, since a preview can be large and is not needed here afterwards.
    return reply_bytes(std::move(*bytes));
  };
}

// Finds the window the command came from by its label, because the Recycle Bin call takes a native
// window handle. The window may have closed since the command was sent; that ends in an error and
// the bin is left as it was.
Outcome empty_bin(const Invocation& inv) {
  std::optional<appshell::Window> window = appshell::get_window(app_of(inv), inv.window_label);
  if (!window) return base::err("window not found: " + inv.window_label);
  base::Result<std::uintptr_t> hwnd = appshell::native_handle(*window);
  if (!hwnd) return base::err(hwnd.error());
  return answer(files::empty_recycle_bin(reinterpret_cast<win::HWND>(*hwnd)));
}

}  // namespace

// The reply helper follows the callee's result: answer_record for a record that may have failed,
// reply_record for one that comes without an error, answer for simple values and statuses.
void wire_files_commands(Wiring<"files"> d) {
  d.wire<CommandId::scan_directory>([](Invocation& inv, const auto& a) {
    return answer_record(files::scan_directory_entries(app_of(inv), a.path()));
  });
  d.wire(CommandId::scan_desktop_files, [](Invocation&) { return answer_record(files::scan_desktop_entries()); });
  d.wire(CommandId::select_directory, [](Invocation& inv) { return answer(files::pick_folder(app_of(inv))); });
  d.wire<CommandId::create_folder>(
      [](Invocation&, const auto& a) { return answer(files::create_unique_folder(a.path(), a.name())); });
  d.wire<CommandId::open_path>([](Invocation&, const auto& a) { return answer(files::open_target(a.path())); });
  d.wire<CommandId::open_url>([](Invocation&, const auto& a) {
    const std::string& url = a.url();
    // A refused address is answered here, before anything is launched.
    if (base::Status allowed = check_openable_url(url); !allowed) return answer(allowed);
    // The handler's command line takes the URL in quotes: nothing in it may end them (a control
    // character, which alone makes it unsafe, was refused above).
    const std::optional<std::string> safe = base::url_for_shell(url);
    // Calls the check with a lone line break, which it refuses as a control character, just to get
    // the same refusal text as above. This relies on that rule: if line breaks were ever allowed,
    // this line would report success without opening anything.
    if (!safe) return answer(check_openable_url("\n"));
    // Opens the text that url_for_shell returned, not the one the page sent; passing url here
    // would undo the step above.
    return answer(files::open_target(*safe));
  });
  d.wire<CommandId::open_additional_app_instance>([](Invocation&, const auto& a) {
    // Kept in a named local because view only points into it; it has to live until
    // open_additional_instance returns.
    const std::optional<std::string> target = a.target_path();
    return answer(files::open_additional_instance(a.path(), view(target)));
  });
  d.wire<CommandId::reveal_path>([](Invocation&, const auto& a) { return answer(files::reveal_in_explorer(a.path())); });
  d.wire<CommandId::run_path_as_administrator>(
      [](Invocation&, const auto& a) { return answer(files::run_as_administrator(a.path())); });
  d.wire<CommandId::show_path_properties>(
      [](Invocation&, const auto& a) { return answer(files::show_properties(a.path())); });
  d.wire<CommandId::copy_path_to_clipboard>(
      [](Invocation&, const auto& a) { return answer(files::copy_file_to_clipboard(a.path())); });
  d.wire<CommandId::rename_system_app>(
      [](Invocation&, const auto& a) { return answer(files::rename_shortcut(a.path(), a.new_name())); });
  d.wire<CommandId::set_files_clipboard>(
      [](Invocation&, const auto& a) { return answer(files::set_files_clipboard(a.paths(), a.cut())); });
  d.wire<CommandId::paste_files_to_directory>(
      [](Invocation&, const auto& a) { return pasted(files::paste_files_to_directory(a.path())); });
  d.wire(CommandId::paste_files_to_desktop, [](Invocation&) { return pasted(files::paste_files_to_desktop()); });
  // Has no error branch: what happened to the files is told in the record.
  d.wire<CommandId::recycle_files>(
      [](Invocation&, const auto& a) -> Outcome { return reply_record(files::recycle_files(a.paths())); });
  d.wire(CommandId::empty_recycle_bin, [](Invocation& inv) { return empty_bin(inv); });
  // Uses the same icon call as current_app_info, but here a failure is reported to the page
  // instead of being left out.
  d.wire<CommandId::get_local_file_icon>([](Invocation& inv, const auto& a) {
    return answer(files::cached_file_icon_data_url(app_of(inv), a.path()));
  });
  d.wire(CommandId::get_current_app_info, [](Invocation& inv) { return current_app_info(app_of(inv)); });
  // Category, offset and limit are forwarded as the page sent them; no range is enforced at this
  // point.
  d.wire<CommandId::search_local_index>([](Invocation& inv, const auto& a) {
    return answer_record(files::search_local_index(app_of(inv), a.query(), a.category(), a.offset(), a.limit()));
  });
  d.wire(CommandId::get_search_index_status,
         [](Invocation& inv) -> Outcome { return reply_record(files::get_search_index_status(app_of(inv))); });
  d.wire(CommandId::get_installed_apps, [](Invocation&) -> Outcome { return reply_record(files::list_installed_apps()); });
  // The page sends the paths and names it already has, as two separate lists.
  d.wire<CommandId::get_taskbar_pinned_apps>([](Invocation&, const auto& a) {
    return answer_record(files::list_taskbar_pins(a.existing_paths(), a.existing_names()));
  });
  d.wire<CommandId::set_file_browser_watch_paths>([](Invocation& inv, const auto& a) {
    // The test belongs here because the watcher call below receives only the paths and cannot tell
    // who is asking. A call from a window labelled "main" gets "only the file browser's window
    // watches folders: main", and the current watches stay untouched.
    if (inv.window_label != files::kFileBrowserWindowLabel)
      return answer(base::Status(base::err("only the file browser's window watches folders: " + inv.window_label)));
    return answer(files::set_file_browser_watch_paths(a.paths()));
  });
  // Takes no app handle, unlike search_local_index, and has a limit but no offset, so a page
  // cannot ask for a later portion.
  d.wire<CommandId::search_global_files>(
      [](Invocation&, const auto& a) { return answer_record(files::search_global_files(a.query(), a.limit())); });
  // previews
  d.wire<CommandId::read_text_preview>([](Invocation& inv, const auto& a) {
    return answer_record(files::read_text_preview(app_of(inv), a.path()));
  });
  // Each call makes a closure of its own with the format fixed at wiring time, so the format
  // follows from the command and not from the file's extension.
  d.wire<CommandId::load_docx_preview>(office_bytes(files::OfficeFormat::docx));
  d.wire<CommandId::load_pptx_preview>(office_bytes(files::OfficeFormat::pptx));
  d.wire<CommandId::load_xlsx_preview>(office_bytes(files::OfficeFormat::xlsx));
}

}  // namespace commands
