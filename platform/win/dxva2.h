// dxva2: the physical monitors behind a display monitor (HMONITOR) and their brightness over DDC/CI.
// The session holds each monitor's physical monitors (description, whether DDC/CI answers, minimum,
// current and maximum brightness); every call takes the session's latency for a DDC/CI exchange
// (40 ms unless a test sets another, sim::set_ddc_latency) and each write is recorded.
#pragma once

#include "platform/win/types.h"

namespace win {

using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;

constexpr int PHYSICAL_MONITOR_DESCRIPTION_SIZE = 128;

struct PHYSICAL_MONITOR {
  HANDLE hPhysicalMonitor = nullptr;
  WCHAR szPhysicalMonitorDescription[PHYSICAL_MONITOR_DESCRIPTION_SIZE] = {};
};

BOOL GetNumberOfPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD* count);
// Fills `count` entries with new handles, which DestroyPhysicalMonitors gives back.
BOOL GetPhysicalMonitorsFromHMONITOR(HMONITOR monitor, DWORD count, PHYSICAL_MONITOR* monitors);
BOOL GetMonitorBrightness(HANDLE monitor, DWORD* minimum, DWORD* current, DWORD* maximum);
BOOL SetMonitorBrightness(HANDLE monitor, DWORD brightness);
BOOL DestroyPhysicalMonitors(DWORD count, PHYSICAL_MONITOR* monitors);

// ---- display configuration (user32) ----
constexpr UINT32 QDC_ONLY_ACTIVE_PATHS = 0x00000002;

struct LUID {
  DWORD LowPart = 0;
  LONG HighPart = 0;
};

struct DISPLAYCONFIG_PATH_SOURCE_INFO {
  LUID adapterId;
  UINT32 id = 0;
  UINT32 modeInfoIdx = 0;
  UINT32 statusFlags = 0;
};

struct DISPLAYCONFIG_PATH_TARGET_INFO {
  LUID adapterId;
  UINT32 id = 0;
  UINT32 modeInfoIdx = 0;
  UINT32 outputTechnology = 0;
  UINT32 rotation = 0;
  UINT32 scaling = 0;
  UINT32 refreshRateNumerator = 0, refreshRateDenominator = 0;
  UINT32 scanLineOrdering = 0;
  BOOL targetAvailable = FALSE;
  UINT32 statusFlags = 0;
};

struct DISPLAYCONFIG_PATH_INFO {
  DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
  DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
  UINT32 flags = 0;
};

// The modes are not modelled beyond their count.
struct DISPLAYCONFIG_MODE_INFO {
  UINT32 infoType = 0;
  UINT32 id = 0;
  LUID adapterId;
};

constexpr UINT32 DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1;
constexpr UINT32 DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2;

struct DISPLAYCONFIG_DEVICE_INFO_HEADER {
  UINT32 type = 0;
  UINT32 size = 0;
  LUID adapterId;
  UINT32 id = 0;
};

struct DISPLAYCONFIG_SOURCE_DEVICE_NAME {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  WCHAR viewGdiDeviceName[32] = {};
};

struct DISPLAYCONFIG_TARGET_DEVICE_NAME {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  UINT32 flags = 0;
  UINT32 outputTechnology = 0;
  UINT16 edidManufactureId = 0;
  UINT16 edidProductCodeId = 0;
  UINT32 connectorInstance = 0;
  WCHAR monitorFriendlyDeviceName[64] = {};
  WCHAR monitorDevicePath[128] = {};
};

// Win32 error codes (ERROR_SUCCESS on success), as these functions answer.
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* path_count, UINT32* mode_count);
LONG QueryDisplayConfig(UINT32 flags, UINT32* path_count, DISPLAYCONFIG_PATH_INFO* paths, UINT32* mode_count,
                        DISPLAYCONFIG_MODE_INFO* modes, void* topology);
LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request);

}  // namespace win
