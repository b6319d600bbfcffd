// Monitor brightness: WMI rows (shell/wmi_brightness), DDC/CI rows through dxva2, names from the
// monitors, the display configuration and WMI.
#include "shell/brightness.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "base/text.h"
#include "platform/appshell/window.h"
#include "platform/win/dxva2.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "shell/wmi_brightness.h"

namespace shell {

namespace {

constexpr int kDesignWidth = 343;
// Design units, scaled by client width / 343: in a client 686 pixels wide the track runs from
// pixel 132 to pixel 652.
constexpr int kTrackLeft = 66, kBrightnessTrackRight = 326;

// A UTF-16 array up to its first NUL, invalid units replaced, trimmed.
template <std::size_t N>
std::string fixed_text(const win::WCHAR (&a)[N]) {
  // The bound is tested before the element, so an array filled to its last unit without a NUL is
  // not read past its end.
  std::size_t n = 0;
  while (n < N && a[n]) ++n;
  return std::string(base::trim(win::text::narrow(std::u16string_view(a, n))));
}

// Maps a GDI device name to the friendly name of the monitor on it. A failed query gives an empty
// map, and callers then fall through to their other name sources. When several active paths share
// one source (mirrored screens), the last usable name wins.
std::map<std::string, std::string> display_config_names() {
  std::map<std::string, std::string> names;
  win::UINT32 paths = 0, modes = 0;
  if (win::GetDisplayConfigBufferSizes(win::QDC_ONLY_ACTIVE_PATHS, &paths, &modes) != 0) return names;
  std::vector<win::DISPLAYCONFIG_PATH_INFO> path_info(paths);
  std::vector<win::DISPLAYCONFIG_MODE_INFO> mode_info(modes);
  // The configuration can change between the size call and this one; the buffers may then be too
  // small, the query fails and the map stays empty.
  if (win::QueryDisplayConfig(win::QDC_ONLY_ACTIVE_PATHS, &paths, path_info.data(), &modes, mode_info.data(), nullptr) != 0)
    return names;
  // The query writes back how many paths it filled, which can be fewer than were allocated; the
  // unused tail must not be walked.
  path_info.resize(paths);
  for (const auto& p : path_info) {
    // Each request is identified by its header: type, size, adapter and id have to be set before
    // the call. The adapter goes with the id because ids are unique just within one adapter.
    win::DISPLAYCONFIG_SOURCE_DEVICE_NAME source;
    source.header.type = win::DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = p.sourceInfo.adapterId;
    source.header.id = p.sourceInfo.id;
    win::DISPLAYCONFIG_TARGET_DEVICE_NAME target;
    target.header.type = win::DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = p.targetInfo.adapterId;
    target.header.id = p.targetInfo.id;
    if (win::DisplayConfigGetDeviceInfo(&source.header) != 0 || win::DisplayConfigGetDeviceInfo(&target.header) != 0)
      continue;
    std::string device = fixed_text(source.viewGdiDeviceName), friendly = fixed_text(target.monitorFriendlyDeviceName);
    // The key has to be the GDI device name, since list_brightness_monitors looks it up with the
    // szDevice of GetMonitorInfoW.
    if (!device.empty() && !friendly.empty() && !is_generic_monitor_name(friendly)) names[device] = friendly;
  }
  return names;
}

// Physical monitors of one handle, destroyed with the holder.
struct PhysicalMonitors {
  std::vector<win::PHYSICAL_MONITOR> list;
  // Set after the handles were really fetched. The list is resized before that call, so its size
  // alone does not tell whether there is anything to destroy.
  bool obtained = false;
  ~PhysicalMonitors() {
    if (obtained) win::DestroyPhysicalMonitors(static_cast<win::DWORD>(list.size()), list.data());
  }
};

// The row's display gets the percent; the outcome (discarded by the caller) in the Part's texts.
base::Status write_display(const BrightnessControl& control, std::uint8_t percent) {
  if (auto* wmi = std::get_if<WmiControl>(&control)) return wmi_set_brightness(wmi->object_path, percent);
  const auto& ddc = std::get<DdcControl>(control);
  // The handle is copied out in its own block so that the list lock is released before the slow
  // DDC/CI calls.
  win::HMONITOR handle = nullptr;
  {
    auto handles = brightness_monitor_handles().lock(kBrightnessStateUnavailable);
    if (!handles) return base::err(handles.error());
    // The index dates from when the row was listed; a refresh may since have put a shorter list in
    // place.
    if (ddc.monitor_index >= (*handles)->size()) return base::err("显示器已断开连接");
    handle = (**handles)[ddc.monitor_index];
  }
  win::DWORD n = 0;
  if (!win::GetNumberOfPhysicalMonitorsFromHMONITOR(handle, &n))
    return base::err("读取显示器数量失败: " + win::text::last_windows_error_text());
  PhysicalMonitors physical;
  physical.list.resize(n);
  if (n == 0 || !win::GetPhysicalMonitorsFromHMONITOR(handle, n, physical.list.data()))
    return base::err("读取物理显示器失败: " + win::text::last_windows_error_text());
  // From here on each return destroys the physical handles through the holder.
  physical.obtained = true;
  // The count was read anew above and may be lower than when the row was made.
  if (ddc.physical_index >= n) return base::err("显示器已断开连接");
  win::DWORD minimum = 0, current = 0, maximum = 0;
  win::HANDLE monitor = physical.list[ddc.physical_index].hPhysicalMonitor;
  // The range is read again for every write because the percent has to be turned into the
  // monitor's own scale: with a range of 20 to 80, 50 percent becomes 50.
  if (!win::GetMonitorBrightness(monitor, &minimum, &current, &maximum)) return base::err("当前显示器不支持软件亮度调节");
  if (!win::SetMonitorBrightness(monitor, brightness_value(minimum, maximum, percent))) return base::err("设置显示器亮度失败");
  return base::ok();
}

// The module's process-wide state, never destroyed.
struct BrightnessState {
  base::Guarded<std::vector<BrightnessTarget>> targets;
  base::Guarded<std::vector<win::HMONITOR>> monitor_handles;
  // A write to a display is under way (the UI thread may pump meanwhile and come back here).
  std::atomic<bool> writing{false};
};

BrightnessState& brightness_state() {
  static auto* s = new BrightnessState;
  return *s;
}

}  // namespace

base::Guarded<std::vector<BrightnessTarget>>& brightness_targets() { return brightness_state().targets; }
base::Guarded<std::vector<win::HMONITOR>>& brightness_monitor_handles() { return brightness_state().monitor_handles; }

// Rounds down and stays within 0 to 100: minimum 20, current 50, maximum 80 gives 30 * 100 / 60 =
// 50. The 64-bit offset keeps the multiplication from overflowing. An empty or reversed range is
// divided by 1 instead of 0, so a current value at or below the minimum gives 0 and one above it
// gives 100.
std::uint8_t brightness_percent(std::uint32_t minimum, std::uint32_t current, std::uint32_t maximum) {
  const std::uint64_t range = maximum >= minimum ? maximum - minimum : 0;
  const std::uint64_t offset = current >= minimum ? current - minimum : 0;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(offset * 100 / std::max<std::uint64_t>(range, 1), 100));
}

