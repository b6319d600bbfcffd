/*
 * Reads and sets the sound of the default playback device, reads the battery and the current media
 * session, and sends Windows-key shortcuts as synthetic keystrokes. Each sound function opens its
 * own `Endpoint` and works through its volume interface, so a newly chosen default device is
 * picked up by the next call. Each media function requests a session manager, takes the current
 * session from it and blocks the calling thread until the asynchronous operations complete. Errors
 * carry a fixed prefix followed by the Windows error text; the battery and the details of a media
 * session fall back to defaults instead.
 */
#include "shell/system_controls.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/records/codec.h"
#include "base/text.h"
#include "platform/win/com_ptr.h"
#include "platform/win/kernel32.h"
#include "platform/win/mmdevice.h"
#include "platform/win/user32.h"
#include "platform/win/win_text.h"
#include "platform/win/winrt_media.h"
#include "shell/input_method.h"

namespace shell {

namespace {

// Takes `hr` as it is, so a caller whose call succeeded but gave no object must pass a failure
// code itself.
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

// Each step fills the member the next one calls through, so `e.volume` may be used only after this
// has returned ok.
base::Status open_endpoint(Endpoint& e) {
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_MMDeviceEnumerator, nullptr, win::CLSCTX_ALL,
                                          win::IID_IMMDeviceEnumerator, e.enumerator.put());
  // A success code with an empty pointer is reported as E_POINTER; otherwise the message would
  // carry the text of a success.
  if (win::FAILED(hr) || !e.enumerator) return failed("初始化系统声音设备失败: ", win::FAILED(hr) ? hr : win::E_POINTER);
  // The default device is kept per role; this takes the console one, which can differ from the
  // default for communications.
  hr = e.enumerator->GetDefaultAudioEndpoint(win::eRender, win::eConsole, e.device.out());
  if (win::FAILED(hr) || !e.device) return failed("读取默认播放设备失败: ", win::FAILED(hr) ? hr : win::E_POINTER);
  hr = e.device->Activate(win::IID_IAudioEndpointVolume, win::CLSCTX_ALL, nullptr, e.volume.put());
  if (win::FAILED(hr) || !e.volume) return failed("读取系统音量状态失败: ", win::FAILED(hr) ? hr : win::E_POINTER);
  return base::ok();
}

base::Status set_mute_on(Endpoint& e, bool muted) {
  // SetMute answers S_FALSE when the switch already stands as asked; FAILED lets that through as
  // success. The null argument means no event context is passed on to volume listeners.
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

// The modifier stays down around the tap of `vk`, and its release comes last; without that release
// Windows would go on treating it as held. With no `vk` the modifier is tapped alone.
void chord(win::BYTE modifier, std::optional<win::BYTE> vk) {
  key(modifier, true);
  if (vk) {
    key(*vk, true);
    key(*vk, false);
  }
  key(modifier, false);
}

constexpr auto kLeftWin = static_cast<win::BYTE>(win::VK_LWIN);

SystemSoundState sound_state_of(bool muted, float scalar) {
  // Clamping first keeps the product within 0 to 100, so it fits the byte; a scalar of 0.456 gives
  // 45.6 and rounds to 46.
  const float clamped = std::clamp(scalar, 0.0f, 1.0f);
  return SystemSoundState{muted, static_cast<std::uint8_t>(std::round(clamped * 100.0f))};
}

}  // namespace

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
  // This read opens and closes an endpoint of its own; when it fails, the mute switch has not been
  // touched.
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
  // The level goes in before the switch, so a muted device is unmuted at its new volume, not its
  // old one. A `percent` of 150 becomes 100 and is sent as 1.0; 37 is sent as 0.37.
  if (win::HRESULT hr = e.volume->SetMasterVolumeLevelScalar(static_cast<float>(p) / 100.0f, nullptr); win::FAILED(hr))
    return base::err(failed("设置系统音量失败: ", hr).error());
  if (base::Status set = set_mute_on(e, percent == 0); !set) return base::err(std::move(set).error());
  // The switch is read back from the device, while the volume in the answer is the clamped
  // request.
  base::Result<bool> muted = read_mute(e);
  if (!muted) return base::err(std::move(muted).error());
  return SystemSoundState{*muted, p};
}

