// propsys: shell property stores and PROPVARIANT values. A file's store (SHGetPropertyStoreFromParsingName)
// holds what the file itself records: for a shortcut, the System.AppUserModel.ID of its property-store
// block, or the id the session gives the file (sim::set_file_app_user_model_id). A window's store holds the
// id the window carries. Only the value kinds this system reads are modelled (VT_EMPTY, VT_LPWSTR).
#pragma once

#include "platform/win/oleaut32.h"
#include "platform/win/ole32.h"

namespace win {

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

inline constexpr PROPERTYKEY PKEY_AppUserModel_ID{
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

constexpr VARTYPE VT_LPWSTR = 31;

struct PROPVARIANT {
  VARTYPE vt = VT_EMPTY;
  WORD wReserved1 = 0, wReserved2 = 0, wReserved3 = 0;
  union {
    LONG lVal;
    LPWSTR pwszVal;  // CoTaskMemAlloc'ed
  };
  PROPVARIANT() : pwszVal(nullptr) {}
};
void PropVariantInit(PROPVARIANT* v);
HRESULT PropVariantClear(PROPVARIANT* v);  // frees what the value owns, leaves it VT_EMPTY
// The value as text into `cch` units; VT_EMPTY gives "". A text that does not fit is cut (NUL-ended) and
// the call fails with STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT PropVariantToString(const PROPVARIANT& v, LPWSTR out, UINT cch);

constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);

struct IPropertyStore : IUnknown {
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
  // A key the store does not hold gives S_OK and VT_EMPTY.
  virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT SetValue(REFPROPERTYKEY key, const PROPVARIANT& value) = 0;
  virtual HRESULT Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};
inline constexpr IID IID_IPropertyStore{0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

enum GETPROPERTYSTOREFLAGS { GPS_DEFAULT = 0, GPS_HANDLERPROPERTIESONLY = 0x1, GPS_READWRITE = 0x2 };

// The store of a window: E_FAIL when the session makes it fail, E_INVALIDARG for a handle that is no
// window.
HRESULT SHGetPropertyStoreForWindow(HWND hwnd, REFIID iid, void** out);

// The read-only store of a file by its path; a missing file fails with its Win32 error as an HRESULT.
HRESULT SHGetPropertyStoreFromParsingName(LPCWSTR path, void* bind_context, GETPROPERTYSTOREFLAGS flags, REFIID iid,
                                          void** out);

}  // namespace win
