// Requests standing for the devices a program reads: the default render endpoint's volume (mmdevapi),
// the power status (kernel32), the keys received, with their sim.* controls and the control that makes the next calls of
// any op fail.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kElementNotFound = 0x80070490;     // E_NOTFOUND: no default endpoint
constexpr DWORD kDeviceInvalidated = 0x88890004;   // AUDCLNT_E_DEVICE_INVALIDATED
constexpr DWORD kInvalidArg = 0x80070057;          // E_INVALIDARG

json on_create_enumerator(Call&) { return ok(true); }

// Every call on the endpoint fails once it is gone, as a removed device's interfaces do.
template <json (*F)(Call&, AudioEndpoint&)>
json on_endpoint(Call& c) {
  if (!c.s.audio.present) return fail(kDeviceInvalidated);
  return F(c, c.s.audio);
}

// Registered without on_endpoint because a missing endpoint has its own error here: the lookup
// finds nothing, whereas calls on an endpoint already obtained report it as invalidated.
json on_default_endpoint(Call& c) {
  if (!c.s.audio.present) return fail(kElementNotFound);
  return ok(true);
}

// Nothing is stored per activation. Later calls work on the session's single endpoint, so all
// clients see the same volume and mute state.
json activate(Call&, AudioEndpoint&) { return ok(true); }
json get_mute(Call&, AudioEndpoint& a) { return ok(a.muted); }
json get_scalar(Call&, AudioEndpoint& a) { return ok(a.scalar); }
json set_mute(Call& c, AudioEndpoint& a) {
  a.muted = c.req.value("muted", false);
  return ok(true);
}
json set_scalar(Call& c, AudioEndpoint& a) {
  const double v = number(c.req, "scalar", -1.0);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // fallback of -1 makes a request without `scalar` fail here instead of changing the volume.
  if (!(v >= 0.0 && v <= 1.0)) return fail(kInvalidArg);
  a.scalar = static_cast<float>(v);
  return ok(true);
}

json on_power_status(Call& c) {
  const PowerStatus& p = c.s.power;
  return ok(json{{"ac", p.ac_line}, {"flag", p.battery_flag}, {"percent", p.battery_percent}});
}

// Goes round on_endpoint so that it still works while the endpoint is absent; otherwise a removed
// endpoint could not be brought back. Members left out keep their current values, so {"present":
// false} removes the device and preserves its volume and mute state for its return.
json on_set_audio_endpoint(Call& c) {
  AudioEndpoint& a = c.s.audio;
  a.present = c.req.value("present", a.present);
  a.scalar = static_cast<float>(number(c.req, "scalar", static_cast<double>(a.scalar)));
  a.muted = c.req.value("muted", a.muted);
  return ok(true);
}

// Answers even when the endpoint is absent, so the volume and mute state kept for its return can
// be read.
json on_audio_endpoint(Call& c) {
  const AudioEndpoint& a = c.s.audio;
  return ok(json{{"present", a.present}, {"scalar", a.scalar}, {"muted", a.muted}});
}

json on_set_power_status(Call& c) {
  PowerStatus& p = c.s.power;
  // The current value is the fallback for each member, so a request with only "percent" leaves the
  // line state and battery flag as they were.
  p.ac_line = static_cast<std::uint8_t>(number(c.req, "ac", UINT{p.ac_line}));
  p.battery_flag = static_cast<std::uint8_t>(number(c.req, "flag", UINT{p.battery_flag}));
  p.battery_percent = static_cast<std::uint8_t>(number(c.req, "percent", UINT{p.battery_percent}));
  return ok(true);
}

json on_key_record(Call& c) { return ok(c.s.key_record); }

// Sets how many calls of the named op are to fail and with which code. A new request replaces the
// earlier entry and does not add to it: a count of 3 followed by 2 leaves 2.
json on_fail_calls(Call& c) {
  const std::string op = c.req.value("name", "");
  const unsigned count = number(c.req, "count", 0u);
  if (op.empty()) return fail(ERROR_INVALID_PARAMETER, false);
  // A count of zero withdraws the entry altogether, and doing so for an op that has none still
  // succeeds.
  if (count == 0) {
    c.s.call_failures.erase(op);
  } else {
    c.s.call_failures[op] = CallFailure{count, number(c.req, "code", DWORD{0})};
  }
  publish_focus(c.s);
  return ok(true);
}

}  // namespace

void register_device_ops(OpTable& t) {
  t.add("mmdevice.create", on_create_enumerator);
  t.add("mmdevice.GetDefaultAudioEndpoint", on_default_endpoint);
  // The wrapped function is a template argument, not a captured value, so each instantiation is a
  // plain function that fits the table's Handler pointer.
  t.add("mmdevice.Activate", on_endpoint<activate>);
  t.add("mmdevice.GetMute", on_endpoint<get_mute>);
  t.add("mmdevice.GetMasterVolumeLevelScalar", on_endpoint<get_scalar>);
  t.add("mmdevice.SetMute", on_endpoint<set_mute>);
  t.add("mmdevice.SetMasterVolumeLevelScalar", on_endpoint<set_scalar>);
  t.add("GetSystemPowerStatus", on_power_status);

  t.add("sim.set_audio_endpoint", on_set_audio_endpoint);
  t.add("sim.audio_endpoint", on_audio_endpoint);
  t.add("sim.set_power_status", on_set_power_status);
  t.add("sim.fail_calls", on_fail_calls);
  // The reply is one below the counter: with the counter at 5 it is 4. These lambdas capture
  // nothing, which lets them convert to Handler.
  t.add("sim.requests_answered", [](Call& c) { return ok(c.s.requests_answered - 1); });
  t.add("sim.requests_by_op", [](Call& c) { return ok(json(c.s.requests_by_op)); });
  t.add("sim.key_record", on_key_record);
}

}  // namespace winsim