PowerReading read_power_status() {
  win::SYSTEM_POWER_STATUS status{};
  if (!win::GetSystemPowerStatus(&status)) return {};
  PowerReading r;
  // Windows reports 128 in the flag for no system battery and 255 in the percentage for an unknown
  // charge; either leaves `battery_percent` empty.
  if (status.BatteryFlag != 128 && status.BatteryLifePercent != 255)
    r.battery_percent = std::min<std::uint8_t>(status.BatteryLifePercent, 100);
  // This tells mains power, not current flowing into the battery: a full battery on mains reads
  // true, and an unknown line status (255) reads false.
  r.charging = status.ACLineStatus == 1;
  return r;
}

base::Result<records::TopBarSystemState> get_top_bar_system_state() {
  base::Result<SystemSoundState> sound = get_system_sound_state();
  if (!sound) return base::err(std::move(sound).error());
  const PowerReading power = read_power_status();
  const InputMethodInfo input = detect_input_method(std::nullopt, false);
  // The values are matched by position, so they must keep the field order of `TopBarSystemState`;
  // swapping the two strings or the two flags would still compile.
  return records::TopBarSystemState{input.label, input.id, std::nullopt, sound->muted, power.battery_percent, power.charging};
}

void press_win_space() { chord(kLeftWin, static_cast<win::BYTE>(win::VK_SPACE)); }
// The virtual-key code of a letter is its upper-case ASCII code.
void press_win_a() { chord(kLeftWin, win::BYTE{'A'}); }
void press_win_key() { chord(kLeftWin, std::nullopt); }

// ---- media ----

namespace {

using MediaManager = win::IGlobalSystemMediaTransportControlsSessionManager;
using MediaSession = win::IGlobalSystemMediaTransportControlsSession;
using MediaProperties = win::IGlobalSystemMediaTransportControlsSessionMediaProperties;

// Any code that is no failure is replaced by E_POINTER, so callers can pass `hr` straight on when
// a call succeeded but left its pointer empty.
std::string error_text(const char* prefix, win::HRESULT hr) {
  return std::string(prefix) + win::text::windows_error_text(static_cast<std::uint32_t>(win::FAILED(hr) ? hr : win::E_POINTER));
}

// Blocks until the operation has completed, then reads its result; the completion's failure is the read's.
template <class T>
win::HRESULT await_operation(win::IAsyncOperation<T>* operation, T* result) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the handler, which holds its own copy, so the state outlives an early return from
  // here if the handler is still referenced.
  auto wait = std::make_shared<Wait>();
  win::IAsyncOperationCompletedHandler<T>* handler =
      win::MakeCompletedHandler<T>([wait](win::IAsyncOperation<T>*, win::AsyncStatus) {
        std::lock_guard lock(wait->mu);
        wait->done = true;
        wait->cv.notify_all();
        return win::S_OK;
      });
  // An operation that has already finished may call the handler at once; `done` records that, and
  // the wait below then returns immediately.
  const win::HRESULT hr = operation->put_Completed(handler);
  // Released before `hr` is checked, so that the failing path gives up this reference too.
  handler->Release();
  if (win::FAILED(hr)) return hr;
  {
    std::unique_lock lock(wait->mu);
    // The predicate covers spurious wake-ups. There is no time limit: the caller's thread stays
    // here until the operation completes, fails or is cancelled.
    wait->cv.wait(lock, [&] { return wait->done; });
  }
  return operation->GetResults(result);
}

// `read` fills in a string handle that this function then owns and deletes; a failed read gives an
// empty text.
template <class Read>
std::string hstring_text(Read read) {
  win::HSTRING text = nullptr;
  if (win::FAILED(read(&text))) return {};
  win::UINT32 length = 0;
  const char16_t* raw = win::WindowsGetStringRawBuffer(text, &length);
  // `raw` points into the handle's own buffer, so the text must be converted before the handle is
  // deleted.
  std::string out = base::utf16_to_utf8_lossy(std::u16string_view(raw, length));
  win::WindowsDeleteString(text);
  return out;
}

// The error text is empty on purpose of use: a failed call and no current session look alike here,
// and each caller decides what that means.
base::Result<win::ComPtr<MediaSession>> current_media_session(MediaManager* manager) {
  win::ComPtr<MediaSession> session;
  if (win::FAILED(manager->GetCurrentSession(session.out())) || !session) return base::err("");
  return session;
}

