// Requests standing for kernel32: processes and their handles, and the file attributes the session
// keeps for the files of its drives.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

bool host_pid_exists(DWORD pid) {
  return pid > 0 && pid < 2 * kMaxHostPid && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string host_process_name(DWORD pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name.empty() ? "process.exe" : name + ".exe";
}

// ---- processes ----

constexpr std::size_t kKeptProcessOpens = 256;  // the record of OpenProcess calls keeps the latest

json on_open_process(Call& c) {
  State& s = c.s;
  DWORD pid = number(c.req, "pid", 0u);
  auto it = s.processes.find(pid);
  if (it == s.processes.end() && pid != 0 && host_pid_exists(pid)) {
    Process p;
    p.pid = pid;
    p.real = true;
    p.name = host_process_name(pid);
    p.image = "Z:\\proc\\" + std::to_string(pid) + "\\" + p.name;
    it = s.processes.emplace(pid, p).first;
  }
  if (pid == 0 || it == s.processes.end()) return fail(ERROR_INVALID_PARAMETER);
  const DWORD access = number(c.req, "access", 0u);
  keep_latest(s.process_opens, json{{"pid", pid}, {"access", access}}, kKeptProcessOpens);
  return ok(open_process_handle(s, pid, c.conn, access));
}

json on_close_handle(Call& c) {
  if (!close_process_handle(c.s, c.u64("handle"))) return fail(ERROR_INVALID_HANDLE, false);
  return ok(true);
}

// Whether the session hears of the process's end (it is attached, its attached parent reports it, or
// it is one of the session's own programs), so that nobody need look for it in the machine's table.
bool end_is_heard(State& s, const Process& p) {
  if (!p.real || p.connected) return true;
  auto parent = s.processes.find(p.parent);
  return p.parent && parent != s.processes.end() && parent->second.connected;
}

// Whether the process is still running. A child started through CreateProcessW is reaped by its
// parent, which reports the exit code; only when that parent is gone does the session look at the
// machine's process table.
bool process_alive(State& s, DWORD pid) {
  auto p = s.processes.find(pid);
  if (p == s.processes.end()) return false;
  if (p->second.alive && !end_is_heard(s, p->second) && !host_pid_exists(pid)) {
    p->second.alive = false;
    p->second.exit_code = 0;
  }
  return p->second.alive;
}

// Runs `F` on the process a handle names; an unknown handle fails with ERROR_INVALID_HANDLE and the
// value Windows returns then.
template <json (*F)(Call&, DWORD pid)>
json on_process_handle(Call& c) {
  auto it = c.s.handles.find(c.u64("handle"));
  if (it == c.s.handles.end()) return fail(ERROR_INVALID_HANDLE, nullptr);
  return F(c, it->second.pid);
}

json on_wait_for_single_object(Call& c) {
  State& s = c.s;
  auto it = s.handles.find(c.u64("handle"));
  if (it == s.handles.end()) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  DWORD pid = it->second.pid;
  DWORD ms = number(c.req, "ms", 0u);
  auto deadline = ms == INFINITE ? std::chrono::steady_clock::time_point::max()
                                 : std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (process_alive(s, pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // "heard": the page's process-end count will be raised at its end, so the client may sleep on it.
      json reply = ok(WAIT_TIMEOUT);
      if (end_is_heard(s, s.processes[pid])) reply["heard"] = true;
      return reply;
    }
    // An end the session hears of wakes the wait; between, only a caller gone is looked for, less often.
    const auto step = end_is_heard(s, s.processes[pid]) ? kGoneCallerCheck : kWaitPollStep;
    s.cv.wait_until(c.lock, std::min(deadline, std::chrono::steady_clock::now() + step));
    if (c.caller_gone() || s.shutting_down) return fail(ERROR_OPERATION_ABORTED, WAIT_FAILED);
  }
  return ok(WAIT_OBJECT_0);
}

json get_exit_code_process(Call& c, DWORD pid) {
  return ok(process_alive(c.s, pid) ? STILL_ACTIVE : c.s.processes[pid].exit_code);
}
json get_process_id(Call&, DWORD pid) { return ok(pid); }
json query_full_process_image_name(Call& c, DWORD pid) {
  const Process& p = c.s.processes[pid];
  if (p.image_unreadable) return fail(ERROR_ACCESS_DENIED);
  return ok(p.image);
}

// 100 ns units since 1601, as FILETIME counts.
constexpr std::uint64_t kUnixEpochAsFiletime = 116444736000000000ull;

std::uint64_t filetime_now() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochAsFiletime + static_cast<std::uint64_t>(since_1970.count() / 100);
}

// A process of this machine started when its /proc entry says (clock ticks after boot); 0 unknown.
std::uint64_t host_start_filetime(DWORD pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return 0;
  std::istringstream fields(stat.substr(close + 2));  // from the third field, the state, on
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  std::uint64_t after_boot = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), after_boot).ec != std::errc{}) return 0;
  std::ifstream system_stat("/proc/stat");
  std::uint64_t boot = 0;
  for (std::string key; system_stat >> key;) {
    if (key == "btime") {
      system_stat >> boot;
      break;
    }
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks <= 0) return 0;
  return kUnixEpochAsFiletime + boot * 10000000ull + after_boot * (10000000ull / static_cast<std::uint64_t>(ticks));
}

