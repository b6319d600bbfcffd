// CLSID_MMDeviceEnumerator: the default render endpoint and its endpoint volume. The objects hold
// nothing; each method asks the session (a read while the session's page says nothing changed since
// is answered from the process's last answer).
#include "platform/win/mmdevice.h"

#include "platform/win/client.h"
#include "platform/win/com.h"

namespace win {
namespace {

using client::com_request;
using client::com_request_kept;
using client::json;
using com::hand_out;
using com::Object;

// The setters use com_request, so each write goes to the session, while the getters may take a
// kept answer. Having no state, any two instances behave alike.
class EndpointVolume final : public Object<EndpointVolume, IAudioEndpointVolume> {
 public:
  static constexpr const IID& kIid = IID_IAudioEndpointVolume;
  HRESULT SetMasterVolumeLevelScalar(float level, const GUID*) override {
    return com_request({{"op", "mmdevice.SetMasterVolumeLevelScalar"}, {"scalar", level}}, nullptr);
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    // Checked before the request, so a null pointer costs no call. If the request fails, `*level`
    // is left as it was; a reply that is not a number reads as 0.
    if (!level) return E_POINTER;
    json v;
    if (HRESULT hr = com_request_kept({{"op", "mmdevice.GetMasterVolumeLevelScalar"}}, &v); !SUCCEEDED(hr)) return hr;
    *level = v.is_number() ? v.get<float>() : 0.0f;
    return S_OK;
  }
  HRESULT SetMute(BOOL mute, const GUID*) override {
    // A BOOL may hold any nonzero value, so 2 is sent as true. The event context is ignored.
    return com_request({{"op", "mmdevice.SetMute"}, {"muted", mute != FALSE}}, nullptr);
  }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    json v;
    if (HRESULT hr = com_request_kept({{"op", "mmdevice.GetMute"}}, &v); !SUCCEEDED(hr)) return hr;
    *mute = v.is_boolean() && v.get<bool>() ? TRUE : FALSE;
    return S_OK;
  }

 private:
  // The destructor is private, so outside code can neither delete the object nor put it on the
  // stack; the base needs friendship to destroy it.
  friend class Object<EndpointVolume, IAudioEndpointVolume>;
  ~EndpointVolume() = default;
};

class Device final : public Object<Device, IMMDevice> {
 public:
  static constexpr const IID& kIid = IID_IMMDevice;
  HRESULT Activate(REFIID iid, DWORD, void*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // `*out` is already null here, so each later failure leaves the caller with null. The match is
    // exact: even IID_IUnknown is refused.
    if (iid != IID_IAudioEndpointVolume) return E_NOINTERFACE;
    // The answer carries no data, but a failure must reach the caller before any object is made.
    if (HRESULT hr = com_request_kept({{"op", "mmdevice.Activate"}}, nullptr); !SUCCEEDED(hr)) return hr;
    return hand_out(new EndpointVolume, iid, out);
  }

 private:
  friend class Object<Device, IMMDevice>;
  ~Device() = default;
};

class Enumerator final : public Object<Enumerator, IMMDeviceEnumerator> {
 public:
  static constexpr const IID& kIid = IID_IMMDeviceEnumerator;
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    // eAll is turned away along with eCapture.
    if (flow != eRender) return E_NOTFOUND;  // the session has no capture endpoint
    json r;
    // The role goes only into the request. The Device handed out does not remember it.
    if (HRESULT hr = com_request_kept({{"op", "mmdevice.GetDefaultAudioEndpoint"}, {"role", role}}, &r); !SUCCEEDED(hr))
      return hr;
    return hand_out(new Device, IID_IMMDevice, reinterpret_cast<void**>(device));
  }

 private:
  friend class Object<Enumerator, IMMDeviceEnumerator>;
  ~Enumerator() = default;
};

HRESULT create_enumerator(REFIID iid, void** out) {
  // Asked first, so a refusal returns its own code and no enumerator is allocated.
  if (HRESULT hr = com_request_kept({{"op", "mmdevice.create"}}, nullptr); !SUCCEEDED(hr)) return hr;
  return hand_out(new Enumerator, iid, out);
}

}  // namespace

namespace com {
void register_mmdevice_classes(ClassTable& t) { t.add(CLSID_MMDeviceEnumerator, create_enumerator, "MMDeviceEnumerator"); }
}  // namespace com

}  // namespace win
