// CLSID_WbemLocator: WMI's client objects over the session's ROOT\WMI. Instances are copied into the
// process with their typed properties; each call waits the session's latency, pumping the thread's
// messages meanwhile when it is a single-threaded apartment's.
#include "platform/win/wbem.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"

namespace win {
namespace {

using client::json;

// A call made from a single-threaded apartment dispatches its windows' messages while it waits, as
// COM's modal loop does for an outgoing call; the thread's own posted messages wait for its loop.
void wait_answer(long long ms) {
  // A reply without wait_ms reaches this as 0 and returns at once, so no message is dispatched for
  // it.
  if (ms <= 0) return;
  APTTYPE type = APTTYPE_NA;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  // CoGetApartmentType fails on a thread that has not initialised COM; sta is then false and the
  // loop below only sleeps, leaving the queue untouched.
  const bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  client::HeldThreadMessages held;
  // The deadline is tested between messages only, so a slow window procedure can stretch the wait
  // past ms.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    if (sta && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A message without a window has no procedure to go to, and dispatching it would lose it, so
      // it is parked in held.
      if (m.hwnd)
        DispatchMessageW(&m);
      else
        held.held.push_back(m);
      // Skipping the sleep drains a backlog without adding a millisecond per message; the deadline
      // is still tested each time round.
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One request; the session answers failures with an HRESULT as the last error.
HRESULT request(const json& req, json* out) {
  // Cleared first so that a nonzero code read below belongs to this request and not to an earlier
  // call on the thread.
  SetLastError(0);
  json reply = client::call_reply(req);
  if (!reply.is_object()) return WBEM_E_TRANSPORT_FAILURE;
  json r = client::result_of(reply);
  const DWORD e = GetLastError();
  // The cast keeps the bits: 0x80041002 becomes a negative HRESULT, which FAILED recognises.
  // Failures leave here, before the latency is waited out.
  if (e != 0) return static_cast<HRESULT>(e);
  // Window procedures may run during this wait and call back into these objects, so *out is
  // written only afterwards.
  wait_answer(reply.value("wait_ms", 0LL));
  if (out) *out = std::move(r);
  return S_OK;
}

// The length comes from the BSTR's own prefix, not from a terminator, and a null BSTR reads as an
// empty string.
std::string text_of(BSTR s) { return s ? wire::utf8(std::u16string(s, SysStringLen(s))) : std::string(); }

// The type may carry CIM_FLAG_ARRAY. Get picks the VARIANT type from both fields, while Put
// changes the value and leaves the declared type alone.
struct Property {
  CIMTYPE type = CIM_STRING;
  json value;  // null: a null property
};

// An instance, a class (with its one method's signatures) or a parameter set.
class ClassObject final : public com::Object<ClassObject, IWbemClassObject> {
 public:
  static constexpr const IID& kIid = IID_IWbemClassObject;
  std::map<std::u16string, Property> props;  // by lower-case name
  // Keyed by lower-case method name; the pair holds the input parameters first and the output
  // parameters second.
  std::map<std::u16string, std::pair<std::map<std::u16string, Property>, std::map<std::u16string, Property>>> methods;

  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name) return WBEM_E_INVALID_PARAMETER;
    auto it = props.find(wire::lower(name));
    if (it == props.end()) return WBEM_E_NOT_FOUND;
    if (type) *type = it->second.type;
    if (flavor) *flavor = 0;
    // A null value pointer asks for the type and flavor alone, which are already filled in by now.
    if (!value) return S_OK;
    // VariantInit overwrites without freeing, so the caller must pass a VARIANT that owns nothing,
    // and clear it afterwards.
    VariantInit(value);
    const json& v = it->second.value;
    // Without the flag, an array of uint16 (0x2012) compares as plain CIM_UINT16 (18).
    const CIMTYPE base = it->second.type & ~CIM_FLAG_ARRAY;
    if (v.is_null()) {
      value->vt = VT_NULL;
    } else if (it->second.type & CIM_FLAG_ARRAY) {
      if (!v.is_array()) return WBEM_E_FAILED;
      SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(v.size()));
      for (LONG i = 0; i < static_cast<LONG>(v.size()); ++i) {
        // Elements are widened to 32 bits whatever the declared base type, and one that is not a
        // number becomes 0 so that later indexes keep their place.
        LONG n = v[static_cast<size_t>(i)].is_number() ? v[static_cast<size_t>(i)].get<LONG>() : 0;
        SafeArrayPutElement(array, &i, &n);
      }
      value->vt = VT_ARRAY | VT_I4;
      value->parray = array;
    } else if (v.is_string()) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(wire::utf16(v.get<std::string>()).c_str());
    } else if (v.is_boolean() || base == CIM_BOOLEAN) {
      value->vt = VT_BOOL;
      // A property declared boolean whose stored value is not a JSON boolean reads as
      // VARIANT_FALSE.
      value->boolVal = v.is_boolean() && v.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (base == CIM_UINT8) {
      value->vt = VT_UI1;
      value->bVal = static_cast<BYTE>(v.get<std::uint32_t>());
    } else {
      value->vt = VT_I4;  // uint32 as WMI hands it out
      // Values above the signed range keep their bits: 4294967295 comes out as -1, and the caller
      // casts back to unsigned.
      value->lVal = static_cast<LONG>(v.get<std::int64_t>());
    }
    return S_OK;
  }

