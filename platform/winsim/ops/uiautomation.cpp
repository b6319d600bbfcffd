// Requests standing for UI Automation (uiautomationcore): elements by key, their tree, their
// properties, searches with property conditions and the invoke pattern. Failures answer an HRESULT
// as the last error; requests named in `uia_failures` fail on purpose.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kElementNotAvailable = 0x80040201;  // UIA_E_ELEMENTNOTAVAILABLE
constexpr DWORD kInvalidArg = 0x80070057;           // E_INVALIDARG
constexpr DWORD kNotSupported = 0x80040204;         // UIA_E_NOTSUPPORTED

// The failure a test asked for, 0 when the request is to work.
DWORD forced_failure(const State& s, const std::string& name) {
  // An entry holding 0 reads the same as no entry, since callers test the returned code for
  // non-zero.
  auto it = s.uia_failures.find(name);
  return it == s.uia_failures.end() ? 0 : it->second;
}

// Gives the name under which a failure of reading this property is looked up. Ids not listed share
// "Property", so a failure set under that name hits all of them at once.
const char* property_failure_name(int property) {
  switch (property) {
    case 30003: return "ControlType";
    case 30012: return "ClassName";
    case 30005: return "Name";
    case 30001: return "BoundingRectangle";
    case 30011: return "AutomationId";
    case 30013: return "HelpText";
    case 30026: return "ItemStatus";
    default: return "Property";
  }
}

// Evaluates a condition tree against one element. The keys are tried in the order "true", "and",
// "or", and then a plain comparison of one property. For "true" its presence is enough; an empty
// "and" matches and an empty "or" does not. A condition that is no object matches nothing.
bool matches(State& s, const UiaNode& n, const json& condition) {
  if (!condition.is_object()) return false;
  if (condition.contains("true")) return true;
  if (condition.contains("and")) {
    for (const json& c : condition["and"])
      if (!matches(s, n, c)) return false;
    return true;
  }
  if (condition.contains("or")) {
    for (const json& c : condition["or"])
      if (matches(s, n, c)) return true;
    return false;
  }
  return uia_property(n, condition.value("prop", 0)) == field(condition, "value");
}

// Depth first, in tree order: the element (with TreeScope_Element), its children, and (with
// TreeScope_Descendants) everything below them.
void search(State& s, const std::string& key, int scope, bool self, const json& condition, bool first,
            std::vector<std::string>& out) {
  if (self) {
    // An element can be gone by the time its key is looked up; it is then passed over without an
    // error.
    if (auto n = uia_node(s, key); n && matches(s, *n, condition)) out.push_back(key);
    // With `first`, `out` also serves as the stop signal: the recursion shares it, so one hit ends
    // the loops on every level.
    if (first && !out.empty()) return;
  }
  // Bit 0x2 asks for children and 0x4 for descendants. Either one is reason to visit the children,
  // since these are descendants too.
  if (!(scope & 0x6)) return;
  for (const std::string& child : uia_children(s, key)) {
    if (auto n = uia_node(s, child); n && matches(s, *n, condition)) out.push_back(child);
    if (first && !out.empty()) return;
    // The child was tested just above, so the recursion gets self = false; with true it would be
    // listed twice.
    if (scope & 0x4) search(s, child, scope, false, condition, first, out);
    if (first && !out.empty()) return;
  }
}

json on_create(Call& c) {
  if (DWORD hr = forced_failure(c.s, "create")) return fail(hr, false);
  return ok(true);
}

json on_root(Call& c) { return ok(uia_window_key(c.s.desktop_hwnd)); }

json on_from_handle(Call& c) {
  const std::uint64_t hwnd = c.u64("hwnd");
  // The desktop is compared by itself because it has no entry in the window table and the lookup
  // would refuse it.
  if (hwnd != c.s.desktop_hwnd && !find_window(c.s, hwnd)) return fail(kElementNotAvailable);
  return ok(uia_window_key(hwnd));
}

json on_from_point(Call& c) {
  if (DWORD hr = forced_failure(c.s, "ElementFromPoint")) return fail(hr);
  return ok(uia_element_at(c.s, POINT{c.req.value("x", 0), c.req.value("y", 0)}));
}

json on_walker(Call& c) {
  if (DWORD hr = forced_failure(c.s, "ControlViewWalker")) return fail(hr, false);
  return ok(true);
}

