// UI Automation: the client interfaces over the session's element trees. An element is a window of
// the session or an item a window's provider shows (the desktop view's icons, the taskbar's buttons; later
// the notification area's buttons). Create the object with
// CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation, …) in an
// apartment; every call asks the session afresh ("Current" values), so a stale element answers
// UIA_E_ELEMENTNOTAVAILABLE.
#pragma once

#include "platform/win/ole32.h"
#include "platform/win/oleaut32.h"
#include "platform/win/types.h"

namespace win {

using CONTROLTYPEID = int;
using PROPERTYID = int;
using PATTERNID = int;
using UIA_HWND = void*;

// Control types.
constexpr CONTROLTYPEID UIA_ButtonControlTypeId = 50000;
constexpr CONTROLTYPEID UIA_ListItemControlTypeId = 50007;
constexpr CONTROLTYPEID UIA_ListControlTypeId = 50008;
constexpr CONTROLTYPEID UIA_ToolBarControlTypeId = 50021;
constexpr CONTROLTYPEID UIA_PaneControlTypeId = 50033;
constexpr CONTROLTYPEID UIA_WindowControlTypeId = 50032;

// Properties usable in conditions.
constexpr PROPERTYID UIA_RuntimeIdPropertyId = 30000;
constexpr PROPERTYID UIA_BoundingRectanglePropertyId = 30001;
constexpr PROPERTYID UIA_ProcessIdPropertyId = 30002;
constexpr PROPERTYID UIA_ControlTypePropertyId = 30003;
constexpr PROPERTYID UIA_NamePropertyId = 30005;
constexpr PROPERTYID UIA_AutomationIdPropertyId = 30011;
constexpr PROPERTYID UIA_ClassNamePropertyId = 30012;
constexpr PROPERTYID UIA_HelpTextPropertyId = 30013;
constexpr PROPERTYID UIA_NativeWindowHandlePropertyId = 30020;
constexpr PROPERTYID UIA_IsOffscreenPropertyId = 30022;
constexpr PROPERTYID UIA_ItemStatusPropertyId = 30026;

constexpr PATTERNID UIA_InvokePatternId = 10000;

enum TreeScope {
  TreeScope_None = 0,
  TreeScope_Element = 0x1,
  TreeScope_Children = 0x2,
  TreeScope_Descendants = 0x4,
  TreeScope_Subtree = TreeScope_Element | TreeScope_Children | TreeScope_Descendants,
};

constexpr HRESULT UIA_E_ELEMENTNOTAVAILABLE = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT UIA_E_ELEMENTNOTENABLED = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT UIA_E_NOTSUPPORTED = static_cast<HRESULT>(0x80040204u);

struct IUIAutomationElement;

struct IUIAutomationCondition : IUnknown {
 protected:
  ~IUIAutomationCondition() = default;
};

struct IUIAutomationElementArray : IUnknown {
  virtual HRESULT get_Length(int* length) = 0;
  virtual HRESULT GetElement(int index, IUIAutomationElement** element) = 0;

 protected:
  ~IUIAutomationElementArray() = default;
};

struct IUIAutomationInvokePattern : IUnknown {
  virtual HRESULT Invoke() = 0;

 protected:
  ~IUIAutomationInvokePattern() = default;
};

struct IUIAutomationElement : IUnknown {
  // A VT_I4 SAFEARRAY the caller destroys.
  virtual HRESULT GetRuntimeId(SAFEARRAY** runtime_id) = 0;
  // Null (and S_OK) when nothing matches.
  virtual HRESULT FindFirst(TreeScope scope, IUIAutomationCondition* condition, IUIAutomationElement** found) = 0;
  virtual HRESULT FindAll(TreeScope scope, IUIAutomationCondition* condition, IUIAutomationElementArray** found) = 0;
  // Null (and S_OK) when the element does not support the pattern.
  virtual HRESULT GetCurrentPattern(PATTERNID pattern, IUnknown** object) = 0;
  virtual HRESULT get_CurrentControlType(CONTROLTYPEID* type) = 0;
  virtual HRESULT get_CurrentName(BSTR* name) = 0;
  virtual HRESULT get_CurrentClassName(BSTR* name) = 0;
  virtual HRESULT get_CurrentAutomationId(BSTR* id) = 0;
  virtual HRESULT get_CurrentProcessId(int* pid) = 0;
  virtual HRESULT get_CurrentBoundingRectangle(RECT* rect) = 0;
  virtual HRESULT get_CurrentNativeWindowHandle(UIA_HWND* hwnd) = 0;
  virtual HRESULT get_CurrentHelpText(BSTR* text) = 0;
  virtual HRESULT get_CurrentItemStatus(BSTR* text) = 0;
  virtual HRESULT get_CurrentIsOffscreen(BOOL* offscreen) = 0;
  virtual HRESULT SetFocus() = 0;