json get_process_times(Call& c, DWORD pid) {
  Process& p = c.s.processes[pid];
  if (!p.created) p.created = p.real ? host_start_filetime(pid) : filetime_now();
  if (!p.created) return fail(ERROR_ACCESS_DENIED, nullptr);
  return ok(p.created);
}

json terminate_process(Call& c, DWORD pid) {
  auto& p = c.s.processes[pid];
  if (p.real && (p.connected || !p.alive)) return fail(ERROR_ACCESS_DENIED, false);
  end_process(c.s, pid, number(c.req, "code", 1u));
  return ok(true);
}

json on_process_list(Call& c) {
  json out = json::array();
  out.push_back(json{{"pid", 4}, {"ppid", 0}, {"name", "System"}});
  for (auto& [pid, p] : c.s.processes)
    if (p.alive) out.push_back(json{{"pid", pid}, {"ppid", p.parent}, {"name", p.name}, {"image", p.image}});
  return ok(out);
}

json on_process_started(Call& c) {
  State& s = c.s;
  const json& record = field(c.req, "record");
  keep_latest(s.process_starts, record);
  DWORD pid = number(record, "pid", 0u);
  if (!s.processes.count(pid)) {
    Process p;
    p.pid = pid;
    p.real = true;
    p.parent = c.conn.pid;
    p.image = record.value("image", "");
    p.name = p.image.substr(p.image.find_last_of('\\') + 1);
    s.processes[pid] = p;
  } else if (s.processes[pid].parent == 0) {
    s.processes[pid].parent = c.conn.pid;  // the child joined the session before its parent reported it
  }
  return ok(true);
}

json on_process_exited(Call& c) {  // reaped by the process that started it
  DWORD pid = number(c.req, "pid", 0u);
  auto it = c.s.processes.find(pid);
  if (it != c.s.processes.end() && it->second.alive) {
    it->second.connected = false;
    end_process(c.s, pid, number(c.req, "code", 0u));
  }
  return ok(true);
}

// ---- file attributes kept by the session ----

json on_attr_get(Call& c) {
  json out = json::object();
  for (auto& p : field(c.req, "paths")) {
    auto it = c.s.file_attributes.find(lower8(p.get<std::string>()));
    out[p.get<std::string>()] = it == c.s.file_attributes.end() ? 0u : it->second;
  }
  return ok(out);
}

json on_attr_set(Call& c) {
  std::string key = lower8(c.req.value("path", ""));
  DWORD v = number(c.req, "attrs", 0u) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  if (v)
    c.s.file_attributes[key] = v;
  else
    c.s.file_attributes.erase(key);
  file_records_changed(c.s);
  return ok(true);
}

json on_attr_move(Call& c) {  // a file or folder moved: its attributes (and those below it) follow
  auto& attrs = c.s.file_attributes;
  std::string from = lower8(c.req.value("from", "")), to = lower8(c.req.value("to", ""));
  bool copy = c.req.value("copy", false);
  std::map<std::string, DWORD> moved;
  for (auto it = attrs.begin(); it != attrs.end();) {
    if (it->first == from || it->first.rfind(from + "\\", 0) == 0) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = copy ? std::next(it) : attrs.erase(it);
    } else {
      ++it;
    }
  }
  if (moved.empty()) return ok(true);
  if (!c.req.value("delete", false))
    for (auto& [k, v] : moved) attrs[k] = v;
  file_records_changed(c.s);
  return ok(true);
}

// ---- messages ----

// The text the session was given for a code (sim.system_message); "" when it knows none.
json on_format_message(Call& c) {
  auto it = c.s.system_messages.find(c.req.value("id", 0u));
  return ok(it == c.s.system_messages.end() ? std::string() : it->second);
}

}  // namespace

void register_kernel32_ops(OpTable& t) {
  t.add("FormatMessageW", on_format_message);
  t.add("OpenProcess", on_open_process);
  t.add("CloseHandle", on_close_handle);
  t.add("WaitForSingleObject", on_wait_for_single_object);
  t.add("GetExitCodeProcess", on_process_handle<get_exit_code_process>);
  t.add("GetProcessId", on_process_handle<get_process_id>);
  t.add("QueryFullProcessImageNameW", on_process_handle<query_full_process_image_name>);
  t.add("GetProcessTimes", on_process_handle<get_process_times>);
  t.add("TerminateProcess", on_process_handle<terminate_process>);
  t.add("process_list", on_process_list);
  t.add("process_started", on_process_started);
  t.add("process_exited", on_process_exited);

  t.add("attr_get", on_attr_get);
  t.add("attr_set", on_attr_set);
  t.add("attr_move", on_attr_move);
}

}  // namespace winsim
