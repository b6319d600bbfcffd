// oleaut32: the automation types COM interfaces pass around: BSTR strings, VARIANT values and
// one-dimensional SAFEARRAYs. Only what this system's interfaces use is modelled: BSTRs, VARIANTs of
// the types below and SAFEARRAYs of 32-bit integers.
#pragma once

#include "platform/win/types.h"

namespace win {

// A BSTR points at its characters; its length (in characters) sits in front of them.
using BSTR = WCHAR*;

BSTR SysAllocString(LPCWSTR text);
BSTR SysAllocStringLen(LPCWSTR text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

using VARTYPE = unsigned short;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_ARRAY = 0x2000;  // with the element type: a SAFEARRAY

using VARIANT_BOOL = short;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    LONG lVal;
    BYTE bVal;
    BSTR bstrVal;
    VARIANT_BOOL boolVal;
    SAFEARRAY* parray;
  };
  VARIANT() : lVal(0) {}
};
void VariantInit(VARIANT* v);
// Frees what the value owns (a BSTR, an array) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

// A one-dimensional array of VT_I4 values.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value);
HRESULT SafeArrayDestroy(SAFEARRAY* array);

}  // namespace win
