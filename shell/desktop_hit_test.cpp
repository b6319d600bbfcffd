#include "shell/desktop_hit_test.h"

#include <string_view>

#include "platform/win/ole32.h"
#include "platform/win/oleaut32.h"
#include "platform/win/uiautomation.h"
#include "shell/desktop_double_click.h"
#include "shell/win_file.h"

namespace shell {
namespace {

// One reference of a COM object, released at the end.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::string hresult_text(win::HRESULT hr) { return windows_error_text(static_cast<win::DWORD>(hr)); }

bool class_name_is(win::IUIAutomationElement* element, std::u16string_view wanted) {
  win::BSTR name = nullptr;
  if (!win::SUCCEEDED(element->get_CurrentClassName(&name)) || !name) return false;  // a failed query moves on
  const bool same = std::u16string_view(name, win::SysStringLen(name)) == wanted;
  win::SysFreeString(name);
  return same;
}

}  // namespace

ComApartment::ComApartment() { initialized_ = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED)); }
ComApartment::~ComApartment() {
  if (initialized_) win::CoUninitialize();
}

struct DesktopHitTester {
  Ref<win::IUIAutomation> automation;
};

void DesktopHitTesterDeleter::operator()(DesktopHitTester* t) const { delete t; }

DesktopHitTesterPtr create_desktop_hit_tester() {
  Ref<win::IUIAutomation> automation;
  const win::HRESULT hr = win::CoCreateInstance(win::CLSID_CUIAutomation8, nullptr, win::CLSCTX_INPROC_SERVER,
                                                win::IID_IUIAutomation, reinterpret_cast<void**>(automation.out()));
  if (!win::SUCCEEDED(hr) || !automation) return nullptr;
  DesktopHitTesterPtr tester(new DesktopHitTester);
  tester->automation = std::move(automation);
  return tester;
}

base::Result<DesktopHit> desktop_hit_test(DesktopHitTester& tester, win::POINT point) {
  Ref<win::IUIAutomationElement> element;
  if (win::HRESULT hr = tester.automation->ElementFromPoint(point, element.out()); !win::SUCCEEDED(hr) || !element) {
    return base::err(hresult_text(win::SUCCEEDED(hr) ? win::E_FAIL : hr));
  }
  Ref<win::IUIAutomationTreeWalker> walker;
  if (win::HRESULT hr = tester.automation->get_ControlViewWalker(walker.out()); !win::SUCCEEDED(hr) || !walker) {
    return base::err(hresult_text(win::SUCCEEDED(hr) ? win::E_FAIL : hr));
  }
  for (int looked = 0; looked < kHitTestElements; ++looked) {
    win::CONTROLTYPEID type = 0;
    if (win::HRESULT hr = element->get_CurrentControlType(&type); !win::SUCCEEDED(hr)) return base::err(hresult_text(hr));
    if (type == kUiaListItemControlType) return DesktopHit::OnIcon;
    if (class_name_is(element.get(), u"SysListView32")) return DesktopHit::EmptyArea;
    Ref<win::IUIAutomationElement> parent;
    if (!win::SUCCEEDED(walker->GetParentElement(element.get(), parent.out())) || !parent) return DesktopHit::EmptyArea;
    element = std::move(parent);
  }
  return DesktopHit::EmptyArea;
}

}  // namespace shell
