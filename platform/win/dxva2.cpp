// dxva2's physical monitors and the display configuration, answered by the session.
#include "platform/win/dxva2.h"

#include "platform/win/client.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/win/sim_brightness.h"
#include "platform/win/wire.h"

namespace win {

using client::json;

namespace {

// A reply of another type, such as null, counts as FALSE, so callers can wrap a call directly. The
// type test comes first because get<bool>() throws on anything but a boolean.
BOOL as_bool(const json& r) { return r.is_boolean() && r.get<bool>() ? TRUE : FALSE; }

// Handles travel as plain 64-bit numbers, whatever the pointer size of this process.
std::uint64_t handle_id(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  json r = client::call({{"op", "GetNumberOfPhysicalMonitorsFromHMONITOR"}, {"monitor", client::id(monitor)}});
  // On a reply that is not a number, *count keeps the caller's value.
  if (!r.is_number()) return FALSE;
  *count = r.get<DWORD>();
  return TRUE;
}

BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR* monitors) {
  if (!monitors || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  json r = client::call({{"op", "GetPhysicalMonitorsFromHMONITOR"}, {"monitor", client::id(monitor)}, {"count", count}});
  if (!r.is_array()) return FALSE;
  // Stops at the shorter of the caller's array and the reply: with count 3 and two monitors in the
  // reply, monitors[2] stays as it was and the call still succeeds.
  for (DWORD i = 0; i < count && i < r.size(); ++i) {
    // The type of the default decides the type that value() reads, so a plain 0 here would squeeze
    // the handle through an int.
    monitors[i].hPhysicalMonitor = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(r[i].value("handle", std::uint64_t{0})));
    client::copy_out(wire::utf16(r[i].value("description", "")), monitors[i].szPhysicalMonitorDescription,
                     PHYSICAL_MONITOR_DESCRIPTION_SIZE);
  }
  return TRUE;
}

BOOL GetMonitorBrightness(HANDLE monitor, DWORD* minimum, DWORD* current, DWORD* maximum) {
  if (!minimum || !current || !maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  json r = client::call({{"op", "GetMonitorBrightness"}, {"handle", handle_id(monitor)}});
  // The reply must hold exactly minimum, current and maximum, in that order. The size is checked
  // before any output is written, so a reply of another shape leaves all three untouched.
  if (!r.is_array() || r.size() != 3) return FALSE;
  *minimum = r[0].get<DWORD>();
  *current = r[1].get<DWORD>();
  *maximum = r[2].get<DWORD>();
  return TRUE;
}

// The value is not checked against the monitor's range here; it goes out as given and the
// session's answer decides the result.
BOOL SetMonitorBrightness(HANDLE monitor, DWORD brightness) {
  return as_bool(client::call({{"op", "SetMonitorBrightness"}, {"handle", handle_id(monitor)}, {"value", brightness}}));
}

BOOL DestroyPhysicalMonitors(DWORD count, PHYSICAL_MONITOR* monitors) {
  if (!monitors) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Starts as an explicit array because a default json is null: with count 0 the request then
  // carries [] and not null.
  json handles = json::array();
  for (DWORD i = 0; i < count; ++i) handles.push_back(handle_id(monitors[i].hPhysicalMonitor));
  return as_bool(client::call({{"op", "DestroyPhysicalMonitors"}, {"handles", handles}}));
}

// ---- display configuration ----
namespace {

constexpr LONG kErrorInsufficientBuffer = 122;
// Every source and target is reported on this one adapter, so the ids alone tell them apart.
constexpr LUID kAdapter{0x1234, 0};

// The session's paths ([{source, target}]), or the error code.
LONG paths_of(json* paths) {
  // Cleared first so that a nonzero code read after the call cannot be left over from an earlier
  // failure.
  SetLastError(0);
  *paths = client::call({{"op", "QueryDisplayConfig"}});
  // Falls back to ERROR_INVALID_PARAMETER when no code was recorded. Returning 0 would look like
  // ERROR_SUCCESS to the callers, which would then go on with a reply that is not an array.
  if (!paths->is_array()) return GetLastError() ? static_cast<LONG>(GetLastError()) : ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

}  // namespace

LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* path_count, UINT32* mode_count) {
  if (!path_count || !mode_count || flags != QDC_ONLY_ACTIVE_PATHS) return ERROR_INVALID_PARAMETER;
  json paths;
  // Nonzero means failure and leaves both counts alone. On success each path counts for two modes,
  // one for its source and one for its target, so 3 paths give 3 and 6.
  if (LONG e = paths_of(&paths)) return e;
  *path_count = static_cast<UINT32>(paths.size());
  *mode_count = static_cast<UINT32>(paths.size() * 2);
  return ERROR_SUCCESS;
}

LONG QueryDisplayConfig(UINT32 flags, UINT32* path_count, DISPLAYCONFIG_PATH_INFO* paths, UINT32* mode_count,
                        DISPLAYCONFIG_MODE_INFO* modes, void* topology) {
  // The counts are read as well as written: they bring in the capacity of the two arrays and take
  // back the number of entries filled. A topology pointer is refused because only active paths are
  // answered.
  if (!path_count || !paths || !mode_count || !modes || topology || flags != QDC_ONLY_ACTIVE_PATHS)
    return ERROR_INVALID_PARAMETER;
  json rows;
  if (LONG e = paths_of(&rows)) return e;
  // The paths are asked for afresh, so they may have grown since GetDisplayConfigBufferSizes. Two
  // paths need room for 2 paths and 4 modes; with less, nothing is written and the caller has to
  // ask for the sizes again.
  if (*path_count < rows.size() || *mode_count < rows.size() * 2) return kErrorInsufficientBuffer;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Resets the entry so that the fields not set below read as zero and not as whatever the
    // caller's buffer held.
    paths[i] = DISPLAYCONFIG_PATH_INFO{};
    paths[i].sourceInfo.adapterId = kAdapter;
    paths[i].sourceInfo.id = rows[i].value("source", 0u);
    paths[i].targetInfo.adapterId = kAdapter;
    paths[i].targetInfo.id = rows[i].value("target", 0u);
    paths[i].targetInfo.targetAvailable = TRUE;
    // Modes lie in pairs in the order of the paths: path 1 has its source in modes[2] and its
    // target in modes[3]. This matches the doubled count given to the caller.
    modes[2 * i] = DISPLAYCONFIG_MODE_INFO{1, paths[i].sourceInfo.id, kAdapter};
    modes[2 * i + 1] = DISPLAYCONFIG_MODE_INFO{2, paths[i].targetInfo.id, kAdapter};
  }
  *path_count = static_cast<UINT32>(rows.size());
  *mode_count = static_cast<UINT32>(rows.size() * 2);
  return ERROR_SUCCESS;
}

LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) {
  if (!request) return ERROR_INVALID_PARAMETER;
  const bool source = request->type == DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
  const bool target = request->type == DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
  // The size must be that of the structure the type names. The code below casts the header to that
  // structure and writes past the header, so a mismatched pair has to be refused before the
  // session is asked.
  if ((!source || request->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME)) &&
      (!target || request->size != sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME)))
    return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  json r = client::call({{"op", "DisplayConfigGetDeviceInfo"}, {"type", request->type}, {"id", request->id}});
  // Same rule as in paths_of: a failure must not come back as 0.
  if (!r.is_string()) return GetLastError() ? static_cast<LONG>(GetLastError()) : ERROR_INVALID_PARAMETER;
  // The cast relies on the header being the first member of both structures. The limits 32 and 64
  // are the lengths of the two name arrays and must change with them.
  if (source)
    client::copy_out(client::wide(r), reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(request)->viewGdiDeviceName, 32);
  else
    client::copy_out(client::wide(r), reinterpret_cast<DISPLAYCONFIG_TARGET_DEVICE_NAME*>(request)->monitorFriendlyDeviceName, 64);
  return ERROR_SUCCESS;
}

