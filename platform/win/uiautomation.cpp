// CLSID_CUIAutomation8: the client objects of UI Automation over the session's element trees. Each
// element holds only its key; every property, walk and search is one request to the session (a read
// while the session's page says nothing it read changed since is answered from the last answer).
#include "platform/win/uiautomation.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/com.h"
#include "platform/win/kernel32.h"
#include "platform/win/wire.h"

namespace win {
namespace {

using client::json;

using client::com_request;
using client::com_request_kept;
using com::hand_out;
using com::Object;

class Element;

IUIAutomationElement* new_element(std::string key);

std::string key_of(IUIAutomationElement* element);

class Condition final : public Object<Condition, IUIAutomationCondition> {
 public:
  static constexpr const IID& kIid = IID_IUIAutomationCondition;
  explicit Condition(json c) : condition(std::move(c)) {}
  json condition;

 private:
  friend class Object<Condition, IUIAutomationCondition>;
  ~Condition() = default;
};

json condition_of(IUIAutomationCondition* c) {
  auto* ours = dynamic_cast<Condition*>(c);
  return ours ? ours->condition : json();
}

class ElementArray final : public Object<ElementArray, IUIAutomationElementArray> {
 public:
  static constexpr const IID& kIid = IID_IUIAutomationElementArray;
  explicit ElementArray(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  HRESULT get_Length(int* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<int>(keys_.size());
    return S_OK;
  }
  HRESULT GetElement(int index, IUIAutomationElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    if (index < 0 || index >= static_cast<int>(keys_.size())) return E_INVALIDARG;
    *element = new_element(keys_[static_cast<std::size_t>(index)]);
    return S_OK;
  }

 private:
  friend class Object<ElementArray, IUIAutomationElementArray>;
  ~ElementArray() = default;
  std::vector<std::string> keys_;
};

class InvokePattern final : public Object<InvokePattern, IUIAutomationInvokePattern> {
 public:
  static constexpr const IID& kIid = IID_IUIAutomationInvokePattern;
  explicit InvokePattern(std::string key) : key_(std::move(key)) {}
  HRESULT Invoke() override { return com_request({{"op", "uia.invoke"}, {"key", key_}}, nullptr); }

 private:
  friend class Object<InvokePattern, IUIAutomationInvokePattern>;
  ~InvokePattern() = default;
  std::string key_;
};

class Element final : public Object<Element, IUIAutomationElement> {
 public:
  static constexpr const IID& kIid = IID_IUIAutomationElement;
  explicit Element(std::string key) : key(std::move(key)) {}
  std::string key;

