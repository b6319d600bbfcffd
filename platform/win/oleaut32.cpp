// BSTRs, VARIANTs and SAFEARRAYs of 32-bit integers, held in this process.
#include "platform/win/oleaut32.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace win {

namespace {

// A BSTR's length (in bytes, as Windows keeps it) sits in the four bytes before its characters.
std::uint32_t* header(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

}  // namespace

// Allocates one block: the 4-byte length, the characters and a NUL. The result points past the
// length, so it must go to SysFreeString, not free. A null `text` leaves the characters
// uninitialised for the caller to fill.
BSTR SysAllocStringLen(LPCWSTR text, UINT length) {
  void* block = std::malloc(sizeof(std::uint32_t) + (static_cast<std::size_t>(length) + 1) * sizeof(WCHAR));
  if (!block) return nullptr;
  *static_cast<std::uint32_t*>(block) = length * sizeof(WCHAR);
  auto* chars = reinterpret_cast<BSTR>(static_cast<std::uint32_t*>(block) + 1);
  if (text) std::memcpy(chars, text, length * sizeof(WCHAR));
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(LPCWSTR text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(header(text));
}

// The stored length decides, not the first NUL, so embedded NULs count. A null BSTR has length 0.
UINT SysStringLen(BSTR text) { return text ? *header(text) / sizeof(WCHAR) : 0; }

void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // An exact match, so a type combining VT_BSTR with VT_ARRAY is released as an array only.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt & VT_ARRAY) SafeArrayDestroy(v->parray);
  // Resetting the type makes a second clear harmless, since the freed pointer is no longer looked
  // at.
  VariantInit(v);
  return S_OK;
}

struct SAFEARRAY {
  LONG lower = 0;
  std::vector<LONG> values;
};

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count) {
  // Elements are read and written as LONG throughout, so no other element type is accepted.
  if (vt != VT_I4) return nullptr;
  auto* a = new (std::nothrow) SAFEARRAY;
  if (!a) return nullptr;
  a->lower = lower_bound;
  a->values.assign(count, 0);
  return a;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound || dimension != 1) return E_INVALIDARG;
  *bound = array->lower;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  // Dimensions are numbered from 1, and there is just the one.
  if (!array || !bound || dimension != 1) return E_INVALIDARG;
  *bound = array->lower + static_cast<LONG>(array->values.size()) - 1;
  return S_OK;
}

namespace {

constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

// Turns a caller's index into a position by subtracting the lower bound. With lower bound 1 and
// three values, index 3 is position 2 and index 4 yields null.
LONG* element(SAFEARRAY* array, LONG* index) {
  if (!array || !index) return nullptr;
  const LONG at = *index - array->lower;
  if (at < 0 || at >= static_cast<LONG>(array->values.size())) return nullptr;
  return &array->values[static_cast<std::size_t>(at)];
}

}  // namespace

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value) {
  LONG* e = element(array, index);
  // A null from `element` has two causes: missing arguments give E_INVALIDARG, an index outside
  // the bounds DISP_E_BADINDEX.
  if (!e) return array && index ? DISP_E_BADINDEX : E_INVALIDARG;
  if (!value) return E_INVALIDARG;
  *static_cast<LONG*>(value) = *e;
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value) {
  LONG* e = element(array, index);
  if (!e) return array && index ? DISP_E_BADINDEX : E_INVALIDARG;
  if (!value) return E_INVALIDARG;
  *e = *static_cast<LONG*>(value);
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  delete array;
  return S_OK;
}

}  // namespace win