namespace sim {

base::Status set_physical_monitors(HMONITOR monitor, const std::vector<PhysicalMonitorSpec>& monitors) {
  // An explicit array, so that an empty vector is sent as an empty list and not as null.
  json list = json::array();
  for (auto& m : monitors)
    list.push_back({{"description", wire::utf8(m.description)}, {"ddc", m.ddc}, {"minimum", m.minimum},
                    {"current", m.current}, {"maximum", m.maximum}});
  json r = client::call({{"op", "sim.set_physical_monitors"}, {"monitor", client::id(monitor)}, {"monitors", list}});
  // Comparing with true holds only for a JSON true; null, a number or a text all end as an error.
  return r == true ? base::ok() : base::err("set_physical_monitors failed");
}

base::Status set_display_config_name(HMONITOR monitor, const std::u16string& friendly_name, bool fails) {
  json r = client::call({{"op", "sim.set_display_config_name"}, {"monitor", client::id(monitor)},
                         {"name", wire::utf8(friendly_name)}, {"fails", fails}});
  return r == true ? base::ok() : base::err("set_display_config_name failed");
}

base::Status set_ddc_latency(long long ms) {
  json r = client::call({{"op", "sim.set_ddc_latency"}, {"ms", ms}});
  return r == true ? base::ok() : base::err("set_ddc_latency failed");
}

base::Result<BrightnessState> brightness_state() {
  json r = client::call({{"op", "sim.brightness_state"}});
  // Checked before the lookups below, since operator[] with a name throws on an array or a text.
  // On an object, a missing list is added as null and its loop simply runs zero times.
  if (!r.is_object()) return base::err("brightness_state failed");
  BrightnessState out;
  for (auto& w : r["writes"])
    out.writes.push_back(BrightnessWrite{wire::utf16(w.value("device", "")), w.value("index", 0u), w.value("value", 0u)});
  out.open_handles = r.value("handles", 0u);
  for (auto& m : r["monitors"]) {
    // One list per monitor, holding the current brightness values in the order of the reply.
    std::vector<DWORD> currents;
    for (auto& v : m["current"]) currents.push_back(v.get<DWORD>());
    out.current.emplace_back(client::handle<HMONITOR>(m["monitor"]), std::move(currents));
  }
  for (auto& w : r["wmi_writes"])
    out.wmi_writes.push_back(WmiWrite{wire::utf16(w.value("path", "")), w.value("brightness", 0u), w.value("timeout", 0u)});
  out.wmi_connections = r.value("wmi_connections", 0u);
  return out;
}

base::Status set_wmi_service(const WmiService& service) {
  json panels = json::array(), ids = json::array();
  for (auto& p : service.panels)
    panels.push_back({{"instance", wire::utf8(p.instance_name)}, {"brightness_row", p.brightness_row},
                      {"brightness_active", p.brightness_active}, {"brightness", p.brightness},
                      {"methods_row", p.methods_row}, {"methods_active", p.methods_active}});
  for (auto& m : service.monitor_ids) {
    // Null stands for a monitor without a friendly name, which keeps it distinct from one whose
    // name is empty.
    json friendly = nullptr;
    if (m.friendly_name) friendly = *m.friendly_name;
    ids.push_back({{"instance", wire::utf8(m.instance_name)}, {"active", m.active}, {"friendly", friendly}});
  }
  // The whole service goes in one request, so its rows and its failure settings reach the session
  // together.
  json r = client::call({{"op", "sim.set_wmi"}, {"available", service.available}, {"panels", panels}, {"ids", ids},
                         {"return_value", service.return_value}, {"latency_ms", service.latency_ms},
                         {"failing_query", service.failing_query}, {"method_fails", service.method_fails},
                         {"wrong_typed", service.wrong_typed}, {"wrong_typed_row", service.wrong_typed_row}});
  return r == true ? base::ok() : base::err("set_wmi_service failed");
}

}  // namespace sim
}  // namespace win
