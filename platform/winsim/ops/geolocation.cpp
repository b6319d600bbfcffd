// Requests standing for Windows.Devices.Geolocation: the location service's access request, locators,
// their status and positions, and the waits on the asynchronous operations these start; with the
// stand-in's controls of the service (sim.location*): access state and prompt, status, the last fix
// and its age, how long a new fix takes, failures by step, and the service's clock (real, or standing
// still until a test moves it, so an 8-second time-out needs no 8-second wait).
#include <algorithm>
#include <cmath>

#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4u);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
constexpr HRESULT kAborted = static_cast<HRESULT>(0x80004004u);  // E_ABORT
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
constexpr int kStarted = 0, kCompleted = 1, kCanceled = 2, kError = 3;

// The service's time in milliseconds.
std::int64_t now_ms(Location& l) {
  if (l.manual_clock) return l.manual_now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

json answer(HRESULT hr, json more = json::object()) {
  more["hr"] = hr;
  return ok(std::move(more));
}

HRESULT failure_of(const Location& l, const char* step) {
  auto it = l.failures.find(step);
  return it == l.failures.end() ? S_OK : it->second;
}

json fix_json(const LocationFix& f) { return json{{"lat", f.lat}, {"lon", f.lon}, {"alt", f.alt}}; }

// Settles an operation whose time has come: completed (a new fix becomes the last one), or failed
// at its time-out (the status then reads as set for that case).
void settle(Location& l, LocationOp& op, std::int64_t now) {
  if (op.status != kStarted) return;
  if (op.ready_at >= 0 && op.ready_at <= now && (op.deadline < 0 || op.ready_at <= op.deadline)) {
    if (FAILED(op.ends_in)) {
      op.status = kError;
      op.error = op.ends_in;
      return;
    }
    op.status = kCompleted;
    if (op.kind == LocationOp::Position && op.new_measurement) {
      l.has_fix = true;
      l.fix = op.fix;
      l.fix_at = op.ready_at;
    }
    return;
  }
  if (op.deadline >= 0 && op.deadline <= now) {
    op.status = kError;
    op.error = kTimeout;
    if (l.status_after_timeout) l.status = *l.status_after_timeout;
    if (op.locator) l.failed_locators.insert(op.locator);
  }
}

json op_state(const LocationOp& op) {
  json r{{"hr", op.status == kError ? op.error : S_OK}, {"status", op.status}};
  if (op.status == kCompleted) {
    if (op.kind == LocationOp::Access) r["access"] = op.access;
    else r["fix"] = fix_json(op.fix);
  }
  return ok(r);
}

std::uint64_t start_op(State& s, LocationOp op) {
  std::uint64_t id = s.next_id++;
  s.location.ops[id] = op;
  s.location.requests++;
  return id;
}

// ---- the service ----

json on_request_access(Call& c) {
  Location& l = c.s.location;
  if (HRESULT hr = failure_of(l, "request_access"); FAILED(hr)) return answer(hr);
  LocationOp op;
  op.kind = LocationOp::Access;
  std::int64_t now = now_ms(l);
  op.ready_at = l.prompt_never ? -1 : now + l.prompt_ms;
  op.access = l.access;
  op.ends_in = failure_of(l, "access_wait");
  std::uint64_t id = start_op(c.s, op);
  settle(l, l.ops[id], now);
  return answer(S_OK, {{"operation", id}});
}

json on_activate(Call& c) {
  Location& l = c.s.location;
  if (HRESULT hr = failure_of(l, "activate"); FAILED(hr)) return answer(hr);
  std::uint64_t id = c.s.next_id++;
  l.locators.insert(id);
  ++l.activations;
  return answer(S_OK, {{"object", id}});
}

json on_set_accuracy(Call& c) { return answer(failure_of(c.s.location, "accuracy")); }

json on_status(Call& c) {
  Location& l = c.s.location;
  const bool after = l.failed_locators.count(c.u64("object")) > 0;
  if (HRESULT hr = failure_of(l, after ? "status_after" : "status"); FAILED(hr)) return answer(hr);
  return answer(S_OK, {{"status", l.status}});
}

// A fix no older than the maximum age is answered at once; otherwise a new measurement takes
// `fix_delay_ms` (or never ends), bounded by the caller's time-out.
json on_get_position(Call& c) {
  Location& l = c.s.location;
  if (HRESULT hr = failure_of(l, "get_position"); FAILED(hr)) return answer(hr);
  const std::int64_t now = now_ms(l);
  const std::int64_t max_age_ms = c.req.value("max_age", std::int64_t{0}) / 10'000;
  const std::int64_t timeout_ms = c.req.value("timeout", std::int64_t{0}) / 10'000;
  LocationOp op;
  op.kind = LocationOp::Position;
  op.locator = c.u64("object");
  op.ends_in = failure_of(l, "position_wait");
  if (l.has_fix && now - l.fix_at <= max_age_ms) {
    op.fix = l.fix;
    op.ready_at = now;
  } else {
    op.new_measurement = true;
    op.fix = l.new_fix;
    op.ready_at = l.fix_never ? -1 : now + l.fix_delay_ms;
    op.deadline = timeout_ms > 0 ? now + timeout_ms : -1;
  }
  std::uint64_t id = start_op(c.s, op);
  settle(l, l.ops[id], now);
  return answer(S_OK, {{"operation", id}});
}

// Waits until the operation is no longer running: in real time, or, with the service's clock standing
// still, until a test moves it or answers the prompt.
json on_wait(Call& c) {
  State& s = c.s;
  Location& l = s.location;
  const std::uint64_t id = c.u64("operation");
  for (;;) {
    auto it = l.ops.find(id);
    if (it == l.ops.end()) return answer(kNotFound, {{"status", kError}});
    LocationOp& op = it->second;
    const std::int64_t now = now_ms(l);
    settle(l, op, now);
    if (op.status != kStarted) return op_state(op);
    auto step = std::chrono::steady_clock::now() + kWaitPollStep;
    if (!l.manual_clock) {
      std::int64_t next = -1;
      for (std::int64_t t : {op.ready_at, op.deadline})
        if (t >= 0) next = next < 0 ? t : std::min(next, t);
      if (next >= 0) step = std::min(step, std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, next - now)));
    }
    ++l.waiting;
    s.cv.wait_until(c.lock, step);
    --l.waiting;
    if (c.caller_gone() || s.shutting_down) return answer(kAborted, {{"status", kCanceled}});
  }
}