json on_parent(Call& c) {
  if (DWORD hr = forced_failure(c.s, "Parent")) return fail(hr);
  const std::string key = c.req.value("key", "");
  // Checked first to keep two answers apart: an element that is gone fails, while an existing
  // element without a parent succeeds with null.
  if (!uia_node(c.s, key)) return fail(kElementNotAvailable);
  std::optional<std::string> parent = uia_parent(c.s, key);
  return ok(parent ? json(*parent) : json(nullptr));
}

json on_children(Call& c) {
  const std::string key = c.req.value("key", "");
  if (!uia_node(c.s, key)) return fail(kElementNotAvailable);
  return ok(uia_children(c.s, key));
}

json on_get(Call& c) {
  const int property = c.req.value("prop", 0);
  // A forced failure comes before the lookup, so it is reported even when the element is gone.
  if (DWORD hr = forced_failure(c.s, property_failure_name(property))) return fail(hr);
  std::optional<UiaNode> n = uia_node(c.s, c.req.value("key", ""));
  if (!n) return fail(kElementNotAvailable);
  // One element's reads only: "<op>@<its name>".
  if (!c.s.uia_failures.empty()) {
    // The name is read just for the narrower failures: "ClassName@Save" fails the class name of
    // elements named Save and leaves the others readable.
    const json name = uia_property(*n, 30005);
    if (name.is_string())
      if (DWORD hr = forced_failure(c.s, std::string(property_failure_name(property)) + "@" + name.get<std::string>()))
        return fail(hr);
  }
  json v = uia_property(*n, property);
  // Null stands for a property the element does not answer. An empty string is a value and is
  // returned as a success.
  if (v.is_null()) return fail(kInvalidArg);
  return ok(v);
}

json on_find(Call& c) {
  if (DWORD hr = forced_failure(c.s, "FindAll")) return fail(hr);
  const std::string key = c.req.value("key", "");
  if (!uia_node(c.s, key)) return fail(kElementNotAvailable);
  const int scope = c.req.value("scope", 0);
  // Counts searches for all matches, after the element was found, so a refused search or one for
  // the first match leaves the number unchanged. sim.uia_find_all_walks reports it.
  if (!c.req.value("first", false)) ++c.s.uia_find_all_walks;
  std::vector<std::string> out;
  // Bit 0x1 of the scope includes the starting element itself.
  search(c.s, key, scope, (scope & 0x1) != 0, field(c.req, "condition"), c.req.value("first", false), out);
  return ok(out);
}

json on_invoke(Call& c) {
  if (DWORD hr = forced_failure(c.s, "Invoke")) return fail(hr, false);
  std::optional<UiaNode> n = uia_node(c.s, c.req.value("key", ""));
  if (!n) return fail(kElementNotAvailable, false);
  // The same flag that uia.invokable reports, so a caller that asked beforehand can predict this
  // failure.
  if (!n->invokable) return fail(kNotSupported, false);
  uia_invoke(c.s, *n);
  return ok(true);
}

// Focus on an element: its window's, when it is a window of the session.
json on_focus(Call& c) {
  std::optional<UiaNode> n = uia_node(c.s, c.req.value("key", ""));
  if (!n) return fail(kElementNotAvailable, false);
  return ok(true);
}

json on_find_all_walks(Call& c) { return ok(c.s.uia_find_all_walks); }

json on_invokable(Call& c) {
  std::optional<UiaNode> n = uia_node(c.s, c.req.value("key", ""));
  if (!n) return fail(kElementNotAvailable);
  return ok(n->invokable);
}

}  // namespace

void register_uiautomation_ops(OpTable& t) {
  t.add("uia.create", on_create);
  t.add("uia.root", on_root);
  t.add("uia.from_handle", on_from_handle);
  t.add("uia.from_point", on_from_point);
  t.add("uia.walker", on_walker);
  t.add("uia.parent", on_parent);
  t.add("uia.children", on_children);
  t.add("uia.get", on_get);
  t.add("uia.find", on_find);
  t.add("uia.invoke", on_invoke);
  t.add("uia.invokable", on_invokable);
  t.add("uia.focus", on_focus);
  t.add("sim.uia_find_all_walks", on_find_all_walks);
}

}  // namespace winsim