// The inverse of brightness_percent for a percent of 0 to 100, also rounding down, so a round trip
// can lose one: 50 percent of 0 to 255 is 127, which reads back as 49. A reversed range gives the
// minimum.
std::uint32_t brightness_value(std::uint32_t minimum, std::uint32_t maximum, std::uint8_t percent) {
  const std::uint64_t range = maximum >= minimum ? maximum - minimum : 0;
  const std::uint64_t product = std::min<std::uint64_t>(range * percent, 0xFFFFFFFFu);
  return minimum + static_cast<std::uint32_t>(product / 100);
}

// At a client width of 343 the track spans pixels 66 to 326, so x = 196 gives 130 * 100 / 260 =
// 50. Left of the track is 0, right of it 100. Both edges are scaled before they are subtracted,
// so the span matches the rounded pixel positions.
std::optional<std::uint8_t> track_percent(int client_width, int x, int left_design, int right_design) {
  const std::int64_t left = std::int64_t{client_width} * left_design / kDesignWidth;
  const std::int64_t right = std::int64_t{client_width} * right_design / kDesignWidth;
  const std::int64_t span = right - left;
  if (span <= 0) return std::nullopt;  // no track: the pointer does nothing
  if (x < left) return 0;
  return static_cast<std::uint8_t>(std::min<std::int64_t>(x - left, span) * 100 / span);
}