base::Result<win::ComPtr<MediaManager>> request_media_session_manager() {
  win::ComPtr<win::IGlobalSystemMediaTransportControlsSessionManagerStatics> statics;
  auto activate = [&] {
    return win::RoGetActivationFactory(win::RuntimeClass_Windows_Media_Control_GlobalSystemMediaTransportControlsSessionManager,
                                       win::IID_IGlobalSystemMediaTransportControlsSessionManagerStatics, statics.put());
  };
  win::HRESULT hr = activate();
  // Only this code leads to a second try. If taking the apartment fails, `hr` keeps it and the
  // check below reports it.
  if (hr == win::CO_E_NOTINITIALIZED) {
    // The process-wide multithreaded apartment is held from here on; no thread of ours is put in it.
    win::CO_MTA_USAGE_COOKIE cookie = nullptr;
    if (win::SUCCEEDED(win::CoIncrementMTAUsage(&cookie))) hr = activate();
  }
  if (win::FAILED(hr) || !statics) return base::err(error_text("请求 Windows 媒体会话失败: ", hr));
  win::ComPtr<win::IAsyncOperation<MediaManager*>> request;
  if (hr = statics->RequestAsync(request.out()); win::FAILED(hr) || !request)
    return base::err(error_text("请求 Windows 媒体会话失败: ", hr));
  win::ComPtr<MediaManager> manager;
  if (hr = await_operation(request.get(), manager.out()); win::FAILED(hr) || !manager)
    return base::err(error_text("获取 Windows 媒体会话管理器失败: ", hr));
  return manager;
}

}  // namespace

base::Result<records::MediaSessionState> get_system_media_state() {
  auto manager = request_media_session_manager();
  if (!manager) return base::err(std::move(manager).error());
  records::MediaSessionState out;
  auto session = current_media_session(manager->get());
  // Having no session is a successful answer with the default record, not an error.
  if (!session) return out;
  MediaSession* s = session->get();
  out.sourceAppId = hstring_text([&](win::HSTRING* v) { return s->get_SourceAppUserModelId(v); });
  win::ComPtr<win::IAsyncOperation<MediaProperties*>> reading;
  win::ComPtr<MediaProperties> properties;
  // Each test guards the next, so nothing is called through an empty pointer; a failure skips
  // title and artist, and the playback part still runs.
  if (win::SUCCEEDED(s->TryGetMediaPropertiesAsync(reading.out())) && reading &&
      win::SUCCEEDED(await_operation(reading.get(), properties.out())) && properties) {
    out.title = hstring_text([&](win::HSTRING* v) { return properties->get_Title(v); });
    out.artist = hstring_text([&](win::HSTRING* v) { return properties->get_Artist(v); });
  }
  win::ComPtr<win::IGlobalSystemMediaTransportControlsSessionPlaybackInfo> playback;
  if (win::SUCCEEDED(s->GetPlaybackInfo(playback.out())) && playback) {
    auto status = win::GlobalSystemMediaTransportControlsSessionPlaybackStatus::Closed;
    out.playing = win::SUCCEEDED(playback->get_PlaybackStatus(&status)) &&
                  status == win::GlobalSystemMediaTransportControlsSessionPlaybackStatus::Playing;
    win::ComPtr<win::IGlobalSystemMediaTransportControlsSessionPlaybackControls> controls;
    win::boolean enabled = 0;
    // `enabled` counts only when both calls succeeded, so a failure at either reads as not
    // toggleable.
    out.canTogglePlayPause = win::SUCCEEDED(playback->get_Controls(controls.out())) && controls &&
                             win::SUCCEEDED(controls->get_IsPlayPauseToggleEnabled(&enabled)) && enabled != 0;
  }
  // Set whenever a session was found, whatever the reads above gave.
  out.available = true;
  return out;
}

base::Result<bool> toggle_system_media_play_pause() {
  auto manager = request_media_session_manager();
  if (!manager) return base::err(std::move(manager).error());
  auto session = current_media_session(manager->get());
  if (!session) return base::err(kNoMediaSession);
  win::ComPtr<win::IAsyncOperation<win::boolean>> toggling;
  if (win::HRESULT hr = (*session)->TryTogglePlayPauseAsync(toggling.out()); win::FAILED(hr) || !toggling)
    return base::err(error_text("请求切换媒体播放状态失败: ", hr));
  win::boolean accepted = 0;
  if (win::HRESULT hr = await_operation(toggling.get(), &accepted); win::FAILED(hr))
    return base::err(error_text("切换媒体播放状态失败: ", hr));
  // False here is still a successful result: the request completed, but the session did not accept
  // it.
  return accepted != 0;
}

}  // namespace shell

namespace records {

// Defined here, where the codec is included, so that users of the header need only the
// declarations.
std::string write_json(const MediaSessionState& v) { return to_json(v); }
std::string write_json(const TopBarSystemState& v) { return to_json(v); }
std::string write_json(const SystemSoundState& v) { return to_json(v); }

}  // namespace records
