// Requests standing for the media session manager (Windows.Media.Control): the current session of the
// programs, its properties, playback and the play/pause toggle, and the control that sets the session.
// Each step is its own request, so sim::fail_next_calls can fail any one of them.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kNoSession = 0x80070490;  // E_NOTFOUND: the session went away between calls

// Taking the handler as a template argument makes each instance a plain function of the table's
// shape. The session is looked up afresh on every request, so one cleared between two steps fails
// the later step, and handlers can rely on a live session.
template <json (*F)(Call&, MediaSession&)>
json on_session(Call& c) {
  if (!c.s.media) return fail(kNoSession);
  return F(c, *c.s.media);
}

json on_ok(Call&) { return ok(true); }
// Having no session is a successful answer of false here, while the per-session requests fail with
// kNoSession.
json on_current(Call& c) { return ok(c.s.media.has_value()); }
json app_id(Call&, MediaSession& m) { return ok(m.app_id); }
json title(Call&, MediaSession& m) { return ok(m.title); }
json artist(Call&, MediaSession& m) { return ok(m.artist); }
json status(Call&, MediaSession& m) { return ok(m.status); }
json toggle_enabled(Call&, MediaSession& m) { return ok(m.toggle_enabled); }
json session_ok(Call&, MediaSession&) { return ok(true); }
json toggle(Call&, MediaSession& m) {
  // Status 4 becomes 5 and anything else becomes 4, so 5 goes back to 4 and 3 also ends at 4. A
  // session that refuses keeps its status, and the request still succeeds with false as its value.
  if (m.accepts_toggle) m.status = m.status == 4 ? 5 : 4;
  return ok(m.accepts_toggle);
}

json on_set_media_session(Call& c) {
  if (!c.req.value("present", true)) {
    c.s.media.reset();
    return ok(true);
  }
  // The session is built from scratch, so a field left out takes its default and not the previous
  // session's value. `toggle_enabled` and `accepts_toggle` are separate, which allows a session
  // that reports the toggle as enabled and then refuses it.
  MediaSession m;
  m.app_id = c.req.value("app_id", "");
  m.title = c.req.value("title", "");
  m.artist = c.req.value("artist", "");
  m.status = c.req.value("status", 4);
  m.toggle_enabled = c.req.value("toggle_enabled", true);
  m.accepts_toggle = c.req.value("accepts_toggle", true);
  c.s.media = std::move(m);
  return ok(true);
}

json on_media_session(Call& c) {
  // The keys below match those read by sim.set_media_session, so a non-null answer can be sent
  // back to restore the session.
  if (!c.s.media) return ok(nullptr);
  const MediaSession& m = *c.s.media;
  return ok(json{{"app_id", m.app_id}, {"title", m.title}, {"artist", m.artist}, {"status", m.status},
                 {"toggle_enabled", m.toggle_enabled}, {"accepts_toggle", m.accepts_toggle}});
}

}  // namespace

void register_media_ops(OpTable& t) {
  t.add("media.activate", on_ok);
  t.add("media.RequestAsync", on_ok);
  t.add("media.RequestAsync.await", on_ok);
  t.add("media.GetCurrentSession", on_current);
  t.add("media.SourceAppUserModelId", on_session<app_id>);
  t.add("media.TryGetMediaPropertiesAsync", on_session<session_ok>);
  t.add("media.TryGetMediaPropertiesAsync.await", on_session<session_ok>);
  t.add("media.Title", on_session<title>);
  t.add("media.Artist", on_session<artist>);
  t.add("media.GetPlaybackInfo", on_session<session_ok>);
  t.add("media.PlaybackStatus", on_session<status>);
  t.add("media.Controls", on_session<session_ok>);
  t.add("media.IsPlayPauseToggleEnabled", on_session<toggle_enabled>);
  // Starting the toggle only checks that a session exists; the status changes in the await request
  // below. A failure injected into this first step therefore leaves playback as it was.
  t.add("media.TryTogglePlayPauseAsync", on_session<session_ok>);
  t.add("media.TryTogglePlayPauseAsync.await", on_session<toggle>);
  t.add("sim.set_media_session", on_set_media_session);
  t.add("sim.media_session", on_media_session);
}

}  // namespace winsim
