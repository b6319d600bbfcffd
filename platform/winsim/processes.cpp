// Processes of the session and the handles that name them: attached clients, host processes,
// children reported by their parent, and the session's simulated programs.
#include "platform/winsim/state.h"

namespace winsim {

using namespace win;

DWORD new_sim_process(State& s, const std::string& name, const std::string& image) {
  DWORD pid = s.next_sim_pid;
  s.next_sim_pid += kPidStride;
  Process p;
  p.pid = pid;
  p.name = name;
  p.image = image;
  p.main_tid = pid + kPidStride;
  s.processes[pid] = p;
  return pid;
}

// Does nothing for an unknown pid or one already ended, so the exit code of the first call stands.
void end_process(State& s, DWORD pid, DWORD code) {
  auto it = s.processes.find(pid);
  if (it == s.processes.end() || !it->second.alive) return;
  // Listed before the first is destroyed, since removing windows from the map inside the loop over
  // it could invalidate its iterator. Only windows with no parent are listed.
  std::vector<std::uint64_t> mine;
  for (auto& [h, w] : s.windows)
    if (w.pid == pid && w.parent == 0) mine.push_back(h);
  for (auto h : mine) destroy_window(s, h, nullptr);
  s.memory.erase(pid);
  for (auto h = s.hooks.begin(); h != s.hooks.end();) h = h->second.pid == pid ? s.hooks.erase(h) : std::next(h);
  if (s.clipboard_open_tid && s.threads.count(s.clipboard_open_tid) && s.threads[s.clipboard_open_tid] == pid)
    s.clipboard_open_tid = 0;
  for (auto& [id, p] : s.pending)
    if (p->target_pid == pid) p->done = true, p->hung = true;
  drop_popup_menu_of(s, pid);
  for (auto i = s.files.icons.begin(); i != s.files.icons.end();)  // its icons go with it
    i = i->second.owner_pid == pid ? s.files.icons.erase(i) : std::next(i);
  // Looked up afresh because the calls above were given the whole state.
  it = s.processes.find(pid);
  it->second.alive = false;
  it->second.connected = false;
  it->second.exit_code = code;
  // With handles still open the ended process keeps its record and exit code; close_process_handle
  // erases it with the last one.
  if (it->second.handles <= 0) s.processes.erase(it);
  process_ends_changed(s);
  s.cv.notify_all();
}

// The pid should already have a record, as operator[] would make an empty one. The connection is
// kept by address, for close_handles_of_connection to compare.
std::uint64_t open_process_handle(State& s, DWORD pid, const Connection& owner, DWORD access) {
  auto h = s.next_id++ * kHandleStride;
  s.handles[h] = HandleRec{pid, access, owner.pid, &owner};
  ++s.processes[pid].handles;
  return h;
}

bool close_process_handle(State& s, std::uint64_t handle) {
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return false;
  DWORD pid = it->second.pid;
  s.handles.erase(it);
  auto p = s.processes.find(pid);
  // For an ended process with two handles, the first close leaves a count of 1 and the record; the
  // second leaves 0 and erases it.
  if (p != s.processes.end() && --p->second.handles <= 0 && !p->second.alive) s.processes.erase(p);
  return true;
}

namespace {

template <class Owned>
void close_handles_where(State& s, Owned owned) {
  // close_process_handle erases from s.handles, so the matches are collected before the first is
  // closed.
  std::vector<std::uint64_t> mine;
  for (auto& [h, rec] : s.handles)
    if (owned(rec)) mine.push_back(h);
  for (auto h : mine) close_process_handle(s, h);
}

}  // namespace

void close_handles_of_process(State& s, DWORD owner_pid) {
  close_handles_where(s, [&](const HandleRec& r) { return r.owner_pid == owner_pid; });
}

void close_handles_of_connection(State& s, const Connection& owner) {
  close_handles_where(s, [&](const HandleRec& r) { return r.owner_conn == &owner; });
}

}  // namespace winsim