  // Sets a property that already exists and never adds one. The declared type still rules what Get
  // returns: VT_I4 50 put into a CIM_UINT8 property is read back as VT_UI1 50.
  HRESULT Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE) override {
    if (!name || !value) return WBEM_E_INVALID_PARAMETER;
    auto it = props.find(wire::lower(name));
    if (it == props.end()) return WBEM_E_NOT_FOUND;
    switch (value->vt) {
      case VT_I4: it->second.value = value->lVal; break;
      case VT_UI1: it->second.value = value->bVal; break;
      case VT_BOOL: it->second.value = value->boolVal != VARIANT_FALSE; break;
      case VT_BSTR: it->second.value = text_of(value->bstrVal); break;
      case VT_NULL: it->second.value = nullptr; break;
      default: return WBEM_E_INVALID_PARAMETER;
    }
    return S_OK;
  }

  // Either signature may be skipped with a null pointer. Both are fresh copies, so a Put on them
  // does not alter the method table.
  HRESULT GetMethod(LPCWSTR name, LONG, IWbemClassObject** in, IWbemClassObject** out) override {
    if (!name) return WBEM_E_INVALID_PARAMETER;
    auto it = methods.find(wire::lower(name));
    if (it == methods.end()) return WBEM_E_NOT_FOUND;
    if (in) {
      auto* o = new ClassObject;
      o->props = it->second.first;
      *in = o;
    }
    if (out) {
      auto* o = new ClassObject;
      o->props = it->second.second;
      *out = o;
    }
    return S_OK;
  }

  // The copy takes the properties with their current values, not the methods, and is independent
  // of this object from then on.
  HRESULT SpawnInstance(LONG, IWbemClassObject** instance) override {
    if (!instance) return WBEM_E_INVALID_PARAMETER;
    auto* o = new ClassObject;
    o->props = props;
    *instance = o;
    return S_OK;
  }

 private:
  // The private destructor keeps callers from deleting the object or placing it on the stack; the
  // befriended base can still destroy it.
  friend class com::Object<ClassObject, IWbemClassObject>;
  ~ClassObject() = default;
};

// Each row maps a name to "t" (CIM type) and "v" (value). {"CurrentBrightness": {"t": 17, "v":
// 50}} is stored under "currentbrightness" and read by Get as VT_UI1 50. A missing "t" means
// string, a missing "v" a null property.
ClassObject* object_from(const json& row) {
  auto* o = new ClassObject;
  for (auto& [name, p] : row.items())
    o->props[wire::lower(wire::utf16(name))] = Property{p.value("t", CIM_STRING), p.contains("v") ? p["v"] : json()};
  return o;
}

// Holds the whole result from the start, so Next contacts nobody and ignores its timeout; the
// cursor only moves forward.
class Enumerator final : public com::Object<Enumerator, IEnumWbemClassObject> {
 public:
  static constexpr const IID& kIid = IID_IEnumWbemClassObject;
  json rows;
  size_t next = 0;

  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next < rows.size()) objects[(*returned)++] = object_from(rows[next++]);
    // With three rows and count 2, the first call returns 2 and S_OK, the second 1 and
    // WBEM_S_FALSE. That is a success code, so a loop must look at *returned rather than at
    // FAILED.
    return *returned == count ? S_OK : WBEM_S_FALSE;
  }

 private:
  friend class com::Object<Enumerator, IEnumWbemClassObject>;
  ~Enumerator() = default;
};

