// Windows.Media.Control in the shape of its WinRT interfaces: the session manager's statics, its
// current media session, the session's media properties, playback info and controls, and the play/pause
// toggle. The simulated session holds the programs' media sessions; its asynchronous operations
// complete before they are handed out, so a completion handler runs at once inside put_Completed.
#pragma once

#include "platform/win/winrt.h"

namespace win {

using boolean = unsigned char;

inline constexpr char16_t RuntimeClass_Windows_Media_Control_GlobalSystemMediaTransportControlsSessionManager[] =
    u"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

enum class GlobalSystemMediaTransportControlsSessionPlaybackStatus : INT32 {
  Closed = 0,
  Opened = 1,
  Changing = 2,
  Stopped = 3,
  Playing = 4,
  Paused = 5,
};

// Texts handed out by these interfaces are the caller's: WindowsDeleteString frees one (null is empty).
HRESULT WindowsDeleteString(HSTRING text);
const char16_t* WindowsGetStringRawBuffer(HSTRING text, UINT32* length);

struct IGlobalSystemMediaTransportControlsSessionPlaybackControls : IInspectable {
  virtual HRESULT get_IsPlayPauseToggleEnabled(boolean* value) = 0;

 protected:
  ~IGlobalSystemMediaTransportControlsSessionPlaybackControls() = default;
};

struct IGlobalSystemMediaTransportControlsSessionPlaybackInfo : IInspectable {
  virtual HRESULT get_Controls(IGlobalSystemMediaTransportControlsSessionPlaybackControls** value) = 0;
  virtual HRESULT get_PlaybackStatus(GlobalSystemMediaTransportControlsSessionPlaybackStatus* value) = 0;

 protected:
  ~IGlobalSystemMediaTransportControlsSessionPlaybackInfo() = default;
};

struct IGlobalSystemMediaTransportControlsSessionMediaProperties : IInspectable {
  virtual HRESULT get_Title(HSTRING* value) = 0;
  virtual HRESULT get_Artist(HSTRING* value) = 0;

 protected:
  ~IGlobalSystemMediaTransportControlsSessionMediaProperties() = default;
};

struct IGlobalSystemMediaTransportControlsSession : IInspectable {
  virtual HRESULT get_SourceAppUserModelId(HSTRING* value) = 0;
  virtual HRESULT TryGetMediaPropertiesAsync(
      IAsyncOperation<IGlobalSystemMediaTransportControlsSessionMediaProperties*>** operation) = 0;
  virtual HRESULT GetPlaybackInfo(IGlobalSystemMediaTransportControlsSessionPlaybackInfo** result) = 0;
  virtual HRESULT TryTogglePlayPauseAsync(IAsyncOperation<boolean>** operation) = 0;

 protected:
  ~IGlobalSystemMediaTransportControlsSession() = default;
};

struct IGlobalSystemMediaTransportControlsSessionManager : IInspectable {
  // S_OK with null when no program has a session.
  virtual HRESULT GetCurrentSession(IGlobalSystemMediaTransportControlsSession** current) = 0;

 protected:
  ~IGlobalSystemMediaTransportControlsSessionManager() = default;
};

struct IGlobalSystemMediaTransportControlsSessionManagerStatics : IInspectable {
  virtual HRESULT RequestAsync(IAsyncOperation<IGlobalSystemMediaTransportControlsSessionManager*>** operation) = 0;

 protected:
  ~IGlobalSystemMediaTransportControlsSessionManagerStatics() = default;
};

inline constexpr IID IID_IGlobalSystemMediaTransportControlsSessionManagerStatics{
    0x6F72C101, 0x6D65, 0x6469, {0x61, 0x73, 0x74, 0x61, 0x74, 0x69, 0x63, 0x01}};

// The statics of the session manager's class, asked for by RoGetActivationFactory: CO_E_NOTINITIALIZED
// while the thread has no apartment and the process holds no multithreaded one.
HRESULT media_session_manager_statics(REFIID iid, void** factory);

}  // namespace win
