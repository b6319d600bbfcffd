// shell32, advapi32, the clipboard and dwmapi: thin clients of the session (the dialogs: comdlg32.cpp).
#include "platform/win/shell32.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/win/advapi32.h"
#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"
#include "platform/win/shell_items.h"
#include "platform/win/user32.h"
#include "platform/win/win_names.h"
#include "platform/win/wire.h"

namespace win {

using client::json;
using text::file_name;
using text::parent_of;
namespace fs = std::filesystem;

namespace {

json rect_json(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

// Splits a list of NUL-ended strings closed by an empty one: "a", NUL, "b", NUL, NUL gives {"a",
// "b"}. Each step skips a string and its NUL, landing on the next string or on the closing NUL. A
// null pointer gives an empty list; without the closing NUL the loop would read past the end.
std::vector<std::u16string> double_null_list(LPCWSTR p) {
  std::vector<std::u16string> out;
  if (!p) return out;
  while (*p) {
    std::u16string s(p);
    out.push_back(s);
    p += s.size() + 1;
  }
  return out;
}

bool exists(LPCWSTR p) { return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES; }

// "name (2).ext", "name (3).ext" … from `first` on until the name is free.
std::u16string free_name(const std::u16string& target, int first = 2) {
  // With `first` 2 the plain name is tried before any number, so a free "a.txt" stays as it is; a
  // higher `first` goes straight to the numbers.
  if (first == 2 && !exists(target.c_str())) return target;
  std::u16string dir = parent_of(target), name = file_name(target), ext;
  size_t dot = name.find_last_of(u'.');
  // The number goes before the last dot: "a.tar.gz" gives "a.tar (2).gz". A name whose only dot is
  // its first character has no extension, so ".profile" gives ".profile (2)".
  if (dot != std::u16string::npos && dot > 0) {
    ext = name.substr(dot);
    name = name.substr(0, dot);
  }
  for (int i = first;; ++i) {
    std::u16string c = dir + u"\\" + name + u" (" + wire::utf16(std::to_string(i)) + u")" + ext;
    if (!exists(c.c_str())) return c;
  }
}

// Copies a file or a tree; with `exclusive` an entry already at `to` (or one appearing meanwhile)
// makes it fail with ERROR_ALREADY_EXISTS instead of being written over.
bool copy_tree(const std::u16string& from, const std::u16string& to, bool exclusive) {
  // The target keeps the caller's spelling of its last component, so a new entry gets the name
  // asked for. Its parent must already exist, as none is made here.
  auto a = paths::map(from), b = paths::map(to, true);
  if (!a.exists || b.error || !b.parent_exists) return false;
  std::error_code ec;
  if (fs::is_directory(a.host, ec)) {
    // create_directory gives false with no error when the folder is already there. That ends an
    // exclusive copy, while a plain one goes on and merges into the folder. Making the folder is
    // itself the existence test, so two exclusive copies can't both claim one target.
    if (!fs::create_directory(b.host, ec)) {
      SetLastError(ec ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
      if (exclusive || ec) return false;
    }
    fs::copy(a.host, b.host, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec;
  }
  fs::copy_file(a.host, b.host, exclusive ? fs::copy_options::none : fs::copy_options::overwrite_existing, ec);
  if (ec) SetLastError(ec == std::errc::file_exists ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
  return !ec;
}

// Removes a file or a whole folder, then reports its normalised path to the session. remove_all
// deletes a link it meets and not what the link points to. A path that doesn't exist gives false
// with nothing sent.
bool delete_tree(const std::u16string& p) {
  auto m = paths::map(p);
  if (!m.exists) return false;
  std::error_code ec;
  fs::remove_all(m.host, ec);
  client::call({{"op", "attr_move"}, {"from", wire::utf8(m.windows)}, {"to", ""}, {"delete", true}});
  return !ec;
}

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- AppBars and tray ----
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data) {
  if (!data) return 0;
  client::drop_cache();
  json r = client::call({{"op", "SHAppBarMessage"},
                         {"msg", message},
                         {"hwnd", client::id(data->hWnd)},
                         {"callback", data->uCallbackMessage},
                         {"edge", data->uEdge},
                         {"rc", rect_json(data->rc)},
                         {"lparam", data->lParam}});
  if (!r.is_object()) return 0;
  // Only these messages hand a rectangle back, in the order rect_json sends it; for the others
  // data->rc keeps the caller's values.
  if (message == ABM_QUERYPOS || message == ABM_SETPOS || message == ABM_GETTASKBARPOS) {
    const json& rc = r["rc"];
    data->rc = RECT{rc[0].get<LONG>(), rc[1].get<LONG>(), rc[2].get<LONG>(), rc[3].get<LONG>()};
    if (message == ABM_GETTASKBARPOS) data->uEdge = r.value("edge", 0u);
  }
  return r.value("ret", static_cast<UINT_PTR>(0));
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  if (!data) return FALSE;
  json r = client::call({{"op", "Shell_NotifyIconW"},
                         {"msg", message},
                         {"hwnd", client::id(data->hWnd)},
                         {"uid", data->uID},
                         {"flags", data->uFlags},
                         {"callback", data->uCallbackMessage},
                         {"icon", client::id(data->hIcon)},
                         {"tip", client::text(data->szTip)},
                         {"state", data->dwState},
                         {"state_mask", data->dwStateMask},
                         {"version", data->uVersion}});
  // An answer that is no boolean, as after a failed call, gives FALSE.
  return r.is_boolean() && r.get<bool>();
}

// ---- shell execution ----
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || !info->lpFile || !*info->lpFile) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string file = info->lpFile;
  // Addresses and shell names aren't files, so they skip the path lookup and go to the session as
  // written. "://" counts anywhere in the text, the other prefixes only at its start.
  // SEE_MASK_INVOKEIDLIST skips the lookup as well.
  bool url = file.find(u"://") != std::u16string::npos || file.rfind(u"shell:", 0) == 0 ||
             file.rfind(u"ms-settings:", 0) == 0 || file.rfind(u"mailto:", 0) == 0;
  if (!url && !(info->fMask & SEE_MASK_INVOKEIDLIST)) {
    auto m = paths::map(file);
    if (m.error || !m.exists) {
      // The mapping's own error comes first; after that a missing file in an existing folder is
      // told apart from a missing folder.
      SetLastError(m.error ? m.error : (m.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND));
      info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(2));  // SE_ERR_FNF
      return FALSE;
    }
    file = m.windows;
  }
  json rec{{"verb", client::text(info->lpVerb)},
           {"file", wire::utf8(file)},
           {"parameters", client::text(info->lpParameters)},
           {"directory", client::text(info->lpDirectory)},
           {"show", info->nShow}};
  json r = client::call({{"op", "shell_execute"}, {"record", rec}, {"want_handle", (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0}});
  if (r.is_object() && r.contains("code")) {
    // A result the test scripted for this file and verb (the user refusing an elevation …).
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(r.value("code", 2)));
    return FALSE;
  }
  if (!r.is_object()) return FALSE;
  // Callers of ShellExecute take a value above 32 as success.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(42));
  info->hProcess = r.contains("handle") ? client::handle<HANDLE>(r["handle"]) : nullptr;
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show) {
  SHELLEXECUTEINFOW info;
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  if (!ShellExecuteExW(&info)) {
    const auto scripted = reinterpret_cast<std::uintptr_t>(info.hInstApp);
    // An hInstApp from 1 to 32 is an error code ShellExecuteExW has already set, say 5 from the
    // session, and goes back unchanged. Zero or a higher value tells nothing about the failure, so
    // the last error decides.
    if (scripted > 0 && scripted <= 32) return info.hInstApp;
    DWORD e = GetLastError();
    return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(e == ERROR_PATH_NOT_FOUND ? 3 : 2));
  }
  return info.hInstApp;
}

// ---- known folders ----
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, LPWSTR* path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  const json info = client::session_info();
  if (!info.is_object()) return HRESULT_FROM_WIN32(ERROR_NOT_READY);
  std::u16string profile = u"C:\\Users\\" + wire::utf16(info.value("user", "user"));
  std::u16string roaming = profile + u"\\AppData\\Roaming";
  struct Entry {
    const KNOWNFOLDERID* id;
    std::u16string path;
  };
  const Entry table[] = {
      {&FOLDERID_Desktop, profile + u"\\Desktop"},
      {&FOLDERID_PublicDesktop, u"C:\\Users\\Public\\Desktop"},
      {&FOLDERID_RoamingAppData, roaming},
      {&FOLDERID_LocalAppData, profile + u"\\AppData\\Local"},
      {&FOLDERID_Profile, profile},
      {&FOLDERID_StartMenu, roaming + u"\\Microsoft\\Windows\\Start Menu"},
      {&FOLDERID_Programs, roaming + u"\\Microsoft\\Windows\\Start Menu\\Programs"},
      {&FOLDERID_CommonStartMenu, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
      {&FOLDERID_CommonPrograms, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {&FOLDERID_UserPinned, roaming + u"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned"},
      {&FOLDERID_Documents, profile + u"\\Documents"},
      {&FOLDERID_Downloads, profile + u"\\Downloads"},
      {&FOLDERID_Pictures, profile + u"\\Pictures"},
      {&FOLDERID_Music, profile + u"\\Music"},
      {&FOLDERID_Videos, profile + u"\\Videos"},
      {&FOLDERID_Windows, u"C:\\Windows"},
      {&FOLDERID_System, u"C:\\Windows\\System32"},
      {&FOLDERID_ProgramFiles, u"C:\\Program Files"},
      {&FOLDERID_ProgramFilesX86, u"C:\\Program Files (x86)"},
      {&FOLDERID_ProgramData, u"C:\\ProgramData"},
      {&FOLDERID_Public, u"C:\\Users\\Public"},
  };
  for (const auto& e : table) {
    if (!(*e.id == id)) continue;
    // The caller owns this copy and frees it with CoTaskMemFree.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((e.path.size() + 1) * sizeof(WCHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(e.path.begin(), e.path.end(), out);
    out[e.path.size()] = 0;
    *path = out;
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// ---- file operations ----
namespace {

// Asks the user in the session; the test scripted the answer (yes unless it said otherwise).
bool user_confirms(HWND owner, const char* question) {
  json r = client::call({{"op", "confirm"}, {"owner", client::id(owner)}, {"question", question}});
  return !r.is_boolean() || r.get<bool>();
}

// Only fixed drives kept inside the session folder have a bin: a drive mapped onto a folder of this
// machine (Z:) answers as a drive without one, so no $Recycle.Bin is ever written outside the session.
bool has_recycle_bin(const std::u16string& windows) {
  if (windows.size() < 3 || windows[1] != u':') return false;  // network paths have none
  const std::u16string drive = windows.substr(0, 3);
  auto mapped = paths::map(drive);
  const std::string root = paths::root();
  // The slash after the root keeps out a sibling whose name merely begins alike: with root
  // /tmp/s1, /tmp/s10/c isn't inside. A detached process has an empty root and so no bin.
  if (mapped.error || root.empty() || mapped.host.rfind(root + "/", 0) != 0) return false;
  return GetDriveTypeW(drive.c_str()) == DRIVE_FIXED;
}

// Moves the item into its drive's $Recycle.Bin under a generated id, then has the session record
// where it came from; the session's list is what SHQueryRecycleBinW and SHEmptyRecycleBinW work
// from. The caller must have checked has_recycle_bin, as the path's first three units are taken as
// the drive.
int recycle(const paths::Mapped& src) {
  std::u16string id = wire::utf16("R" + std::to_string(now_unix()) + "-" + std::to_string(std::rand()));
  std::u16string bin = src.windows.substr(0, 3) + u"$Recycle.Bin";
  // The result is ignored because the folder may be there already; if it can't be made, the move
  // below fails and reports it.
  CreateDirectoryW(bin.c_str(), nullptr);
  std::u16string dest = bin + u"\\" + id;
  struct stat st;
  // Kind and size are read before the move, while the item is still at its old path. A folder is
  // recorded with size 0, so it adds nothing to the total of SHQueryRecycleBinW.
  bool dir = ::stat(src.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  std::error_code ec;
  auto size = dir ? 0 : fs::file_size(src.host, ec);
  if (!MoveFileExW(src.windows.c_str(), dest.c_str(), MOVEFILE_COPY_ALLOWED)) return 0x78;  // DE_ACCESSDENIEDSRC
  client::call({{"op", "recycle_add"},
                {"item", {{"id", wire::utf8(id)}, {"original", wire::utf8(src.windows)}, {"stored", wire::utf8(dest)},
                          {"deleted", now_unix()}, {"size", size}, {"folder", dir}}}});
  return 0;
}

// The destination lies below the source folder, which copying or moving there would follow until the
// path limit. Compared on this machine's resolved places, so links and letter case are seen through.
bool lands_in_own_tree(const paths::Mapped& src, const std::u16string& destination) {
  struct stat st;
  if (::stat(src.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  const fs::path source = fs::canonical(src.host, ec);
  if (ec) return false;
  const paths::Mapped dest_mapped = paths::map(destination, true);
  if (dest_mapped.error) return false;
  // The destination need not exist yet: weakly_canonical resolves the part that does and appends
  // the rest.
  const fs::path dest = fs::weakly_canonical(dest_mapped.host, ec);
  if (ec) return false;
  // Compares whole components, so source /s/a contains /s/a/b but not /s/ab. The source must be
  // used up with at least one component of the destination left over; the same place is no subtree
  // and gives false.
  auto [s, d] = std::mismatch(source.begin(), source.end(), dest.begin(), dest.end());
  return s == source.end() && d != dest.end();
}

}  // namespace

// Works through the sources in order and stops at the first failure with a nonzero code, leaving
// what was done before it in place. A cancel is no error: it gives 0 with fAnyOperationsAborted
// set, so callers must look at both.
int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  if (!op) return ERROR_INVALID_PARAMETER;
  op->fAnyOperationsAborted = FALSE;
  auto from = double_null_list(op->pFrom);
  auto to = double_null_list(op->pTo);
  if (from.empty()) return ERROR_INVALID_PARAMETER;
  // A cancel the test scripted: the user pressed Cancel before anything was done.
  json begun = client::call({{"op", "file_operation_begin"}});
  if (begun.is_object() && begun.value("abort", false)) {
    op->fAnyOperationsAborted = TRUE;
    return 0;
  }
  const bool no_replace = (op->fFlags & FOF_RENAMEONCOLLISION) != 0;
  // Needs a non-empty `to`, which both callers check first. An existing folder as the single
  // target receives the source under its own name: "C:\a.txt" to folder "C:\d" gives "C:\d\a.txt".
  // A rename or a multi-destination call takes the target as the full new path.
  auto destination_of = [&](size_t i, const std::u16string& source) {
    std::u16string target = (op->fFlags & FOF_MULTIDESTFILES) && i < to.size() ? to[i] : to[0];
    DWORD ta = GetFileAttributesW(target.c_str());
    if (op->wFunc != FO_RENAME && ta != INVALID_FILE_ATTRIBUTES && (ta & FILE_ATTRIBUTE_DIRECTORY) &&
        !(op->fFlags & FOF_MULTIDESTFILES))
      target += u"\\" + file_name(source);
    return target;
  };
  // As the shell does, a folder bound for its own tree refuses the whole operation before anything
  // is copied or moved.
  if (op->wFunc == FO_COPY || op->wFunc == FO_MOVE) {
    if (to.empty()) return ERROR_INVALID_PARAMETER;
    for (size_t i = 0; i < from.size(); ++i) {
      auto src = paths::map(from[i]);
      if (!src.error && src.exists && lands_in_own_tree(src, destination_of(i, src.windows))) return 0x76;  // DE_DESTSUBTREE
    }
  }
  for (size_t i = 0; i < from.size(); ++i) {
    // Mapped again, because items handled earlier in this loop may have changed what is on disk.
    auto src = paths::map(from[i]);
    if (src.error || !src.exists) return 0x7C;  // DE_INVALIDFILES
    if (op->wFunc == FO_DELETE) {
      if ((op->fFlags & FOF_ALLOWUNDO) && has_recycle_bin(src.windows)) {
        if (int e = recycle(src)) return e;
        continue;
      }
      // For good: asked first unless the caller said not to (a nuke warning asks all the same).
      const bool ask = (op->fFlags & FOF_WANTNUKEWARNING) || !(op->fFlags & FOF_NOCONFIRMATION);
      if (ask && !user_confirms(op->hwnd, "delete_permanently")) {
        op->fAnyOperationsAborted = TRUE;
        return 0;
      }
      if (!delete_tree(src.windows)) return 0x78;
      continue;
    }
    if (to.empty()) return ERROR_INVALID_PARAMETER;
    std::u16string target = destination_of(i, src.windows);
    const std::u16string wanted = target;
    bool ok = false;
    // A name taken between the check and the move moves on to the next free name.
    for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
      // Each retry starts higher: attempt 0 tries the wanted name and then "(2)", attempt 1 starts
      // at "(3)". Going back to `wanted` each time keeps the numbers from piling up as in "a (2)
      // (3).txt".
      if (no_replace) target = free_name(wanted, attempt == 0 ? 2 : 2 + attempt);
      if (op->wFunc == FO_COPY) {
        ok = copy_tree(src.windows, target, no_replace);
      } else {
        DWORD flags = MOVEFILE_COPY_ALLOWED;
        // An existing target is replaced only when the caller turned confirmation off; otherwise
        // the move fails, as nobody is asked. Rename on collision rules replacing out, or a file
        // that appeared after the name check would be overwritten.
        if (!no_replace && (op->fFlags & FOF_NOCONFIRMATION)) flags |= MOVEFILE_REPLACE_EXISTING;
        ok = MoveFileExW(src.windows.c_str(), target.c_str(), flags);
      }
      // Only a collision under FOF_RENAMEONCOLLISION earns another try. The last error must still
      // be that of the copy or move, so no other call may come between.
      if (!ok && !(no_replace && GetLastError() == ERROR_ALREADY_EXISTS)) break;
    }
    if (!ok) return 0x75;  // DE_OPCANCELLED-like failure
  }
  return 0;
}

HRESULT SHEmptyRecycleBinW(HWND hwnd, LPCWSTR, DWORD flags) {
  json listed = client::call({{"op", "recycle_list"}});
  if (!listed.is_array()) return HRESULT_FROM_WIN32(GetLastError());
  // Tested before the question, so the user isn't asked about an empty bin.
  if (listed.empty()) return S_OK;
  if (!(flags & SHERB_NOCONFIRMATION) && !user_confirms(hwnd, "empty_recycle_bin"))
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  json items = client::call({{"op", "recycle_clear"}});
  if (!items.is_array()) return HRESULT_FROM_WIN32(GetLastError());
  // The session answers with the items, whose files in the bin are deleted here, on the client's
  // side.
  for (auto& item : items) delete_tree(client::wide(item["stored"]));
  return S_OK;
}

HRESULT SHQueryRecycleBinW(LPCWSTR root_path, SHQUERYRBINFO* info) {
  if (!info) return E_INVALIDARG;
  json items = client::call({{"op", "recycle_list"}});
  if (!items.is_array()) return HRESULT_FROM_WIN32(GetLastError());
  // With a root, only the bin of that drive counts (a drive without a bin holds nothing).
  std::u16string drive = root_path && root_path[0] ? wire::lower(std::u16string(root_path).substr(0, 2)) : u"";
  info->i64NumItems = 0;
  info->i64Size = 0;
  for (auto& item : items) {
    if (!drive.empty() && wire::lower(client::wide(item["original"]).substr(0, 2)) != drive) continue;
    ++info->i64NumItems;
    info->i64Size += item.value("size", static_cast<LONGLONG>(0));
  }
  return S_OK;
}

void SHChangeNotify(LONG, UINT, LPCVOID, LPCVOID) {}

// ---- registry ----
namespace {

// What an opened HKEY points to: the key's full path from its root, which each later call sends to
// the session again.
struct RegHandle {
  std::string path;
};
// Guards g_reg_handles and the lifetime of the handles in it: once listed, a RegHandle is read or
// deleted only under this lock.
std::mutex g_reg_mu;
std::vector<RegHandle*> g_reg_handles;

std::string root_name(HKEY k) {
  if (k == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (k == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (k == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (k == HKEY_USERS) return "HKEY_USERS";
  return {};
}

// Builds the full path the session is asked with: HKEY_CURRENT_USER and "\Software\App\" give
// "HKEY_CURRENT_USER\Software\App". Backslashes at either end are dropped, as the join adds its
// own; an empty `sub` names the key itself.
bool key_path(HKEY k, LPCWSTR sub, std::string* out) {
  std::string base = root_name(k);
  if (base.empty()) {
    std::lock_guard lock(g_reg_mu);
    auto* h = reinterpret_cast<RegHandle*>(k);
    // The handle is looked up by address before it is followed, so a value that isn't in the table
    // fails without being read. The path is copied under the lock, as another thread may close the
    // key right after.
    if (std::find(g_reg_handles.begin(), g_reg_handles.end(), h) == g_reg_handles.end()) return false;
    base = h->path;
  }
  std::string s = client::text(sub);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  while (!s.empty() && s.front() == '\\') s.erase(0, 1);
  *out = s.empty() ? base : base + "\\" + s;
  return true;
}

// A null answer is a failed call, whose reason is the last error; nothing may change that error
// before it is read here.
LSTATUS status_of(const json& r) { return r.is_null() ? static_cast<LSTATUS>(GetLastError()) : ERROR_SUCCESS; }

HKEY new_key(const std::string& path) {
  auto* h = new RegHandle{path};
  std::lock_guard lock(g_reg_mu);
  // From here the key belongs to the caller, until RegCloseKey takes it out of the table and
  // deletes it.
  g_reg_handles.push_back(h);
  return reinterpret_cast<HKEY>(h);
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD, REGSAM, HKEY* result) {
  std::string path;
  if (!result || !key_path(key, sub, &path)) return ERROR_INVALID_HANDLE;
  json r = client::call({{"op", "reg_open"}, {"path", path}});
  if (r.is_null()) return static_cast<LSTATUS>(GetLastError());
  *result = new_key(path);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD, LPWSTR, DWORD, REGSAM, void*, HKEY* result, DWORD* disposition) {
  std::string path;
  if (!result || !key_path(key, sub, &path)) return ERROR_INVALID_HANDLE;
  json r = client::call({{"op", "reg_open"}, {"path", path}, {"create", true}});
  if (r.is_null()) return static_cast<LSTATUS>(GetLastError());
  if (disposition) *disposition = r.value("created", false) ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_key(path);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  std::lock_guard lock(g_reg_mu);
  auto* h = reinterpret_cast<RegHandle*>(key);
  auto it = std::find(g_reg_handles.begin(), g_reg_handles.end(), h);
  // A predefined root isn't in the table and has nothing to free, so closing it succeeds; any
  // other value not found there is an invalid handle.
  if (it == g_reg_handles.end()) return root_name(key).empty() ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
  g_reg_handles.erase(it);
  delete h;
  return ERROR_SUCCESS;
}

// Serves the two steps Win32 callers use: a null `data` gets the type and the size in bytes, a
// second call the bytes. A buffer that is too small stays untouched while *size tells the need: a
// 4-byte value with *size 2 gives 4 and ERROR_MORE_DATA. `data` without `size` is refused, as its
// room is unknown.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  std::string path;
  if (!key_path(key, nullptr, &path)) return ERROR_INVALID_HANDLE;
  json r = client::call({{"op", "reg_query"}, {"path", path}, {"name", client::text(name)}});
  if (r.is_null()) return static_cast<LSTATUS>(GetLastError());
  std::string bytes = wire::unhex(r.value("data", ""));
  if (type) *type = r.value("type", 0u);
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD have = *size;
  *size = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (have < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR sub, LPCWSTR name, DWORD flags, DWORD* type, LPVOID data, DWORD* size) {
  HKEY k = key;
  if (sub && *sub) {
    LSTATUS st = RegOpenKeyExW(key, sub, 0, KEY_READ, &k);
    if (st != ERROR_SUCCESS) return st;
  }
  DWORD t = 0;
  LSTATUS st = RegQueryValueExW(k, name, nullptr, &t, static_cast<BYTE*>(data), size);
  // The subkey opened for this read is closed before any result is tested, so no return below
  // leaks it. Without a subkey `k` is the caller's own key and stays open.
  if (k != key) RegCloseKey(k);
  if (st != ERROR_SUCCESS && st != ERROR_MORE_DATA) return st;
  DWORD want = 0;
  switch (t) {
    case REG_SZ: want = RRF_RT_REG_SZ; break;
    case REG_EXPAND_SZ: want = RRF_RT_REG_EXPAND_SZ; break;
    case REG_BINARY: want = RRF_RT_REG_BINARY; break;
    case REG_DWORD: want = RRF_RT_REG_DWORD; break;
    case REG_MULTI_SZ: want = RRF_RT_REG_MULTI_SZ; break;
    case REG_QWORD: want = RRF_RT_REG_QWORD; break;
    default: want = 0x1; break;
  }
  // `flags` holds a bit for each type the caller accepts: a REG_DWORD read with only RRF_RT_REG_SZ
  // set shares no bit and is refused.
  if (!(flags & want & RRF_RT_ANY)) return 1630;  // ERROR_UNSUPPORTED_TYPE
  if (type) *type = t;
  return st;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::string path;
  if (!key_path(key, nullptr, &path)) return ERROR_INVALID_HANDLE;
  // The bytes travel as hex text, since a JSON string can't carry arbitrary bytes. A null `data`
  // stores an empty value whatever `size` says.
  return status_of(client::call({{"op", "reg_set"},
                                 {"path", path},
                                 {"name", client::text(name)},
                                 {"type", type},
                                 {"data", wire::hex(data, data ? size : 0)}}));
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  std::string path;
  if (!key_path(key, nullptr, &path)) return ERROR_INVALID_HANDLE;
  return status_of(client::call({{"op", "reg_delete_value"}, {"path", path}, {"name", client::text(name)}}));
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub) {
  std::string path;
  if (!key_path(key, sub, &path)) return ERROR_INVALID_HANDLE;
  return status_of(client::call({{"op", "reg_delete_key"}, {"path", path}}));
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_size, DWORD*, LPWSTR, DWORD*, FILETIME*) {
  std::string path;
  if (!key_path(key, nullptr, &path) || !name_size) return ERROR_INVALID_HANDLE;
  json r = client::call({{"op", "reg_enum_key"}, {"path", path}, {"index", index}});
  if (r.is_null()) return static_cast<LSTATUS>(GetLastError());
  std::u16string n = client::wide(r);
  // The room must cover the NUL as well, so a 5-unit name needs *name_size 6. On ERROR_MORE_DATA
  // *name_size stays as it was and doesn't tell the need.
  if (!name || *name_size <= n.size()) return ERROR_MORE_DATA;
  *name_size = static_cast<DWORD>(client::copy_out(n, name, static_cast<int>(*name_size)));
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_size, DWORD*, DWORD* type, BYTE* data,
                      DWORD* data_size) {
  std::string path;
  if (!key_path(key, nullptr, &path) || !name_size) return ERROR_INVALID_HANDLE;
  json r = client::call({{"op", "reg_enum_value"}, {"path", path}, {"index", index}});
  if (r.is_null()) return static_cast<LSTATUS>(GetLastError());
  std::u16string n = client::wide(r["name"]);
  if (!name || *name_size <= n.size()) return ERROR_MORE_DATA;
  *name_size = static_cast<DWORD>(client::copy_out(n, name, static_cast<int>(*name_size)));
  if (type) *type = r.value("type", 0u);
  std::string bytes = wire::unhex(r.value("data", ""));
  // Unlike the name's size, *data_size is set to the need even when the buffer is too small; name
  // and type are already written by then. A null `data` asks for the size only.
  if (data_size) {
    DWORD have = *data_size;
    *data_size = static_cast<DWORD>(bytes.size());
    if (data) {
      if (have < bytes.size()) return ERROR_MORE_DATA;
      std::memcpy(data, bytes.data(), bytes.size());
    }
  }
  return ERROR_SUCCESS;
}

// ---- clipboard ----
namespace {
std::mutex g_clip_mu;
std::vector<HGLOBAL> g_clip_handles;  // data handed out by GetClipboardData, freed on close
}  // namespace

BOOL OpenClipboard(HWND) {
  json r = client::call({{"op", "OpenClipboard"}});
  return r.is_boolean() && r.get<bool>();
}
BOOL CloseClipboard() {
  json r = client::call({{"op", "CloseClipboard"}});
  std::lock_guard lock(g_clip_mu);
  // Freed whatever the session answered. Handles from GetClipboardData are dead from here on, so a
  // caller must copy the data before closing and must not free them itself.
  for (auto h : g_clip_handles) GlobalFree(h);
  g_clip_handles.clear();
  return r.is_boolean() && r.get<bool>();
}
BOOL EmptyClipboard() {
  json r = client::call({{"op", "EmptyClipboard"}});
  return r.is_boolean() && r.get<bool>();
}
HANDLE SetClipboardData(UINT format, HANDLE mem) {
  std::vector<std::uint8_t> bytes;
  if (mem) {
    auto* p = static_cast<std::uint8_t*>(GlobalLock(mem));
    SIZE_T n = GlobalSize(mem);
    // A null pointer matters only when the block has bytes; an empty block goes on as empty data.
    if (!p && n) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    bytes.assign(p, p + n);
    GlobalUnlock(mem);
  }
  json r = client::call({{"op", "SetClipboardData"}, {"format", format}, {"data", wire::hex(bytes.data(), bytes.size())}});
  // After a failure the block still belongs to the caller, so it is freed only past this point.
  if (r.is_null()) return nullptr;
  if (mem) GlobalFree(mem);  // the system owns the data now
  // A null `mem` succeeds too, and as null would read as failure, 1 is returned for it.
  return mem ? mem : reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(1));
}
HANDLE GetClipboardData(UINT format) {
  json r = client::call({{"op", "GetClipboardData"}, {"format", format}});
  if (!r.is_string()) return nullptr;
  std::string bytes = wire::unhex(r.get<std::string>());
  // Each call makes its own copy, kept until CloseClipboard; asking twice for one format gives two
  // handles.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!bytes.empty()) {
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
  }
  std::lock_guard lock(g_clip_mu);
  g_clip_handles.push_back(h);
  return h;
}
BOOL IsClipboardFormatAvailable(UINT format) {
  json r = client::call({{"op", "IsClipboardFormatAvailable"}, {"format", format}});
  return r.is_boolean() && r.get<bool>();
}
UINT EnumClipboardFormats(UINT format) {
  json r = client::call({{"op", "EnumClipboardFormats"}, {"after", format}});
  // The caller starts with 0 and passes each answer back in; 0 ends the list and also stands for a
  // failed call.
  return r.is_number() ? r.get<UINT>() : 0;
}
UINT RegisterClipboardFormatW(LPCWSTR name) { return RegisterWindowMessageW(name); }
DWORD GetClipboardSequenceNumber() {
  json r = client::call({{"op", "GetClipboardSequenceNumber"}});
  return r.is_number() ? r.get<DWORD>() : 0;
}

// Reads a DROPFILES block: a header, then at offset pFiles a list of names closed by an empty one.
// The whole list is copied out on each call, so the block can be unlocked before the question is
// answered: 0xFFFFFFFF asks for the count, a null `file` for a name's length without its NUL.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT cch) {
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(drop));
  const SIZE_T size = GlobalSize(drop);
  if (!bytes || size < sizeof(DROPFILES)) {
    if (bytes) GlobalUnlock(drop);
    return 0;
  }
  DROPFILES header;
  std::memcpy(&header, bytes, sizeof header);
  std::vector<std::u16string> names;
  if (header.fWide) {
    std::u16string cur;
    // The bound keeps both bytes of a unit inside the block, and memcpy allows for an odd pFiles.
    // A last name without its NUL is dropped.
    for (SIZE_T at = header.pFiles; at + 1 < size; at += 2) {
      char16_t c;
      std::memcpy(&c, bytes + at, 2);
      if (c == 0) {
        if (cur.empty()) break;  // the list's end
        names.push_back(std::move(cur));
        // A moved-from string has an unspecified value, so it is cleared before the next name is
        // gathered.
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
  } else {
    std::string cur;
    for (SIZE_T at = header.pFiles; at < size; ++at) {
      if (bytes[at] == 0) {
        if (cur.empty()) break;
        names.push_back(wire::utf16(cur));
        cur.clear();
      } else {
        cur.push_back(static_cast<char>(bytes[at]));
      }
    }
  }
  GlobalUnlock(drop);
  if (index == 0xFFFFFFFF) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::u16string& name = names[index];
  if (!file) return static_cast<UINT>(name.size());
  if (cch == 0) return 0;
  // One unit is kept for the NUL: a 10-unit name with cch 5 gives 4 units and returns 4.
  const size_t n = std::min<size_t>(name.size(), cch - 1);
  std::copy_n(name.begin(), n, file);
  file[n] = 0;
  return static_cast<UINT>(n);
}

// ---- DWM ----
HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, LPVOID value, DWORD size) {
  if (!value) return E_INVALIDARG;
  // The window's cached row answers cloaking from column 10 without asking the session; other
  // attributes and shorter rows go on to the request below.
  if (const json* row = client::cached_window(client::id(hwnd)); row && attribute == DWMWA_CLOAKED && row->size() > 10) {
    if (size < sizeof(DWORD)) return E_INVALIDARG;
    *static_cast<DWORD*>(value) = (*row)[10].get<DWORD>();
    return S_OK;
  }
  json r = client::call_kept({{"op", "DwmGetWindowAttribute"}, {"hwnd", client::id(hwnd)}, {"attr", attribute}},
                             client::Kept::kFacts);
  if (r.is_null()) return HRESULT_FROM_WIN32(GetLastError());
  if (attribute == DWMWA_CLOAKED) {
    if (size < sizeof(DWORD)) return E_INVALIDARG;
    *static_cast<DWORD*>(value) = r.get<DWORD>();
    return S_OK;
  }
  if (attribute == DWMWA_EXTENDED_FRAME_BOUNDS) {
    // A size below the result's is refused, so the write can't run past the caller's buffer; a
    // larger one is accepted.
    if (size < sizeof(RECT)) return E_INVALIDARG;
    *static_cast<RECT*>(value) = RECT{r[0].get<LONG>(), r[1].get<LONG>(), r[2].get<LONG>(), r[3].get<LONG>()};
    return S_OK;
  }
  return E_INVALIDARG;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
  // Only an item list that stands for a path has one to give. No size is passed, so `path` must
  // have room for MAX_PATH units.
  if (!pidl || !path || pidl->kind != ItemKind::path) return FALSE;
  client::copy_out(pidl->text, path, MAX_PATH);
  return TRUE;
}

}  // namespace win
