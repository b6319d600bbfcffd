// Requests standing for property stores (propsys, shell32): the AppUserModelID a window or a file
// carries, and stores made to fail.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kFail = 0x80004005;        // E_FAIL
constexpr DWORD kInvalidArg = 0x80070057;  // E_INVALIDARG

json store(const std::optional<std::string>& id) { return json{{"id", id ? json(*id) : json(nullptr)}}; }

json on_window_store(Call& c) {
  Window* w = c.window();
  if (!w) return fail(kInvalidArg);
  if (w->property_store_fails) return fail(kFail);
  return ok(store(w->app_id));
}

// The caller checked that the file exists; `path` is its lower-case Windows path.
json on_file_store(Call& c) {
  const std::string key = c.req.value("path", "");
  if (c.s.failing_file_stores.count(key)) return fail(kFail);
  auto it = c.s.file_app_ids.find(key);
  return ok(store(it == c.s.file_app_ids.end() ? std::nullopt : std::optional<std::string>(it->second)));
}

// {hwnd} or {path}, with "id" (null: none) or "fail".
json on_set_app_user_model_id(Call& c) {
  const json& id = field(c.req, "id");
  if (c.req.contains("path")) {
    const std::string key = c.req.value("path", "");
    if (id.is_string()) c.s.file_app_ids[key] = id.get<std::string>();
    else c.s.file_app_ids.erase(key);
    return ok(true);
  }
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  w->app_id = id.is_string() ? std::optional<std::string>(id.get<std::string>()) : std::nullopt;
  return ok(true);
}

json on_fail_property_store(Call& c) {
  const bool failing = c.req.value("fail", true);
  if (c.req.contains("path")) {
    const std::string key = c.req.value("path", "");
    if (failing) c.s.failing_file_stores.insert(key);
    else c.s.failing_file_stores.erase(key);
    return ok(true);
  }
  Window* w = c.window();
  if (!w) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
  w->property_store_fails = failing;
  return ok(true);
}

}  // namespace

void register_propsys_ops(OpTable& t) {
  t.add("SHGetPropertyStoreForWindow", on_window_store);
  t.add("SHGetPropertyStoreFromParsingName", on_file_store);
  t.add("sim.set_app_user_model_id", on_set_app_user_model_id);
  t.add("sim.fail_property_store", on_fail_property_store);
}

}  // namespace winsim