json on_cancel(Call& c) {
  auto it = c.s.location.ops.find(c.u64("operation"));
  if (it != c.s.location.ops.end() && it->second.status == kStarted) {
    it->second.status = kCanceled;
    it->second.error = kAborted;
    c.s.cv.notify_all();
  }
  return answer(S_OK);
}

json on_release(Call& c) {
  Location& l = c.s.location;
  if (c.req.contains("operation")) l.ops.erase(c.u64("operation"));
  if (c.req.contains("object")) {
    l.locators.erase(c.u64("object"));
    l.failed_locators.erase(c.u64("object"));
  }
  return answer(S_OK);
}

// Reading a position's coordinate, point and position (failures by step).
json on_read(Call& c) {
  const std::string step = c.req.value("step", "");
  if (step != "coordinate" && step != "point" && step != "position") return answer(E_INVALIDARG);
  return answer(failure_of(c.s.location, step.c_str()));
}

// ---- the stand-in's controls ----

std::optional<LocationFix> fix_from(const json& j) {
  if (!j.is_object()) return std::nullopt;
  return LocationFix{j.value("lat", 0.0), j.value("lon", 0.0), j.value("alt", 0.0)};
}

// Sets the members the request names; the others keep their values.
json on_sim_location(Call& c) {
  State& s = c.s;
  Location& l = s.location;
  const json& r = c.req;
  const std::int64_t now = now_ms(l);
  if (r.contains("access")) l.access = r.value("access", 1);
  if (r.contains("prompt")) {
    const json& p = field(r, "prompt");
    l.prompt_never = p.is_string() && p.get<std::string>() == "never";
    l.prompt_ms = p.is_number() ? std::max<std::int64_t>(0, p.get<std::int64_t>()) : 0;
  }
  if (r.contains("status")) l.status = r.value("status", 0);
  if (r.contains("status_after_timeout")) {
    const json& v = field(r, "status_after_timeout");
    l.status_after_timeout = v.is_number_integer() ? std::optional<int>(v.get<int>()) : std::nullopt;
  }
  if (r.contains("fix")) {
    auto f = fix_from(field(r, "fix"));
    l.has_fix = f.has_value();
    if (f) {
      l.fix = *f;
      l.fix_at = now - std::max<std::int64_t>(0, field(r, "fix").value("age_ms", std::int64_t{0}));
    }
  }
  if (auto f = fix_from(field(r, "new_fix"))) l.new_fix = *f;
  if (r.contains("fix_delay")) {
    const json& d = field(r, "fix_delay");
    l.fix_never = d.is_string() && d.get<std::string>() == "never";
    l.fix_delay_ms = d.is_number() ? std::max<std::int64_t>(0, d.get<std::int64_t>()) : 0;
  }
  if (r.contains("failures")) {
    l.failures.clear();
    const json& f = field(r, "failures");
    if (f.is_object())
      for (auto it = f.begin(); it != f.end(); ++it)
        if (it->is_number_integer()) l.failures[it.key()] = static_cast<HRESULT>(it->get<std::int64_t>());
  }
  s.cv.notify_all();
  return ok(true);
}