  HRESULT GetRuntimeId(SAFEARRAY** runtime_id) override {
    if (!runtime_id) return E_POINTER;
    *runtime_id = nullptr;
    json v;
    if (HRESULT hr = get(UIA_RuntimeIdPropertyId, &v); !SUCCEEDED(hr)) return hr;
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(v.size()));
    if (!a) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(v.size()); ++i) {
      LONG value = static_cast<LONG>(v[static_cast<std::size_t>(i)].get<std::int64_t>());
      SafeArrayPutElement(a, &i, &value);
    }
    *runtime_id = a;
    return S_OK;
  }
  HRESULT FindFirst(TreeScope scope, IUIAutomationCondition* condition, IUIAutomationElement** found) override {
    if (!found) return E_POINTER;
    *found = nullptr;
    std::vector<std::string> keys;
    if (HRESULT hr = find(scope, condition, true, &keys); !SUCCEEDED(hr)) return hr;
    if (!keys.empty()) *found = new_element(keys.front());
    return S_OK;
  }
  HRESULT FindAll(TreeScope scope, IUIAutomationCondition* condition, IUIAutomationElementArray** found) override {
    if (!found) return E_POINTER;
    *found = nullptr;
    std::vector<std::string> keys;
    if (HRESULT hr = find(scope, condition, false, &keys); !SUCCEEDED(hr)) return hr;
    return hand_out(new ElementArray(std::move(keys)), IID_IUIAutomationElementArray, reinterpret_cast<void**>(found));
  }
  HRESULT GetCurrentPattern(PATTERNID pattern, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (pattern != UIA_InvokePatternId) return S_OK;
    json invokable;
    if (HRESULT hr = com_request_kept({{"op", "uia.invokable"}, {"key", key}}, &invokable); !SUCCEEDED(hr)) return hr;
    if (invokable.is_boolean() && invokable.get<bool>()) {
      return hand_out(new InvokePattern(key), IID_IUIAutomationInvokePattern, reinterpret_cast<void**>(object));
    }
    return S_OK;
  }
  HRESULT get_CurrentControlType(CONTROLTYPEID* type) override { return number(UIA_ControlTypePropertyId, type); }
  HRESULT get_CurrentName(BSTR* name) override { return text(UIA_NamePropertyId, name); }
  HRESULT get_CurrentClassName(BSTR* name) override { return text(UIA_ClassNamePropertyId, name); }
  HRESULT get_CurrentAutomationId(BSTR* id) override { return text(UIA_AutomationIdPropertyId, id); }
  HRESULT get_CurrentProcessId(int* pid) override { return number(UIA_ProcessIdPropertyId, pid); }
  HRESULT get_CurrentHelpText(BSTR* text_out) override { return text(UIA_HelpTextPropertyId, text_out); }
  HRESULT get_CurrentItemStatus(BSTR* status) override { return text(UIA_ItemStatusPropertyId, status); }
  HRESULT get_CurrentBoundingRectangle(RECT* rect) override {
    if (!rect) return E_POINTER;
    json v;
    if (HRESULT hr = get(UIA_BoundingRectanglePropertyId, &v); !SUCCEEDED(hr)) return hr;
    *rect = RECT{v[0].get<LONG>(), v[1].get<LONG>(), v[2].get<LONG>(), v[3].get<LONG>()};
    return S_OK;
  }
  HRESULT get_CurrentNativeWindowHandle(UIA_HWND* hwnd) override {
    if (!hwnd) return E_POINTER;
    json v;
    if (HRESULT hr = get(UIA_NativeWindowHandlePropertyId, &v); !SUCCEEDED(hr)) return hr;
    *hwnd = client::handle<UIA_HWND>(v);
    return S_OK;
  }
  HRESULT get_CurrentIsOffscreen(BOOL* offscreen) override {
    if (!offscreen) return E_POINTER;
    json v;
    if (HRESULT hr = get(UIA_IsOffscreenPropertyId, &v); !SUCCEEDED(hr)) return hr;
    *offscreen = v.is_boolean() && v.get<bool>() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT SetFocus() override { return com_request({{"op", "uia.focus"}, {"key", key}}, nullptr); }

 private:
  friend class Object<Element, IUIAutomationElement>;
  ~Element() = default;

  HRESULT get(PROPERTYID property, json* value) { return com_request_kept({{"op", "uia.get"}, {"key", key}, {"prop", property}}, value); }
  template <class N>
  HRESULT number(PROPERTYID property, N* out) {
    if (!out) return E_POINTER;
    json v;
    if (HRESULT hr = get(property, &v); !SUCCEEDED(hr)) return hr;
    *out = v.get<N>();
    return S_OK;
  }
  HRESULT text(PROPERTYID property, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    json v;
    if (HRESULT hr = get(property, &v); !SUCCEEDED(hr)) return hr;
    const std::u16string s = client::wide(v);
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT find(TreeScope scope, IUIAutomationCondition* condition, bool first, std::vector<std::string>* keys) {
    const json c = condition_of(condition);
    if (c.is_null()) return E_INVALIDARG;
    json r;
    HRESULT hr = com_request_kept({{"op", "uia.find"}, {"key", key}, {"scope", static_cast<int>(scope)}, {"condition", c}, {"first", first}}, &r);
    if (!SUCCEEDED(hr)) return hr;
    for (const json& k : r) keys->push_back(k.get<std::string>());
    return S_OK;
  }
};

IUIAutomationElement* new_element(std::string key) { return new Element(std::move(key)); }

std::string key_of(IUIAutomationElement* element) {
  auto* ours = dynamic_cast<Element*>(element);
  return ours ? ours->key : std::string();
}

// Hands out the element of the answer's key, or null when the answer is null.
HRESULT element_out(const json& answer, IUIAutomationElement** out) {
  *out = answer.is_string() ? new_element(answer.get<std::string>()) : nullptr;
  return S_OK;
}

class TreeWalker final : public Object<TreeWalker, IUIAutomationTreeWalker> {
 public:
  static constexpr const IID& kIid = IID_IUIAutomationTreeWalker;

  HRESULT GetParentElement(IUIAutomationElement* element, IUIAutomationElement** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    const std::string key = key_of(element);
    if (key.empty()) return E_INVALIDARG;
    json r;
    if (HRESULT hr = com_request_kept({{"op", "uia.parent"}, {"key", key}}, &r); !SUCCEEDED(hr)) return hr;
    return element_out(r, parent);
  }
  HRESULT GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** first) override {
    if (!first) return E_POINTER;
    *first = nullptr;
    std::vector<std::string> children;
    if (HRESULT hr = children_of(key_of(element), &children); !SUCCEEDED(hr)) return hr;
    return element_out(children.empty() ? json() : json(children.front()), first);
  }
  HRESULT GetNextSiblingElement(IUIAutomationElement* element, IUIAutomationElement** next) override {
    if (!next) return E_POINTER;
    *next = nullptr;
    const std::string key = key_of(element);
    json parent;
    if (HRESULT hr = com_request_kept({{"op", "uia.parent"}, {"key", key}}, &parent); !SUCCEEDED(hr)) return hr;
    if (!parent.is_string()) return S_OK;
    std::vector<std::string> siblings;
    if (HRESULT hr = children_of(parent.get<std::string>(), &siblings); !SUCCEEDED(hr)) return hr;
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
      if (siblings[i] == key) return element_out(siblings[i + 1], next);
    }
    return S_OK;
  }

