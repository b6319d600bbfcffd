// The files subsystem's commands: listing, the folder picker, launching, the shell file actions,
// clipboard files, the Recycle Bin, file icons, the program's own entry, the file-browser watches, the
// local search index, the installed and pinned applications, website favicons, the previews and the global file search.
#include "commands/command_layer.h"
#include "commands/favicon_lookup.h"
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

template <class T>
Outcome record(const base::Result<T>& r) {
  if (!r) return base::err(r.error());
  return Reply{records::write_json(*r), std::nullopt};
}
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// The program's own executable with its icon; an icon that cannot be made is left out.
Outcome current_app_info(const appshell::AppHandle& app) {
  std::u16string buf(32768, u'\0');
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf.data(), static_cast<win::DWORD>(buf.size()));
  if (n == 0) return base::err(win::text::last_os_error_text());
  const std::string path = win::text::narrow(std::u16string_view(buf.data(), n));
  records::AppEntry entry;
  entry.name = appshell::context(app).product_name;
  entry.path = path;
  if (files::IconOutcome icon = files::cached_file_icon_data_url(app, path); icon) entry.icon = *icon;
  entry.targetPath = path;
  return Reply{records::write_json(entry), std::nullopt};
}

Outcome office_bytes(const Invocation& inv, files::OfficeFormat format) {
  base::Result<std::vector<std::uint8_t>> bytes = files::load_office_preview(app_of(inv), format, inv.args.string(0));
  if (!bytes) return base::err(bytes.error());
  return reply_bytes(std::move(*bytes));
}

Outcome empty_bin(const Invocation& inv) {
  std::optional<appshell::Window> window = appshell::get_window(app_of(inv), inv.window_label);
  if (!window) return base::err("window not found: " + inv.window_label);
  base::Result<std::uintptr_t> hwnd = appshell::native_handle(*window);
  if (!hwnd) return base::err(hwnd.error());
  base::Result<bool> emptied = files::empty_recycle_bin(reinterpret_cast<win::HWND>(*hwnd));
  if (!emptied) return base::err(emptied.error());
  return reply_bool(*emptied);
}

}  // namespace

void wire_files_commands(Dispatcher& d) {
  d.wire(CommandId::scan_directory,
         [](Invocation& inv) { return record(files::scan_directory_entries(app_of(inv), inv.args.string(0))); });
  d.wire(CommandId::scan_desktop_files, [](Invocation&) { return record(files::scan_desktop_entries()); });
  d.wire(CommandId::select_directory, [](Invocation& inv) { return answer(files::pick_folder(app_of(inv))); });
  d.wire(CommandId::create_folder,
         [](Invocation& inv) { return answer(files::create_unique_folder(inv.args.string(0), inv.args.string(1))); });
  d.wire(CommandId::open_path, [](Invocation& inv) { return answer(files::open_target(inv.args.string(0))); });
  d.wire(CommandId::open_url, [](Invocation& inv) {
    const std::string& url = inv.args.string(0);
    if (base::Status allowed = check_openable_url(url); !allowed) return answer(allowed);
    return answer(files::open_target(url));
  });
  d.wire(CommandId::open_additional_app_instance, [](Invocation& inv) {
    const std::optional<std::string> target = inv.args.optional_string(1);
    return answer(files::open_additional_instance(inv.args.string(0), view(target)));
  });
  d.wire(CommandId::reveal_path, [](Invocation& inv) { return answer(files::reveal_in_explorer(inv.args.string(0))); });
  d.wire(CommandId::run_path_as_administrator,
         [](Invocation& inv) { return answer(files::run_as_administrator(inv.args.string(0))); });
  d.wire(CommandId::show_path_properties,
         [](Invocation& inv) { return answer(files::show_properties(inv.args.string(0))); });
  d.wire(CommandId::copy_path_to_clipboard,
         [](Invocation& inv) { return answer(files::copy_file_to_clipboard(inv.args.string(0))); });
  d.wire(CommandId::rename_system_app,
         [](Invocation& inv) { return answer(files::rename_shortcut(inv.args.string(0), inv.args.string(1))); });
  d.wire(CommandId::set_files_clipboard,
         [](Invocation& inv) { return answer(files::set_files_clipboard(inv.args.strings(0), inv.args.boolean(1))); });
  d.wire(CommandId::paste_files_to_directory,
         [](Invocation& inv) { return record(files::paste_files_to_directory(inv.args.string(0))); });
  d.wire(CommandId::paste_files_to_desktop, [](Invocation&) { return record(files::paste_files_to_desktop()); });
  d.wire(CommandId::recycle_files, [](Invocation& inv) -> Outcome {
    return Reply{records::write_json(files::recycle_files(inv.args.strings(0))), std::nullopt};
  });
  d.wire(CommandId::empty_recycle_bin, [](Invocation& inv) { return empty_bin(inv); });
  d.wire(CommandId::get_local_file_icon, [](Invocation& inv) {
    return answer(files::cached_file_icon_data_url(app_of(inv), inv.args.string(0)));
  });
  d.wire(CommandId::get_current_app_info, [](Invocation& inv) { return current_app_info(app_of(inv)); });
  d.wire(CommandId::search_local_index, [](Invocation& inv) {
    return record(files::search_local_index(app_of(inv), inv.args.string(0), inv.args.string(1), inv.args.u64(2),
                                            inv.args.u64(3)));
  });
  d.wire(CommandId::get_search_index_status, [](Invocation& inv) -> Outcome {
    return Reply{records::write_json(files::get_search_index_status(app_of(inv))), std::nullopt};
  });
  d.wire(CommandId::get_installed_apps, [](Invocation&) -> Outcome {
    return Reply{records::write_json(files::list_installed_apps()), std::nullopt};
  });
  d.wire(CommandId::get_taskbar_pinned_apps, [](Invocation& inv) {
    return record(files::list_taskbar_pins(inv.args.strings(0), inv.args.strings(1)));
  });
  d.wire_task(CommandId::get_website_favicon_cached, get_website_favicon_cached);
  d.wire(CommandId::set_file_browser_watch_paths,
         [](Invocation& inv) { return answer(files::set_file_browser_watch_paths(inv.args.strings(0))); });
  d.wire(CommandId::search_global_files,
         [](Invocation& inv) { return record(files::search_global_files(inv.args.string(0), inv.args.u64(1))); });
  // previews
  d.wire(CommandId::read_text_preview,
         [](Invocation& inv) { return record(files::read_text_preview(app_of(inv), inv.args.string(0))); });
  d.wire(CommandId::load_docx_preview, [](Invocation& inv) { return office_bytes(inv, files::OfficeFormat::docx); });
  d.wire(CommandId::load_pptx_preview, [](Invocation& inv) { return office_bytes(inv, files::OfficeFormat::pptx); });
  d.wire(CommandId::load_xlsx_preview, [](Invocation& inv) { return office_bytes(inv, files::OfficeFormat::xlsx); });
}

}  // namespace commands