// The person answers a pending permission prompt.
json on_sim_answer_prompt(Call& c) {
  State& s = c.s;
  Location& l = s.location;
  const int access = c.req.value("access", 1);
  const std::int64_t now = now_ms(l);
  int answered = 0;
  for (auto& [id, op] : l.ops) {
    if (op.kind != LocationOp::Access || op.status != kStarted) continue;
    op.access = access;
    op.ready_at = now;
    ++answered;
  }
  l.access = access;
  l.prompt_never = false;
  l.prompt_ms = 0;
  s.cv.notify_all();
  return ok(answered);
}

// {"manual": bool} stops or restarts the service's clock; {"advance": ms} moves a stopped clock on.
json on_sim_clock(Call& c) {
  State& s = c.s;
  Location& l = s.location;
  if (c.req.contains("manual")) {
    const bool manual = c.req.value("manual", false);
    if (manual && !l.manual_clock) l.manual_now = now_ms(l);
    if (!manual && l.manual_clock) {
      // Times already given stay where they were relative to now.
      const std::int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
      const std::int64_t shift = real - l.manual_now;
      for (auto& [id, op] : l.ops) {
        if (op.ready_at >= 0) op.ready_at += shift;
        if (op.deadline >= 0) op.deadline += shift;
      }
      l.fix_at += shift;
    }
    l.manual_clock = manual;
  }
  if (c.req.contains("advance")) {
    if (!l.manual_clock) return fail(ERROR_INVALID_FUNCTION, false);
    l.manual_now += std::max<std::int64_t>(0, c.req.value("advance", std::int64_t{0}));
  }
  s.cv.notify_all();
  return ok(true);
}

json on_sim_location_state(Call& c) {
  Location& l = c.s.location;
  const std::int64_t now = now_ms(l);
  int running = 0;
  for (auto& [id, op] : l.ops) {
    settle(l, op, now);
    if (op.status == kStarted) ++running;
  }
  return ok(json{{"requests", l.requests}, {"running", running}, {"waiting", l.waiting}, {"activations", l.activations},
                 {"status", l.status}, {"has_fix", l.has_fix}, {"fix", fix_json(l.fix)}, {"fix_age_ms", now - l.fix_at}});
}

}  // namespace

void register_geolocation_ops(OpTable& t) {
  t.add("geo.request_access", on_request_access);
  t.add("geo.activate", on_activate);
  t.add("geo.set_accuracy", on_set_accuracy);
  t.add("geo.status", on_status);
  t.add("geo.get_position", on_get_position);
  t.add("geo.wait", on_wait);
  t.add("geo.cancel", on_cancel);
  t.add("geo.release", on_release);
  t.add("geo.read", on_read);

  t.add("sim.location", on_sim_location);
  t.add("sim.location_answer_prompt", on_sim_answer_prompt);
  t.add("sim.location_clock", on_sim_clock);
  t.add("sim.location_state", on_sim_location_state);
}

}  // namespace winsim
