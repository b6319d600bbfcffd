// WMI (wbemcli): the locator, a connection to a namespace, WQL queries over class instances and method
// calls, in the shape of their COM interfaces. The objects live in the process; the instances and what
// a method does are the session's (the brightness classes of ROOT\WMI: WmiMonitorBrightness,
// WmiMonitorBrightnessMethods with WmiSetBrightness, WmiMonitorID). A call on a single-threaded
// apartment's thread pumps that thread's messages while it waits, as an outgoing COM call does.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/oleaut32.h"
#include "platform/win/types.h"

namespace win {

using CIMTYPE = LONG;
constexpr CIMTYPE CIM_STRING = 8;
constexpr CIMTYPE CIM_BOOLEAN = 11;
constexpr CIMTYPE CIM_UINT8 = 17;
constexpr CIMTYPE CIM_UINT16 = 18;
constexpr CIMTYPE CIM_UINT32 = 19;
constexpr CIMTYPE CIM_FLAG_ARRAY = 0x2000;

constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_FLAG_CONNECT_USE_MAX_WAIT = 0x80;
constexpr LONG WBEM_INFINITE = -1;

constexpr HRESULT WBEM_S_FALSE = 1;  // Next: fewer objects than asked (the end)
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
constexpr HRESULT WBEM_E_TRANSPORT_FAILURE = static_cast<HRESULT>(0x80041015u);

// CoSetProxyBlanket's arguments as the brightness code passes them.
constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD EOAC_NONE = 0;

struct IWbemContext;
struct IWbemCallResult;

// An instance, a class or a method's parameters. Get answers the value (VT_NULL for a null property)
// and its CIM type; uint32 values come as VT_I4 and uint16 arrays as VT_ARRAY | VT_I4, as WMI gives
// them. Put on an instance of a method's input parameters sets one of them.
struct IWbemClassObject : IUnknown {
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
  virtual HRESULT Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
  virtual HRESULT GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** in_signature,
                            IWbemClassObject** out_signature) = 0;
  virtual HRESULT SpawnInstance(LONG flags, IWbemClassObject** instance) = 0;

 protected:
  ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
  // Only "WQL" and the form "SELECT a,b FROM Class" (a trailing blank allowed) are understood.
  virtual HRESULT ExecQuery(BSTR language, BSTR query, LONG flags, IWbemContext* context,
                            IEnumWbemClassObject** result) = 0;
  // A class by name.
  virtual HRESULT GetObject(BSTR path, LONG flags, IWbemContext* context, IWbemClassObject** object,
                            IWbemCallResult** call_result) = 0;
  virtual HRESULT ExecMethod(BSTR object_path, BSTR method, LONG flags, IWbemContext* context,
                             IWbemClassObject* in_params, IWbemClassObject** out_params,
                             IWbemCallResult** call_result) = 0;

 protected:
  ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(BSTR network_resource, BSTR user, BSTR password, BSTR locale, LONG flags,
                                BSTR authority, IWbemContext* context, IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

inline constexpr CLSID CLSID_WbemLocator{0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemLocator{0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemServices{0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr IID IID_IWbemClassObject{0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IEnumWbemClassObject{0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// Accepted for the objects of this module (the session needs no authentication); E_INVALIDARG for none.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn, DWORD authz, OLECHAR* principal, DWORD level,
                          DWORD impersonation, void* identity, DWORD capabilities);

}  // namespace win