 private:
  friend class Object<TreeWalker, IUIAutomationTreeWalker>;
  ~TreeWalker() = default;
  HRESULT children_of(const std::string& key, std::vector<std::string>* out) {
    if (key.empty()) return E_INVALIDARG;
    json r;
    if (HRESULT hr = com_request_kept({{"op", "uia.children"}, {"key", key}}, &r); !SUCCEEDED(hr)) return hr;
    for (const json& k : r) out->push_back(k.get<std::string>());
    return S_OK;
  }
};

HRESULT new_condition(json c, IUIAutomationCondition** out) {
  if (!out) return E_POINTER;
  return hand_out(new Condition(std::move(c)), IID_IUIAutomationCondition, reinterpret_cast<void**>(out));
}

class Automation final : public Object<Automation, IUIAutomation> {
 public:
  static constexpr const IID& kIid = IID_IUIAutomation;

  HRESULT CompareElements(IUIAutomationElement* a, IUIAutomationElement* b, BOOL* same) override {
    if (!same) return E_POINTER;
    *same = !key_of(a).empty() && key_of(a) == key_of(b);
    return S_OK;
  }
  HRESULT GetRootElement(IUIAutomationElement** root) override {
    if (!root) return E_POINTER;
    json r;
    if (HRESULT hr = com_request_kept({{"op", "uia.root"}}, &r); !SUCCEEDED(hr)) return hr;
    return element_out(r, root);
  }
  HRESULT ElementFromHandle(UIA_HWND hwnd, IUIAutomationElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    json r;
    if (HRESULT hr = com_request_kept({{"op", "uia.from_handle"}, {"hwnd", client::id(hwnd)}}, &r); !SUCCEEDED(hr)) return hr;
    return element_out(r, element);
  }
  HRESULT ElementFromPoint(POINT point, IUIAutomationElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    json r;
    if (HRESULT hr = com_request({{"op", "uia.from_point"}, {"x", point.x}, {"y", point.y}}, &r); !SUCCEEDED(hr)) return hr;
    return element_out(r, element);
  }
  HRESULT get_ControlViewWalker(IUIAutomationTreeWalker** walker) override {
    if (!walker) return E_POINTER;
    *walker = nullptr;
    if (HRESULT hr = com_request_kept({{"op", "uia.walker"}}, nullptr); !SUCCEEDED(hr)) return hr;
    return hand_out(new TreeWalker(), IID_IUIAutomationTreeWalker, reinterpret_cast<void**>(walker));
  }
  HRESULT CreateTrueCondition(IUIAutomationCondition** condition) override {
    return new_condition(json{{"true", true}}, condition);
  }
  HRESULT CreatePropertyCondition(PROPERTYID property, VARIANT value, IUIAutomationCondition** condition) override {
    json v;
    switch (value.vt) {
      case VT_I4: v = value.lVal; break;
      case VT_BOOL: v = value.boolVal != VARIANT_FALSE; break;
      case VT_BSTR: v = wire::utf8(std::u16string(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal))); break;
      default: return E_INVALIDARG;
    }
    return new_condition(json{{"prop", property}, {"value", v}}, condition);
  }
  HRESULT CreateAndCondition(IUIAutomationCondition* a, IUIAutomationCondition* b, IUIAutomationCondition** condition) override {
    return combine("and", a, b, condition);
  }
  HRESULT CreateOrCondition(IUIAutomationCondition* a, IUIAutomationCondition* b, IUIAutomationCondition** condition) override {
    return combine("or", a, b, condition);
  }

 private:
  friend class Object<Automation, IUIAutomation>;
  ~Automation() = default;
  static HRESULT combine(const char* kind, IUIAutomationCondition* a, IUIAutomationCondition* b,
                         IUIAutomationCondition** out) {
    json ja = condition_of(a), jb = condition_of(b);
    if (ja.is_null() || jb.is_null()) return E_INVALIDARG;
    return new_condition(json{{kind, json::array({ja, jb})}}, out);
  }
};

HRESULT create_automation(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The session decides whether UI Automation is available (its failure controls).
  if (HRESULT hr = com_request_kept({{"op", "uia.create"}}, nullptr); !SUCCEEDED(hr)) return hr;
  return hand_out(new Automation(), iid, out);
}

}  // namespace

namespace com {
void register_uiautomation_classes(ClassTable& t) { t.add(CLSID_CUIAutomation8, create_automation, "CUIAutomation8"); }
}  // namespace com

}  // namespace win
