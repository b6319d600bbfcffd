// msctf: the text-services framework's profile calls: the active keyboard profile
// (ITfInputProcessorProfileMgr) and, through the language bar, a thread's text services and their
// active language profiles (ITfLangBarMgr, ITfInputProcessorProfiles). The session has one active
// input method for every thread, so every thread reports the same profile. Create the objects with
// CoCreateInstance in an apartment; each method is one request, so a control can make any fail.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/user32.h"

namespace win {

using LANGID = WORD;
using REFGUID = const GUID&;

constexpr DWORD TF_PROFILETYPE_INPUTPROCESSOR = 1;
constexpr DWORD TF_PROFILETYPE_KEYBOARDLAYOUT = 2;

struct TF_INPUTPROCESSORPROFILE {
  DWORD dwProfileType = 0;
  LANGID langid = 0;
  CLSID clsid{};
  GUID guidProfile{};
  GUID catid{};
  HKL hklSubstitute = nullptr;
  DWORD dwCaps = 0;
  HKL hkl = nullptr;
  DWORD dwFlags = 0;
};

struct IEnumGUID : IUnknown {
  // S_FALSE when fewer than `count` were left.
  virtual HRESULT Next(ULONG count, GUID* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumGUID** out) = 0;

 protected:
  ~IEnumGUID() = default;
};

struct ITfInputProcessorProfileMgr : IUnknown {
  // Only GUID_TFCAT_TIP_KEYBOARD is modelled (E_INVALIDARG otherwise).
  virtual HRESULT GetActiveProfile(REFGUID catid, TF_INPUTPROCESSORPROFILE* profile) = 0;

 protected:
  ~ITfInputProcessorProfileMgr() = default;
};

struct ITfInputProcessorProfiles : IUnknown {
  // The CLSIDs of the registered text services.
  virtual HRESULT EnumInputProcessorInfo(IEnumGUID** out) = 0;
  // S_OK with the profile for the active text service; S_FALSE and zeros for any other.
  virtual HRESULT GetActiveLanguageProfile(REFCLSID clsid, LANGID* langid, GUID* profile) = 0;

 protected:
  ~ITfInputProcessorProfiles() = default;
};

struct ITfLangBarMgr : IUnknown {
  virtual HRESULT GetInputProcessorProfiles(DWORD thread_id, ITfInputProcessorProfiles** profiles,
                                            DWORD* thread_out) = 0;

 protected:
  ~ITfLangBarMgr() = default;
};

inline constexpr CLSID CLSID_TF_InputProcessorProfiles{0x33C53A50, 0xF456, 0x4884, {0xB0, 0x49, 0x85, 0xFD, 0x64, 0x3E, 0xCF, 0xED}};
inline constexpr CLSID CLSID_TF_LangBarMgr{0xEBB08C45, 0x6C4A, 0x4FDC, {0xAE, 0x53, 0x4E, 0xB8, 0xC4, 0xC7, 0xDB, 0x8E}};
inline constexpr IID IID_ITfInputProcessorProfileMgr{0x71C6E74C, 0x0F28, 0x11D8, {0xA8, 0x2A, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfInputProcessorProfiles{0x1F02B6C5, 0x7842, 0x4EE6, {0x8A, 0x0B, 0x9A, 0x24, 0x18, 0x3A, 0x95, 0xCA}};
inline constexpr IID IID_ITfLangBarMgr{0x87955690, 0xE627, 0x11D2, {0x8D, 0xDB, 0x00, 0x10, 0x5A, 0x27, 0x99, 0xB5}};
inline constexpr IID IID_IEnumGUID{0x0002E000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID GUID_TFCAT_TIP_KEYBOARD{0x34745C63, 0xB2F0, 0x4784, {0x8B, 0x67, 0x5E, 0x12, 0xC8, 0x70, 0x1A, 0x31}};

}  // namespace win