// Rebuilds the handle list from the centre of each available monitor. The list is replaced in the
// last step, so a failure on the way leaves the previous one in use.
base::Status refresh_brightness_monitor_handles(const appshell::AppHandle& app) {
  auto monitors = appshell::available_monitors(app);
  if (!monitors) return base::err(monitors.error());
  struct Centre {
    std::int32_t x, y;
  };
  std::vector<Centre> centres;
  for (auto& m : *monitors)
    centres.push_back({static_cast<std::int32_t>(m.position.x + static_cast<std::int32_t>(m.size.width) / 2),
                       static_cast<std::int32_t>(m.position.y + static_cast<std::int32_t>(m.size.height) / 2)});
  // Left to right, then top to bottom. This order decides monitor_index and the number in a
  // fallback name.
  std::stable_sort(centres.begin(), centres.end(), [](const Centre& a, const Centre& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  std::vector<win::HMONITOR> handles;
  for (auto& c : centres)
    if (win::HMONITOR h = win::MonitorFromPoint({c.x, c.y}, win::MONITOR_DEFAULTTONEAREST)) handles.push_back(h);
  // unique drops neighbours only; mirrored monitors share a centre, so the sort has put them side
  // by side.
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  if (handles.empty()) return base::err("无法确定可用显示器");
  auto list = brightness_monitor_handles().lock(kBrightnessStateUnavailable);
  if (!list) return base::err(list.error());
  **list = std::move(handles);
  return base::ok();
}

base::Result<std::vector<BrightnessTarget>> list_brightness_monitors() {
  std::vector<BrightnessTarget> rows;
  // A WMI failure is not an error here: it just adds no rows, and the DDC/CI monitors are still
  // listed.
  if (auto builtin = list_builtin_brightness_controllers())
    for (auto& c : *builtin) rows.push_back({c.name, WmiControl{c.object_path}, c.percent});
  // Works on a copy, so the lock is not held during the WMI and display calls below.
  std::optional<std::vector<win::HMONITOR>> handles;
  if (auto held = brightness_monitor_handles().lock(kBrightnessStateUnavailable)) handles = **held;
  if (handles) {
    const auto config_names = display_config_names();
    const MonitorNameMap wmi_names = load_wmi_monitor_names();
    std::vector<std::string> fallback;
    for (auto& [instance, name] : wmi_names)
      if (!is_generic_monitor_name(name)) fallback.push_back(name);
    std::sort(fallback.begin(), fallback.end());  // by UTF-8 bytes
    fallback.erase(std::unique(fallback.begin(), fallback.end()), fallback.end());
    // m and p go into DdcControl as positions in the full lists, so a skipped monitor must not
    // shift the indexes of those after it.
    for (std::size_t m = 0; m < handles->size(); ++m) {
      win::HMONITOR handle = (*handles)[m];
      win::DWORD n = 0;
      if (!win::GetNumberOfPhysicalMonitorsFromHMONITOR(handle, &n) || n == 0) continue;
      PhysicalMonitors physical;
      physical.list.resize(n);
      if (!win::GetPhysicalMonitorsFromHMONITOR(handle, n, physical.list.data())) continue;
      physical.obtained = true;
      for (std::size_t p = 0; p < n; ++p) {
        win::DWORD minimum = 0, current = 0, maximum = 0;
        // A monitor that does not answer gets no row.
        if (!win::GetMonitorBrightness(physical.list[p].hPhysicalMonitor, &minimum, &current, &maximum)) continue;
        std::string name = fixed_text(physical.list[p].szPhysicalMonitorDescription);
        // Names are tried in order: the monitor's own description, the display configuration, then
        // the fallback below.
        if (is_generic_monitor_name(name)) {
          name.clear();
          win::MONITORINFOEXW info;
          // The size of the extended structure is what makes GetMonitorInfoW fill in szDevice.
          info.cbSize = sizeof info;
          if (win::GetMonitorInfoW(handle, reinterpret_cast<win::MONITORINFO*>(&info))) {
            auto it = config_names.find(fixed_text(info.szDevice));
            if (it != config_names.end() && !is_generic_monitor_name(it->second)) name = it->second;
          }
        }
        // Chosen by position: with two WMI names, the monitor at m = 1 takes the second, and the
        // one at m = 2 becomes "显示器 3".
        if (name.empty()) name = m < fallback.size() ? fallback[m] : "显示器 " + std::to_string(m + 1);
        rows.push_back({name, DdcControl{m, p}, brightness_percent(minimum, current, maximum)});
      }
    }
  }
  if (rows.empty()) return base::err("没有可用的显示器亮度控制器");
  return rows;
}

void set_brightness_from_pointer(win::HWND window, std::size_t row, int x) {
  win::RECT client;
  if (!win::GetClientRect(window, &client)) return;
  auto wanted = track_percent(client.right - client.left, x, kTrackLeft, kBrightnessTrackRight);
  if (!wanted) return;
  std::uint8_t percent = *wanted;
  BrightnessControl control;
  {
    auto targets = brightness_targets().lock(kBrightnessStateUnavailable);
    // An unchanged percent ends here, so pointer moves within one step cause neither a repaint nor
    // a write.
    if (!targets || row >= (*targets)->size() || (**targets)[row].percent == percent) return;
    (**targets)[row].percent = percent;
    control = (**targets)[row].control;
  }
  // The slider moves before the display is asked; painting takes the target-list lock itself.
  win::InvalidateRect(window, nullptr, win::FALSE);
  // Paints at once; otherwise the slider would wait until the write below has finished.
  win::UpdateWindow(window);
  if (brightness_state().writing.exchange(true)) return;  // the write under way follows up with this percent
  for (;;) {
    (void)write_display(control, percent);  // the row keeps its percent even when the display refused
    // The row is looked up again after each write, since the list may have been replaced
    // meanwhile; the same control must still be there. If the pointer went from 40 over 47 to 55
    // during the write of 40, the next write is 55. The lock ends with each pass, so the write
    // runs without it.
    auto targets = brightness_targets().lock(kBrightnessStateUnavailable);
    if (!targets || row >= (*targets)->size() || !((**targets)[row].control == control) ||
        (**targets)[row].percent == percent)
      break;
    percent = (**targets)[row].percent;
  }
  // Cleared after the loop has found nothing more to write; until then a nested call leaves its
  // percent to this loop.
  brightness_state().writing = false;
  win::InvalidateRect(window, nullptr, win::TRUE);
}

}  // namespace shell
