/*
 * Turns app ids and executable paths into text keys and decides which keys mean the same
 * application. A snapshot's windows go through rebuild_identity_aliases, which joins the keys seen
 * together on one window, replaces the shared alias table and rewrites each window's identity from
 * it; resolve_identity_alias then answers from that table until the next rebuild. A separate map
 * under the same lock remembers app ids by launch path, and a rebuild leaves it alone. For a
 * launch path with no known id, guess_identity_from_windows compares folders and file names with
 * the windows given.
 */
#include "dock/running_apps_identity.h"

#include <algorithm>
#include <unordered_map>

#include "base/sync.h"
#include "base/text.h"
#include "dock/running_apps_records.h"
#include "files/launcher.h"
#include "files/path_key.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"

namespace dock {

namespace {

// Bounds the walk in resolve_identity_alias, so a table with a cycle could not hold it forever.
// The first find counts as one look-up.
constexpr int kMaxAliasLookups = 8;
// None of these ends with another, so a name can match at most one and their order does not
// matter.
constexpr std::string_view kStemSuffixes[] = {"bootstrapper", "launcher", "bootstrap", "starter"};
// Folders too general to show that two executables belong together. They are compared exactly with
// path components, so entries must be in lower case.
constexpr std::string_view kUnspecificFolders[] = {"users",        "windows",       "system32",          "microsoft",
                                                    "common files", "program files", "program files (x86)"};

// The module's state: the alias table of the last snapshot (every key of a group to the group's
// representative) and the app id remembered for each path (by its comparison key).
struct IdentityState {
  std::map<std::string, std::string> aliases;
  std::map<std::string, std::string> app_ids_by_path;
};

base::Guarded<IdentityState>& identity_state() {
  static base::Guarded<IdentityState> state;
  return state;
}

// Bytes outside A to Z pass unchanged, which leaves multi-byte UTF-8 characters intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ascii_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_ignore_case(text.substr(0, prefix.size()), prefix);
}

// A drive letter needs its colon and a separator: "C:\x" and "C:/x" pass, while "C:x" does not, as
// it is relative to the drive's current folder.
bool is_absolute_windows_path(std::string_view t) {
  if (t.starts_with("\\\\")) return true;  // UNC and "\\?\"
  return t.size() >= 3 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')) && t[1] == ':' &&
         (t[2] == '\\' || t[2] == '/');
}

std::string exe_key(std::string_view path) { return "exe:" + files::canonicalize_display_path(path); }

// The folder of a known-folder GUID in braces joined with the rest, when both can be had.
std::optional<std::string> known_folder_path(std::string_view guid, std::string_view rest) {
  win::CLSID id;
  const std::u16string guid16 = base::utf8_to_utf16_lossy(guid);
  // The GUID text must still have its braces, as CLSIDFromString expects them.
  if (!win::SUCCEEDED(win::CLSIDFromString(guid16.c_str(), &id))) return std::nullopt;
  win::LPWSTR folder = nullptr;
  if (!win::SUCCEEDED(win::SHGetKnownFolderPath(id, 0, nullptr, &folder)) || !folder) return std::nullopt;
  std::string path = base::utf16_to_utf8_lossy(folder);
  // The shell allocates the folder text, so it is freed here once the UTF-8 copy exists.
  win::CoTaskMemFree(folder);
  return path + "\\" + std::string(rest);
}

// Splits at backslashes only and keeps empty pieces, so the result has at least one element.
// "c:\tools\app.exe" gives "c:", "tools" and "app.exe".
std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = path.find('\\', start);
    out.push_back(path.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) return out;
    start = sep + 1;
  }
}

}  // namespace

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Brings the spellings of an app id to one key. An id that is really a path becomes an "exe:" key,
// so it meets windows known only by their executable. Other text is lower-cased with backslashes:
// " AppID:Foo/Bar " loses its spaces and prefix and becomes "appid:foo\bar". Blank text gives
// none.
std::optional<std::string> identity_key_from_app_id(std::string_view text) {
  std::string_view t = base::trim(text);
  if (starts_with_ascii_ignore_case(t, "appid:")) t = base::trim(t.substr(6));
  if (t.empty()) return std::nullopt;
  if (is_absolute_windows_path(t)) return exe_key(t);
  if (t.front() == '{') {
    const std::size_t close = t.find('}');
    if (close != std::string_view::npos) {
      // known_folder_path adds its own separator, so leading ones are dropped here. With nothing
      // left, or a folder that cannot be found, the text falls through to an "appid:" key.
      std::string_view rest = t.substr(close + 1);
      while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
      if (!rest.empty()) {
        if (std::optional<std::string> path = known_folder_path(t.substr(0, close + 1), rest)) return exe_key(*path);
      }
    }
  }
  std::string id(t);
  std::replace(id.begin(), id.end(), '/', '\\');
  return "appid:" + base::to_lower(id);
}

