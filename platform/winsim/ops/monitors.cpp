// Requests standing for the monitor-brightness services: dxva2's physical monitors with their DDC/CI
// brightness, the display configuration's source and target names, and WMI's brightness classes of
// ROOT\WMI. Each DDC/CI call waits the session's latency (the lock released meanwhile); WMI calls tell
// the caller how long to wait, so a single-threaded caller can pump while it waits.
#include <algorithm>
#include <chrono>
#include <regex>

#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kErrorGraphicsInvalidPhysicalMonitorHandle = 0xC026258C;
constexpr DWORD kErrorGraphicsDdcciVcpNotSupported = 0xC0262584;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorNotSupported = 50;
// Handles are this base plus four times a fresh id: id 5 gives 0x70014.
constexpr std::uint64_t kFirstPhysicalHandle = 0x70000;
constexpr DWORD kWbemFailed = 0x80041001, kWbemNotFound = 0x80041002, kWbemInvalidParameter = 0x80041008;
constexpr DWORD kWbemInvalidNamespace = 0x8004100E, kWbemTransportFailure = 0x80041015, kWbemInvalidQuery = 0x80041017;
constexpr UINT kSourceName = 1;  // DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME (2: the target's)
// kCimArray is a flag combined with an element type, so an array of 16-bit values is 18 | 0x2000 =
// 0x2012.
constexpr win::LONG kCimString = 8, kCimBoolean = 11, kCimUint8 = 17, kCimUint16 = 18, kCimUint32 = 19, kCimArray = 0x2000;

// The pointer leads into the session's monitor list and must not be kept across ddc_wait, which
// releases the lock and lets the list change.
Monitor* monitor_by_id(State& s, std::uint64_t id) {
  for (auto& m : s.monitors)
    if (m.id == id) return &m;
  return nullptr;
}

// The DDC/CI exchange takes its time; the state may change meanwhile (a monitor unplugged).
bool ddc_wait(Call& c) {
  // The deadline is fixed from the latency at entry, so changing the latency later does not affect
  // an exchange already under way. With a latency of 0 the loop never runs and the call succeeds
  // at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.s.ddc_latency_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (c.caller_gone() || c.s.shutting_down) return false;
    // The condition variable can wake for unrelated changes, so the loop goes by the clock. Each
    // sleep is capped at kWaitPollStep so that a departed caller or a shutdown is noticed well
    // before a long latency ends.
    c.s.cv.wait_until(c.lock, std::min(until, std::chrono::steady_clock::now() + kWaitPollStep));
  }
  return true;
}

json on_number_of_physical_monitors(Call& c) {
  if (!ddc_wait(c)) return fail(ERROR_OPERATION_ABORTED, false);
  // The lookup comes after the wait on purpose: a monitor removed during the exchange is then
  // reported as an invalid handle.
  Monitor* m = monitor_by_id(c.s, c.u64("monitor"));
  if (!m) return fail(ERROR_INVALID_HANDLE, false);
  return ok(m->physical.size());
}

json on_physical_monitors(Call& c) {
  if (!ddc_wait(c)) return fail(ERROR_OPERATION_ABORTED, false);
  Monitor* m = monitor_by_id(c.s, c.u64("monitor"));
  if (!m) return fail(ERROR_INVALID_HANDLE, false);
  // The caller's count must equal the present number exactly. If the list changed since the caller
  // asked for its size, the call fails before any handle is created.
  if (number(c.req, "count", 0u) != m->physical.size()) return fail(ERROR_INVALID_PARAMETER, false);
  json out = json::array();
  for (size_t i = 0; i < m->physical.size(); ++i) {
    const std::uint64_t h = kFirstPhysicalHandle + c.s.next_id++ * 4;
    // The record stores the monitor's id and an index instead of a pointer, so it can outlive the
    // monitor and be checked on each use. The pid is what DestroyPhysicalMonitors compares before
    // it erases a handle.
    c.s.physical_handles[h] = PhysicalHandle{m->id, i, c.conn.pid};
    out.push_back({{"handle", h}, {"description", m->physical[i].description}});
  }
  return ok(out);
}

