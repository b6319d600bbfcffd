// Property stores of files and windows, and PROPVARIANT values. A file's store holds the id the session
// gives it, else (a shortcut) the application user model id of its property-store block; a window's
// store the id the window carries.
#include "platform/win/propsys.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"
#include "platform/win/shell_link.h"
#include "platform/win/wire.h"

namespace win {

namespace {

// Lowers ASCII letters only, which is enough for this suffix: "a.LNK" matches, and so does a bare
// ".lnk".
bool ends_with_lnk(std::u16string_view p) {
  if (p.size() < 4) return false;
  std::u16string tail(p.substr(p.size() - 4));
  for (auto& c : tail)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return tail == u".lnk";
}

// A read-only snapshot of key and text pairs, fixed at construction. It lives by its reference
// count: the private destructor rules out stack instances and outside deletes, so Release is what
// ends it.
class FileStore final : public IPropertyStore {
 public:
  explicit FileStore(std::vector<std::pair<PROPERTYKEY, std::u16string>> values) : values_(std::move(values)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query({{IID_IPropertyStore, this}}, iid, out); }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    // Kept in a local, since refs_ is gone once the object has deleted itself.
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(values_.size());
    return S_OK;
  }
  HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (index >= values_.size()) return E_INVALIDARG;
    *key = values_[index].first;
    return S_OK;
  }
  HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // Reset before the search, so a key the store lacks leaves VT_EMPTY. Whatever the caller had
    // in the value is overwritten, not freed.
    PropVariantInit(value);
    for (const auto& [k, text] : values_) {
      if (k.fmtid == key.fmtid && k.pid == key.pid) {
        value->pwszVal = com::task_text(text);
        if (!value->pwszVal) return E_OUTOFMEMORY;
        // Set only after the allocation worked; a failure leaves VT_EMPTY, and PropVariantClear
        // then has nothing to free.
        value->vt = VT_LPWSTR;
        break;
      }
    }
    return S_OK;
  }
  HRESULT SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return STG_E_ACCESSDENIED; }
  HRESULT Commit() override { return STG_E_ACCESSDENIED; }

 private:
  ~FileStore() = default;
  com::RefCount refs_;
  std::vector<std::pair<PROPERTYKEY, std::u16string>> values_;
};

using Values = std::vector<std::pair<PROPERTYKEY, std::u16string>>;

// QueryInterface takes the caller's reference and Release drops the creator's own. If the
// interface is refused, that Release is the last one and deletes the store.
HRESULT hand_out(Values values, REFIID iid, void** out) {
  auto* store = new FileStore(std::move(values));
  const HRESULT hr = store->QueryInterface(iid, out);
  store->Release();
  return hr;
}

// A null id gives no pairs, hence a store whose count is 0 and not an error.
Values app_id_values(const client::json& id) {
  Values values;
  if (id.is_string()) values.emplace_back(PKEY_AppUserModel_ID, client::wide(id));
  return values;
}

// The session's answer for a window or a file ({"id": text or null}); its failure as the HRESULT.
HRESULT ask_session(const client::json& request, client::json* id) {
  // Cleared first, so a code found after a failed call comes from that call; still 0 means no
  // reason was given and becomes E_FAIL.
  SetLastError(0);
  client::json r = client::call(request);
  if (r.is_object()) {
    *id = r["id"];
    return S_OK;
  }
  const DWORD e = GetLastError();
  if (e == 0) return E_FAIL;
  // A code with the top bit set is already an HRESULT and passes unchanged; a plain Win32 code is
  // wrapped, so 5 becomes 0x80070005.
  return static_cast<HRESULT>(e) < 0 ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
}

}  // namespace

HRESULT SHGetPropertyStoreForWindow(HWND hwnd, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Inside an enumeration the window's row holds its id and whether its store fails.
  if (const client::json* row = client::cached_window(client::id(hwnd)); row && row->size() > 12) {
    // Column 12 is the failure mark and column 11 the id; a shorter row falls through to the
    // session.
    if ((*row)[12].get<bool>()) return E_FAIL;
    return hand_out(app_id_values((*row)[11]), iid, out);
  }
  client::json id;
  if (HRESULT hr = ask_session({{"op", "SHGetPropertyStoreForWindow"}, {"hwnd", client::id(hwnd)}}, &id); FAILED(hr)) return hr;
  return hand_out(app_id_values(id), iid, out);
}

void PropVariantInit(PROPVARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->pwszVal = nullptr;
}

HRESULT PropVariantClear(PROPVARIANT* v) {
  if (!v) return E_POINTER;
  // Only text owns memory here. The reset that follows makes a second clear harmless.
  if (v->vt == VT_LPWSTR) CoTaskMemFree(v->pwszVal);
  PropVariantInit(v);
  return S_OK;
}

HRESULT PropVariantToString(const PROPVARIANT& v, LPWSTR out, UINT cch) {
  if (!out || cch == 0) return E_INVALIDARG;
  std::u16string_view text;
  if (v.vt == VT_LPWSTR && v.pwszVal) text = v.pwszVal;
  else if (v.vt != VT_EMPTY && v.vt != VT_LPWSTR) return E_INVALIDARG;  // TYPE_E_TYPEMISMATCH in Windows
  // One unit is kept for the NUL: a 5-unit text with cch 4 gives 3 units and the
  // insufficient-buffer code.
  const size_t n = std::min<size_t>(text.size(), cch - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
  return n < text.size() ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT SHGetPropertyStoreFromParsingName(LPCWSTR path, void*, GETPROPERTYSTOREFLAGS, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!path) return E_INVALIDARG;
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return HRESULT_FROM_WIN32(e ? e : ERROR_FILE_NOT_FOUND);
  }
  const paths::Mapped m = paths::map(path);
  client::json given;
  // Lower case makes all spellings of one path the same key; a path that can't be mapped is sent
  // as the caller wrote it.
  const std::u16string key = wire::lower(m.error ? std::u16string(path) : m.windows);
  if (HRESULT hr = ask_session({{"op", "SHGetPropertyStoreFromParsingName"}, {"path", wire::utf8(key)}}, &given); FAILED(hr))
    return hr;
  Values values = app_id_values(given);
  // The session's id wins; the shortcut itself is read only without one, and a shortcut that can't
  // be loaded fails the whole call.
  if (values.empty() && ends_with_lnk(path)) {
    shell_link::Link link;
    if (HRESULT hr = shell_link::load(path, &link); FAILED(hr)) return hr;
    if (!link.app_user_model_id.empty()) values.emplace_back(PKEY_AppUserModel_ID, link.app_user_model_id);
  }
  return hand_out(std::move(values), iid, out);
}

}  // namespace win
