#include "shell/system_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/mmdevice.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "shell/input_method.h"

namespace shell {

namespace {

base::Status failed(const char* prefix, win::HRESULT hr) {
  return base::err(std::string(prefix) + win::text::windows_error_text(static_cast<std::uint32_t>(hr)));
}

// The default playback device's volume interface; members release in reverse order, COM last.
struct Endpoint {
  win::ComInit com{win::COINIT_MULTITHREADED};
  win::ComPtr<win::IMMDeviceEnumerator> enumerator;
  win::ComPtr<win::IMMDevice> device;
  win::ComPtr<win::IAudioEndpointVolume> volume;
};

base::Status open_endpoint(Endpoint& e) {
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_MMDeviceEnumerator, nullptr, win::CLSCTX_ALL,
                                          win::IID_IMMDeviceEnumerator, e.enumerator.put());
  if (win::FAILED(hr) || !e.enumerator) return failed("初始化系统声音设备失败: ", win::FAILED(hr) ? hr : win::E_POINTER);
  hr = e.enumerator->GetDefaultAudioEndpoint(win::eRender, win::eConsole, e.device.out());
  if (win::FAILED(hr) || !e.device) return failed("读取默认播放设备失败: ", win::FAILED(hr) ? hr : win::E_POINTER);
  hr = e.device->Activate(win::IID_IAudioEndpointVolume, win::CLSCTX_ALL, nullptr, e.volume.put());
  if (win::FAILED(hr) || !e.volume) return failed("读取系统音量状态失败: ", win::FAILED(hr) ? hr : win::E_POINTER);
  return base::ok();
}

base::Status set_mute_on(Endpoint& e, bool muted) {
  if (win::HRESULT hr = e.volume->SetMute(muted ? win::TRUE : win::FALSE, nullptr); win::FAILED(hr))
    return failed("设置系统静音状态失败: ", hr);
  return base::ok();
}

base::Result<bool> read_mute(Endpoint& e) {
  win::BOOL muted = win::FALSE;
  if (win::HRESULT hr = e.volume->GetMute(&muted); win::FAILED(hr)) return base::err(failed("读取系统静音状态失败: ", hr).error());
  return muted != win::FALSE;
}

void key(win::BYTE vk, bool down) { win::keybd_event(vk, 0, down ? 0 : win::KEYEVENTF_KEYUP, 0); }

void chord(win::BYTE modifier, std::optional<win::BYTE> vk) {
  key(modifier, true);
  if (vk) {
    key(*vk, true);
    key(*vk, false);
  }
  key(modifier, false);
}

constexpr win::BYTE kLeftWin = 0x5B;

}  // namespace

SystemSoundState sound_state_of(bool muted, float scalar) {
  const float clamped = std::clamp(scalar, 0.0f, 1.0f);
  return SystemSoundState{muted, static_cast<std::uint8_t>(std::round(clamped * 100.0f))};
}

base::Result<SystemSoundState> get_system_sound_state() {
  Endpoint e;
  if (base::Status opened = open_endpoint(e); !opened) return base::err(std::move(opened).error());
  base::Result<bool> muted = read_mute(e);
  if (!muted) return base::err(std::move(muted).error());
  float scalar = 0;
  if (win::HRESULT hr = e.volume->GetMasterVolumeLevelScalar(&scalar); win::FAILED(hr))
    return base::err(failed("读取系统音量失败: ", hr).error());
  return sound_state_of(*muted, scalar);
}

base::Result<SystemSoundState> set_system_mute(bool muted) {
  base::Result<SystemSoundState> before = get_system_sound_state();
  if (!before) return before;
  Endpoint e;
  if (base::Status opened = open_endpoint(e); !opened) return base::err(std::move(opened).error());
  if (base::Status set = set_mute_on(e, muted); !set) return base::err(std::move(set).error());
  return SystemSoundState{muted, before->volumePercent};
}

base::Result<SystemSoundState> set_system_volume(std::uint8_t percent) {
  const std::uint8_t p = std::min<std::uint8_t>(percent, 100);
  Endpoint e;
  if (base::Status opened = open_endpoint(e); !opened) return base::err(std::move(opened).error());
  if (win::HRESULT hr = e.volume->SetMasterVolumeLevelScalar(static_cast<float>(p) / 100.0f, nullptr); win::FAILED(hr))
    return base::err(failed("设置系统音量失败: ", hr).error());
  if (base::Status set = set_mute_on(e, percent == 0); !set) return base::err(std::move(set).error());
  base::Result<bool> muted = read_mute(e);
  if (!muted) return base::err(std::move(muted).error());
  return SystemSoundState{*muted, p};
}

PowerReading read_power_status() {
  win::SYSTEM_POWER_STATUS status{};
  if (!win::GetSystemPowerStatus(&status)) return {};
  PowerReading r;
  if (status.BatteryFlag != 128 && status.BatteryLifePercent != 255)
    r.battery_percent = std::min<std::uint8_t>(status.BatteryLifePercent, 100);
  r.charging = status.ACLineStatus == 1;
  return r;
}

base::Result<records::TopBarSystemState> get_top_bar_system_state() {
  base::Result<SystemSoundState> sound = get_system_sound_state();
  if (!sound) return base::err(std::move(sound).error());
  const PowerReading power = read_power_status();
  const InputMethodInfo input = detect_input_method(std::nullopt, false);
  return records::TopBarSystemState{input.label, input.id, std::nullopt, sound->muted, power.battery_percent, power.charging};
}

void press_win_space() { chord(kLeftWin, win::BYTE{0x20}); }
void press_win_a() { chord(kLeftWin, win::BYTE{0x41}); }
void press_win_key() { chord(kLeftWin, std::nullopt); }

}  // namespace shell
