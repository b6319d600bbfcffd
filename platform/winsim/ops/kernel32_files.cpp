// Requests standing for kernel32's view of drives and folders: drive types, what a folder's listing
// adds to the file system's own answer (recorded bits, reparse tags, an injected fault), a file that races the next move onto its path, a folder swapped for a link
// once its parent's listing closes, and the system's own programs started as simulated ones.
#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

json on_get_drive_type(Call& c) {
  std::string drive = c.req.value("drive", "");
  if (drive.size() != 1) return ok(DRIVE_NO_ROOT_DIR);
  drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  auto it = c.s.files.drive_types.find(drive);
  if (it != c.s.files.drive_types.end()) return ok(it->second);
  if (drive == "Z") return ok(DRIVE_REMOTE);  // this machine's file system, mapped like a network drive
  std::error_code ec;
  return ok(std::filesystem::is_directory(c.s.root + "/" + drive, ec) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR);
}

// The entries directly inside `prefix` (a lower-case folder ending in "\\") that a map holds.
template <class Map, class F>
void each_child(const Map& m, const std::string& prefix, F f) {
  for (auto it = m.lower_bound(prefix); it != m.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string name = it->first.substr(prefix.size());
    if (!name.empty() && name.find('\\') == std::string::npos) f(name, it->second);
  }
}

// The folders whose listings the session adds to (an entry's recorded bits or reparse tag, or a
// fault), lower-case, without a trailing separator except a drive's root.
json on_record_folders(Call& c) {
  std::set<std::string> folders;
  auto parent = [&](const std::string& path) {
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) return;
    std::string f = path.substr(0, slash);
    if (f.size() == 2 && f[1] == ':') f += '\\';
    folders.insert(std::move(f));
  };
  for (const auto& [path, bits] : c.s.file_attributes) parent(path);
  for (const auto& [path, tag] : c.s.files.reparse_tags) parent(path);
  for (const auto& [folder, swap] : c.s.files.link_swaps) folders.insert(folder);
  for (const auto& [folder, fault] : c.s.files.enum_faults) {
    folders.insert(folder);
    if (folder.size() > 3 && folder.back() == '\\') folders.insert(folder.substr(0, folder.size() - 1));
  }
  return ok(json(folders));
}

// One request per listed folder: only the entries carrying recorded attribute bits or a reparse tag,
// and the fault armed for the folder's next enumeration (taken).
json on_folder_listing(Call& c) {
  const std::string folder = c.req.value("folder", "");
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  json entries = json::object();
  each_child(c.s.file_attributes, prefix, [&](const std::string& name, DWORD bits) { entries[name] = {bits, 0u}; });
  each_child(c.s.files.reparse_tags, prefix, [&](const std::string& name, DWORD tag) {
    if (!entries.contains(name)) entries[name] = {0u, 0u};
    entries[name][1] = tag;
  });
  json fault = nullptr;
  auto& faults = c.s.files.enum_faults;
  if (auto it = faults.find(folder); it != faults.end()) {
    fault = {{"after", it->second.after}, {"error", it->second.error}};
    faults.erase(it);
    file_records_changed(c.s);
  }
  return ok(json{{"entries", std::move(entries)}, {"fault", std::move(fault)}, {"swap", c.s.files.link_swaps.count(folder) > 0}});
}

// A listing armed with a swap was closed: its entry becomes a directory link (the folder moved aside).
json on_listing_closed(Call& c) {
  auto& swaps = c.s.files.link_swaps;
  auto it = swaps.find(c.req.value("folder", ""));
  if (it == swaps.end()) return ok(false);
  const FilesState::LinkSwap swap = std::move(it->second);
  swaps.erase(it);
  file_records_changed(c.s);
  std::error_code ec;
  std::filesystem::rename(swap.host, swap.host + ".moved-aside", ec);
  if (!ec) std::filesystem::create_directory_symlink(swap.target, swap.host, ec);
  return ec ? fail(ERROR_ACCESS_DENIED, false) : ok(true);
}

// A move is about to put an entry in place: a file armed for that path is created there now.
json on_move_starting(Call& c) {
  auto& racing = c.s.files.racing_files;
  auto it = racing.find(c.req.value("to", ""));
  if (it == racing.end()) return ok(false);
  auto racer = std::move(it->second);
  racing.erase(it);
  int fd = ::open(racer.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ERROR_ALREADY_EXISTS, false);
  bool written = ::write(fd, racer.text.data(), racer.text.size()) == static_cast<ssize_t>(racer.text.size());
  ::close(fd);
  return written ? ok(true) : fail(ERROR_ACCESS_DENIED, false);
}

json on_start_system_program(Call& c) {
  State& s = c.s;
  json rec = field(c.req, "record");
  const std::string image = rec.value("image", "");
  const std::string name = image.substr(image.find_last_of('\\') + 1);
  DWORD pid = start_simulated_program(s, name, image, rec.value("command_line", name));
  rec["pid"] = pid;
  keep_latest(s.process_starts, rec);
  return ok(pid);
}

}  // namespace

void file_records_changed(State& s) {
  if (s.key_page) win::keypage::file_records_changed(*s.key_page);
}

void window_facts_changed(State& s) {
  if (!s.key_page) return;
  win::keypage::window_facts_changed(*s.key_page);
  win::keypage::window_order_changed(*s.key_page);
}
void process_ends_changed(State& s) {
  if (s.key_page) win::keypage::process_ended(*s.key_page);
}
void window_order_changed(State& s) {
  if (s.key_page) win::keypage::window_order_changed(*s.key_page);
}
void window_change_begin(State& s) {
  if (s.key_page) win::keypage::window_change_began(*s.key_page);
}
void window_change_end(State& s, bool order_only) {
  if (s.key_page) win::keypage::window_change_ended(*s.key_page, order_only);
}

void register_kernel32_file_ops(OpTable& t) {
  t.add("GetDriveTypeW", on_get_drive_type);
  t.add("folder_listing", on_folder_listing);
  t.add("record_folders", on_record_folders);
  t.add("move_starting", on_move_starting);
  t.add("listing_closed", on_listing_closed);
  t.add("start_system_program", on_start_system_program);
}

}  // namespace winsim
