// CLSID_TF_InputProcessorProfiles and CLSID_TF_LangBarMgr over the session's input methods. The
// objects hold nothing but an enumeration's position; each method asks the session. GUIDs travel in
// their braced text.
#include "platform/win/msctf.h"

#include "platform/win/client.h"
#include "platform/win/com.h"

namespace win {
namespace {

using client::com_request;
using client::json;
using com::hand_out;
using com::Object;

// Anything but a string gives the all-zero GUID, so callers can pass an absent field as a null
// json value.
GUID guid_of(const json& v) {
  GUID g{};
  if (v.is_string()) (void)CLSIDFromString(client::wide(v).c_str(), &g);
  return g;
}

std::string text_of(const GUID& g) {
  // The braced text is 38 characters (32 hex digits, 4 hyphens, 2 braces), plus the terminator.
  OLECHAR buffer[39];
  StringFromGUID2(g, buffer, 39);
  return client::text(buffer);
}

// Holds an index and no list: each element is fetched when asked for, so what the session answers
// can change between calls.
class EnumGuid final : public Object<EnumGuid, IEnumGUID> {
 public:
  static constexpr const IID& kIid = IID_IEnumGUID;
  explicit EnumGuid(ULONG at = 0) : at_(at) {}
  HRESULT Next(ULONG count, GUID* out, ULONG* fetched) override {
    // `fetched` may be null only when at most one element is asked for; otherwise the caller could
    // not tell how many were filled.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    for (; n < count; ++n) {
      json v;
      if (HRESULT hr = com_request({{"op", "msctf.EnumGUID.Next"}, {"index", at_}}, &v); !SUCCEEDED(hr)) return hr;
      // A reply that is not a string marks the end. `at_` has not moved, so the next call asks for
      // the same index again. With three services, Next(5) from the start asks for indexes 0 to 3,
      // fills three and returns S_FALSE.
      if (!v.is_string()) break;
      out[n] = guid_of(v);
      ++at_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // The session is not asked, so skipping past the end still returns S_OK and the following Next
    // finds nothing.
    at_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumGUID** out) override {
    if (!out) return E_POINTER;
    // The copy starts at the same place but has its own index, so moving one does not move the
    // other.
    return hand_out(new EnumGuid(at_), IID_IEnumGUID, reinterpret_cast<void**>(out));
  }

 private:
  friend class Object<EnumGuid, IEnumGUID>;
  ~EnumGuid() = default;
  ULONG at_;
};

class Profiles final : public Object<Profiles, ITfInputProcessorProfiles> {
 public:
  static constexpr const IID& kIid = IID_ITfInputProcessorProfiles;
  HRESULT EnumInputProcessorInfo(IEnumGUID** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Asked just for its result code; the elements come later, one request each, from
    // EnumGuid::Next.
    if (HRESULT hr = com_request({{"op", "msctf.EnumInputProcessorInfo"}}, nullptr); !SUCCEEDED(hr)) return hr;
    return hand_out(new EnumGuid, IID_IEnumGUID, reinterpret_cast<void**>(out));
  }
  HRESULT GetActiveLanguageProfile(REFCLSID clsid, LANGID* langid, GUID* profile) override {
    if (!langid || !profile) return E_INVALIDARG;
    *langid = 0;
    *profile = GUID{};
    json v;
    if (HRESULT hr = com_request({{"op", "msctf.GetActiveLanguageProfile"}, {"clsid", text_of(clsid)}}, &v);
        !SUCCEEDED(hr))
      return hr;
    // S_FALSE counts as success under SUCCEEDED, so a caller must compare with S_OK to know a
    // profile was filled in.
    if (!v.is_object()) return S_FALSE;
    *langid = v.value("langid", LANGID{0});
    *profile = guid_of(v.value("profile", json()));
    return S_OK;
  }

