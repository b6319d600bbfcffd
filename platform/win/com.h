// The process's table of in-process COM classes behind CoCreateInstance, and small pieces for writing
// a class, all kept by ole32.cpp. Internal to platform/win. To add a class: implement it in its library's file (its
// interfaces declared in that library's header), write `void register_<library>_classes(ClassTable&)`
// there, declare it below and call it from class_table() in ole32.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/win/unknwn.h"

namespace win::com {

// Creates a new object and hands out the interface `iid` of it (the reference the caller owns).
using Factory = HRESULT (*)(REFIID iid, void** out);

class ClassTable {
 public:
  struct Entry {
    CLSID clsid;
    Factory factory;
    std::string_view name;  // for diagnostics
  };
  // A class registered twice is a programming error: the first registration stays.
  void add(const CLSID& clsid, Factory factory, std::string_view name);
  const Entry* find(const CLSID& clsid) const;

 private:
  std::vector<Entry> entries_;
};

const ClassTable& class_table();

void register_shell32_classes(ClassTable& t);     // shell_link_class.cpp: CLSID_ShellLink
void register_activation_classes(ClassTable& t);  // app_activation.cpp: CLSID_ApplicationActivationManager
void register_uiautomation_classes(ClassTable& t);  // uiautomation.cpp: CLSID_CUIAutomation8
void register_wbem_classes(ClassTable& t);  // wbem.cpp: CLSID_WbemLocator
void register_mmdevice_classes(ClassTable& t);  // mmdevice.cpp: CLSID_MMDeviceEnumerator
void register_oledb_classes(ClassTable& t);  // oledb.cpp: CLSID_MSDAINITIALIZE
void register_msctf_classes(ClassTable& t);  // msctf.cpp: CLSID_TF_InputProcessorProfiles, CLSID_TF_LangBarMgr
void register_file_dialog_classes(ClassTable& t);  // comdlg32.cpp: CLSID_FileOpenDialog
// Task memory given back (ole32's CoTaskMemFree), for the OLE DB row-handle arrays' count.
void note_task_memory_freed(void* p);

// A NUL-terminated copy in task memory, for out parameters the caller frees with CoTaskMemFree; null
// when no memory is left.
LPWSTR task_text(std::u16string_view s);

// Reference count starting at one (the creator's reference). The references of all objects are also
// counted per creating thread (sim::com_live_references), so tests can see a leak.
class RefCount {
 public:
  RefCount();
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;
  ULONG add();
  ULONG release();

 private:
  std::atomic<ULONG> n_{1};
  DWORD creator_ = 0;
};

// QueryInterface over a list of (IID, interface pointer) pairs; IID_IUnknown answers the first one.
struct Offer {
  const IID& iid;
  IUnknown* itf;
};
HRESULT query(std::initializer_list<Offer> offers, REFIID iid, void** out);

// The part most objects share: the reference count and QueryInterface over one interface (`Self::kIid`).
template <class Self, class Interface>
class Object : public Interface {
 public:
  ULONG AddRef() override { return refs_.add(); }
  ULONG Release() override {
    const ULONG n = refs_.release();
    if (n == 0) delete static_cast<Self*>(this);
    return n;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return query({{Self::kIid, static_cast<Interface*>(this)}}, iid, out);
  }

 protected:
  Object() = default;
  ~Object() = default;

 private:
  RefCount refs_;
};

// Hands out `iid` of a new object and drops the creator's reference.
template <class T>
HRESULT hand_out(T* object, REFIID iid, void** out) {
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// The apartment an object was made in, for classes whose objects must be used only there:
// single-threaded objects belong to their thread, multithreaded ones to every multithreaded thread.
struct Home {
  std::uint64_t apartment = current();
  static std::uint64_t current();  // 0 outside any apartment
  bool here() const { return current() == apartment; }
};

}  // namespace win::com
