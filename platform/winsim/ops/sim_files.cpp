// The stand-in's controls for the files subsystem's tests: drive types and network shares, injected
// enumeration faults, a file racing a move, a folder swapped for a link after a listing, cancelled file operations, scripted shell answers and
// the shell's records, packaged applications, and a foreign program on the clipboard.
#include <filesystem>

#include "platform/win/wire.h"
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

// Records what type a drive letter has. The letter is folded to upper case first, so "d" and "D"
// set the same entry, and a request without a type makes a fixed drive.
json on_set_drive_type(Call& c) {
  std::string drive = c.req.value("drive", "");
  if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) return fail(ERROR_INVALID_PARAMETER, false);
  drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  // Z gets its type recorded but no directory; for another letter, such as D, the folder <root>/D
  // is made so that the drive has something behind it. An existing folder is left as it is.
  if (drive != "Z") {
    std::error_code ec;
    std::filesystem::create_directories(c.s.root + "/" + drive, ec);
  }
  c.s.files.drive_types[drive] = c.req.value("type", DRIVE_FIXED);
  return ok(true);
}

// True when the text can stand as one folder name. Empty text, the two dot names, separators and
// the colon are refused, since the caller joins the name into a host path and ".." or "a/b" would
// land in another directory.
bool plain_component(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\\\:") == std::string::npos;
}

json on_add_network_share(Call& c) {
  const std::string server = c.req.value("server", ""), share = c.req.value("share", "");
  if (!plain_component(server) || !plain_component(share)) return fail(ERROR_INVALID_PARAMETER, false);
  std::error_code ec;
  // Server "srv" and share "pub" become <root>/UNC/srv/pub. A directory that is already there is
  // no error, so adding the same share twice succeeds.
  std::filesystem::create_directories(c.s.root + "/UNC/" + server + "/" + share, ec);
  return ec ? fail(ERROR_ACCESS_DENIED, false) : ok(true);
}

json on_fail_enumeration(Call& c) {
  // Faults are kept by folder, so a second request for the same folder replaces the first. Without
  // "after" the count is 0.
  c.s.files.enum_faults[c.req.value("folder", "")] = {number(c.req, "after", 0u), number(c.req, "error", ERROR_ACCESS_DENIED)};
  file_records_changed(c.s);
  return ok(true);
}

json on_set_reparse_tag(Call& c) {
  const std::string path = c.req.value("path", "");
  const DWORD tag = number(c.req, "tag", 0u);
  // A tag of 0 means no tag: the entry is removed rather than stored as zero.
  if (tag)
    c.s.files.reparse_tags[path] = tag;
  else
    c.s.files.reparse_tags.erase(path);
  file_records_changed(c.s);
  return ok(true);
}

json on_race_next_move(Call& c) {
  c.s.files.racing_files[c.req.value("path", "")] = {c.req.value("host", ""), c.req.value("text", "")};
  return ok(true);
}

json on_swap_after_listing(Call& c) {
  c.s.files.link_swaps[c.req.value("folder", "")] = {c.req.value("host", ""), c.req.value("target", "")};
  file_records_changed(c.s);
  return ok(true);
}

json on_abort_next_file_operation(Call& c) {
  // This is a flag and not a count: two requests in a row arm it once.
  c.s.files.abort_next_file_operation = true;
  return ok(true);
}

json on_hold_file_operations(Call& c) {
  // A request without "held" releases the operations. The notification wakes threads waiting on
  // the state's condition variable, so they look at the flag now and not at their next time-out.
  c.s.files.hold_file_operations = c.req.value("held", false);
  c.s.cv.notify_all();
  return ok(true);
}

json on_file_operations_waiting(Call& c) { return ok(c.s.files.file_operations_waiting); }

json on_script_shell_execute(Call& c) {
  // The key joins file and verb with a bar: "a.txt" with "open" is stored under "a.txt|open", and
  // without a verb under "a.txt|". Both parts must therefore be spelled as the lookup spells them.
  c.s.files.shell_scripts[c.req.value("file", "") + "|" + c.req.value("verb", "")] = number(c.req, "result", 2);
  return ok(true);
}

json on_folder_views(Call& c) { return ok(c.s.files.folder_views); }

json on_fail_next_folder_view(Call& c) {
  c.s.files.fail_next_folder_view = true;
  return ok(true);
}

json on_answer_confirmations(Call& c) {
  c.s.files.confirm_answer = c.req.value("yes", true);
  return ok(true);
}

