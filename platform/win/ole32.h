// ole32: COM apartments per thread, objects created from the process's table of in-process classes,
// task memory and the persistence interfaces. Apartments follow Windows: the first CoInitializeEx of
// a thread answers S_OK, each further one of the same model S_FALSE (and needs its CoUninitialize),
// one of the other model RPC_E_CHANGED_MODE (and needs none). The program's UI thread is
// single-threaded from the start, as a web-view program's is. Classes live in process; see
// platform/win/com.h for adding one.
#pragma once

#include "platform/win/types.h"
#include "platform/win/unknwn.h"

namespace win {

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);

// Storage modes of IPersistFile::Load.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR file_name, DWORD mode) = 0;
  virtual HRESULT Save(LPCOLESTR file_name, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR file_name) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file_name) = 0;  // CoTaskMemAlloc'ed

 protected:
  ~IPersistFile() = default;
};

inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
HRESULT CoInitialize(LPVOID reserved);  // single-threaded
// Keeps the process's multithreaded apartment alive, so that threads outside any apartment are in it
// implicitly (CoGetApartmentType: APTTYPE_MTA, APTTYPEQUALIFIER_IMPLICIT_MTA).
using CO_MTA_USAGE_COOKIE = struct CO_MTA_USAGE_COOKIE__*;
HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie);
HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie);
void CoUninitialize();

// The apartment the calling thread is in (a thread without one is in the implicit multithreaded
// apartment while any thread of the process is multithreaded).
enum APTTYPE { APTTYPE_CURRENT = -1, APTTYPE_STA = 0, APTTYPE_MTA = 1, APTTYPE_NA = 2, APTTYPE_MAINSTA = 3 };
enum APTTYPEQUALIFIER { APTTYPEQUALIFIER_NONE = 0, APTTYPEQUALIFIER_IMPLICIT_MTA = 1 };
HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);

// CO_E_NOTINITIALIZED outside an apartment, REGDB_E_CLASSNOTREG for an unknown class or a context
// without CLSCTX_INPROC_SERVER, CLASS_E_NOAGGREGATION with an outer object, E_NOINTERFACE.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, LPVOID* out);

LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID p);

// Class ids from their braced text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits in any case);
// program ids are not modelled (CO_E_CLASSSTRING).
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The braced text of a GUID, uppercase; the characters written with the NUL (39), 0 when `max` is
// smaller.
int StringFromGUID2(const GUID& guid, LPOLESTR out, int max);

}  // namespace win