// The physical monitor behind a handle, null when the handle or its monitor is gone.
PhysicalMonitor* physical_of(State& s, std::uint64_t handle) {
  auto it = s.physical_handles.find(handle);
  if (it == s.physical_handles.end()) return nullptr;
  Monitor* m = monitor_by_id(s, it->second.monitor);
  // The list may have been replaced by a shorter one since the handle was made, so the index is
  // checked again. If it is still in range, the handle reaches whatever entry now stands at that
  // position.
  if (!m || it->second.index >= m->physical.size()) return nullptr;
  return &m->physical[it->second.index];
}

json on_get_monitor_brightness(Call& c) {
  if (!ddc_wait(c)) return fail(ERROR_OPERATION_ABORTED, false);
  PhysicalMonitor* p = physical_of(c.s, c.u64("handle"));
  if (!p) return fail(kErrorGraphicsInvalidPhysicalMonitorHandle, false);
  if (!p->ddc) return fail(kErrorGraphicsDdcciVcpNotSupported, false);
  // The order is minimum, current, maximum.
  return ok(json::array({p->minimum, p->current, p->maximum}));
}

json on_set_monitor_brightness(Call& c) {
  if (!ddc_wait(c)) return fail(ERROR_OPERATION_ABORTED, false);
  const std::uint64_t h = c.u64("handle");
  PhysicalMonitor* p = physical_of(c.s, h);
  if (!p) return fail(kErrorGraphicsInvalidPhysicalMonitorHandle, false);
  if (!p->ddc) return fail(kErrorGraphicsDdcciVcpNotSupported, false);
  const DWORD value = number(c.req, "value", 0u);
  // A value outside the range is refused, not clamped: with a range of 0 to 100, 101 fails and the
  // current brightness stays.
  if (value < p->minimum || value > p->maximum) return fail(ERROR_INVALID_PARAMETER, false);
  p->current = value;
  // Both lookups here are sure to succeed, because physical_of has just resolved the same handle
  // and its monitor, and the lock has not been released since. A wait placed between them would
  // break that.
  const PhysicalHandle& ph = c.s.physical_handles[h];
  keep_latest(c.s.brightness_writes, BrightnessWrite{monitor_by_id(c.s, ph.monitor)->device, ph.index, value});
  return ok(true);
}

json on_destroy_physical_monitors(Call& c) {
  // One bad handle does not stop the rest from being released. Given one of the caller's own
  // handles and one of another process, the first is erased, the second is kept and the whole call
  // reports failure. A handle listed twice also fails, since its first mention erased it.
  bool all = true;
  for (const json& h : field(c.req, "handles")) {
    auto it = h.is_number() ? c.s.physical_handles.find(h.get<std::uint64_t>()) : c.s.physical_handles.end();
    if (it == c.s.physical_handles.end() || it->second.owner_pid != c.conn.pid) {
      all = false;
      continue;
    }
    c.s.physical_handles.erase(it);
  }
  return all ? ok(true) : fail(kErrorGraphicsInvalidPhysicalMonitorHandle, false);
}

// ---- display configuration: one active path per monitor ----
json on_query_display_config(Call& c) {
  json paths = json::array();
  // Target ids start at 0x100 and source ids at 0, both following the monitor's position in the
  // list. DisplayConfigGetDeviceInfo reverses this mapping, so the two must change together.
  for (size_t i = 0; i < c.s.monitors.size(); ++i)
    paths.push_back({{"source", i}, {"target", 0x100 + i}});
  return ok(paths);
}

