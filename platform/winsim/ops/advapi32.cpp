// Requests standing for advapi32: the registry, held in memory for the session. Keys are stored by
// their lower-case full path ("hkey_current_user\software\…"), values by lower-case name.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

// Both helpers fall back to an empty string when the member is absent, so an unnamed value is
// stored and found under "" like any other name.
std::string key_path(const Call& c) { return lower8(c.req.value("path", "")); }
std::string value_name(const Call& c) { return lower8(c.req.value("name", "")); }

json on_reg_open(Call& c) {
  State& s = c.s;
  if (s.registry.count(key_path(c))) return ok(json{{"created", false}});
  // Without `create` a missing key is only reported; nothing is added to the registry.
  if (!c.req.value("create", false)) return fail(ERROR_FILE_NOT_FOUND);
  // Create the key and every missing parent.
  std::string orig = c.req.value("path", "");
  // Each pass takes a longer prefix of the path. For "A\B\C" the parts are "A", "A\B" and "A\B\C";
  // on the last, `next` is npos, so substr returns the whole path and the loop ends.
  size_t pos = 0;
  while (true) {
    size_t next = orig.find('\\', pos);
    std::string part = orig.substr(0, next);
    // Indexing adds the key only when it is absent, so parents that already exist keep their
    // values.
    auto& k = s.registry[lower8(part)];
    // The name keeps the spelling of the request that created the key, for enumeration to return.
    // A root without a backslash gives npos + 1, which is 0, so its whole text becomes the name.
    if (k.name.empty()) k.name = part.substr(part.find_last_of('\\') + 1);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return ok(json{{"created", true}});
}

// Runs `F` on the key the request names; a missing key fails with ERROR_FILE_NOT_FOUND.
template <json (*F)(Call&, RegKey&)>
json on_key(Call& c) {
  auto key = c.s.registry.find(key_path(c));
  if (key == c.s.registry.end()) return fail(ERROR_FILE_NOT_FOUND);
  return F(c, key->second);
}

json reg_query(Call& c, RegKey& key) {
  auto v = key.values.find(value_name(c));
  if (v == key.values.end()) return fail(ERROR_FILE_NOT_FOUND);
  return ok(json{{"type", v->second.type}, {"data", wire::hex(v->second.data.data(), v->second.data.size())}});
}

json reg_set(Call& c, RegKey& key) {
  // The map key is lower-case while the stored name keeps the caller's spelling. Setting "Foo"
  // after "foo" replaces the one entry, its type, data and spelling together.
  key.values[value_name(c)] = RegValue{c.req.value("name", ""), number(c.req, "type", 0u), wire::unhex(c.req.value("data", ""))};
  return ok(true);
}

json reg_delete_value(Call& c, RegKey& key) {
  if (!key.values.erase(value_name(c))) return fail(ERROR_FILE_NOT_FOUND);
  return ok(true);
}

json reg_delete_key(Call& c, RegKey&) {
  std::string path = key_path(c);
  // The trailing backslash keeps siblings apart: deleting "a\b" is blocked by "a\b\c" but not by
  // "a\bc".
  std::string prefix = path + "\\";
  for (auto& [p, k] : c.s.registry)
    if (p.rfind(prefix, 0) == 0) return fail(ERROR_ACCESS_DENIED);  // has subkeys
  // This ends the life of the key that on_key passed by reference, so nothing may use that
  // reference afterwards.
  c.s.registry.erase(path);
  return ok(true);
}

// Only direct children count towards the index: under "a", the key "a\b" counts, while "a\b\c" is
// skipped for the backslash after the prefix. Positions are recounted on each call, so adding or
// deleting keys during an enumeration can shift them.
json reg_enum_key(Call& c, RegKey&) {
  size_t index = number(c.req, "index", 0u), i = 0;
  std::string prefix = key_path(c) + "\\";
  for (auto& [p, k] : c.s.registry) {
    if (p.rfind(prefix, 0) != 0 || p.find('\\', prefix.size()) != std::string::npos) continue;
    if (i++ == index) return ok(k.name);
  }
  return fail(ERROR_NO_MORE_ITEMS);
}

json reg_enum_value(Call& c, RegKey& key) {
  size_t index = number(c.req, "index", 0u), i = 0;
  for (auto& [n, v] : key.values)
    if (i++ == index) return ok(json{{"name", v.name}, {"type", v.type}, {"data", wire::hex(v.data.data(), v.data.size())}});
  return fail(ERROR_NO_MORE_ITEMS);
}

}  // namespace

void register_advapi32_ops(OpTable& t) {
  t.add("reg_open", on_reg_open);
  t.add("reg_query", on_key<reg_query>);
  t.add("reg_set", on_key<reg_set>);
  t.add("reg_delete_value", on_key<reg_delete_value>);
  t.add("reg_delete_key", on_key<reg_delete_key>);
  t.add("reg_enum_key", on_key<reg_enum_key>);
  t.add("reg_enum_value", on_key<reg_enum_value>);
}

}  // namespace winsim
