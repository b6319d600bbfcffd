// The Applications folder of the shell as shell items: the session's registered packaged applications,
// then the Start Menu shortcuts of this user and of all users, with the faults a test sets in the
// session. Also the test controls for it and for the taskbar's pin index.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/win/advapi32.h"
#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/shell_link.h"
#include "platform/win/sim.h"
#include "platform/win/wire.h"

namespace win {

namespace {

using client::json;

// Presents installed applications as COM shell items and writes a test's settings into the
// session. SHGetKnownFolderItem hands out an AppsFolder; binding it to an enumerator asks the
// session for packaged applications and faults, walks the Start Menu folders, marks the items the
// faults name and gives the finished list to an AppsEnum, whose Next makes an AppsItem for each
// entry. An enumerator is a snapshot: faults set after the bind do not reach it. The folder fault
// is read when the folder is opened, the others at the bind.
struct AppItem {
  std::u16string aumid;  // empty: the item has none
  std::u16string name;
  bool get_string_fails = false;
};

HRESULT last_error_or(HRESULT fallback) {
  const DWORD e = GetLastError();
  // The fallback covers a last error of 0, which would otherwise convert to S_OK.
  return e ? HRESULT_FROM_WIN32(e) : fallback;
}

// Folds A to Z only; other letters keep their case, so path and id comparisons built on this are
// case-insensitive for ASCII alone.
std::u16string lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

std::u16string environment(const char16_t* name) {
  std::u16string v(32768, u'\0');
  const DWORD n = GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size()));
  // GetEnvironmentVariableW returns 0 for an unset variable and the size it needs when the buffer
  // is too small, so both cases end as an empty string.
  v.resize(n < v.size() ? n : 0);
  return v;
}

// Windows names a shortcut's application after its target, a known folder given by its GUID.
std::u16string derived_aumid(const std::u16string& target) {
  // The first match wins, so System32 must stand before C:\Windows, or its programs would be named
  // after the Windows folder.
  static const std::pair<const char16_t*, const char16_t*> kFolders[] = {
      {u"C:\\Windows\\System32", u"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}"},
      {u"C:\\Windows", u"{F38BF404-1D43-42F2-9305-67DE0B28FC23}"},
      {u"C:\\Program Files (x86)", u"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}"},
      {u"C:\\Program Files", u"{6D809377-6AF0-444B-8957-A3773F02200E}"},
  };
  const std::u16string key = lower(target);
  for (auto [folder, guid] : kFolders) {
    const std::u16string f = lower(folder);
    // The backslash check keeps C:\WindowsApps\a.exe out of C:\Windows: the character at index 10
    // is 'A'. For C:\Windows\System32\notepad.exe the result is the System32 GUID followed by
    // \notepad.exe, the rest taken from the target in its own case.
    if (key.size() > f.size() && key.compare(0, f.size(), f) == 0 && key[f.size()] == u'\\')
      return guid + target.substr(f.size());
  }
  return target;
}

