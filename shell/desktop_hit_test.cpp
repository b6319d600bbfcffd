/*
 * Classifies a screen point by asking UI Automation for the element there and climbing the control
 * view until a list item or a list view settles the answer. Creation is separate from the query,
 * so one tester can serve many points; COM must already be initialised on the calling thread.
 * Nothing here checks that the point lies on the desktop: a point over another program can also
 * come back as empty space, so the caller has to establish that first.
 */
#include "shell/desktop_hit_test.h"

#include <string_view>

#include "platform/win/com_ptr.h"
#include "platform/win/ole32.h"
#include "platform/win/oleaut32.h"
#include "platform/win/uiautomation.h"
#include "platform/win/win_text.h"

namespace shell {
namespace {

// The hit test looks at the element under the point and at most five of its ancestors.
constexpr int kHitTestElements = 6;
constexpr int kUiaListItemControlType = 50007;

std::string hresult_text(win::HRESULT hr) { return win::text::windows_error_text(static_cast<win::DWORD>(hr)); }

// The BSTR belongs to the caller and is freed on the one path that received it. A null BSTR, which
// COM treats as an empty string, simply doesn't match.
bool class_name_is(win::IUIAutomationElement* element, std::u16string_view wanted) {
  win::BSTR name = nullptr;
  if (!win::SUCCEEDED(element->get_CurrentClassName(&name)) || !name) return false;  // a failed query moves on
  const bool same = std::u16string_view(name, win::SysStringLen(name)) == wanted;
  win::SysFreeString(name);
  return same;
}

}  // namespace

// Defined only here, so includers see an incomplete type; that is why the pointer needs the
// out-of-line deleter below.
struct DesktopHitTester {
  win::ComPtr<win::IUIAutomation> automation;
};

void DesktopHitTesterDeleter::operator()(DesktopHitTester* t) const { delete t; }

DesktopHitTesterPtr create_desktop_hit_tester() {
  win::ComPtr<win::IUIAutomation> automation;
  const win::HRESULT hr = win::CoCreateInstance(win::CLSID_CUIAutomation8, nullptr, win::CLSCTX_INPROC_SERVER,
                                                win::IID_IUIAutomation, automation.put());
  if (!win::SUCCEEDED(hr) || !automation) return nullptr;
  DesktopHitTesterPtr tester(new DesktopHitTester);
  tester->automation = std::move(automation);
  return tester;
}

base::Result<DesktopHit> desktop_hit_test(DesktopHitTester& tester, win::POINT point) {
  win::ComPtr<win::IUIAutomationElement> element;
  if (win::HRESULT hr = tester.automation->ElementFromPoint(point, reinterpret_cast<win::IUIAutomationElement**>(element.put())); !win::SUCCEEDED(hr) || !element) {
    // A success code with a null element is reported as E_FAIL, since the text for a success code
    // would hide that the query gave nothing.
    return base::err(hresult_text(win::SUCCEEDED(hr) ? win::E_FAIL : hr));
  }
  win::ComPtr<win::IUIAutomationTreeWalker> walker;
  if (win::HRESULT hr = tester.automation->get_ControlViewWalker(reinterpret_cast<win::IUIAutomationTreeWalker**>(walker.put())); !win::SUCCEEDED(hr) || !walker) {
    return base::err(hresult_text(win::SUCCEEDED(hr) ? win::E_FAIL : hr));
  }
  for (int looked = 0; looked < kHitTestElements; ++looked) {
    win::CONTROLTYPEID type = 0;
    if (win::HRESULT hr = element->get_CurrentControlType(&type); !win::SUCCEEDED(hr)) return base::err(hresult_text(hr));
    // The icon test must work on the way up, before the list view is reached: a label inside an
    // icon is looked at first, its list item second, and that gives OnIcon. Only a click that
    // meets no item gets as far as SysListView32.
    if (type == kUiaListItemControlType) return DesktopHit::OnIcon;
    if (class_name_is(element.get(), u"SysListView32")) return DesktopHit::EmptyArea;
    win::ComPtr<win::IUIAutomationElement> parent;
    const win::HRESULT hr =
        walker->GetParentElement(element.get(), reinterpret_cast<win::IUIAutomationElement**>(parent.put()));
    // The top of the tree has no parent, so running out of ancestors is an answer here and not an
    // error, unlike a failed control-type query.
    if (!win::SUCCEEDED(hr) || !parent) return DesktopHit::EmptyArea;
    element = std::move(parent);
  }
  return DesktopHit::EmptyArea;
}

}  // namespace shell
