/*
 * Decides which application entries stand for the same program and puts entries in name order.
 * Names, target paths and shortcut folders become lower-cased text keys, and the comparisons run
 * on those keys. The merge gathers the names found in each install folder, lets the folders that
 * hold the shortcuts vote for one of them, then filters the list in place. Merging and sorting
 * share no state, so neither depends on the other having run.
 */
#include "files/app_keys.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/records/codec.h"
#include "base/text.h"

namespace files {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z', so they pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "桌面" gives 2 and not 6.
size_t scalar_count(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The match of app_names_match on keys already taken.
bool keys_match(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Short keys must be equal, or a name such as "go" would match every longer name that contains
  // it.
  if (std::min(scalar_count(a), scalar_count(b)) < 4) return false;
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// Expects a lower-cased name. These folders hold shortcuts of many programs, so their names say
// nothing about a vendor.
bool is_generic_folder(std::string_view name) {
  static const std::unordered_set<std::string_view> generic = {
      "桌面", "程序", "启动", "desktop", "startup", "taskbar", "programs", "programmes", "start menu", "public desktop"};
  return generic.count(name) > 0;
}

// The shortcut's parent folder name as a vendor folder votes with it (trimmed, lower-cased), or none.
std::optional<std::string> vendor_folder(std::string_view path) {
  if (path.empty() || !ends_with(ascii_lower(path), ".lnk")) return std::nullopt;
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  size_t last = p.rfind('\\');
  if (last == std::string::npos) return std::nullopt;
  // With the only separator at 0, last - 1 would wrap around and rfind would search the whole
  // string, finding that separator again.
  size_t prev = last == 0 ? std::string::npos : p.rfind('\\', last - 1);
  // For "C:\Menu\Acme\Tool.lnk" this takes the text between the last two separators, "Acme".
  std::string parent = prev == std::string::npos ? p.substr(0, last) : p.substr(prev + 1, last - prev - 1);
  std::string name = base::to_lower(base::trim(parent));
  if (name.empty() || is_generic_folder(name)) return std::nullopt;
  return name;
}

}  // namespace

std::string app_name_key(std::string_view name) {
  std::string key = base::to_lower(base::trim(name));
  // One pass in this order: "foo ide (x64)" becomes "foo", but "foo (x64) ide" keeps its " (x64)"
  // because that suffix was tested before " ide" went.
  for (std::string_view suffix : {" (user)", " (x64)", " (x86)", " (64-bit)", " (32-bit)", " ide"})
    if (ends_with(key, suffix)) key.resize(key.size() - suffix.size());
  return key;
}

std::string app_path_key(std::string_view path) {
  std::string_view t = base::trim(path);
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
  std::string s(t);
  std::replace(s.begin(), s.end(), '/', '\\');
  return base::to_lower(s);
}

std::optional<std::string> app_folder_key(std::string_view path) {
  std::string key = app_path_key(path);
  size_t last = key.rfind('\\');
  if (last == std::string::npos || last == 0) return std::nullopt;
  key.resize(last);
  return key;
}

bool app_names_match(std::string_view a, std::string_view b) { return keys_match(app_name_key(a), app_name_key(b)); }

void merge_app_entries(std::vector<AppEntry>& entries) {
  if (entries.size() < 2) return;
  struct Keys {
    std::string name;
    std::optional<std::string> folder;  // of the target
    std::optional<std::string> target;  // path key of the target, absent when empty
  };
  // The keys are copies, taken before the filter moves entries, and they stay index-aligned with
  // the list.
  std::vector<Keys> keys(entries.size());
  // 1. Folder index: the distinct name keys whose targets lie in each install folder.
  std::unordered_map<std::string, std::vector<std::string>> folder_names;
  std::unordered_map<std::string, std::unordered_set<std::string>> folder_name_seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const AppEntry& e = entries[i];
    keys[i].name = app_name_key(e.name);
    if (!e.targetPath) continue;
    keys[i].folder = app_folder_key(*e.targetPath);
    std::string pk = app_path_key(*e.targetPath);
    if (!pk.empty()) keys[i].target = std::move(pk);
    if (keys[i].folder && folder_name_seen[*keys[i].folder].insert(keys[i].name).second)
      folder_names[*keys[i].folder].push_back(keys[i].name);
  }
  // 2. Votes of vendor folders; one (install folder, vendor name) pair is compared once.
  std::unordered_map<std::string, std::unordered_set<std::string>> votes;
  std::unordered_set<std::string> voted_pairs;
  std::unordered_map<std::string, std::string> name_key_of_key;  // app_names_match re-keys its inputs
  // Keying a key again can shorten it further, so the result is cached. The returned reference
  // survives later insertions, since unordered_map never relocates its elements.
  auto rekey = [&](const std::string& k) -> const std::string& {
    auto it = name_key_of_key.find(k);
    if (it == name_key_of_key.end()) it = name_key_of_key.emplace(k, app_name_key(k)).first;
    return it->second;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!keys[i].folder) continue;
    auto list = folder_names.find(*keys[i].folder);
    if (list == folder_names.end()) continue;
    auto vendor = vendor_folder(entries[i].path);
    if (!vendor) continue;
    // Many shortcuts can share both folders, and repeating the comparison would add the same
    // votes.
    if (!voted_pairs.insert(*keys[i].folder + '\n' + *vendor).second) continue;
    const std::string vendor_key = app_name_key(*vendor);
    auto& set = votes[*keys[i].folder];
    for (const auto& name : list->second)
      if (keys_match(rekey(name), vendor_key)) set.insert(name);
  }
  // 3. Preferred names: a vote for exactly one name.
  std::unordered_map<std::string, std::string> preferred;
  // With two or more names voted for, the folder gets no preference and its entries face only the
  // duplicate tests.
  for (auto& [folder, set] : votes)
    if (set.size() == 1) preferred.emplace(folder, *set.begin());
  // 4. Filter.
  std::unordered_set<std::string> seen_names, seen_paths;
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Keys& k = keys[i];
    if (entries[i].targetPath && k.folder) {
      auto p = preferred.find(*k.folder);
      // Skipped before its name and target are recorded, so a dropped entry cannot make the
      // preferred one look like a duplicate.
      if (p != preferred.end() && p->second != k.name) continue;
    }
    if (seen_names.count(k.name)) continue;
    if (k.target && seen_paths.count(*k.target)) continue;
    seen_names.insert(k.name);
    if (k.target) seen_paths.insert(*k.target);
    // `out` never passes `i`, so no unread entry is overwritten; the test avoids moving an entry
    // onto itself.
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

void sort_apps_by_name(std::vector<AppEntry>& entries) {
  if (entries.size() < 2) return;
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(entries.size());
  // Lower-casing once per entry keeps that work out of the comparator; the index leads back to the
  // entry.
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(base::to_lower(entries[i].name), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AppEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once, so no entry is moved from twice.
  for (auto& [key, i] : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace files

namespace records {

std::string write_json(const AppEntry& v) { return to_json(v); }
std::string write_json(const std::vector<AppEntry>& v) { return to_json(v); }

}  // namespace records