json on_display_config_device_info(Call& c) {
  const UINT type = number(c.req, "type", 0u);
  const UINT id = number(c.req, "id", 0u);
  // Any type other than the source name is treated as a target. Target id 0x102 gives index 2,
  // while an id below 0x100 wraps round to a huge unsigned number and is rejected by the bounds
  // check below.
  const size_t index = type == kSourceName ? id : id - 0x100;
  if (index >= c.s.monitors.size()) return fail(ERROR_INVALID_PARAMETER);
  const Monitor& m = c.s.monitors[index];
  if (type == kSourceName) return ok(m.device);
  if (m.target_name_fails) return fail(kErrorNotSupported);
  return ok(m.friendly_name);
}

// ---- WMI ----
// What the caller waits before the answer counts (it pumps meanwhile on a single-threaded thread).
json with_latency(const State& s, json r) {
  json reply = ok(std::move(r));
  // Nothing sleeps here and the lock stays held; the delay is only reported. Failed WMI requests
  // do not pass through this function, so it adds no delay to them.
  reply["wait_ms"] = s.wmi.latency_ms;
  return reply;
}

json on_wmi_connect(Call& c) {
  std::string ns = lower8(c.req.value("namespace", ""));
  if (ns != "root\\wmi") return fail(kWbemInvalidNamespace);
  if (!c.s.wmi.available) return fail(kWbemTransportFailure);
  // Only successful connections are counted. The count survives sim.set_wmi and is reported by
  // sim.brightness_state.
  ++c.s.wmi.connections;
  return with_latency(c.s, true);
}

json typed(win::LONG type, json value) { return json{{"t", type}, {"v", std::move(value)}}; }

std::string methods_path(const std::string& instance) {
  // ExecMethod finds its panel by comparing the caller's path with this text character for
  // character, so the `__Path` of a row has to come from here too.
  return "\\\\.\\root\\wmi:WmiMonitorBrightnessMethods.InstanceName=\"" + instance + "\"";
}

// Every instance of a class with all its properties.
std::vector<json> instances(const State& s, const std::string& cls) {
  // An unknown class yields no rows, not an error, so a well-formed query on it succeeds with an
  // empty list. A panel can have a row in one brightness class and none in the other, as the two
  // flags are independent.
  std::vector<json> rows;
  if (cls == "WmiMonitorBrightness") {
    for (auto& p : s.wmi.panels)
      if (p.brightness_row)
        rows.push_back({{"Active", typed(kCimBoolean, p.brightness_active)},
                        {"CurrentBrightness", typed(kCimUint8, p.brightness)},
                        {"InstanceName", typed(kCimString, p.instance)}});
  } else if (cls == "WmiMonitorBrightnessMethods") {
    for (auto& p : s.wmi.panels)
      if (p.methods_row)
        rows.push_back({{"Active", typed(kCimBoolean, p.methods_active)},
                        {"InstanceName", typed(kCimString, p.instance)},
                        {"__Path", typed(kCimString, methods_path(p.instance))}});
  } else if (cls == "WmiMonitorID") {
    // The length is derived from the name: an array of 5 elements reports 5, and a name that is
    // not an array reports a null length.
    for (auto& m : s.wmi.ids)
      rows.push_back({{"Active", typed(kCimBoolean, m.active)},
                      {"InstanceName", typed(kCimString, m.instance)},
                      {"UserFriendlyName", typed(kCimUint16 | kCimArray, m.friendly)},
                      {"UserFriendlyNameLength", typed(kCimUint32, m.friendly.is_array() ? json(m.friendly.size()) : json())}});
  }
  return rows;
}

