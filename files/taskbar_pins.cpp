/*
 * Finds what is pinned to the taskbar by matching candidates against the raw bytes of a registry
 * value instead of parsing it. Shortcut files from the pinned folder are taken first, and their
 * application ids are remembered so that the packaged applications, read from the shell's
 * application folder next, do not repeat them. The combined list is merged and sorted, then
 * compared with the names and paths the caller already has to give the missing ones. A failure to
 * read the index or to list the shortcut folder fails the call, while trouble with packaged
 * applications just leaves them out.
 */
#include "files/taskbar_pins.h"

#include <algorithm>

#include "app/records/codec.h"
#include "base/text.h"
#include "files/launcher.h"
#include "files/file_meta.h"
#include "files/path_key.h"
#include "platform/win/advapi32.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/propsys.h"
#include "platform/win/shell32.h"
#include "platform/win/win_text.h"

namespace files {

namespace {

constexpr const char16_t* kTaskbandKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Taskband";

// Asks for the size first and then reads into a buffer of that size. If the value grows between
// the two calls, the second one fails and so does the whole read; if it shrinks, the string is cut
// to the bytes received. An empty value gives an empty index, in which no needle is found.
base::Result<std::string> read_pin_index() {
  win::DWORD size = 0;
  win::LSTATUS st = win::RegGetValueW(win::HKEY_CURRENT_USER, kTaskbandKey, u"Favorites", win::RRF_RT_REG_BINARY,
                                      nullptr, nullptr, &size);
  if (st != 0) return base::err("Unable to read the Windows taskbar pin index size: " + std::to_string(st));
  if (size == 0) return std::string();
  std::string index(size, '\0');
  win::DWORD got = size;
  st = win::RegGetValueW(win::HKEY_CURRENT_USER, kTaskbandKey, u"Favorites", win::RRF_RT_REG_BINARY, nullptr,
                         index.data(), &got);
  if (st != 0) return base::err("Unable to read the Windows taskbar pin index: " + std::to_string(st));
  index.resize(std::min<size_t>(got, index.size()));
  return index;
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive. Both the insertion into and
// the lookup in seen_aumids go through this, which makes the ids compare without ASCII case.
std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::optional<std::string> shortcut_aumid(const std::string& lnk) {
  win::ComInit com(win::COINIT_APARTMENTTHREADED);
  // Declared after com and therefore destroyed before it, so the store is released while COM is
  // still initialized.
  win::ComPtr<win::IPropertyStore> store;
  if (win::FAILED(win::SHGetPropertyStoreFromParsingName(win::text::wide(lnk).c_str(), nullptr, win::GPS_DEFAULT,
                                                    win::IID_IPropertyStore, store.put())))
    return std::nullopt;
  win::PROPVARIANT value;
  if (win::FAILED(store->GetValue(win::PKEY_AppUserModel_ID, &value))) return std::nullopt;
  char16_t buffer[512] = {};
  // The buffer holds 511 units and the terminator; a longer id makes the conversion fail and
  // counts as no id. The value is cleared before the result is tested, so both outcomes free it.
  const win::HRESULT hr = win::PropVariantToString(value, buffer, 512);
  win::PropVariantClear(&value);
  if (win::FAILED(hr)) return std::nullopt;
  std::string id(base::trim(win::text::narrow(std::u16string_view(buffer))));
  if (id.empty()) return std::nullopt;
  return id;
}

// Pinned shortcuts; a folder that exists but cannot be listed fails the call.
base::Status add_pinned_shortcuts(std::string_view index, std::vector<AppEntry>& out,
                                  std::unordered_set<std::string>& seen_aumids) {
  std::optional<std::string> appdata = win::text::environment_variable(u"APPDATA");
  // No APPDATA variable or no pinned folder means no pinned shortcuts, which is an ordinary result
  // and not an error.
  if (!appdata) return base::ok();
  std::string folder = *appdata;
  for (const char* part : {"Microsoft", "Internet Explorer", "Quick Launch", "User Pinned", "TaskBar"})
    folder = win::text::join_path(folder, part);
  if (!is_directory(folder)) return base::ok();
  win::WIN32_FIND_DATAW data;
  const std::u16string pattern = win::text::wide(win::text::join_path(folder, "*"));
  win::HANDLE find =
      win::FindFirstFileExW(pattern.c_str(), win::FindExInfoBasic, &data, win::FindExSearchNameMatch, nullptr, 0);
  if (find == win::INVALID_HANDLE_VALUE) {
    if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) return base::ok();
    return base::err(win::text::last_os_error_text());
  }
  do {
    const std::u16string file_name = data.cFileName;
    // In a do-while loop, continue jumps to the condition, so skipped entries still advance the
    // search.
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name8 = win::text::narrow(file_name);
    // The index must hold the full file name, extension included. A shortcut left in the folder
    // but not mentioned there does not count as pinned.
    if (!has_extension(name8, "lnk") || !pin_index_contains(index, file_name)) continue;
    const size_t dot = name8.rfind('.');
    // The shown name is the file name up to its last dot: "Editor 2.1.lnk" gives "Editor 2.1".
    std::string name(base::trim(std::string_view(name8).substr(0, dot)));
    if (name.empty()) continue;
    const std::string path = win::text::join_path(folder, name8);
    // Remembered so that add_pinned_packaged_apps does not list the same application a second
    // time.
    if (std::optional<std::string> aumid = shortcut_aumid(path)) seen_aumids.insert(ascii_lower(*aumid));
    out.push_back(AppEntry{std::move(name), path, std::nullopt, resolve_shortcut(path), false});
  } while (win::FindNextFileW(find, &data));  // an entry that cannot be read ends the listing
  win::FindClose(find);
  return base::ok();
}

// Pinned packaged applications; they count only when the whole listing finished.
void add_pinned_packaged_apps(std::string_view index, const std::unordered_set<std::string>& seen_aumids,
                              std::vector<AppEntry>& out) {
  win::ComInit com(win::COINIT_APARTMENTTHREADED);
  win::ComPtr<win::IShellItem> folder;
  if (win::FAILED(win::SHGetKnownFolderItem(win::FOLDERID_AppsFolder, 0, nullptr, win::IID_IShellItem, folder.put())))
    return;
  win::ComPtr<win::IEnumShellItems> items;
  if (win::FAILED(folder->BindToHandler(nullptr, win::BHID_EnumItems, win::IID_IEnumShellItems, items.put()))) return;
  // Collected apart from out, so that an enumeration failing halfway adds nothing instead of a
  // partial list.
  std::vector<AppEntry> found;
  for (;;) {
    win::ComPtr<win::IShellItem> item;
    win::ULONG fetched = 0;
    const win::HRESULT hr = items->Next(1, item.out(), &fetched);
    if (win::FAILED(hr)) return;
    // Next answers S_FALSE at the end of the list, which is a success code and would pass the
    // FAILED test above.
    if (hr != win::S_OK || fetched == 0) break;
    win::ComPtr<win::IShellItem2> item2;
    if (win::FAILED(item.query(win::IID_IShellItem2, &item2))) continue;
    win::LPWSTR raw_id = nullptr;
    if (win::FAILED(item2->GetString(win::PKEY_AppUserModel_ID, &raw_id))) continue;
    // Copied before the shell's string is freed; the caller of GetString owns that memory.
    const std::u16string id16 = raw_id ? raw_id : u"";
    win::CoTaskMemFree(raw_id);
    const std::string aumid(base::trim(win::text::narrow(id16)));
    if (aumid.empty() || seen_aumids.count(ascii_lower(aumid))) continue;
    std::u16string needle = win::text::wide(aumid);
    // The terminator becomes part of the needle, so an id must end where it matches. Without it
    // "Vendor.App!Main" would also be found inside "Vendor.App!Main2".
    needle.push_back(u'\0');
    if (!pin_index_contains(index, needle)) continue;
    win::LPWSTR raw_name = nullptr;
    if (win::FAILED(item2->GetDisplayName(win::SIGDN_NORMALDISPLAY, &raw_name))) continue;
    base::Result<std::string> display = base::utf16_to_utf8(raw_name ? raw_name : u"");
    win::CoTaskMemFree(raw_name);
    if (!display) continue;
    std::string name(base::trim(*display));
    if (name.empty()) continue;
    found.push_back(AppEntry{std::move(name), "shell:AppsFolder\\" + aumid, std::nullopt, std::nullopt, false});
  }
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace

bool pin_index_contains(std::string_view index, std::u16string_view needle) {
  // Each needle unit takes two bytes. The size test also keeps the subtraction for last below from
  // wrapping around.
  if (needle.empty() || index.size() < needle.size() * 2) return false;
  auto fold = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  auto same = [&](char16_t a, char16_t b) { return a == b || (a < 256 && b < 256 && fold(a) == fold(b)); };
  const auto* bytes = reinterpret_cast<const unsigned char*>(index.data());
  auto unit_at = [&](size_t o) { return static_cast<char16_t>(bytes[o] | (bytes[o + 1] << 8)); };
  // Last offset at which the whole needle fits. Ten index bytes and a needle of three units give
  // 4, so the highest byte read is 4 + 2 * 2 + 1 = 9.
  const size_t last = index.size() - needle.size() * 2;
  // Steps by single bytes because the strings in the index need not begin at an even offset.
  for (size_t o = 0; o <= last; ++o) {
    size_t i = 0;
    while (i < needle.size() && same(needle[i], unit_at(o + 2 * i))) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

namespace {

// The entries none of whose keys is known yet, in order; each one's keys become known.
std::vector<AppEntry> find_missing_pins(const std::vector<AppEntry>& apps, std::unordered_set<std::string>& path_keys,
                                        std::unordered_set<std::string>& name_keys) {
  std::vector<AppEntry> missing;
  for (const AppEntry& e : apps) {
    const std::string nk = app_name_key(e.name), pk = app_path_key(e.path);
    std::optional<std::string> tk;
    if (e.targetPath)
      if (std::string k = app_path_key(*e.targetPath); !k.empty()) tk = std::move(k);
    if (name_keys.count(nk) || path_keys.count(pk) || (tk && path_keys.count(*tk))) continue;
    missing.push_back(e);
    name_keys.insert(nk);
    path_keys.insert(pk);
    if (tk) path_keys.insert(*tk);
  }
  return missing;
}

}  // namespace

base::Result<TaskbarPinnedApps> list_taskbar_pins(const std::vector<std::string>& existing_paths,
                                                  const std::vector<std::string>& existing_names) {
  base::Result<std::string> index = read_pin_index();
  if (!index) return base::err(index.error());
  std::vector<AppEntry> apps;
  std::unordered_set<std::string> seen_aumids;
  if (base::Status listed = add_pinned_shortcuts(*index, apps, seen_aumids); !listed) return base::err(listed.error());
  // Must follow the shortcuts, which fill seen_aumids.
  add_pinned_packaged_apps(*index, seen_aumids, apps);
  merge_app_entries(apps);
  sort_apps_by_name(apps);

  std::unordered_set<std::string> path_keys, name_keys;
  for (const std::string& p : existing_paths) {
    if (std::string k = app_path_key(p); !k.empty()) path_keys.insert(std::move(k));
    // A shortcut the caller has makes its target known too, so a pin that reaches the same program
    // by another shortcut is not reported as missing. The length test guards the subtraction.
    if (p.size() >= 4 && win::text::ascii_iequal(std::string_view(p).substr(p.size() - 4), ".lnk"))
      if (std::optional<std::string> target = resolve_shortcut(p)) path_keys.insert(app_path_key(*target));
  }
  for (const std::string& n : existing_names)
    if (std::string k = app_name_key(n); !k.empty()) name_keys.insert(std::move(k));
  TaskbarPinnedApps out;
  // Built while apps is still filled; the next line moves its contents away. Missing entries keep
  // the sorted order.
  out.missingApps = find_missing_pins(apps, path_keys, name_keys);
  out.apps = std::move(apps);
  return out;
}

}  // namespace files

namespace records {

std::string write_json(const TaskbarPinnedApps& v) { return to_json(v); }

}  // namespace records
