// propsys / shell32: property stores of windows and files. Only the AppUserModelID is modelled: a
// store answers PKEY_AppUserModel_ID with the id the session holds for the window or the file (a
// shortcut or an executable), and every other key as empty.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/types.h"

namespace win {

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid = 0;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

inline constexpr PROPERTYKEY PKEY_AppUserModel_ID{
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

using PROPVAR_TYPE = unsigned short;
constexpr PROPVAR_TYPE VT_PROP_EMPTY = 0;
constexpr PROPVAR_TYPE VT_LPWSTR = 31;

struct PROPVARIANT {
  PROPVAR_TYPE vt = VT_PROP_EMPTY;
  LPWSTR pwszVal = nullptr;  // VT_LPWSTR: CoTaskMemAlloc'ed
};

struct IPropertyStore : IUnknown {
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
  virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT SetValue(REFPROPERTYKEY key, const PROPVARIANT& value) = 0;
  virtual HRESULT Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};

inline constexpr IID IID_IPropertyStore{0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

enum GETPROPERTYSTOREFLAGS { GPS_DEFAULT = 0, GPS_READWRITE = 0x2 };
struct IBindCtx;

// E_FAIL when the session makes the window's store fail; E_INVALIDARG for a handle that is no window.
HRESULT SHGetPropertyStoreForWindow(HWND hwnd, REFIID iid, void** out);
// The file must exist (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) otherwise).
HRESULT SHGetPropertyStoreFromParsingName(LPCWSTR path, IBindCtx* bind, GETPROPERTYSTOREFLAGS flags, REFIID iid,
                                          void** out);

// VT_EMPTY gives the empty text; a text longer than the buffer is cut and answers
// STRSAFE_E_INSUFFICIENT_BUFFER.
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);
HRESULT PropVariantToString(const PROPVARIANT& value, LPWSTR buffer, UINT count);
HRESULT PropVariantClear(PROPVARIANT* value);

}  // namespace win