class Services final : public com::Object<Services, IWbemServices> {
 public:
  static constexpr const IID& kIid = IID_IWbemServices;

  HRESULT ExecQuery(BSTR language, BSTR query, LONG, IWbemContext*, IEnumWbemClassObject** result) override {
    if (!language || !query || !result) return WBEM_E_INVALID_PARAMETER;
    if (text_of(language) != "WQL") return WBEM_E_INVALID_QUERY;
    json rows;
    if (HRESULT hr = request({{"op", "wmi.ExecQuery"}, {"query", text_of(query)}}, &rows); FAILED(hr)) return hr;
    auto* e = new Enumerator;
    // A result that is not an array becomes an empty one, and the first Next then reports the end.
    e->rows = rows.is_array() ? rows : json::array();
    *result = e;
    return S_OK;
  }

  HRESULT GetObject(BSTR path, LONG, IWbemContext*, IWbemClassObject** object, IWbemCallResult**) override {
    if (!path || !object) return WBEM_E_INVALID_PARAMETER;
    // Answered locally, without a request or a wait; the class name must match in exact case.
    if (text_of(path) != "WmiMonitorBrightnessMethods") return WBEM_E_NOT_FOUND;
    auto* o = new ClassObject;
    // The keys must be lower case because GetMethod, Get and Put lower the name they look up. The
    // null values mean "not set yet".
    o->methods[u"wmisetbrightness"] = {{{u"timeout", Property{CIM_UINT32, nullptr}}, {u"brightness", Property{CIM_UINT8, nullptr}}},
                                       {{u"returnvalue", Property{CIM_UINT32, nullptr}}}};
    *object = o;
    return S_OK;
  }

  HRESULT ExecMethod(BSTR object_path, BSTR method, LONG, IWbemContext*, IWbemClassObject* in, IWbemClassObject** out,
                     IWbemCallResult**) override {
    if (!object_path || !method) return WBEM_E_INVALID_PARAMETER;
    json params = json::object();
    if (in) {
      // Only these two inputs are forwarded, in the spelling the request uses; Get finds them
      // regardless of case.
      for (const char16_t* name : {u"Timeout", u"Brightness"}) {
        VARIANT v;
        if (SUCCEEDED(in->Get(name, 0, &v, nullptr, nullptr))) {
          // An input left unset arrives as VT_NULL and is omitted from the request instead of
          // being sent as zero.
          if (v.vt == VT_I4) params[wire::utf8(name)] = v.lVal;
          if (v.vt == VT_UI1) params[wire::utf8(name)] = v.bVal;
          VariantClear(&v);
        }
      }
    }
    json r;
    if (HRESULT hr = request({{"op", "wmi.ExecMethod"}, {"path", text_of(object_path)}, {"method", text_of(method)}, {"in", params}}, &r);
        FAILED(hr))
      return hr;
    if (out) {
      auto* o = new ClassObject;
      // Without a ReturnValue in the answer the object stays empty, and asking it for one gives
      // WBEM_E_NOT_FOUND.
      if (r.is_object() && r.contains("ReturnValue")) o->props[u"returnvalue"] = Property{CIM_UINT32, r["ReturnValue"]};
      *out = o;
    }
    return S_OK;
  }

 private:
  friend class com::Object<Services, IWbemServices>;
  ~Services() = default;
};

class Locator final : public com::Object<Locator, IWbemLocator> {
 public:
  static constexpr const IID& kIid = IID_IWbemLocator;

  HRESULT ConnectServer(BSTR resource, BSTR, BSTR, BSTR, LONG, BSTR, IWbemContext*, IWbemServices** services) override {
    if (!resource || !services) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    // Only acceptance of the namespace matters, so no result is taken; on failure *services stays
    // null.
    if (HRESULT hr = request({{"op", "wmi.ConnectServer"}, {"namespace", text_of(resource)}}, nullptr); FAILED(hr)) return hr;
    *services = new Services;
    return S_OK;
  }

 private:
  friend class com::Object<Locator, IWbemLocator>;
  ~Locator() = default;
};

HRESULT create_locator(REFIID iid, void** out) { return com::hand_out(new Locator, iid, out); }

}  // namespace

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

namespace com {
// Only the locator gets a CLSID; connections, enumerators and objects are reached through its
// calls.
void register_wbem_classes(ClassTable& t) { t.add(CLSID_WbemLocator, create_locator, "WbemLocator"); }
}  // namespace com

}  // namespace win
