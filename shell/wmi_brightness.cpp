// WMI brightness records over the platform's WMI client (platform/win/wbem.h).
#include "shell/wmi_brightness.h"

#include <nlohmann/json.hpp>

#include <array>

#include "app/records/codec.h"
#include "base/error_text.h"
#include "base/text.h"
#include "platform/win/com_ptr.h"
#include "platform/win/wbem.h"
#include "platform/win/win_text.h"

namespace shell {

using win::FAILED;
using win::SUCCEEDED;

namespace {

using win::ComPtr;

// The queries select only these properties, so a property that a read_ function below needs must
// be listed in its array.
constexpr std::array kBrightnessFields{"Active", "CurrentBrightness", "InstanceName"};
constexpr std::array kMethodsFields{"Active", "InstanceName", "__Path"};
constexpr std::array kMonitorIdFields{"Active", "InstanceName", "UserFriendlyName", "UserFriendlyNameLength"};

// For the methods class this gives "SELECT Active,InstanceName,__Path FROM
// WmiMonitorBrightnessMethods ", with the trailing space kept.
template <std::size_t N>
std::string query_of(const char* cls, const std::array<const char*, N>& fields) {
  std::string q = "SELECT ";
  for (std::size_t i = 0; i < N; ++i) q += (i ? "," : "") + std::string(fields[i]);
  return q + " FROM " + cls + " ";
}

std::string hr_text(win::HRESULT hr) { return win::text::hresult_text(static_cast<std::uint32_t>(hr)); }

// The thread's connection: kept once made, never closed.
thread_local ComPtr<win::IWbemServices> t_connection;

// Returns a borrowed pointer: t_connection keeps the reference, so callers must not release it or
// hand it to another thread. It is stored only after every step has succeeded, so a failed attempt
// leaves nothing behind and the next call on the thread starts again.
base::Result<win::IWbemServices*> connection() {
  if (t_connection) return t_connection.get();
  // The UI thread is already single-threaded: it stays so, and COM is never uninitialised here.
  const win::HRESULT init = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  // RPC_E_CHANGED_MODE means the thread already has COM in another apartment mode, which serves as
  // well here, so it is not an error.
  if (FAILED(init) && init != win::RPC_E_CHANGED_MODE) return base::err("初始化显示器亮度服务失败: " + hr_text(init));
  ComPtr<win::IWbemLocator> locator;
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_WbemLocator, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IWbemLocator, locator.put());
  ComPtr<win::IWbemServices> services;
  if (SUCCEEDED(hr)) {
    // COM expects a BSTR, whose length is stored in front of the text, so a plain literal will not
    // do. The caller keeps ownership and frees it after the call, whether or not that succeeded.
    win::BSTR ns = win::SysAllocString(u"ROOT\\WMI");
    hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, win::WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                                services.out());
    win::SysFreeString(ns);
  }
  if (SUCCEEDED(hr))
    hr = win::CoSetProxyBlanket(services.get(), win::RPC_C_AUTHN_WINNT, win::RPC_C_AUTHZ_NONE, nullptr,
                                win::RPC_C_AUTHN_LEVEL_CALL, win::RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, win::EOAC_NONE);
  // Covers the locator, the connection and the proxy security alike, since hr holds the first
  // failure and later steps are skipped. The security is set before the proxy is cached, so each
  // later call through it carries those settings.
  if (FAILED(hr)) return base::err("连接显示器亮度服务失败: " + hr_text(hr));
  t_connection = std::move(services);
  return t_connection.get();
}

