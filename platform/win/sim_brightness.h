// Stand-in-only controls of the simulated session for monitor brightness: the physical monitors behind
// each monitor (dxva2.h), the display configuration's names, DDC/CI's time, the session's WMI (wbem.h)
// and the records of what was written. Only platform/, tests and benchmarks may use this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/win/types.h"

namespace win::sim {
// The physical monitors behind a display monitor (each monitor starts with one "Generic PnP Monitor"
// answering DDC/CI, 0 to 100, at 50). Removing the monitor (remove_monitor) unplugs them: their handles
// fail from then on.
struct PhysicalMonitorSpec {
  std::u16string description = u"Generic PnP Monitor";
  bool ddc = true;  // answers GetMonitorBrightness / SetMonitorBrightness
  DWORD minimum = 0, current = 50, maximum = 100;
};
base::Status set_physical_monitors(HMONITOR monitor, const std::vector<PhysicalMonitorSpec>& monitors);
// The display configuration's target name of the monitor's path ("" by default); `fails`: asking for it
// fails.
base::Status set_display_config_name(HMONITOR monitor, const std::u16string& friendly_name, bool fails = false);
base::Status set_ddc_latency(long long ms);  // each DDC/CI call's time, 40 ms by default
struct BrightnessWrite {
  std::u16string device;  // the monitor's device name ("\\.\DISPLAY1")
  unsigned index = 0;     // of the physical monitor
  DWORD value = 0;
};
struct WmiWrite {
  std::u16string object_path;
  DWORD brightness = 0, timeout = 0;
};
struct BrightnessState {
  std::vector<BrightnessWrite> writes;  // every SetMonitorBrightness that changed a display, in order
  unsigned open_handles = 0;            // physical-monitor handles not yet destroyed
  std::vector<std::pair<HMONITOR, std::vector<DWORD>>> current;  // each monitor's physical brightnesses
  std::vector<WmiWrite> wmi_writes;     // every WmiSetBrightness, in order
  unsigned wmi_connections = 0;         // ConnectServer calls that succeeded
};
base::Result<BrightnessState> brightness_state();
// The session's WMI (ROOT\WMI), absent until given: built-in panels (a WmiMonitorBrightness and a
// WmiMonitorBrightnessMethods row each, either may be left out or inactive) and WmiMonitorID rows.
struct WmiPanel {
  std::u16string instance_name;
  bool brightness_row = true, brightness_active = true;
  std::uint32_t brightness = 50;  // CurrentBrightness (any byte)
  bool methods_row = true, methods_active = true;
};
struct WmiMonitorId {
  std::u16string instance_name;
  bool active = true;
  std::optional<std::vector<std::uint16_t>> friendly_name;  // UserFriendlyName; none: null
};
struct WmiService {
  bool available = true;  // false: ConnectServer fails
  std::vector<WmiPanel> panels;
  std::vector<WmiMonitorId> monitor_ids;
  std::uint32_t return_value = 0;  // WmiSetBrightness's ReturnValue
  long long latency_ms = 0;        // each call's time (a single-threaded caller pumps its messages)
  std::string failing_query;       // the class whose query fails
  bool method_fails = false;       // ExecMethod fails
  std::string wrong_typed;         // "Class.Property" answered as a text in row `wrong_typed_row`
  int wrong_typed_row = -1;
};
base::Status set_wmi_service(const WmiService& service);

}  // namespace win::sim
