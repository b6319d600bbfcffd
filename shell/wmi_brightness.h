// WMI brightness records: the built-in panels driven through ROOT\WMI (their brightness, the object to
// call WmiSetBrightness on), the monitors' friendly names, and the test for a placeholder monitor name.
// One WMI connection per thread, made on first use and kept. Every call blocks its thread until WMI
// answers (the UI thread pumps its messages meanwhile, as an outgoing COM call does).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/record.h"
#include "base/result.h"

namespace records {

// The output parameters of the brightness method call, as the WMI client hands them over.
struct WmiSetBrightnessOutput {
  std::uint32_t ReturnValue = 0;
};

base::Result<WmiSetBrightnessOutput> read_wmi_set_brightness_output(const nlohmann::json& value);

template <>
struct Record<WmiSetBrightnessOutput> {
  static constexpr std::string_view name = "WmiSetBrightnessOutput";
  static constexpr auto fields = std::make_tuple(required("ReturnValue", &WmiSetBrightnessOutput::ReturnValue));
};

}  // namespace records

namespace shell {

// The WMI records, each read with one query over exactly these properties in this order.
struct WmiMonitorBrightness {
  bool Active = false;
  std::uint8_t CurrentBrightness = 0;
  std::string InstanceName;
};
struct WmiMonitorBrightnessMethods {
  bool Active = false;
  std::string InstanceName;
  std::string Path;  // the property "__Path"
};
struct WmiMonitorID {
  bool Active = false;
  std::string InstanceName;
  std::optional<std::vector<std::uint16_t>> UserFriendlyName;  // absent when null or empty
  std::optional<std::uint32_t> UserFriendlyNameLength;         // read, not used
};
struct WmiSetBrightnessInput {
  std::uint32_t Timeout = 0;
  std::uint8_t Brightness = 0;
};

// The query text of each record: "SELECT " + fields joined by "," + " FROM " + class + " ".
std::string wmi_brightness_query();
std::string wmi_brightness_methods_query();
std::string wmi_monitor_id_query();

struct WmiBrightnessController {
  std::string name;
  std::string object_path;  // the __Path of its WmiMonitorBrightnessMethods object
  std::uint8_t percent = 0;
};

// InstanceName (exact) → display name.
using MonitorNameMap = std::map<std::string, std::string>;

// In the order WMI returns the methods objects; an empty list is a success.
base::Result<std::vector<WmiBrightnessController>> list_builtin_brightness_controllers();
base::Status read_wmi_monitor_names(MonitorNameMap& names);
MonitorNameMap load_wmi_monitor_names();  // empty when the names cannot be read
base::Status wmi_set_brightness(const std::string& object_path, std::uint8_t percent);

// A UserFriendlyName's code units as a name: up to the first 0, each unit's low byte as U+0000–U+00FF,
// trimmed.
std::string friendly_name_from_units(const std::vector<std::uint16_t>& units);
bool is_generic_monitor_name(std::string_view name);

}  // namespace shell
