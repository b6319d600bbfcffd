// CLSID_ShellLink: IShellLinkW and IPersistFile over .lnk files in the shell-link binary layout.
#include <algorithm>
#include <string>

#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/shell_link.h"

namespace win {
namespace {

// Cuts the text to fit instead of failing: at most cch - 1 characters are copied and one cell is
// kept for the terminator. With cch 4, "C:\Windows" becomes "C:\" and the result is still S_OK.
// The cch <= 0 test has to come first, because a negative cch - 1 would turn into a huge size_t.
HRESULT copy_text(const std::u16string& s, LPWSTR out, int cch) {
  if (!out || cch <= 0) return E_INVALIDARG;
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(cch - 1));
  std::copy_n(s.begin(), n, out);
  out[n] = 0;
  return S_OK;
}

// One in-memory link behind two interfaces. The setters change link_ and raise dirty_ without
// touching the disk; Load and Save are what carry link_ from and to a file, and they keep file_
// and dirty_ in step with it.
class ShellLink final : public IShellLinkW, public IPersistFile {
 public:
  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The casts matter: the two bases sit at different addresses inside the object, so each id
    // must get the pointer to its own base. IPersist is a base of IPersistFile and shares that
    // pointer.
    return com::query({{IID_IShellLinkW, static_cast<IShellLinkW*>(this)},
                       {IID_IPersistFile, static_cast<IPersistFile*>(this)},
                       {IID_IPersist, static_cast<IPersistFile*>(this)}},
                      iid, out);
  }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }

  // IShellLinkW
  HRESULT GetPath(LPWSTR file, int cch, WIN32_FIND_DATAW* data, DWORD) override {
    // Checked before anything is written, so a bad buffer leaves *data untouched and the copy_text
    // calls below cannot fail.
    if (!file || cch <= 0) return E_INVALIDARG;
    if (data) {
      *data = WIN32_FIND_DATAW{};
      data->dwFileAttributes = link_.target_attributes;
      data->nFileSizeLow = link_.target_size;
      // Both separators count. "C:\docs\a.txt" gives "a.txt", a target without a separator is used
      // whole, and one that ends in a separator gives an empty name.
      const std::size_t slash = link_.target.find_last_of(u"\\/");
      const std::u16string name = slash == std::u16string::npos ? link_.target : link_.target.substr(slash + 1);
      copy_text(name, data->cFileName, MAX_PATH);
    }
    copy_text(link_.target, file, cch);
    // With no target the caller gets an empty string and S_FALSE, which passes SUCCEEDED; compare
    // with S_OK to know there is a path.
    return link_.target.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetIDList(void**) override { return E_NOTIMPL; }
  HRESULT SetIDList(const void*) override { return E_NOTIMPL; }
  HRESULT GetDescription(LPWSTR name, int cch) override { return copy_text(link_.description, name, cch); }
  HRESULT SetDescription(LPCWSTR name) override { return set(link_.description, name); }
  HRESULT GetWorkingDirectory(LPWSTR dir, int cch) override { return copy_text(link_.working_directory, dir, cch); }
  HRESULT SetWorkingDirectory(LPCWSTR dir) override { return set(link_.working_directory, dir); }
  HRESULT GetArguments(LPWSTR args, int cch) override { return copy_text(link_.arguments, args, cch); }
  HRESULT SetArguments(LPCWSTR args) override { return set(link_.arguments, args); }
  HRESULT GetHotkey(WORD* hotkey) override {
    if (!hotkey) return E_POINTER;
    *hotkey = link_.hotkey;
    return S_OK;
  }
  HRESULT SetHotkey(WORD hotkey) override {
    link_.hotkey = hotkey;
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetShowCmd(int* show) override {
    if (!show) return E_POINTER;
    *show = link_.show;
    return S_OK;
  }
  HRESULT SetShowCmd(int show) override {
    link_.show = show;
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetIconLocation(LPWSTR path, int cch, int* index) override {
    // The index is written before the path is copied, so a bad path buffer returns E_INVALIDARG
    // with *index already filled in.
    if (!index) return E_POINTER;
    *index = link_.icon_index;
    return copy_text(link_.icon_location, path, cch);
  }
  HRESULT SetIconLocation(LPCWSTR path, int index) override {
    link_.icon_index = index;
    return set(link_.icon_location, path);
  }
  HRESULT SetRelativePath(LPCWSTR path, DWORD) override { return set(link_.relative_path, path); }
  HRESULT Resolve(HWND, DWORD) override {
    // Checks that the target exists and does no more: there is no search for a moved file, and
    // neither the window nor the flags are used. A missing target is S_FALSE, which is not a
    // FAILED code.
    if (link_.target.empty()) return S_FALSE;
    return GetFileAttributesW(link_.target.c_str()) != INVALID_FILE_ATTRIBUTES ? S_OK : S_FALSE;
  }
  HRESULT SetPath(LPCWSTR file) override { return set(link_.target, file); }

  // IPersistFile
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(LPCOLESTR file_name, DWORD) override {
    if (!file_name) return E_INVALIDARG;
    // Decoded into a local and moved over after success, so a failed load leaves the link, the
    // remembered file name and the dirty flag as they were.
    shell_link::Link link;
    if (HRESULT hr = shell_link::load(file_name, &link); FAILED(hr)) return hr;
    link_ = std::move(link);
    file_ = file_name;
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(LPCOLESTR file_name, BOOL remember) override {
    // A null name means the remembered file. If there is none either, the path is empty and the
    // call is refused.
    const std::u16string path = file_name ? std::u16string(file_name) : file_;
    if (path.empty()) return E_INVALIDARG;
    // link_ goes in by non-const reference and comes back with the target's current attributes and
    // size, which GetPath then reports.
    if (HRESULT hr = shell_link::save(path.c_str(), link_); FAILED(hr)) return hr;
    // Saving under a given name without `remember` writes a copy: the object stays tied to its old
    // file and keeps its dirty state.
    if (remember || !file_name) {
      file_ = path;
      dirty_ = false;
    }
    return S_OK;
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* file_name) override {
    if (!file_name) return E_POINTER;
    // The caller owns the returned string and frees it with CoTaskMemFree. An object without a
    // file still hands out an allocated empty string, with S_FALSE.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((file_.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(file_.begin(), file_.end(), out);
    out[file_.size()] = 0;
    *file_name = out;
    return file_.empty() ? S_FALSE : S_OK;
  }

 private:
  // Private, so the object can't live on the stack or be deleted from outside; Release is the way
  // out.
  ~ShellLink() = default;
  // Shared by the text setters. Null is refused and changes nothing, an empty string clears the
  // field, and storing an equal value still marks the link dirty.
  HRESULT set(std::u16string& field, LPCWSTR value) {
    if (!value) return E_INVALIDARG;
    field = value;
    dirty_ = true;
    return S_OK;
  }

  com::RefCount refs_;
  shell_link::Link link_;
  // Set by a successful Load or by a Save that is remembered; empty until then.
  std::u16string file_;
  bool dirty_ = false;
};

HRESULT create_shell_link(REFIID iid, void** out) {
  auto* link = new ShellLink();
  // The query takes the caller's own reference, and the Release below gives up the one held since
  // creation. If the interface is unknown, that Release destroys the object, so no separate
  // cleanup is needed.
  const HRESULT hr = link->QueryInterface(iid, out);
  link->Release();
  return hr;
}

}  // namespace

namespace com {
void register_shell32_classes(ClassTable& t) { t.add(CLSID_ShellLink, create_shell_link, "ShellLink"); }
}  // namespace com
}  // namespace win
