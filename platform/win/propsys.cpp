// Property stores of windows and files: the store holds what the session answered when it was made.
#include "platform/win/propsys.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/paths.h"
#include "platform/win/wire.h"

namespace win {
namespace {

using client::json;

bool same_key(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

class PropertyStore final : public IPropertyStore {
 public:
  explicit PropertyStore(std::optional<std::u16string> app_id) : app_id_(std::move(app_id)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return com::query({{IID_IPropertyStore, this}}, iid, out); }
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = app_id_ ? 1 : 0;
    return S_OK;
  }
  HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (!app_id_ || index != 0) return E_INVALIDARG;
    *key = PKEY_AppUserModel_ID;
    return S_OK;
  }
  HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    *value = PROPVARIANT{};
    if (!same_key(key, PKEY_AppUserModel_ID) || !app_id_) return S_OK;
    auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((app_id_->size() + 1) * sizeof(WCHAR)));
    if (!text) return E_OUTOFMEMORY;
    std::copy(app_id_->begin(), app_id_->end(), text);
    text[app_id_->size()] = 0;
    value->vt = VT_LPWSTR;
    value->pwszVal = text;
    return S_OK;
  }
  HRESULT SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return STG_E_ACCESSDENIED; }
  HRESULT Commit() override { return STG_E_ACCESSDENIED; }

 private:
  ~PropertyStore() = default;
  static constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
  com::RefCount refs_;
  std::optional<std::u16string> app_id_;
};

HRESULT store_of(const json& id, REFIID iid, void** out) {
  std::optional<std::u16string> text;
  if (id.is_string()) text = client::wide(id);
  auto* store = new PropertyStore(std::move(text));
  const HRESULT hr = store->QueryInterface(iid, out);
  store->Release();
  return hr;
}

// The session's answer ({"id": text or null}) as a store; its failure as the HRESULT.
HRESULT store_from(const json& request, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  SetLastError(0);
  json r = client::call(request);
  if (!r.is_object()) {
    const DWORD e = GetLastError();
    if (e == 0) return E_FAIL;
    return static_cast<HRESULT>(e) < 0 ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
  }
  return store_of(r["id"], iid, out);
}

}  // namespace

HRESULT SHGetPropertyStoreForWindow(HWND hwnd, REFIID iid, void** out) {
  // Inside an enumeration the window's row holds its id and whether its store fails.
  if (const json* row = client::cached_window(client::id(hwnd)); row && row->size() > 12) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if ((*row)[12].get<bool>()) return E_FAIL;
    return store_of((*row)[11], iid, out);
  }
  return store_from({{"op", "SHGetPropertyStoreForWindow"}, {"hwnd", client::id(hwnd)}}, iid, out);
}

HRESULT SHGetPropertyStoreFromParsingName(LPCWSTR path, IBindCtx*, GETPROPERTYSTOREFLAGS, REFIID iid, void** out) {
  if (!path || !*path) {
    if (out) *out = nullptr;
    return E_INVALIDARG;
  }
  const paths::Mapped m = paths::map(path);
  if (m.error || !m.exists) {
    if (out) *out = nullptr;
    return HRESULT_FROM_WIN32(m.error ? m.error : ERROR_FILE_NOT_FOUND);
  }
  return store_from({{"op", "SHGetPropertyStoreFromParsingName"}, {"path", wire::utf8(wire::lower(m.windows))}}, iid, out);
}

HRESULT PropVariantToString(const PROPVARIANT& value, LPWSTR buffer, UINT count) {
  if (!buffer || count == 0) return E_INVALIDARG;
  std::u16string text;
  if (value.vt == VT_LPWSTR && value.pwszVal) text = value.pwszVal;
  else if (value.vt != VT_PROP_EMPTY) return static_cast<HRESULT>(0x80020005u);  // DISP_E_TYPEMISMATCH
  const std::size_t n = std::min<std::size_t>(text.size(), count - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return text.size() < count ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return S_OK;
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  *value = PROPVARIANT{};
  return S_OK;
}

}  // namespace win