// One property as the record's type wants it; none when it is missing, null or of another kind.
struct Value {
  win::VARIANT v;
  bool ok = false;
  // Owns the VARIANT that Get fills and clears it on destruction, so text and arrays must be
  // copied out while the Value lives. In the read_ functions the temporary lasts until its as_
  // conversion has returned a copy.
  Value(win::IWbemClassObject* o, const char* name) {
    ok = SUCCEEDED(o->Get(win::text::wide(name).c_str(), 0, &v, nullptr, nullptr));
  }
  ~Value() { win::VariantClear(&v); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // Counts a failed Get as null too, so optional properties treat missing and null alike.
  bool null() const { return !ok || v.vt == win::VT_NULL || v.vt == win::VT_EMPTY; }
};

std::optional<bool> as_bool(const Value& x) {
  if (!x.ok || x.v.vt != win::VT_BOOL) return std::nullopt;
  return x.v.boolVal != win::VARIANT_FALSE;
}

// Accepts just the two integer forms the records use: VT_UI1 for bytes and VT_I4 for wider
// numbers.
std::optional<std::int64_t> as_int(const Value& x) {
  if (!x.ok) return std::nullopt;
  if (x.v.vt == win::VT_UI1) return x.v.bVal;
  if (x.v.vt == win::VT_I4) return x.v.lVal;
  return std::nullopt;
}

std::optional<std::uint8_t> as_u8(const Value& x) {
  auto n = as_int(x);
  // A range check, not a cast alone: 256 would otherwise turn into brightness 0.
  if (!n || *n < 0 || *n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*n);
}

// uint32 travels as VT_I4: its bits.
std::optional<std::uint32_t> as_u32(const Value& x) {
  auto n = as_int(x);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::string> as_text(const Value& x) {
  if (!x.ok || x.v.vt != win::VT_BSTR) return std::nullopt;
  // The length comes from the BSTR itself, so a null one reads as empty text.
  return win::text::narrow(std::u16string_view(x.v.bstrVal, win::SysStringLen(x.v.bstrVal)));
}

std::optional<std::vector<std::uint16_t>> as_units(const Value& x) {
  // WMI delivers a uint16 array as an array of VT_I4, so each element is fetched as a LONG and
  // checked before narrowing.
  if (!x.ok || x.v.vt != (win::VT_ARRAY | win::VT_I4)) return std::nullopt;
  // These defaults describe an empty array: if the bounds cannot be read, the loop does not run.
  win::LONG lo = 0, hi = -1;
  win::SafeArrayGetLBound(x.v.parray, 1, &lo);
  win::SafeArrayGetUBound(x.v.parray, 1, &hi);
  std::vector<std::uint16_t> out;
  for (win::LONG i = lo; i <= hi; ++i) {
    win::LONG n = 0;
    win::SafeArrayGetElement(x.v.parray, &i, &n);
    if (n < 0 || n > 0xFFFF) return std::nullopt;
    out.push_back(static_cast<std::uint16_t>(n));
  }
  return out;
}

// Each record's conversion; none when a required field is missing or of the wrong type.
std::optional<WmiMonitorBrightness> read_brightness(win::IWbemClassObject* o) {
  auto active = as_bool(Value(o, "Active"));
  auto current = as_u8(Value(o, "CurrentBrightness"));
  auto name = as_text(Value(o, "InstanceName"));
  if (!active || !current || !name) return std::nullopt;
  return WmiMonitorBrightness{*active, *current, *name};
}

std::optional<WmiMonitorBrightnessMethods> read_methods(win::IWbemClassObject* o) {
  auto active = as_bool(Value(o, "Active"));
  auto name = as_text(Value(o, "InstanceName"));
  auto path = as_text(Value(o, "__Path"));
  if (!active || !name || !path) return std::nullopt;
  return WmiMonitorBrightnessMethods{*active, *name, *path};
}

std::optional<WmiMonitorID> read_monitor_id(win::IWbemClassObject* o) {
  auto active = as_bool(Value(o, "Active"));
  auto name = as_text(Value(o, "InstanceName"));
  if (!active || !name) return std::nullopt;
  WmiMonitorID id{*active, *name, std::nullopt, std::nullopt};
  Value units(o, "UserFriendlyName"), length(o, "UserFriendlyNameLength");
  // Null is allowed and leaves the field absent; a value of the wrong type rejects the record,
  // which makes query fail as a whole.
  if (!units.null()) {
    auto u = as_units(units);
    if (!u) return std::nullopt;
    if (!u->empty()) id.UserFriendlyName = std::move(*u);
  }
  if (!length.null()) {
    auto n = as_u32(length);
    if (!n) return std::nullopt;
    id.UserFriendlyNameLength = *n;
  }
  return id;
}

// Runs the query and converts every object; any failure fails the whole query.
template <class R, class Read>
base::Result<std::vector<R>> query(win::IWbemServices* services, const std::string& wql, Read read) {
  win::BSTR language = win::SysAllocString(u"WQL");
  win::BSTR text = win::SysAllocString(win::text::wide(wql).c_str());
  ComPtr<win::IEnumWbemClassObject> rows;
  // With these flags ExecQuery returns before the rows are ready and they can be walked once, so a
  // query error may first show up in Next.
  win::HRESULT hr = services->ExecQuery(language, text, win::WBEM_FLAG_FORWARD_ONLY | win::WBEM_FLAG_RETURN_IMMEDIATELY,
                                        nullptr, rows.out());
  win::SysFreeString(language);
  win::SysFreeString(text);
  if (FAILED(hr)) return base::err(hr_text(hr));
  std::vector<R> out;
  for (;;) {
    win::IWbemClassObject* object = nullptr;
    win::ULONG got = 0;
    hr = rows->Next(win::WBEM_INFINITE, 1, &object, &got);
    if (FAILED(hr)) return base::err(hr_text(hr));
    // The end of the rows is a success code with no object, so it is told by the count, not by
    // FAILED.
    if (got == 0) break;
    // Takes over the reference Next returned, so the object is released even when the conversion
    // fails and returns early.
    ComPtr<win::IWbemClassObject> held;
    *held.out() = object;
    auto record = read(object);
    if (!record) return base::err("WMI 对象的属性类型不符");
    out.push_back(std::move(*record));
  }
  return out;
}

// Takes a zero-based index: 0 is the main display, 1 gives "显示器 2".
std::string numbered_name(std::size_t i) { return i == 0 ? "主显示器" : "显示器 " + std::to_string(i + 1); }

}  // namespace

std::string wmi_brightness_query() { return query_of("WmiMonitorBrightness", kBrightnessFields); }
std::string wmi_brightness_methods_query() { return query_of("WmiMonitorBrightnessMethods", kMethodsFields); }
std::string wmi_monitor_id_query() { return query_of("WmiMonitorID", kMonitorIdFields); }

// Joins three queries on InstanceName: levels, method objects and friendly names. The first two
// must succeed, while missing names merely lead to numbered ones. An active method object without
// an active brightness row is left out, as there is no level to show for it.
base::Result<std::vector<WmiBrightnessController>> list_builtin_brightness_controllers() {
  auto services = connection();
  if (!services) return base::err(services.error());
  auto levels = query<WmiMonitorBrightness>(*services, wmi_brightness_query(), read_brightness);
  if (!levels) return base::err("读取内置屏亮度失败: " + levels.error());
  std::map<std::string, std::uint8_t> brightness;
  for (auto& row : *levels)
    if (row.Active) brightness[row.InstanceName] = std::min<std::uint8_t>(row.CurrentBrightness, 100);
  auto methods = query<WmiMonitorBrightnessMethods>(*services, wmi_brightness_methods_query(), read_methods);
  if (!methods) return base::err("读取内置屏亮度控制器失败: " + methods.error());
  const MonitorNameMap names = load_wmi_monitor_names();
  std::vector<WmiBrightnessController> out;
  std::size_t i = 0;
  for (auto& row : *methods) {
    if (!row.Active) continue;
    // If the first of two active rows has no brightness, the second is still called "显示器 2".
    const std::size_t number = i++;  // a row without brightness still uses its number
    auto level = brightness.find(row.InstanceName);
    if (level == brightness.end()) continue;
    auto name = names.find(row.InstanceName);
    out.push_back({name != names.end() ? name->second : numbered_name(number), row.Path, level->second});
  }
  return out;
}

// Adds to the map without clearing it, and a later row with the same InstanceName replaces the
// earlier name. Only a failed connection is an error.
base::Status read_wmi_monitor_names(MonitorNameMap& names) {
  auto services = connection();
  if (!services) return base::err(services.error());
  auto rows = query<WmiMonitorID>(*services, wmi_monitor_id_query(), read_monitor_id);
  if (!rows) return base::ok();  // no names, no failure
  for (auto& row : *rows) {
    if (!row.UserFriendlyName) continue;
    std::string name = friendly_name_from_units(*row.UserFriendlyName);
    // Placeholder names are dropped so that the caller falls back to a numbered name.
    if (name.empty() || is_generic_monitor_name(name)) continue;
    names[row.InstanceName] = std::move(name);
  }
  return base::ok();
}

MonitorNameMap load_wmi_monitor_names() {
  MonitorNameMap names;
  if (!read_wmi_monitor_names(names)) names.clear();
  return names;
}

// Follows WMI's steps for a method call: fetch the class, take the method's input signature, spawn
// an instance of it, fill in the parameters and execute on the object path. Each step runs only if
// hr is still a success, so fail reports the first error. The percentage is passed on without a
// range check.
base::Status wmi_set_brightness(const std::string& object_path, std::uint8_t percent) {
  auto services = connection();
  if (!services) return base::err(services.error());
  constexpr const char* kFailed = "设置内置屏亮度失败";
  auto fail = [&](win::HRESULT hr) { return base::err(std::string(kFailed) + ": " + hr_text(hr)); };
  ComPtr<win::IWbemClassObject> cls, in_signature, in, out;
  win::BSTR class_name = win::SysAllocString(u"WmiMonitorBrightnessMethods");
  win::HRESULT hr = (*services)->GetObject(class_name, 0, nullptr, cls.out(), nullptr);
  win::SysFreeString(class_name);
  if (SUCCEEDED(hr)) hr = cls->GetMethod(u"WmiSetBrightness", 0, in_signature.out(), nullptr);
  if (SUCCEEDED(hr)) hr = in_signature->SpawnInstance(0, in.out());
  const WmiSetBrightnessInput input{0, percent};
  if (SUCCEEDED(hr)) {
    win::VARIANT timeout, brightness;
    // WMI takes a uint32 as VT_I4, with the real type named by the CIM constant in Put. Both
    // variants hold plain numbers, so neither needs VariantClear.
    timeout.vt = win::VT_I4;
    timeout.lVal = static_cast<win::LONG>(input.Timeout);
    brightness.vt = win::VT_UI1;
    brightness.bVal = input.Brightness;
    hr = in->Put(u"Timeout", 0, &timeout, win::CIM_UINT32);
    if (SUCCEEDED(hr)) hr = in->Put(u"Brightness", 0, &brightness, win::CIM_UINT8);
  }
  if (SUCCEEDED(hr)) {
    win::BSTR path = win::SysAllocString(win::text::wide(object_path).c_str());
    win::BSTR method = win::SysAllocString(u"WmiSetBrightness");
    hr = (*services)->ExecMethod(path, method, 0, nullptr, in.get(), out.out(), nullptr);
    win::SysFreeString(path);
    win::SysFreeString(method);
  }
  if (FAILED(hr)) return fail(hr);
  // The call can succeed without an output object or a readable ReturnValue; both cases are
  // reported as not found, not as success.
  if (!out) return fail(win::WBEM_E_NOT_FOUND);
  auto value = as_u32(Value(out.get(), "ReturnValue"));
  if (!value) return fail(win::WBEM_E_NOT_FOUND);
  auto output = records::read_wmi_set_brightness_output(nlohmann::json{{"ReturnValue", *value}});
  if (!output) return base::err(std::string(kFailed) + ": " + output.error());
  // A nonzero ReturnValue is the method's own refusal, not an HRESULT, so no system text is added.
  if (output->ReturnValue != 0) return base::err(kFailed);
  return base::ok();
}

std::string friendly_name_from_units(const std::vector<std::uint16_t>& units) {
  std::u16string name;
  for (std::uint16_t u : units) {
    if (u == 0) break;
    // Keeps the low byte: 0x0044 is "D", and 0x0144 would be "D" as well.
    name.push_back(static_cast<char16_t>(u & 0xFF));
  }
  return std::string(base::trim(win::text::narrow(name)));
}

bool is_generic_monitor_name(std::string_view name) {
  const std::string lower = base::to_lower(name);
  // A view into lower, which must outlive it.
  const std::string_view t = base::trim(lower);
  // Whole-name matches for the English placeholders, a match anywhere for the Chinese one; rfind
  // with position 0 tests for a prefix.
  return t.empty() || t == "generic pnp monitor" || t == "generic non-pnp monitor" ||
         t.find("即插即用") != std::string_view::npos || t.rfind("@system32", 0) == 0 || t.rfind("@monitor.inf", 0) == 0;
}

}  // namespace shell

namespace records {

// The field list comes from the Record specialisation in the header.
base::Result<WmiSetBrightnessOutput> read_wmi_set_brightness_output(const nlohmann::json& value) {
  return read_value<WmiSetBrightnessOutput>(value);
}

}  // namespace records