 private:
  friend class Object<Profiles, ITfInputProcessorProfiles>;
  ~Profiles() = default;
};

class LangBarMgr final : public Object<LangBarMgr, ITfLangBarMgr> {
 public:
  static constexpr const IID& kIid = IID_ITfLangBarMgr;
  // The thread id goes only into the request, and comes back in `*thread_out` when the reply holds
  // no number. The Profiles object does not keep it.
  HRESULT GetInputProcessorProfiles(DWORD thread_id, ITfInputProcessorProfiles** out, DWORD* thread_out) override {
    if (!out || !thread_out) return E_INVALIDARG;
    *out = nullptr;
    *thread_out = 0;
    json v;
    if (HRESULT hr = com_request({{"op", "msctf.GetInputProcessorProfiles"}, {"tid", thread_id}}, &v); !SUCCEEDED(hr))
      return hr;
    *thread_out = v.is_number() ? v.get<DWORD>() : thread_id;
    return hand_out(new Profiles, IID_ITfInputProcessorProfiles, reinterpret_cast<void**>(out));
  }

 private:
  friend class Object<LangBarMgr, ITfLangBarMgr>;
  ~LangBarMgr() = default;
};

class ProfileMgr final : public Object<ProfileMgr, ITfInputProcessorProfileMgr> {
 public:
  static constexpr const IID& kIid = IID_ITfInputProcessorProfileMgr;
  HRESULT GetActiveProfile(REFGUID catid, TF_INPUTPROCESSORPROFILE* profile) override {
    if (!profile) return E_INVALIDARG;
    *profile = TF_INPUTPROCESSORPROFILE{};
    if (!(catid == GUID_TFCAT_TIP_KEYBOARD)) return E_INVALIDARG;
    json v;
    // The focus page is tried first. A missing page or a profile type of 0 falls back to a
    // request.
    if (const auto f = client::focus_facts(focuspage::kActiveProfile); f && f->profile_type != 0) {
      // Both branches build json that the code below can decode like a reply. A text service has a
      // clsid and an hkl of 0; a keyboard layout has its hkl and no GUIDs, which then decode to
      // zeros.
      v = f->clsid[0] ? json{{"type", f->profile_type}, {"langid", f->langid}, {"clsid", f->clsid}, {"profile", f->profile}, {"hkl", 0}}
                      : json{{"type", f->profile_type}, {"langid", f->langid}, {"hkl", f->layout}};
    } else if (HRESULT hr = com_request({{"op", "msctf.GetActiveProfile"}}, &v); !SUCCEEDED(hr)) {
      return hr;
    }
    if (!v.is_object()) return E_FAIL;
    // Fields not set here, such as dwCaps and hklSubstitute, stay zero from the reset above.
    profile->dwProfileType = v.value("type", DWORD{0});
    profile->langid = v.value("langid", LANGID{0});
    profile->clsid = guid_of(v.value("clsid", json()));
    profile->guidProfile = guid_of(v.value("profile", json()));
    profile->catid = GUID_TFCAT_TIP_KEYBOARD;
    profile->hkl = client::handle<HKL>(v.value("hkl", json()));
    return S_OK;
  }

 private:
  friend class Object<ProfileMgr, ITfInputProcessorProfileMgr>;
  ~ProfileMgr() = default;
};

// An in-process object asks nobody to be made; the session is asked only without its focus page.
template <class T, const char* kOp>
HRESULT create(REFIID iid, void** out) {
  // When the page answers for this operation no request is made, so creation cannot fail on the
  // session's account.
  if (!client::focus_facts(focuspage::ask_bit(kOp)))
    if (HRESULT hr = com_request({{"op", kOp}}, nullptr); !SUCCEEDED(hr)) return hr;
  return hand_out(new T, iid, out);
}

// Named arrays because a string literal cannot be a template argument.
constexpr char kCreateProfileMgr[] = "msctf.create_profile_mgr";
constexpr char kCreateLangBarMgr[] = "msctf.create_lang_bar_mgr";

}  // namespace

namespace com {
void register_msctf_classes(ClassTable& t) {
  // This class id makes a ProfileMgr. A Profiles object is reached through
  // LangBarMgr::GetInputProcessorProfiles instead.
  t.add(CLSID_TF_InputProcessorProfiles, create<ProfileMgr, kCreateProfileMgr>, "TF_InputProcessorProfiles");
  t.add(CLSID_TF_LangBarMgr, create<LangBarMgr, kCreateLangBarMgr>, "TF_LangBarMgr");
}
}  // namespace com

}  // namespace win
