// Requests standing for the shell's file actions and packaged applications: scripted ShellExecute
// answers, the Explorer windows SHOpenFolderAndSelectItems opens, the questions the shell asks the
// user, a file operation the user cancels, and the activation of packaged applications.
#include "platform/win/icon_art.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_folder_view(Call& c) {
  FilesState& f = c.s.files;
  if (f.fail_next_folder_view) {
    f.fail_next_folder_view = false;
    return fail(ERROR_ACCESS_DENIED, false);
  }
  f.folder_views.push_back(json{{"folder", c.req.value("folder", "")}, {"selection", field(c.req, "selection")}});
  return ok(true);
}

// The user's answer to one of the shell's questions, recorded with the window that owned it.
json on_confirm(Call& c) {
  FilesState& f = c.s.files;
  f.confirmations.push_back(
      json{{"owner", c.u64("owner")}, {"question", c.req.value("question", "")}, {"answer", f.confirm_answer}});
  return ok(f.confirm_answer);
}

json on_file_operation_begin(Call& c) {
  while (c.s.files.hold_file_operations && !c.caller_gone() && !c.s.shutting_down) {
    ++c.s.files.file_operations_waiting;
    c.s.cv.wait_until(c.lock, std::chrono::steady_clock::now() + kWaitPollStep);
    --c.s.files.file_operations_waiting;
  }
  const bool abort = c.s.files.abort_next_file_operation;
  c.s.files.abort_next_file_operation = false;
  return ok(json{{"abort", abort}});
}

json on_packaged_app(Call& c) {
  auto it = c.s.files.packaged_apps.find(lower8(c.req.value("id", "")));
  if (it == c.s.files.packaged_apps.end()) return fail(ERROR_FILE_NOT_FOUND);
  return ok(it->second);
}

// Where a packaged application's program lies: its package's folder under WindowsApps (the family
// name "Name_PublisherId" of the id before "!" made a full name), then the program.
std::string packaged_app_image(const std::string& app_user_model_id) {
  const std::string family = app_user_model_id.substr(0, app_user_model_id.find('!'));
  const std::size_t publisher = family.rfind('_');
  const std::string full = publisher == std::string::npos
                               ? family + "_1.0.0.0_x64__"
                               : family.substr(0, publisher) + "_1.0.0.0_x64__" + family.substr(publisher + 1);
  return "C:\\Program Files\\WindowsApps\\" + full + "\\app.exe";
}

json on_activate_application(Call& c) {
  State& s = c.s;
  auto it = s.files.packaged_apps.find(lower8(c.req.value("id", "")));
  if (it == s.files.packaged_apps.end()) return fail(ERROR_FILE_NOT_FOUND);
  const std::string id = it->second.value("id", "");
  DWORD pid = start_simulated_program(s, "app.exe", packaged_app_image(id), it->second.value("name", id));
  // As the shell does for a packaged application's windows, its window carries the application's id.
  for (auto& [h, w] : s.windows)
    if (w.pid == pid && w.parent == 0) w.app_id = id;
  keep_latest(s.files.packaged_app_starts, json{{"id", id}, {"arguments", c.req.value("arguments", "")}, {"pid", pid}});
  return ok(pid);
}

}  // namespace

json scripted_shell_execute(Call& c) {
  const json& rec = field(c.req, "record");
  const std::string key = lower8(rec.value("file", "")) + "|" + lower8(rec.value("verb", ""));
  auto it = c.s.files.shell_scripts.find(key);
  if (it == c.s.files.shell_scripts.end()) return nullptr;
  json record = rec;
  record["result"] = it->second;
  keep_latest(c.s.shell_executions, record);
  const int code = it->second;
  const DWORD error = code == 26 ? ERROR_SHARING_VIOLATION : code == 31 ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(code);
  return fail(error, json{{"code", code}});
}

DWORD start_simulated_program(State& s, const std::string& name, const std::string& image, const std::string& title,
                              bool foreground) {
  DWORD pid = new_sim_process(s, name, image);
  Window w;
  w.cls = "SimAppWindow";
  w.title = title;
  w.rect = kSimProgramRect;
  w.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  w.ex = WS_EX_APPWINDOW;
  w.pid = pid;
  w.tid = s.processes[pid].main_tid;
  const DWORD rgb = icon_art::colour_of(name);
  w.icon_big = new_icon(s, "application", rgb, kIconSize, pid);
  w.icon_small = new_icon(s, "application", rgb, kSmallIconSize, pid);
  auto h = create_window(s, std::move(w));
  if (foreground) set_foreground(s, h);
  return pid;
}

void register_shell32_file_ops(OpTable& t) {
  t.add("folder_view", on_folder_view);
  t.add("confirm", on_confirm);
  t.add("file_operation_begin", on_file_operation_begin);
  t.add("packaged_app", on_packaged_app);
  t.add("ActivateApplication", on_activate_application);
}

}  // namespace winsim
