// mmdevapi: the default audio endpoint and its volume (IMMDeviceEnumerator, IMMDevice,
// IAudioEndpointVolume), served by the session's one render endpoint. Create the enumerator with
// CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, …) in an
// apartment. Each method is one request, so a control can make any of them fail.
#pragma once

#include "platform/win/ole32.h"

namespace win {

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);

struct IAudioEndpointVolume : IUnknown {
  virtual HRESULT SetMasterVolumeLevelScalar(float level, const GUID* event_context) = 0;  // 0.0 to 1.0
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
  virtual HRESULT SetMute(BOOL mute, const GUID* event_context) = 0;
  virtual HRESULT GetMute(BOOL* mute) = 0;

 protected:
  ~IAudioEndpointVolume() = default;
};

struct IMMDevice : IUnknown {
  // Only IID_IAudioEndpointVolume is offered.
  virtual HRESULT Activate(REFIID iid, DWORD clsctx, void* params, void** out) = 0;

 protected:
  ~IMMDevice() = default;
};

struct IMMDeviceEnumerator : IUnknown {
  // E_NOTFOUND when the system has no such endpoint.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

inline constexpr CLSID CLSID_MMDeviceEnumerator{0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IMMDeviceEnumerator{0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IMMDevice{0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IAudioEndpointVolume{0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};

}  // namespace win
