// Requests standing for the Windows Search provider: a client's data initialiser learns the fault
// controls, a command's Execute runs its statement on the index; and the index's sim.search_* controls
// (rows, faults, the statements it was given).
#include "platform/winsim/ops.h"

#include "base/codec.h"
#include "platform/win/oledb.h"
#include "platform/winsim/search_index.h"

namespace winsim {

using namespace win;

namespace {

SearchService& service(Call& c) { return search_service(c.s.search); }

// The answer is a copy of the faults at this moment, so a fault set later is seen only through
// another open request.
json on_open(Call& c) { return ok(json{{"faults", search_faults(service(c))}}); }

json on_execute(Call& c) {
  base::Result<std::string> bytes = base::base64_decode(c.req.value("sql", ""));
  // The statement travels as base64 of UTF-16 bytes, so an odd length cannot be whole characters.
  // Errors in the statement are reported in `hr` inside a successful reply.
  if (!bytes || bytes->size() % 2) return ok(json{{"hr", DB_E_ERRORSINCOMMAND}});
  std::u16string text(bytes->size() / 2, u'\0');
  // The low byte comes first: 0x41 0x00 becomes 0x0041, the letter A. Without the unsigned casts,
  // a byte from 0x80 up could be sign-extended and spoil the high half.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                    (static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8));
  SearchAnswer a = search_execute(service(c), text);
  return ok(json{{"hr", a.hr}, {"columns", std::move(a.columns)}, {"rows", std::move(a.rows)}});
}

json on_add(Call& c) {
  std::string error;
  if (FAILED(search_add_rows(service(c), c.req.value("rows", json()), error)))
    return fail_text(ERROR_INVALID_PARAMETER, "search_index_add: " + error, false);
  return ok(true);
}

json on_clear(Call& c) {
  search_clear(service(c));
  return ok(true);
}

json on_fault(Call& c) {
  const std::string step = c.req.value("step", "");
  if (step.empty()) return fail(ERROR_INVALID_PARAMETER, false);
  json& faults = search_faults(service(c));
  const json f{{"hr", c.req.value("hr", 0)},
               {"null_object", c.req.value("null_object", false)},
               {"at", c.req.value("at", 0L)},
               {"no_array", c.req.value("no_array", false)}};
  // An `hr` of 0 with both flags off describes no fault, so it removes the step's entry; `at`
  // alone does not keep one. Otherwise the new fault replaces the step's earlier one entirely.
  if (f["hr"] == 0 && !f["null_object"].get<bool>() && !f["no_array"].get<bool>())
    faults.erase(step);
  else
    faults[step] = f;
  return ok(true);
}

json on_faults_clear(Call& c) {
  // Resetting to an empty object, not null, keeps the value a map of step names for the next open
  // request.
  search_faults(service(c)) = json::object();
  return ok(true);
}

json on_statements(Call& c) { return ok(search_statements(service(c))); }

}  // namespace

void register_oledb_ops(OpTable& t) {
  t.add("oledb.open", on_open);
  t.add("oledb.execute", on_execute);

  t.add("sim.search_index_add", on_add);
  t.add("sim.search_index_clear", on_clear);
  t.add("sim.search_fault", on_fault);
  t.add("sim.search_faults_clear", on_faults_clear);
  t.add("sim.search_statements", on_statements);
}

}  // namespace winsim
