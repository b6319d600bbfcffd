// The common dialogs and the folder picker, answered by the test's script through the session.
#include "platform/win/comdlg32.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/shell_items.h"
#include "platform/win/win_names.h"

namespace win {

using client::json;
using text::file_name;
using text::parent_of;

namespace {
// Last dialog error of this thread, read back by CommDlgExtendedError. picker_answer sets it for
// every dialog here, the folder picker and the item dialog included, and file_dialog overwrites it
// for its own failures.
thread_local DWORD t_dialog_error = 0;

// Asks the session for one scripted answer and appends its paths to `out`. True means at least one
// path was appended, so callers may read paths[0] unchecked.
bool picker_answer(std::vector<std::u16string>* out) {
  json r = client::call({{"op", "sim.picker"}});
  // A null reply counts as a failed dialog. Any other reply clears the error, so an empty list
  // reads as a cancel: false with error 0.
  t_dialog_error = r.is_null() ? 0xFFFF : 0;  // CDERR_DIALOGFAILURE
  if (!r.is_array() || r.empty()) return false;
  for (auto& p : r) out->push_back(client::wide(p));
  return true;
}

// Shared body of the open and save dialogs. The buffer is written only on success; each failure
// leaves it untouched.
BOOL file_dialog(OPENFILENAMEW* ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_dialog_error = 0x0002;  // CDERR_INITIALIZATION
    return FALSE;
  }
  std::vector<std::u16string> paths;
  if (!picker_answer(&paths)) return FALSE;
  std::u16string out;
  // One path is returned whole even when multi-select was allowed. Without that flag, paths after
  // the first are dropped.
  if (paths.size() == 1 || !(ofn->Flags & OFN_ALLOWMULTISELECT)) {
    out = paths[0];
    out += u'\0';
  } else {
    // The folder comes from the first path alone, so the answer's paths are expected to share it.
    // Picking x.txt and y.txt there gives folder, NUL, x.txt, NUL, y.txt, NUL, and the final NUL
    // below.
    out = parent_of(paths[0]);
    out += u'\0';
    for (auto& p : paths) out += file_name(p) + u'\0';
  }
  out += u'\0';
  // The size includes both closing NULs: a single path of 10 characters needs nMaxFile of at least
  // 12.
  if (out.size() > ofn->nMaxFile) {
    t_dialog_error = 0x3003;  // FNERR_BUFFERTOOSMALL
    return FALSE;
  }
  std::copy(out.begin(), out.end(), ofn->lpstrFile);
  return TRUE;
}

// The chosen file of a common item dialog: a path and its display name.
class ChosenItem final : public com::Object<ChosenItem, IShellItem> {
 public:
  static constexpr const IID& kIid = IID_IShellItem;
  explicit ChosenItem(std::u16string path) : path_(std::move(path)) {}
  HRESULT BindToHandler(void*, const GUID&, REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetParent(IShellItem** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(SIGDN sigdn, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    // The request carries no data and its value is ignored; it lets the session make this call
    // fail. It runs before the `sigdn` check, so a session failure wins over E_INVALIDARG.
    if (HRESULT hr = client::com_request({{"op", "ShellItem.GetDisplayName"}}, nullptr); !SUCCEEDED(hr)) return hr;
    if (sigdn != SIGDN_FILESYSPATH && sigdn != SIGDN_NORMALDISPLAY) return E_INVALIDARG;
    *name = com::task_text(sigdn == SIGDN_FILESYSPATH ? path_ : file_name(path_));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetAttributes(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT Compare(IShellItem*, DWORD, int*) override { return E_NOTIMPL; }

 private:
  friend class com::Object<ChosenItem, IShellItem>;
  // Private, with the base as friend, so the object ends only through Release.
  ~ChosenItem() = default;
  std::u16string path_;
};

class FileOpenDialog final : public com::Object<FileOpenDialog, IFileOpenDialog> {
 public:
  static constexpr const IID& kIid = IID_IFileOpenDialog;
  HRESULT SetOptions(DWORD options) override {
    if (HRESULT hr = client::com_request({{"op", "FileOpenDialog.SetOptions"}, {"options", options}}, nullptr);
        !SUCCEEDED(hr))
      return hr;
    // Stored only after the session accepted the call; a failed SetOptions keeps the earlier
    // options.
    options_ = options;
    return S_OK;
  }
  HRESULT GetOptions(DWORD* options) override {
    if (!options) return E_POINTER;
    if (HRESULT hr = client::com_request({{"op", "FileOpenDialog.GetOptions"}}, nullptr); !SUCCEEDED(hr)) return hr;
    *options = options_;
    return S_OK;
  }
  HRESULT Show(HWND) override {
    std::vector<std::u16string> paths;
    // Every false from picker_answer becomes a cancel here, an unreachable session too.
    if (!picker_answer(&paths)) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    // Only the first path is kept, however many the answer holds.
    chosen_ = paths[0];
    return S_OK;
  }
  HRESULT GetResult(IShellItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (HRESULT hr = client::com_request({{"op", "FileOpenDialog.GetResult"}}, nullptr); !SUCCEEDED(hr)) return hr;
    if (chosen_.empty()) return E_UNEXPECTED;  // not shown, or cancelled
    // The item copies the path, so a later Show does not change items already handed out.
    return com::hand_out(new ChosenItem(chosen_), IID_IShellItem, reinterpret_cast<void**>(item));
  }

 private:
  friend class com::Object<FileOpenDialog, IFileOpenDialog>;
  ~FileOpenDialog() = default;
  DWORD options_ = FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;  // an open dialog's own
  std::u16string chosen_;
};

HRESULT create_file_open_dialog(REFIID iid, void** out) {
  // Asked before the object is made, so a refused creation has nothing to release.
  if (HRESULT hr = client::com_request({{"op", "CoCreateInstance(FileOpenDialog)"}}, nullptr); !SUCCEEDED(hr)) {
    return hr;
  }
  // The object starts with one reference; hand_out adds the caller's and drops the first, which
  // deletes the object when `iid` is not offered.
  return com::hand_out(new FileOpenDialog(), iid, out);
}

}  // namespace

namespace com {
void register_file_dialog_classes(ClassTable& t) {
  t.add(CLSID_FileOpenDialog, create_file_open_dialog, "FileOpenDialog");
}
}  // namespace com

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return file_dialog(ofn); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return file_dialog(ofn); }
DWORD CommDlgExtendedError() { return t_dialog_error; }

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  std::vector<std::u16string> paths;
  if (!info || !picker_answer(&paths)) return nullptr;
  // Gets the name without its folder, cut to MAX_PATH characters; the full path travels in the
  // returned item list.
  if (info->pszDisplayName) client::copy_out(file_name(paths[0]), info->pszDisplayName, MAX_PATH);
  return shell_items::make(ItemKind::path, paths[0]);
}

}  // namespace win
