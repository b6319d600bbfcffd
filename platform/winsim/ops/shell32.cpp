// Requests standing for shell32: AppBars, notification-area icons, ShellExecute and the Recycle Bin's
// records.
#include "base/atomic_file.h"
#include "platform/win/shell_link.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_app_bar_message(Call& c) { return ok(app_bar_message(c.s, c.req)); }

json on_notify_icon(Call& c) {
  DWORD e = 0;
  json r = notify_icon(c.s, c.conn.pid, c.req, &e);
  return e ? fail(e, r) : ok(r);
}

// The program a shortcut file points to; empty when it is not a readable link to a program.
std::string shortcut_program(const State& s, const std::string& file) {
  if (file.size() < 4 || lower8(file.substr(file.size() - 4)) != ".lnk") return "";
  base::Result<std::string> bytes = base::read_file(windows_to_host(s, file));
  win::shell_link::Link link;
  if (!bytes || !win::shell_link::decode(*bytes, &link)) return "";
  const std::string target = wire::utf8(link.target);
  return target.size() > 4 && lower8(target.substr(target.size() - 4)) == ".exe" ? target : "";
}

// A program (or a shortcut to one) is started as a simulated process with one window; any other file
// opens in a new Explorer window.
json on_shell_execute(Call& c) {
  State& s = c.s;
  if (json scripted = scripted_shell_execute(c); !scripted.is_null()) return scripted;
  json rec = field(c.req, "record");
  std::string file = rec.value("file", "");
  if (std::string target = shortcut_program(s, file); !target.empty()) file = target;
  std::string name = file.substr(file.find_last_of('\\') + 1);
  if (name.empty()) name = file;
  bool program = name.size() > 4 && lower8(name.substr(name.size() - 4)) == ".exe";
  const int show = number(rec, "show", 1);
  const bool foreground = show != SW_HIDE && show != SW_SHOWNOACTIVATE;
  DWORD pid = start_simulated_program(s, program ? name : "explorer.exe", program ? file : "C:\\Windows\\explorer.exe",
                                      name, foreground);
  rec["pid"] = pid;
  keep_latest(s.shell_executions, rec);
  keep_latest(s.process_starts, json{{"image", s.processes[pid].image}, {"command_line", file}, {"flags", 0}, {"pid", pid}});
  json out{{"pid", pid}};
  if (c.req.value("want_handle", false)) out["handle"] = open_process_handle(s, pid, c.conn);
  return ok(out);
}

json on_recycle_add(Call& c) {
  c.s.recycle.push_back(field(c.req, "item"));
  return ok(true);
}

json on_recycle_list(Call& c) { return ok(c.s.recycle); }

// The steps of the common item dialog: answered here only so that a test can make one of them fail.
json on_file_dialog_step(Call&) { return ok(true); }

json on_recycle_clear(Call& c) {
  json all = c.s.recycle;
  c.s.recycle = json::array();
  return ok(all);
}

}  // namespace

void register_shell32_ops(OpTable& t) {
  t.add("SHAppBarMessage", on_app_bar_message);
  t.add("Shell_NotifyIconW", on_notify_icon);
  t.add("shell_execute", on_shell_execute);
  t.add("recycle_add", on_recycle_add);
  t.add("recycle_list", on_recycle_list);
  t.add("recycle_clear", on_recycle_clear);
  for (const char* step : {"CoCreateInstance(FileOpenDialog)", "FileOpenDialog.SetOptions", "FileOpenDialog.GetOptions",
                           "FileOpenDialog.GetResult", "ShellItem.GetDisplayName"})
    t.add(step, on_file_dialog_step);
}

}  // namespace winsim
