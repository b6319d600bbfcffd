// The media session manager's objects in the process. They hold nothing of the session: every method
// asks it about the one current media session at the time of the call (a read is answered from the
// process's last answer while the session's page says nothing changed since).
#include "platform/win/winrt_media.h"

#include <string_view>
#include <type_traits>

#include "base/text.h"
#include "platform/win/client.h"
#include "platform/win/com.h"

namespace win {
namespace {

using client::com_request;
using client::com_request_kept;
using client::json;
using com::hand_out;

// Allocates with new[], so the text must go back through WindowsDeleteString. An answer that is
// not a string gives an empty text, not null.
HSTRING make_text(const json& v) {
  const std::u16string text = base::utf8_to_utf16_lossy(v.is_string() ? v.get<std::string>() : std::string());
  auto* out = new char16_t[text.size() + 1];
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

// Shared body of the text getters: asks the session for `op` and hands the caller a fresh copy.
// The output is cleared first, so after a failed request it is null, which WindowsDeleteString and
// WindowsGetStringRawBuffer both accept.
HRESULT text_of(const char* op, HSTRING* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  json v;
  if (HRESULT hr = com_request_kept({{"op", op}}, &v); !SUCCEEDED(hr)) return hr;
  *value = make_text(v);
  return S_OK;
}

// IInspectable's methods over the one-interface base.
template <class Self, class Interface>
class Inspectable : public com::Object<Self, Interface> {
 public:
  // Reports no interfaces and still succeeds, so a caller that loops over the list simply finds
  // nothing.
  HRESULT GetIids(ULONG* count, IID** iids) override {
    if (count) *count = 0;
    if (iids) *iids = nullptr;
    return S_OK;
  }
  HRESULT GetRuntimeClassName(HSTRING* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    // A null name with S_OK reads as the empty string, so these objects cannot be told apart by
    // class name.
    return S_OK;
  }
  HRESULT GetTrustLevel(INT32* level) override {
    if (!level) return E_POINTER;
    *level = 0;
    return S_OK;
  }
};

// Shared by every Operation<T>, whatever its result type.
inline constexpr IID kIidOperation{0x6F72C102, 0x6D65, 0x6469, {0x61, 0x6F, 0x70, 0x00, 0x00, 0x00, 0x00, 0x01}};
// Shared by the controls, playback info, media properties, session and manager objects, so this
// identifier does not tell one kind from another.
inline constexpr IID kIidObject{0x6F72C103, 0x6D65, 0x6469, {0x61, 0x6F, 0x62, 0x6A, 0x00, 0x00, 0x00, 0x01}};

// An operation already settled when handed out: "<op>" started it, "<op>.await" is its completion.
template <class T>
class Operation final : public Inspectable<Operation<T>, IAsyncOperation<T>> {
 public:
  static constexpr const IID& kIid = kIidOperation;
  // Takes over the caller's reference to a pointer result; the destructor releases it. A plain
  // value such as boolean needs neither, so that code is compiled out.
  Operation(HRESULT error, T result) : error_(error), result_(result) {}
  ~Operation() {
    if constexpr (std::is_pointer_v<T>) {
      if (result_) result_->Release();
    }
  }

  HRESULT put_Completed(IAsyncOperationCompletedHandler<T>* handler) override {
    if (!handler) return E_POINTER;
    // One handler per operation. handler_ serves only as the mark that one was set: nothing is
    // called through it later, so no reference is taken.
    if (handler_) return E_ILLEGAL_DELEGATE_ASSIGNMENT;
    // Set before Invoke, so a handler that calls put_Completed again from inside is refused
    // instead of running twice.
    handler_ = handler;
    // What the handler returns is ignored. The status is Completed or Error; Canceled and Started
    // never occur, because the outcome is known when the operation is built.
    handler->Invoke(this, SUCCEEDED(error_) ? AsyncStatus::Completed : AsyncStatus::Error);
    return S_OK;
  }
  HRESULT get_Completed(IAsyncOperationCompletedHandler<T>** handler) override {
    if (!handler) return E_POINTER;
    *handler = nullptr;  // the handler ran at once and was not kept
    return S_OK;
  }
  HRESULT GetResults(T* results) override {
    if (!results) return E_POINTER;
    // The failure of the awaited step surfaces here, and the output is left untouched.
    if (!SUCCEEDED(error_)) return error_;
    if constexpr (std::is_pointer_v<T>) {
      // Each call gives the caller a reference of its own while the operation keeps one, so the
      // results can be fetched more than once.
      if (result_) result_->AddRef();
    }
    *results = result_;
    return S_OK;
  }

 private:
  IAsyncOperationCompletedHandler<T>* handler_ = nullptr;
  HRESULT error_;
  T result_;
};

using Ask = HRESULT (*)(const json&, json*);

// Runs an asynchronous call to its end: two requests, then an operation that already holds the
// outcome. `make` turns the second answer into the result and runs only on success; otherwise the
// result is null or 0.
template <class T, class Make>
HRESULT start(const std::string& op, IAsyncOperation<T>** out, Make make, Ask ask = com_request_kept) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A failure to start is returned directly and no operation is made.
  if (HRESULT hr = ask({{"op", op}}, nullptr); !SUCCEEDED(hr)) return hr;
  json v;
  // For "media.RequestAsync" this asks "media.RequestAsync.await". A failure here does not fail
  // the call: it is stored in the operation, and the caller meets it as status Error and from
  // GetResults.
  const HRESULT completed = ask({{"op", op + ".await"}}, &v);
  *out = new Operation<T>(completed, SUCCEEDED(completed) ? make(v) : T{});
  return S_OK;
}

class Controls final : public Inspectable<Controls, IGlobalSystemMediaTransportControlsSessionPlaybackControls> {
 public:
  static constexpr const IID& kIid = kIidObject;
  HRESULT get_IsPlayPauseToggleEnabled(boolean* value) override {
    if (!value) return E_POINTER;
    json v;
    // An answer that is not a boolean counts as false. On failure the output is not written, so
    // callers must check the result first.
    if (HRESULT hr = com_request_kept({{"op", "media.IsPlayPauseToggleEnabled"}}, &v); !SUCCEEDED(hr)) return hr;
    *value = v.is_boolean() && v.get<bool>();
    return S_OK;
  }
};

class PlaybackInfo final : public Inspectable<PlaybackInfo, IGlobalSystemMediaTransportControlsSessionPlaybackInfo> {
 public:
  static constexpr const IID& kIid = kIidObject;
  HRESULT get_Controls(IGlobalSystemMediaTransportControlsSessionPlaybackControls** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    // Only success matters, so the answer is dropped; the object is made after the session has
    // agreed.
    if (HRESULT hr = com_request_kept({{"op", "media.Controls"}}, nullptr); !SUCCEEDED(hr)) return hr;
    *value = new Controls;
    return S_OK;
  }
  HRESULT get_PlaybackStatus(GlobalSystemMediaTransportControlsSessionPlaybackStatus* value) override {
    if (!value) return E_POINTER;
    json v;
    // An answer that is not a number becomes 0, which is Closed.
    if (HRESULT hr = com_request_kept({{"op", "media.PlaybackStatus"}}, &v); !SUCCEEDED(hr)) return hr;
    *value = static_cast<GlobalSystemMediaTransportControlsSessionPlaybackStatus>(v.is_number() ? v.get<INT32>() : 0);
    return S_OK;
  }
};

class MediaProperties final
    : public Inspectable<MediaProperties, IGlobalSystemMediaTransportControlsSessionMediaProperties> {
 public:
  static constexpr const IID& kIid = kIidObject;
  HRESULT get_Title(HSTRING* value) override { return text_of("media.Title", value); }
  HRESULT get_Artist(HSTRING* value) override { return text_of("media.Artist", value); }
};

class Session final : public Inspectable<Session, IGlobalSystemMediaTransportControlsSession> {
 public:
  static constexpr const IID& kIid = kIidObject;
  HRESULT get_SourceAppUserModelId(HSTRING* value) override { return text_of("media.SourceAppUserModelId", value); }
  HRESULT TryGetMediaPropertiesAsync(
      IAsyncOperation<IGlobalSystemMediaTransportControlsSessionMediaProperties*>** operation) override {
    // The new object belongs to the operation, which releases it when it is destroyed; callers
    // keep it through their own reference from GetResults.
    return start("media.TryGetMediaPropertiesAsync", operation,
                 [](const json&) -> IGlobalSystemMediaTransportControlsSessionMediaProperties* { return new MediaProperties; });
  }
  HRESULT GetPlaybackInfo(IGlobalSystemMediaTransportControlsSessionPlaybackInfo** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (HRESULT hr = com_request_kept({{"op", "media.GetPlaybackInfo"}}, nullptr); !SUCCEEDED(hr)) return hr;
    *result = new PlaybackInfo;
    return S_OK;
  }
  HRESULT TryTogglePlayPauseAsync(IAsyncOperation<boolean>** operation) override {
    // Passes com_request instead of the default, because a toggle is an action: an answer kept
    // from an earlier call would report success without toggling anything.
    return start("media.TryTogglePlayPauseAsync", operation,
                 [](const json& v) -> boolean { return v.is_boolean() && v.get<bool>(); }, com_request);
  }
};

class Manager final : public Inspectable<Manager, IGlobalSystemMediaTransportControlsSessionManager> {
 public:
  static constexpr const IID& kIid = kIidObject;
  HRESULT GetCurrentSession(IGlobalSystemMediaTransportControlsSession** current) override {
    if (!current) return E_POINTER;
    *current = nullptr;
    json v;
    if (HRESULT hr = com_request_kept({{"op", "media.GetCurrentSession"}}, &v); !SUCCEEDED(hr)) return hr;
    // Any answer but true leaves null with S_OK, so callers must test the pointer as well as the
    // result.
    if (v.is_boolean() && v.get<bool>()) *current = new Session;
    return S_OK;
  }
};

class Statics final : public Inspectable<Statics, IGlobalSystemMediaTransportControlsSessionManagerStatics> {
 public:
  // Unlike the other objects here, this one carries the identifier published in the header, since
  // callers ask for the factory by it.
  static constexpr const IID& kIid = IID_IGlobalSystemMediaTransportControlsSessionManagerStatics;
  HRESULT RequestAsync(IAsyncOperation<IGlobalSystemMediaTransportControlsSessionManager*>** operation) override {
    return start("media.RequestAsync", operation,
                 [](const json&) -> IGlobalSystemMediaTransportControlsSessionManager* { return new Manager; });
  }
};

}  // namespace

HRESULT WindowsDeleteString(HSTRING text) {
  // Matches the new[] in make_text, so pass only texts that came from there, each once. Null does
  // nothing.
  delete[] text;
  return S_OK;
}

// Never returns null: a null text gives a static empty one, which must not be freed. Otherwise the
// pointer is the text itself and is valid until WindowsDeleteString. The length ends at the first
// zero character.
const char16_t* WindowsGetStringRawBuffer(HSTRING text, UINT32* length) {
  const char16_t* s = text ? text : u"";
  if (length) *length = static_cast<UINT32>(std::u16string_view(s).size());
  return s;
}

HRESULT media_session_manager_statics(REFIID iid, void** factory) {
  // Checked first, so a thread without an apartment sends no request.
  if (com::Home::current() == 0) return CO_E_NOTINITIALIZED;
  if (HRESULT hr = com_request_kept({{"op", "media.activate"}}, nullptr); !SUCCEEDED(hr)) return hr;
  return hand_out(new Statics, iid, factory);
}

}  // namespace win