json on_confirmations(Call& c) { return ok(c.s.files.confirmations); }

json on_register_packaged_app(Call& c) {
  const std::string id = c.req.value("id", "");
  if (id.empty()) return fail(ERROR_INVALID_PARAMETER, false);
  // The key is lower-cased, so two spellings of one id share an entry and the later one wins. The
  // id inside keeps the spelling it was given and also serves as the name when none is sent.
  c.s.files.packaged_apps[lower8(id)] = json{{"id", id}, {"name", c.req.value("name", id)}};
  return ok(true);
}

json on_packaged_app_starts(Call& c) { return ok(c.s.files.packaged_app_starts); }

// A program of the session other than the caller fills the clipboard: files (CF_HDROP, with its drop
// effect when given) or text.
json on_foreign_clipboard(Call& c) {
  State& s = c.s;
  // Formats of the previous owner must not survive beside the new ones. When the request has both
  // text and files, the text is taken.
  s.clipboard.clear();
  if (c.req.contains("text")) {
    std::u16string text = wire::utf16(c.req.value("text", ""));
    // CF_UNICODETEXT ends with a zero code unit, which the byte count includes: "ab" is stored as
    // 6 bytes.
    text.push_back(0);
    s.clipboard[CF_UNICODETEXT] = std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  } else {
    DROPFILES header;
    // The file list starts right behind the header, and fWide marks its paths as UTF-16.
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::string drop(reinterpret_cast<const char*>(&header), sizeof header);
    for (const json& p : field(c.req, "files")) {
      std::u16string path = p.is_string() ? wire::utf16(p.get<std::string>()) : std::u16string();
      drop.append(reinterpret_cast<const char*>(path.data()), path.size() * 2);
      // Two zero bytes are one UTF-16 terminator. It ends this path, and the one added after the
      // loop ends the list: the single path C:\a takes 8 + 2 + 2 bytes behind the header.
      drop.append(2, '\0');
    }
    drop.append(2, '\0');
    s.clipboard[CF_HDROP] = drop;
    if (c.req.contains("effect")) {
      const DWORD effect = number(c.req, "effect", 1u);
      // Clipboard formats registered by name share the table of RegisterWindowMessageW, whose keys
      // are lower case. Using the same form here gives both sides the same id; the counter moves
      // on just when the name was new.
      auto [atom, fresh] = s.atoms.try_emplace("preferred dropeffect", s.next_atom);
      if (fresh) ++s.next_atom;
      s.clipboard[atom->second] = std::string(reinterpret_cast<const char*>(&effect), 4);
    }
  }
  ++s.clipboard_seq;
  return ok(true);
}

json on_hold_clipboard(Call& c) {
  // A new request replaces the deadline and does not add to it; 0 ms ends a hold at once.
  c.s.files.clipboard_held_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(c.req, "ms", 0u));
  return ok(true);
}

}  // namespace

// Asked by on_open_clipboard. The hold needs no release, because it ends when the clock reaches
// the deadline.
bool clipboard_held_by_foreign_program(const State& s) {
  return std::chrono::steady_clock::now() < s.files.clipboard_held_until;
}

void register_sim_file_ops(OpTable& t) {
  t.add("sim.set_drive_type", on_set_drive_type);
  t.add("sim.add_network_share", on_add_network_share);
  t.add("sim.fail_enumeration", on_fail_enumeration);
  t.add("sim.set_reparse_tag", on_set_reparse_tag);
  t.add("sim.race_next_move", on_race_next_move);
  t.add("sim.swap_after_listing", on_swap_after_listing);
  t.add("sim.abort_next_file_operation", on_abort_next_file_operation);
  t.add("sim.hold_file_operations", on_hold_file_operations);
  t.add("sim.file_operations_waiting", on_file_operations_waiting);
  t.add("sim.script_shell_execute", on_script_shell_execute);
  t.add("sim.folder_views", on_folder_views);
  t.add("sim.fail_next_folder_view", on_fail_next_folder_view);
  t.add("sim.answer_confirmations", on_answer_confirmations);
  t.add("sim.confirmations", on_confirmations);
  t.add("sim.register_packaged_app", on_register_packaged_app);
  t.add("sim.packaged_app_starts", on_packaged_app_starts);
  t.add("sim.foreign_clipboard", on_foreign_clipboard);
  t.add("sim.hold_clipboard", on_hold_clipboard);
}

}  // namespace winsim