// Appends to `out` and reports no failure: a folder that is missing or cannot be listed simply
// adds nothing. Depths 0 to 32 are searched, deeper ones ignored.
void add_shortcuts(const std::u16string& folder, std::vector<AppItem>& out, int depth) {
  if (depth > 32) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + u"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name = data.cFileName;
    // In a do-while, continue jumps to the condition, so FindNextFileW still advances.
    if (name == u"." || name == u"..") continue;
    const std::u16string path = folder + u"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Junctions and directory links are not entered, since one pointing at a parent folder would
      // repeat the same shortcuts down to the depth limit.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) add_shortcuts(path, out, depth + 1);
      continue;
    }
    // A file named just ".lnk" is skipped too; its display name would be empty.
    if (name.size() <= 4 || lower(name.substr(name.size() - 4)) != u".lnk") continue;
    shell_link::Link link;
    if (FAILED(shell_link::load(path.c_str(), &link))) continue;
    // An id stored in the shortcut wins over one derived from the target; with neither, the item
    // stays in the list without an id.
    std::u16string aumid = !link.app_user_model_id.empty() ? link.app_user_model_id
                           : !link.target.empty()          ? derived_aumid(link.target)
                                                           : std::u16string();
    out.push_back({std::move(aumid), name.substr(0, name.size() - 4)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// Ids are lowered here and again at lookup, so a fault list matches whatever the case of its
// letters. Anything but an array gives an empty set.
std::set<std::u16string> id_set(const json& list) {
  std::set<std::u16string> out;
  if (list.is_array())
    for (const auto& v : list) out.insert(lower(client::wide(v)));
  return out;
}

class AppsItem final : public IShellItem2 {
 public:
  explicit AppsItem(AppItem item) : item_(std::move(item)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return com::query({{IID_IShellItem2, this}, {IID_IShellItem, this}}, iid, out);
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT BindToHandler(void*, const GUID&, REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetParent(IShellItem** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
  // The parent-relative parsing name is the application id; every other form asked for gives the
  // display name.
  HRESULT GetDisplayName(SIGDN sigdn, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = com::task_text(sigdn == SIGDN_PARENTRELATIVEPARSING ? item_.aumid : item_.name);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetAttributes(DWORD, DWORD* attributes) override {
    if (attributes) *attributes = 0;
    return S_OK;
  }
  HRESULT Compare(IShellItem*, DWORD, int*) override { return E_NOTIMPL; }
  HRESULT GetString(REFPROPERTYKEY key, LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    // Tested before the key, so the fault fails every property and not just the id.
    if (item_.get_string_fails) return E_FAIL;
    // An unknown property and an item without an id both answer "not found", which a caller can
    // tell from the E_FAIL of the fault.
    if (!(key.fmtid == PKEY_AppUserModel_ID.fmtid && key.pid == PKEY_AppUserModel_ID.pid) || item_.aumid.empty())
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = com::task_text(item_.aumid);
    return *value ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~AppsItem() = default;
  com::RefCount refs_;
  AppItem item_;
};

class AppsEnum final : public IEnumShellItems {
 public:
  AppsEnum(std::vector<AppItem> items, int fail_at) : items_(std::move(items)), fail_at_(fail_at) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query({{IID_IEnumShellItems, this}}, iid, out); }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  // With five items and a fault at index 2, Next(4) stores two items, sets `fetched` to 2 and
  // returns E_FAIL; the caller still has those two to release. The position stays at 2, so the
  // next call fails at once. Without the fault, Next(4) returns S_OK with four items, then S_FALSE
  // with one.
  HRESULT Next(ULONG count, IShellItem** items, ULONG* fetched) override {
    if (!items || count == 0) return E_INVALIDARG;
    ULONG got = 0;
    while (got < count && next_ < items_.size()) {
      if (static_cast<int>(next_) == fail_at_) {
        if (fetched) *fetched = got;
        return E_FAIL;
      }
      items[got++] = new AppsItem(items_[next_++]);
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped to the end, so `next_` never passes the item count. Skipping over the failing index
    // also steps past the fault.
    next_ = std::min(items_.size(), next_ + count);
    return S_OK;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumShellItems** copy) override {
    if (copy) *copy = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~AppsEnum() = default;
  com::RefCount refs_;
  std::vector<AppItem> items_;
  size_t next_ = 0;
  // Index in the whole list at which Next fails; -1 matches no index.
  int fail_at_;
};

class AppsFolder final : public IShellItem {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query({{IID_IShellItem, this}}, iid, out); }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  // Builds the list anew on each call, packaged applications first and shortcuts after them, and
  // the index of the Next fault counts in that combined order.
  HRESULT BindToHandler(void*, const GUID& bhid, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(bhid == BHID_EnumItems)) return E_NOTIMPL;
    json r = client::call({{"op", "apps_folder"}});
    if (!r.is_object()) return last_error_or(E_FAIL);
    const json& faults = r["faults"];
    if (faults.value("bind", false)) return E_FAIL;
    std::vector<AppItem> items;
    for (const auto& app : r["packaged"]) items.push_back({client::wide(app["id"]), client::wide(app["name"])});
    // APPDATA leads to this user's shortcuts, ProgramData to those of all users. Nothing is
    // merged: a program with a shortcut in both is listed twice.
    for (const char16_t* root : {u"APPDATA", u"ProgramData"}) {
      const std::u16string base = environment(root);
      if (!base.empty()) add_shortcuts(base + u"\\Microsoft\\Windows\\Start Menu\\Programs", items, 0);
    }
    const auto no_id = id_set(faults["without_aumid"]), bad_get = id_set(faults["get_string_fails"]),
               bad_name = id_set(faults["invalid_name"]);
    for (AppItem& item : items) {
      // Copied before the id may be cleared, so all three faults go by the id the item had at
      // first and can fall on the same item.
      const std::u16string key = lower(item.aumid);
      item.get_string_fails = bad_get.count(key) > 0;
      // A high surrogate with nothing after it is not valid UTF-16, so code converting the name
      // meets text it cannot decode.
      if (bad_name.count(key)) item.name = item.name + u"\xD800";
      if (no_id.count(key)) item.aumid.clear();
    }
    auto* e = new AppsEnum(std::move(items), faults.value("next_fails_at", -1));
    const HRESULT hr = e->QueryInterface(iid, out);
    e->Release();
    return hr;
  }
  HRESULT GetParent(IShellItem** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(SIGDN, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = com::task_text(u"Applications");
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetAttributes(DWORD, DWORD* attributes) override {
    if (attributes) *attributes = 0;
    return S_OK;
  }
  HRESULT Compare(IShellItem*, DWORD, int*) override { return E_NOTIMPL; }

 private:
  ~AppsFolder() = default;
  com::RefCount refs_;
};

}  // namespace

HRESULT SHGetKnownFolderItem(REFKNOWNFOLDERID id, DWORD, HANDLE, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(id == FOLDERID_AppsFolder)) return E_NOTIMPL;
  // Asked here only for the folder fault; the list itself is fetched again at the bind.
  json r = client::call({{"op", "apps_folder"}});
  if (!r.is_object()) return last_error_or(E_FAIL);
  if (r["faults"].value("folder", false)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto* folder = new AppsFolder();
  const HRESULT hr = folder->QueryInterface(iid, out);
  folder->Release();
  return hr;
}

namespace sim {

base::Status set_apps_folder_faults(const AppsFolderFaults& f) {
  auto list = [](const std::vector<std::u16string>& v) {
    json out = json::array();
    for (const auto& s : v) out.push_back(wire::utf8(s));
    return out;
  };
  // The whole set is replaced at each call. BindToHandler indexes the three lists without a
  // default, so they are sent even when empty.
  json faults{{"folder", f.folder},
              {"bind", f.bind},
              {"next_fails_at", f.next_fails_at},
              {"without_aumid", list(f.without_aumid)},
              {"get_string_fails", list(f.get_string_fails)},
              {"invalid_name", list(f.invalid_name)}};
  json r = client::call({{"op", "sim.set_apps_folder_faults"}, {"faults", faults}});
  if (!r.is_boolean()) return base::err("set_apps_folder_faults failed");
  return base::ok();
}

// Replaces the Favorites value with one record per pin: framing bytes, perhaps a padding byte, the
// text, then closing bytes. No pins leave just the leading four bytes.
base::Status set_taskband_favorites(const std::vector<TaskbandPin>& pins, bool odd_offsets) {
  // Opaque framing around each text, standing for the item lists Explorer keeps there.
  std::string index("\x00\x01\x02\x03", 4);
  auto text = [&](const std::u16string& s, bool nul) {
    for (char16_t c : s) {
      // Low byte first: the text is stored as UTF-16LE.
      index.push_back(static_cast<char>(c & 0xFF));
      index.push_back(static_cast<char>(c >> 8));
    }
    if (nul) index.append(2, '\0');
  };
  for (const TaskbandPin& pin : pins) {
    index.append("\x14\x00\x1f\x80", 4);
    // Pads when the parity of the offset is the wrong one. The first text would start at 4 + 4 =
    // 8: with `odd_offsets` a byte is added and it starts at 9, otherwise it stays at 8. Testing
    // the size anew for each pin keeps this right after texts of any length.
    if (odd_offsets == (index.size() % 2 == 0)) index.push_back('\x7f');
    // A shortcut takes precedence when a pin has both; only the id is written with a terminating
    // null.
    if (!pin.shortcut.empty()) text(pin.shortcut, false);
    else text(pin.app_user_model_id, true);
    index.append("\xff\xfe", 2);
  }
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Taskband",
                               0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (st != 0) return base::err("set_taskband_favorites: RegCreateKeyExW " + std::to_string(st));
  st = RegSetValueExW(key, u"Favorites", 0, REG_BINARY, reinterpret_cast<const BYTE*>(index.data()),
                      static_cast<DWORD>(index.size()));
  // Closed before the status is looked at, so the key is released on failure too; `st` still holds
  // the result of the write.
  RegCloseKey(key);
  if (st != 0) return base::err("set_taskband_favorites: RegSetValueExW " + std::to_string(st));
  return base::ok();
}

}  // namespace sim
}  // namespace win