json on_wmi_exec_query(Call& c) {
  // Only a plain projection is accepted: upper-case keywords, no space after a comma, no `*`, no
  // WHERE, and at most one trailing space. "SELECT Active,InstanceName FROM WmiMonitorID" matches;
  // "SELECT * FROM WmiMonitorID" does not.
  static const std::regex form(R"(^SELECT ([A-Za-z_]+(?:,[A-Za-z_]+)*) FROM ([A-Za-z_]+) ?$)");
  std::smatch m;
  const std::string query = c.req.value("query", "");
  if (!std::regex_match(query, m, form)) return fail(kWbemInvalidQuery);
  const std::string cls = m[2];
  if (c.s.wmi.failing_query == cls) return fail(kWbemFailed);
  std::vector<std::string> fields;
  const std::string list = m[1];
  // For "Active,InstanceName" the first pass finds the comma at 6 and stores "Active", then
  // continues from 7; the second finds none, stores the rest and stops. The pattern rules out
  // empty names.
  for (size_t from = 0;;) {
    const size_t comma = list.find(',', from);
    fields.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  json rows = json::array();
  int index = 0;
  for (json& all : instances(c.s, cls)) {
    json row = json::object();
    for (auto& f : fields) {
      // Properties are checked against actual rows, so an unknown property fails the query only
      // when the class has at least one row.
      if (!all.contains(f)) return fail(kWbemInvalidQuery);
      row[f] = all[f];
      // The mistyped value replaces one property in one row. `index` counts the rows returned, not
      // the panels, so a panel without a row in this class does not use up a number.
      if (c.s.wmi.wrong_typed == cls + "." + f && c.s.wmi.wrong_typed_row == index) row[f] = typed(kCimString, "?");
    }
    rows.push_back(std::move(row));
    ++index;
  }
  return with_latency(c.s, rows);
}

json on_wmi_exec_method(Call& c) {
  const std::string path = c.req.value("path", "");
  if (c.req.value("method", "") != "WmiSetBrightness") return fail(kWbemInvalidParameter);
  // Only panels that offer a methods row can be reached, so a path kept from before sim.set_wmi
  // removed that row answers kWbemNotFound.
  auto panel = std::find_if(c.s.wmi.panels.begin(), c.s.wmi.panels.end(), [&](const WmiPanel& p) {
    return p.methods_row && methods_path(p.instance) == path;
  });
  if (panel == c.s.wmi.panels.end()) return fail(kWbemNotFound);
  if (c.s.wmi.method_fails) return fail(kWbemFailed);
  const json& in = field(c.req, "in");
  const std::uint32_t brightness = number(in, "Brightness", 0u), timeout = number(in, "Timeout", 0u);
  // The write is recorded before the return value is considered. A call set to return a nonzero
  // value thus shows up among the writes while the panel keeps its old brightness.
  keep_latest(c.s.wmi.writes, json{{"path", path}, {"brightness", brightness}, {"timeout", timeout}});
  if (c.s.wmi.return_value == 0) panel->brightness = brightness;
  return with_latency(c.s, json{{"ReturnValue", c.s.wmi.return_value}});
}

// ---- the controls (sim.*) ----
json on_set_physical_monitors(Call& c) {
  Monitor* m = monitor_by_id(c.s, c.u64("monitor"));
  if (!m) return fail(ERROR_INVALID_HANDLE, false);
  // The new list is assembled aside and then replaces the old one whole. An entry without numbers
  // gets the range 0 to 100 with a current value of 0.
  std::vector<PhysicalMonitor> list;
  for (const json& p : field(c.req, "monitors")) {
    PhysicalMonitor pm;
    pm.description = p.value("description", pm.description);
    pm.ddc = p.value("ddc", true);
    pm.minimum = number(p, "minimum", 0u);
    pm.current = number(p, "current", 0u);
    pm.maximum = number(p, "maximum", 100u);
    list.push_back(std::move(pm));
  }
  m->physical = std::move(list);
  return ok(true);
}

json on_set_display_config_name(Call& c) {
  Monitor* m = monitor_by_id(c.s, c.u64("monitor"));
  if (!m) return fail(ERROR_INVALID_HANDLE, false);
  // Both settings are replaced on every call, so leaving out `fails` turns an earlier failure off
  // and leaving out `name` empties the name.
  m->friendly_name = c.req.value("name", "");
  m->target_name_fails = c.req.value("fails", false);
  return ok(true);
}

json on_set_ddc_latency(Call& c) {
  // A missing value means 40 ms, and a negative one such as -5 becomes 0.
  c.s.ddc_latency_ms = std::max<std::int64_t>(0, number(c.req, "ms", static_cast<std::int64_t>(40)));
  return ok(true);
}

json on_brightness_state(Call& c) {
  json writes = json::array(), monitors = json::array();
  for (auto& w : c.s.brightness_writes) writes.push_back({{"device", w.device}, {"index", w.index}, {"value", w.value}});
  for (auto& m : c.s.monitors) {
    json currents = json::array();
    for (auto& p : m.physical) currents.push_back(p.current);
    monitors.push_back({{"monitor", m.id}, {"current", currents}});
  }
  // `handles` counts the physical-monitor handles still open across all processes, so a caller
  // that forgets to destroy its own shows up here.
  return ok(json{{"writes", writes}, {"handles", c.s.physical_handles.size()}, {"monitors", monitors},
                 {"wmi_writes", c.s.wmi.writes}, {"wmi_connections", c.s.wmi.connections}});
}

json on_set_wmi(Call& c) {
  // The configuration starts from a fresh object, so panels, ids and faults left out of the
  // request do not carry over from the previous one.
  Wmi w;
  w.available = c.req.value("available", true);
  for (const json& p : field(c.req, "panels")) {
    WmiPanel panel;
    panel.instance = p.value("instance", "");
    panel.brightness_row = p.value("brightness_row", true);
    panel.brightness_active = p.value("brightness_active", true);
    panel.brightness = number(p, "brightness", 50u);
    panel.methods_row = p.value("methods_row", true);
    panel.methods_active = p.value("methods_active", true);
    w.panels.push_back(std::move(panel));
  }
  for (const json& m : field(c.req, "ids")) {
    WmiMonitorId id;
    id.instance = m.value("instance", "");
    id.active = m.value("active", true);
    // Anything but an array is stored as null, and WmiMonitorID then reports both the name and its
    // length with null values.
    id.friendly = field(m, "friendly").is_array() ? m["friendly"] : json();
    w.ids.push_back(std::move(id));
  }
  w.return_value = number(c.req, "return_value", 0u);
  w.latency_ms = std::max<std::int64_t>(0, number(c.req, "latency_ms", static_cast<std::int64_t>(0)));
  w.failing_query = c.req.value("failing_query", "");
  w.method_fails = c.req.value("method_fails", false);
  w.wrong_typed = c.req.value("wrong_typed", "");
  // Rows are numbered from 0, so the default of -1 matches none and leaves every property
  // correctly typed.
  w.wrong_typed_row = number(c.req, "wrong_typed_row", -1);
  // The connection count and recorded writes are history, not configuration, so they are copied
  // over before the old object is replaced.
  w.connections = c.s.wmi.connections;
  w.writes = c.s.wmi.writes;
  c.s.wmi = std::move(w);
  return ok(true);
}

}  // namespace

void register_monitor_ops(OpTable& t) {
  t.add("sim.set_physical_monitors", on_set_physical_monitors);
  t.add("sim.set_display_config_name", on_set_display_config_name);
  t.add("sim.set_ddc_latency", on_set_ddc_latency);
  t.add("sim.brightness_state", on_brightness_state);
  t.add("sim.set_wmi", on_set_wmi);
  t.add("GetNumberOfPhysicalMonitorsFromHMONITOR", on_number_of_physical_monitors);
  t.add("GetPhysicalMonitorsFromHMONITOR", on_physical_monitors);
  t.add("GetMonitorBrightness", on_get_monitor_brightness);
  t.add("SetMonitorBrightness", on_set_monitor_brightness);
  t.add("DestroyPhysicalMonitors", on_destroy_physical_monitors);
  t.add("QueryDisplayConfig", on_query_display_config);
  t.add("DisplayConfigGetDeviceInfo", on_display_config_device_info);
  t.add("wmi.ConnectServer", on_wmi_connect);
  t.add("wmi.ExecQuery", on_wmi_exec_query);
  t.add("wmi.ExecMethod", on_wmi_exec_method);
}

}  // namespace winsim
