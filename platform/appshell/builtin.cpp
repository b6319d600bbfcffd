// The shell's own "plugin:" commands that pages call through web/platform.
#include <thread>

#include "platform/appshell/acl.h"
#include "platform/appshell/shell_state.h"

namespace appshell {

namespace {

using json = nlohmann::json;

json to_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
json to_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(const Monitor& m) {
  return {{"name", m.name},
          {"size", to_json(m.size)},
          {"position", to_json(m.position)},
          {"workArea", {{"position", to_json(m.work_position)}, {"size", to_json(m.work_size)}}},
          {"scaleFactor", m.scale_factor}};
}

// Turns a native result into the JSON a page receives, or rejects with its error. The branches are
// chosen at compile time, so a type with no to_json, such as a bool or a string, goes straight to
// resolve. A new result type that needs its own JSON form needs a branch before the last one.
template <class T>
void answer(Responder& r, const base::Result<T>& v) {
  if (!v) {
    r.reject(v.error());
    return;
  }
  if constexpr (std::is_same_v<T, Theme>) {
    r.resolve(*v == Theme::Light ? "light" : "dark");
  } else if constexpr (std::is_same_v<T, std::optional<Monitor>>) {
    // The outer dereference yields the optional, the inner one the monitor. Having no monitor is a
    // successful answer of null, not a rejection.
    r.resolve(*v ? to_json(**v) : json(nullptr));
  } else if constexpr (std::is_same_v<T, std::vector<Monitor>>) {
    // Starting from an explicit array keeps an empty list as [] where a default json would be
    // null.
    json list = json::array();
    for (const auto& m : *v) list.push_back(to_json(m));
    r.resolve(list);
  } else if constexpr (std::is_same_v<T, PhysicalSize> || std::is_same_v<T, PhysicalPosition>) {
    r.resolve(to_json(*v));
  } else {
    r.resolve(*v);
  }
}

// For operations without a value: success reaches the page as null.
void answer(Responder& r, const base::Status& st) {
  if (st) r.resolve(nullptr);
  else r.reject(st.error());
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one test for an absent argument.
std::string str_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns false only for a command name it does not know, leaving the rejection to
// run_builtin_command. True means the reply slot has been used, even if with an error.
bool window_command(Shell& shell, CommandCall& call, std::string_view cmd) {
  AppHandle app = shell.handle();
  std::string label = str_arg(call.args, "label");
  // A page may name another window by its label; without one the command acts on the window that
  // made the call.
  if (label.empty()) label = call.window.label;
  Window w{app, label};
  Responder& r = call.reply;
  // An absent value becomes JSON null, which the boolean setters below read as false and the size
  // and position setters reject.
  const json value = call.args.contains("value") ? call.args["value"] : json();
  if (cmd == "show") answer(r, show(w));
  else if (cmd == "hide") answer(r, hide(w));
  else if (cmd == "close") answer(r, close(w));
  else if (cmd == "minimize") answer(r, minimize(w));
  else if (cmd == "maximize") answer(r, maximize(w));
  else if (cmd == "unmaximize") answer(r, unmaximize(w));
  else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") answer(r, toggle_maximize(w));
  else if (cmd == "center") answer(r, center(w));
  else if (cmd == "start_dragging") answer(r, start_dragging(w));
  else if (cmd == "set_always_on_top") answer(r, set_always_on_top(w, value.is_boolean() && value.get<bool>()));
  else if (cmd == "set_ignore_cursor_events") answer(r, set_ignore_cursor_events(w, value.is_boolean() && value.get<bool>()));
  else if (cmd == "set_size" || cmd == "set_position") {
    if (!value.is_object()) {
      r.reject("invalid args `value` for command `" + std::string(cmd) + "`: expected a size or position");
      return true;
    }
    // Without a type the numbers are logical units; a type other than "Logical" selects physical
    // pixels. Missing coordinates count as 0. The physical forms drop the fraction, so
    // {"type":"Physical","width":800.7,"height":600} asks for 800 by 600.
    bool logical = value.value("type", "Logical") == "Logical";
    if (cmd == "set_size") {
      double wv = value.value("width", 0.0), hv = value.value("height", 0.0);
      answer(r, logical ? set_size(w, LogicalSize{wv, hv})
                        : set_size(w, PhysicalSize{static_cast<std::uint32_t>(wv), static_cast<std::uint32_t>(hv)}));
    } else {
      double xv = value.value("x", 0.0), yv = value.value("y", 0.0);
      answer(r, logical ? set_position(w, LogicalPosition{xv, yv})
                        : set_position(w, PhysicalPosition{static_cast<std::int32_t>(xv), static_cast<std::int32_t>(yv)}));
    }
  } else if (cmd == "is_maximized") answer(r, is_maximized(w));
  else if (cmd == "is_minimized") answer(r, is_minimized(w));
  else if (cmd == "is_visible") answer(r, is_visible(w));
  else if (cmd == "is_focused") answer(r, is_focused(w));
  else if (cmd == "outer_position") answer(r, outer_position(w));
  else if (cmd == "inner_position") answer(r, inner_position(w));
  else if (cmd == "outer_size") answer(r, outer_size(w));
  else if (cmd == "inner_size") answer(r, inner_size(w));
  else if (cmd == "scale_factor") answer(r, scale_factor(w));
  else if (cmd == "theme") answer(r, theme(w));
  else if (cmd == "title") answer(r, title(w));
  else if (cmd == "current_monitor") answer(r, current_monitor(w));
  else if (cmd == "primary_monitor") answer(r, primary_monitor(app));
  else if (cmd == "available_monitors") answer(r, available_monitors(app));
  else if (cmd == "cursor_position") answer(r, cursor_position(app));
  else if (cmd == "get_all_windows") {
    json list = json::array();
    for (const auto& win : all_windows(app)) list.push_back(win.label);
    r.resolve(list);
  } else {
    return false;
  }
  return true;
}

// The event name is checked before the command, so a call without one is answered here whatever
// the command is.
bool event_command(Shell& shell, CommandCall& call, std::string_view cmd, std::optional<server::ConnectionId> conn) {
  std::string event = str_arg(call.args, "event");
  if (event.empty()) {
    call.reply.reject("invalid args `event` for command `" + std::string(cmd) + "`: missing event name");
    return true;
  }
  json payload = call.args.contains("payload") ? call.args["payload"] : json(nullptr);
  if (cmd == "listen" || cmd == "unlisten") {
    // Subscriptions belong to the page's socket connection and live in its entry of the
    // connections map, guarded by conn_mu. With no connection, or one already gone from the map,
    // nothing is recorded, yet the call still resolves.
    if (conn) {
      std::lock_guard lock(shell.conn_mu);
      auto it = shell.connections.find(*conn);
      if (it != shell.connections.end()) {
        if (cmd == "listen") it->second.events.insert(event);
        else it->second.events.erase(event);
      }
    }
    call.reply.resolve(nullptr);
  } else if (cmd == "emit") {
    // No target here, whereas emit_to passes a label; both hand on the label of the calling
    // window.
    send_event(shell, std::nullopt, event, payload, call.window.label);
    call.reply.resolve(nullptr);
  } else if (cmd == "emit_to") {
    std::string target = str_arg(call.args, "target");
    send_event(shell, target, event, payload, call.window.label);
    call.reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// Answers from the context or with constants, without touching a window. The two listener commands
// are acknowledged with null and change no state here.
bool app_command(Shell& shell, CommandCall& call, std::string_view cmd) {
  const Context& c = shell.context;
  if (cmd == "version") call.reply.resolve(c.version);
  else if (cmd == "name") call.reply.resolve(c.product_name);
  else if (cmd == "identifier") call.reply.resolve(c.identifier);
  else if (cmd == "supports_multiple_windows") call.reply.resolve(true);
  else if (cmd == "bundle_type") call.reply.resolve(nullptr);
  else if (cmd == "register_listener" || cmd == "remove_listener") call.reply.resolve(nullptr);
  else return false;
  return true;
}

bool opener_command(Shell& shell, CommandCall& call, std::string_view cmd) {
  AppHandle app = shell.handle();
  if (cmd == "open_url") {
    std::string url = str_arg(call.args, "url");
    auto scope = shell.context.permissions.global_scopes.find("opener");
    // The address must be non-empty and accepted by the global scope named "opener"; if the
    // permission table has no such scope, every address is refused. The test for the missing entry
    // must stay before scope->second is read.
    if (url.empty() || scope == shell.context.permissions.global_scopes.end() || !url_in_scope(scope->second, url)) {
      call.reply.reject("Not allowed to open url " + url);
      return true;
    }
    answer(call.reply, open_url(app, url));
  } else if (cmd == "reveal_item_in_dir") {
    std::string path = str_arg(call.args, "path");
    answer(call.reply, reveal_item_in_dir(app, path));
  } else {
    return false;
  }
  return true;
}

json update_json(std::uint64_t rid, const PendingUpdate& u) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is sent as
  // an empty object below. The rest of the update's description still reaches the page.
  json raw = json::parse(u.raw_json, nullptr, false);
  return {{"rid", rid},
          {"currentVersion", u.current_version},
          {"version", u.version},
          {"date", u.date.empty() ? json(nullptr) : json(u.date)},
          {"body", u.body.empty() ? json(nullptr) : json(u.body)},
          {"rawJson", raw.is_discarded() ? json::object() : raw}};
}

// The running check's outcome, to every caller that waited for it.
void finish_update_check(const AppHandle& app, const base::Result<std::optional<PendingUpdate>>& r) {
  // Built once before the waiters are answered, so the update is remembered once and all of them
  // receive the same rid for the later download or install call.
  std::optional<json> value;
  if (r && *r) value = update_json(remember_pending_update(app, **r), **r);
  std::vector<Responder> waiters;
  {
    // Taking the whole list under the lock also marks the check as ended: a caller arriving
    // afterwards finds the list empty and starts a new check. The replies go out after the lock is
    // released.
    std::lock_guard lock(app.shell->plugin_mu);
    waiters.swap(app.shell->updater.check_waiters);
  }
  for (Responder& w : waiters) {
    // Three outcomes: a failed check rejects, a found update resolves with its description, and no
    // update resolves with null.
    if (!r) w.reject(r.error());
    else w.resolve(value ? *value : json(nullptr));
  }
}

// Network work of the updater runs off the UI thread, one check and one download at a time; the reply
// slot travels with it.
bool updater_command(Shell& shell, CommandCall& call, std::string_view cmd, std::optional<server::ConnectionId> conn) {
  // The handle shares ownership of the shell, so the detached threads below keep it alive through
  // their copies.
  AppHandle app = shell.handle();
  Responder reply = call.reply;
  std::uint64_t rid = call.args.value("rid", std::uint64_t{0});
  std::optional<std::uint64_t> channel;
  // Progress is reported only if the page passed an unsigned integer as onEvent; otherwise the
  // download runs without progress messages.
  if (call.args.contains("onEvent") && call.args["onEvent"].is_number_unsigned()) {
    channel = call.args["onEvent"].get<std::uint64_t>();
  }
  if (cmd == "check") {
    {
      // Adding the waiter and testing the count under one lock lets only one caller start the
      // thread. The first sees a count of 1 and goes on; a second sees 2 and returns, to be
      // answered by finish_update_check.
      std::lock_guard lock(shell.plugin_mu);
      shell.updater.check_waiters.push_back(reply);
      if (shell.updater.check_waiters.size() > 1) return true;  // answered with the running check
    }
    std::thread([app] { finish_update_check(app, check_for_update(app)); }).detach();
    return true;
  }
  if (cmd != "download" && cmd != "install" && cmd != "download_and_install") return false;
  std::optional<PendingUpdate> update;
  {
    // The update is copied out so that it can be used after the lock is released, whatever happens
    // to the map meanwhile.
    std::lock_guard lock(shell.plugin_mu);
    auto it = shell.updates.find(rid);
    if (it != shell.updates.end()) update = it->second.update;
  }
  if (!update) {
    reply.reject("no pending update with id " + std::to_string(rid));
    return true;
  }
  const bool then_install = cmd != "download";
  if (cmd == "install") {
    std::thread([app, reply, update = *update]() mutable { answer(reply, install_update(app, update)); }).detach();
    return true;
  }
  // Runs when the download ends, on the downloading thread. Each caller has its own then_install,
  // so a "download" and a "download_and_install" can share one transfer and only the second goes
  // on to install. A failed download skips the install and its error becomes the answer.
  auto done = [app, reply, update = *update, then_install](const base::Status& downloaded) mutable {
    base::Status st = downloaded;
    if (st && then_install) st = install_update(app, update);
    answer(reply, st);
  };
  {
    std::lock_guard lock(shell.plugin_mu);
    if (shell.updater.downloading) {
      const PendingUpdate& running = *shell.updater.downloading;
      // The same address, version and signature mean the same package, so the caller joins the
      // running download. Its own progress channel stays silent, because the thread reports only
      // to the caller that started it.
      if (running.url == update->url && running.version == update->version && running.signature == update->signature) {
        shell.updater.download_waiters.push_back(std::move(done));  // answered when that download ends
      } else {
        reply.reject("another update (" + running.version + ") is being downloaded");
      }
      return true;
    }
    // Set under the same lock as the test above, so the next request sees this download as
    // running. The starter is queued like those who join later.
    shell.updater.downloading = *update;
    shell.updater.download_waiters.push_back(std::move(done));
  }
  std::thread([app, update = *update, conn, channel]() mutable {
    auto progress = [&](const DownloadProgress& p) {
      if (!conn || !channel) return;
      json m;
      if (p.kind == DownloadProgress::Kind::Started) {
        m = {{"event", "Started"}, {"data", json::object()}};
        // The length is left out when it is not known, so the page must cope without it.
        if (p.content_length) m["data"]["contentLength"] = *p.content_length;
      } else if (p.kind == DownloadProgress::Kind::Progress) {
        m = {{"event", "Progress"}, {"data", {{"chunkLength", p.chunk_length}}}};
      } else {
        m = {{"event", "Finished"}};
      }
      send_channel(*app.shell, *conn, *channel, m);
    };
    const base::Status st = download_update(app, update, progress);
    std::vector<std::function<void(const base::Status&)>> waiters;
    {
      // The list is taken and the running mark cleared in one step. A request either joined in
      // time and is in this list, or finds no download and starts its own; split in two, a late
      // waiter could be left unanswered.
      std::lock_guard lock(app.shell->plugin_mu);
      waiters.swap(app.shell->updater.download_waiters);
      app.shell->updater.downloading.reset();
    }
    // Called outside the lock because a waiter may install the update, and plugin_mu also guards
    // file scopes and pending updates.
    for (auto& w : waiters) w(st);
  }).detach();
  return true;
}

}  // namespace

// Splits "plugin:window|show" into group "window" and command "show" and passes the call to that
// group. The name must already start with "plugin:", since the prefix is cut off unchecked. False
// means that there was no bar and nothing was answered; an unknown group or command is rejected
// here and returns true.
bool run_builtin_command(Shell& shell, CommandCall& call, std::optional<server::ConnectionId> conn) {
  std::string_view key = call.name;
  key.remove_prefix(std::string_view("plugin:").size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view group = key.substr(0, bar), cmd = key.substr(bar + 1);
  bool handled = false;
  if (group == "window") handled = window_command(shell, call, cmd);
  else if (group == "event") handled = event_command(shell, call, cmd, conn);
  else if (group == "app") handled = app_command(shell, call, cmd);
  else if (group == "opener") handled = opener_command(shell, call, cmd);
  else if (group == "updater") handled = updater_command(shell, call, cmd, conn);
  if (!handled) call.reply.reject("Command " + call.name + " is not available in this shell");
  return true;
}

}  // namespace appshell