// An executable seen with two or more different app keys hosts several applications, so its path
// cannot stand for any one of them.
std::set<std::string> ambiguous_executable_keys(const std::map<std::string, std::set<std::string>>& app_ids_by_exe) {
  std::set<std::string> out;
  for (const auto& [exe, ids] : app_ids_by_exe)
    if (ids.size() >= 2) out.insert(exe);
  return out;
}

void rebuild_identity_aliases(std::vector<RunningWindowInfo>& windows) {
  struct Keys {
    std::optional<std::string> exe, app;
  };
  std::vector<Keys> keys(windows.size());
  std::map<std::string, std::set<std::string>> app_ids_by_exe;
  // Keyed by the path text as given, so windows of one executable share a single canonicalization.
  std::map<std::string, std::string> exe_keys;  // one canonical path per executable
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const RunningWindowInfo& w = windows[i];
    if (w.executable_path) {
      auto known = exe_keys.find(*w.executable_path);
      if (known == exe_keys.end()) known = exe_keys.emplace(*w.executable_path, exe_key(*w.executable_path)).first;
      keys[i].exe = known->second;
    }
    if (w.app_user_model_id) keys[i].app = identity_key_from_app_id(*w.app_user_model_id);
    if (keys[i].exe && keys[i].app) app_ids_by_exe[*keys[i].exe].insert(*keys[i].app);
  }
  const std::set<std::string> ambiguous = ambiguous_executable_keys(app_ids_by_exe);

  // Keys named by one window belong together, and so do groups that share a key: the groups are the
  // connected keys, found with a union-find instead of comparing every window with every group.
  std::unordered_map<std::string, std::size_t> id_of;
  std::vector<std::string> names;
  std::vector<std::size_t> parent;
  auto node = [&](const std::string& k) {
    auto [it, added] = id_of.try_emplace(k, names.size());
    if (added) {
      names.push_back(k);
      parent.push_back(parent.size());
    }
    return it->second;
  };
  // Follows parents to the group's root and shortens the path on the way, which keeps later
  // searches short.
  auto root = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (std::size_t i = 0; i < windows.size(); ++i) {
    std::vector<std::size_t> list;
    // An ambiguous executable key would join unrelated applications. If one window has exe:x with
    // appid:a and another exe:x with appid:b, exe:x is left out and the two stay apart; with
    // appid:a alone, exe:x and appid:a become one group.
    if (keys[i].exe && !ambiguous.count(*keys[i].exe)) list.push_back(node(*keys[i].exe));
    if (keys[i].app) list.push_back(node(*keys[i].app));
    // A window known only by an ambiguous executable adds no key here. If no other window names
    // that key either, it is missing from the table and the window keeps its identity.
    if (!ambiguous.count(windows[i].identity)) list.push_back(node(windows[i].identity));
    for (std::size_t k = 1; k < list.size(); ++k) {
      const std::size_t a = root(list[0]), b = root(list[k]);
      if (a != b) parent[b] = a;
    }
  }
  std::map<std::size_t, std::vector<std::string>> components;
  for (std::size_t k = 0; k < names.size(); ++k) components[root(k)].push_back(names[k]);
  std::vector<std::vector<std::string>> groups;
  for (auto& [r, g] : components) {
    // Sorting makes the representative depend on the keys alone and not on the order of the
    // windows.
    std::sort(g.begin(), g.end());
    groups.push_back(std::move(g));
  }

  std::map<std::string, std::string> table;
  for (const std::vector<std::string>& g : groups) {
    auto pick = [&](std::string_view prefix) {
      return std::find_if(g.begin(), g.end(), [&](const std::string& k) { return k.starts_with(prefix); });
    };
    // An executable key is preferred, then an app id, then whatever sorts first, such as a "pid:"
    // key. The representative also maps to itself, which is where resolve_identity_alias stops.
    auto rep = pick("exe:");
    if (rep == g.end()) rep = pick("appid:");
    if (rep == g.end()) rep = g.begin();
    for (const std::string& k : g) table[k] = *rep;
  }
  // The new table must be in place before the loop below, which resolves through it. The guard
  // ends with this statement, because resolve_identity_alias takes the same lock itself.
  if (auto s = identity_state().lock()) (*s)->aliases = std::move(table);
  for (RunningWindowInfo& w : windows)
    if (std::optional<std::string> resolved = resolve_identity_alias(w.identity)) w.identity = std::move(*resolved);
}