 protected:
  ~IUIAutomationElement() = default;
};

struct IUIAutomationTreeWalker : IUnknown {
  // Null (and S_OK) at the root or when there is no such element.
  virtual HRESULT GetParentElement(IUIAutomationElement* element, IUIAutomationElement** parent) = 0;
  virtual HRESULT GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** first) = 0;
  virtual HRESULT GetNextSiblingElement(IUIAutomationElement* element, IUIAutomationElement** next) = 0;

 protected:
  ~IUIAutomationTreeWalker() = default;
};

struct IUIAutomation : IUnknown {
  virtual HRESULT CompareElements(IUIAutomationElement* a, IUIAutomationElement* b, BOOL* same) = 0;
  virtual HRESULT GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT ElementFromHandle(UIA_HWND hwnd, IUIAutomationElement** element) = 0;
  virtual HRESULT ElementFromPoint(POINT point, IUIAutomationElement** element) = 0;
  virtual HRESULT get_ControlViewWalker(IUIAutomationTreeWalker** walker) = 0;
  virtual HRESULT CreateTrueCondition(IUIAutomationCondition** condition) = 0;
  // VT_I4, VT_BSTR or VT_BOOL values; other types answer E_INVALIDARG.
  virtual HRESULT CreatePropertyCondition(PROPERTYID property, VARIANT value, IUIAutomationCondition** condition) = 0;
  virtual HRESULT CreateAndCondition(IUIAutomationCondition* a, IUIAutomationCondition* b,
                                     IUIAutomationCondition** condition) = 0;
  virtual HRESULT CreateOrCondition(IUIAutomationCondition* a, IUIAutomationCondition* b,
                                    IUIAutomationCondition** condition) = 0;

 protected:
  ~IUIAutomation() = default;
};

inline constexpr CLSID CLSID_CUIAutomation8{0xE22AD333, 0xB25F, 0x460C, {0x83, 0xD0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xC9}};
inline constexpr IID IID_IUIAutomation{0x30CBE57D, 0xD9D0, 0x452A, {0xAB, 0x13, 0x7A, 0xC5, 0xAC, 0x48, 0x25, 0xEE}};
inline constexpr IID IID_IUIAutomationElement{0xD22108AA, 0x8AC5, 0x49A5, {0x83, 0x7B, 0x37, 0xBB, 0xB3, 0xD7, 0x59, 0x1E}};
inline constexpr IID IID_IUIAutomationTreeWalker{0x4042C624, 0x389C, 0x4AFC, {0xA6, 0x30, 0x9D, 0xF8, 0x54, 0xA5, 0x41, 0xFC}};
inline constexpr IID IID_IUIAutomationCondition{0x352FFBA8, 0x0973, 0x437C, {0xA6, 0x1F, 0xF6, 0x4C, 0xAF, 0xD8, 0x1D, 0xF9}};
inline constexpr IID IID_IUIAutomationElementArray{0x14314595, 0xB4BC, 0x4055, {0x95, 0xF2, 0x58, 0xF2, 0xE4, 0x2C, 0x98, 0x55}};
inline constexpr IID IID_IUIAutomationInvokePattern{0xFB377FBE, 0x8EA6, 0x46D5, {0x9C, 0x73, 0x64, 0x98, 0x64, 0x2D, 0x3E, 0x43}};

}  // namespace win