std::optional<std::string> resolve_identity_alias(std::string_view key) {
  auto s = identity_state().lock();
  if (!s) return std::nullopt;
  const std::map<std::string, std::string>& table = (*s)->aliases;
  auto it = table.find(std::string(key));
  if (it == table.end()) return std::nullopt;
  std::string value = it->second;
  for (int lookups = 1; lookups < kMaxAliasLookups; ++lookups) {
    auto next = table.find(value);
    // A key that maps to itself is a representative, and a value without an entry has nowhere
    // further to lead.
    if (next == table.end() || next->second == value) break;
    value = next->second;
  }
  return value;
}

// Works on the text alone, so two spellings that differ in more than case, slashes or outer spaces
// get different keys.
std::string path_cache_key(std::string_view text) {
  std::string t(base::trim(text));
  std::replace(t.begin(), t.end(), '/', '\\');
  return base::to_lower(t);
}

std::string file_stem(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot is not taken for an extension: ".config" stays whole, and "setup.v2.exe" gives
  // "setup.v2".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return base::utf8_lossy(name);
}

// Reduces a file name to lower-case letters and digits and drops a launcher-like ending, so a
// starter and the program it starts can compare equal. "Foo-Bar Launcher.exe" gives
// "foobarlauncher" and then "foobar".
std::optional<std::string> executable_stem_key(std::string_view path) {
  const std::string name = file_stem(path);
  if (name.empty()) return std::nullopt;
  std::string key;
  for (char32_t c : base::utf8_to_utf32_lossy(base::to_lower(name)))
    if (base::is_alphanumeric(c)) base::append_utf8(key, c);
  for (std::string_view suffix : kStemSuffixes) {
    if (!key.ends_with(suffix)) continue;
    const std::string rest = key.substr(0, key.size() - suffix.size());
    // Counts characters, not bytes. "MyLauncher.exe" would leave only "my", too short to identify
    // a program, so the whole "mylauncher" is kept.
    if (base::utf8_to_utf32_lossy(rest).size() >= 3) return rest;
  }
  if (key.empty()) return std::nullopt;
  return key;
}

// Matches a launch path to a running window by shared folders and equal stem keys. With canonical
// paths "c:\tools\foo\foolauncher.exe" and "c:\tools\foo\bin\foo.exe", three components agree, the
// deepest is "foo", and both stems are "foo", so that window's identity is a candidate.
std::optional<std::string> guess_identity_from_windows(std::string_view executable,
                                                       const std::vector<RunningWindowInfo>& windows) {
  const std::optional<std::string> stem = executable_stem_key(executable);
  if (!stem) return std::nullopt;
  const std::vector<std::string> target = split_components(files::canonicalize_display_path(executable));
  std::set<std::string> candidates;
  for (const RunningWindowInfo& w : windows) {
    if (!w.executable_path) continue;
    const std::vector<std::string> other = split_components(files::canonicalize_display_path(*w.executable_path));
    std::size_t equal = 0;
    while (equal < target.size() && equal < other.size() && target[equal] == other[equal]) ++equal;
    // A shared drive alone says nothing; at least one more component must agree.
    if (equal < 2) continue;
    const std::string& deepest = target[equal - 1];
    if (std::find(std::begin(kUnspecificFolders), std::end(kUnspecificFolders), deepest) != std::end(kUnspecificFolders))
      continue;
    if (executable_stem_key(*w.executable_path) == stem) candidates.insert(w.identity);
  }
  // Several windows with one identity count once in the set. Two different identities leave the
  // guess open, and none is returned.
  if (candidates.size() != 1) return std::nullopt;
  return *candidates.begin();
}

std::optional<std::string> own_executable_path() {
  std::u16string buf(32768, u'\0');
  const win::DWORD n = win::GetModuleFileNameW(nullptr, buf.data(), static_cast<win::DWORD>(buf.size()));
  // Zero means failure, and a result that fills the buffer means the path was cut short, so
  // neither is used.
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return base::utf16_to_utf8_lossy(buf);
}

std::optional<std::string> own_identity_key() {
  std::optional<std::string> path = own_executable_path();
  if (!path) return std::nullopt;
  return exe_key(*path);
}

std::optional<std::string> remembered_app_id(std::string_view path) {
  auto s = identity_state().lock();
  if (!s) return std::nullopt;
  const std::map<std::string, std::string>& app_ids = (*s)->app_ids_by_path;
  auto it = app_ids.find(path_cache_key(path));
  if (it == app_ids.end()) return std::nullopt;
  return it->second;
}

// Uses the same key function as remembered_app_id, so both must change together. A later id for
// the path replaces the earlier one.
void remember_app_id(std::string_view path, const std::string& app_id) {
  if (auto s = identity_state().lock()) (*s)->app_ids_by_path[path_cache_key(path)] = app_id;
}

}  // namespace dock
