// Page requests and bridge frames: host and origin checks, the run's secret, the permission check of
// the shell's own commands, and the hand-over of calls to the UI thread.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "platform/appshell/acl.h"
#include "platform/appshell/invoke_frame.h"
#include "platform/appshell/local_files.h"
#include "platform/appshell/shell_state.h"

namespace appshell {

namespace {

constexpr std::uint16_t kCloseInvalidFrame = 1007;  // WebSocket: invalid frame payload data
// A page holds a reply's bytes twice while its socket joins them; past this a result is refused.
constexpr std::size_t kMaxBinaryReplyBytes = std::size_t{256} << 20;

std::string binary_reply_too_large(std::size_t size) {
  return "binary reply of " + std::to_string(size) + " bytes is over the bridge's limit of " +
         std::to_string(kMaxBinaryReplyBytes) + " bytes";
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Refuses requests made under another host name (DNS rebinding): only our own origin's host counts.
bool host_ok(const Shell& shell, const server::HttpRequest& req) {
  return iequal(req.host, shell.host + ":" + std::to_string(shell.port));
}

bool secret_ok(const Shell& shell, std::string_view given) {
  return given.size() == shell.secret.size() &&
         sodium_memcmp(given.data(), shell.secret.data(), given.size()) == 0;
}

// `plus_is_space` for query values; paths keep "+" as it is.
std::string percent_decode(std::string_view s, bool plus_is_space = false) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return {};
}

std::string cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    std::string_view part = cookies.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    cookies = cookies.substr(semi + 1);
  }
  return {};
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find_first_of("?#"))); }

server::HttpResponse text_response(int status, std::string body) {
  return server::HttpResponse{status, "text/plain", {}, std::move(body), {}};
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

server::HttpResponse answer_route(Shell& shell, const server::HttpRequest& req) {
  if (!host_ok(shell, req)) return text_response(403, "host not allowed");
  std::string path = path_of(req.target);
  if (path == "/__bridge") return text_response(400, "the bridge speaks WebSocket");
  if (path.rfind("/__localfile/", 0) == 0) {
    std::string given = cookie_value(req.header("Cookie"), "orvelane_secret");
    if (given.empty()) given = query_param(req.target, "secret");
    if (!secret_ok(shell, given)) return text_response(403, "forbidden");
    auto file = open_scoped_file(shell.handle(), percent_decode(path.substr(std::strlen("/__localfile/"))));
    if (!file) return text_response(403, file.error());
    // Streamed from disk, in the range a page asks for (a video asks for pieces of a big file).
    const std::string size = std::to_string(file->size);
    ByteRange range = req.header("If-Range").empty() ? byte_range(req.header("Range"), file->size) : ByteRange{};
    if (range.kind == ByteRange::Kind::unsatisfiable) {
      server::HttpResponse refused = text_response(416, "range not satisfiable");
      refused.headers.emplace_back("Content-Range", "bytes */" + size);
      return refused;
    }
    if (range.kind == ByteRange::Kind::whole) range = {ByteRange::Kind::whole, 0, file->size - 1};
    server::HttpResponse res{200, file->content_type, {{"Cache-Control", "no-store"}, {"Accept-Ranges", "bytes"}}, {}, {}};
    if (range.kind == ByteRange::Kind::part) {
      res.status = 206;
      res.headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + size);
    }
    res.file = server::FileBody{std::make_shared<base::File>(std::move(file->file)), range.first,
                                file->size == 0 ? 0 : range.last - range.first + 1};
    // Opened or framed, such a file gets an opaque origin and runs nothing; images, video and PDF
    // (which a sandboxed document would block) keep working.
    if (file->script_capable) res.headers.emplace_back("Content-Security-Policy", kInertDocumentPolicy);
    return res;
  }
  if (req.method != "GET" && req.method != "HEAD") return text_response(405, "method not allowed");
  if (!shell.context.serve_asset) return text_response(500, "asset not found: " + path);
  AssetResponse a = shell.context.serve_asset(req.target);
  server::HttpResponse res{a.status, a.content_type, {}, std::move(a.body), {}};
  res.headers.emplace_back("Access-Control-Allow-Origin", shell.origin());
  const std::string& policy =
      a.content_security_policy.empty() ? shell.context.content_security_policy : a.content_security_policy;
  if (a.content_type.rfind("text/html", 0) == 0 && !policy.empty()) {
    res.headers.emplace_back("Content-Security-Policy", replace_all(policy, "{origin}", shell.origin()));
  }
  if (req.method == "HEAD") res.body.clear();
  return res;
}

// Every answer is taken as the type it names: no browser guesses a script out of a file.
server::HttpResponse answer_http(Shell& shell, const server::HttpRequest& req) {
  server::HttpResponse res = answer_route(shell, req);
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return res;
}

bool accept_socket(Shell& shell, const server::HttpRequest& req, server::ConnectionId id,
                   server::HttpResponse& refusal) {
  if (!host_ok(shell, req)) {
    refusal = text_response(403, "host not allowed");
    return false;
  }
  if (path_of(req.target) != "/__bridge") {
    refusal = text_response(404, "not found");
    return false;
  }
  // Every page of every browser can open sockets to loopback: only our own pages may talk to us.
  if (req.origin != shell.origin()) {
    refusal = text_response(403, "origin not allowed");
    return false;
  }
  if (!secret_ok(shell, query_param(req.target, "secret"))) {
    refusal = text_response(403, "forbidden");
    return false;
  }
  std::string label = query_param(req.target, "label");
  if (label.empty()) {
    refusal = text_response(400, "label missing");
    return false;
  }
  std::lock_guard lock(shell.conn_mu);
  shell.connections[id] = Connection{label, true, {}, 0};
  return true;
}

// Runs on the UI thread: the permission check, then the shell's own command or the program's handler.
// A frame that is not a call is answered here too, so that its answer keeps its place among the
// replies of the calls before it.
void dispatch(Shell& shell, CommandCall call, server::ConnectionId conn, bool local, const std::string& fault) {
  if (!fault.empty()) {
    call.reply.reject(fault);
    return;
  }
  if (!local) {
    call.reply.reject(acl_refusal(call.name));
    return;
  }
  if (call.name.rfind("plugin:", 0) == 0) {
    if (!command_allowed(shell.context.permissions, call.name, call.window.label, local)) {
      call.reply.reject(acl_refusal(call.name));
      return;
    }
    if (!run_builtin_command(shell, call, conn)) call.reply.reject("Command " + call.name + " not found");
    return;
  }
  if (!shell.invoke_handler || !shell.invoke_handler(call)) {
    if (!call.reply.answered()) call.reply.reject("Command " + call.name + " not found");
  }
}

std::string reply_text(std::uint64_t id, bool ok, std::string_view json) {
  std::string frame = R"({"type":"reply","id":)";
  frame += std::to_string(id);
  frame += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
  frame += json.empty() ? std::string_view("null") : json;
  frame += '}';
  return frame;
}

// A frame whose id cannot be read cannot be answered: the socket is closed with the reason instead.
void refuse_connection(Shell& shell, server::ConnectionId conn) {
  {
    std::lock_guard lock(shell.conn_mu);
    shell.connections.erase(conn);
  }
  shell.server.close(conn, kCloseInvalidFrame, std::string(kNoIdText));
}

// A shell command that only reads what any thread may read (no window, no UI thread's state, no
// wait): the network thread that read its frame answers it.
bool answered_where_read(std::string_view name) { return name == "plugin:window|cursor_position"; }

void receive_call(Shell& shell, server::ConnectionId conn, InvokeFrame frame,
                  std::optional<std::vector<std::uint8_t>> bytes) {
  if (!frame.id) {
    refuse_connection(shell, conn);
    return;
  }
  std::string label;
  bool local = false;
  bool quiet = false;
  {
    std::lock_guard lock(shell.conn_mu);
    auto it = shell.connections.find(conn);
    if (it == shell.connections.end()) return;
    label = it->second.label;
    local = it->second.local;
    // Only while none of the socket's earlier calls waits for the UI thread, so that what is done here
    // comes after them and sees what they did, as it would on the UI thread. Only this thread adds to
    // the count, so it stays zero until this call is handed on.
    quiet = frame.error.empty() && local && it->second.at_ui_thread == 0;
  }
  const bool here = quiet && answered_where_read(frame.cmd) && command_allowed(shell.context.permissions, frame.cmd, label, local);
  const bool offered = quiet && !here && shell.any_thread_handler && frame.cmd.rfind("plugin:", 0) != 0;
  const std::uint64_t id = *frame.id;
  std::weak_ptr<Shell> weak = shell.self;
  auto holder = std::make_shared<CommandCall>();
  CommandCall& call = *holder;
  call.name = std::move(frame.cmd);
  call.args = std::move(frame.args);
  call.bytes = std::move(bytes);
  call.window = Window{shell.handle(), std::move(label)};
  call.reply = make_responder(call.name, [weak, conn, id](bool ok, std::string json,
                                                          std::optional<std::vector<std::uint8_t>> raw) {
    auto s = weak.lock();
    if (!s) return;
    if (raw && raw->size() > kMaxBinaryReplyBytes) {
      s->server.send_answer(conn, reply_text(id, false, nlohmann::json(binary_reply_too_large(raw->size())).dump()));
      return;
    }
    if (raw) {
      // The bytes follow in binary frames of their own, which the page gathers into its result. The
      // announcement is written before the bytes are moved away: the order in which a call's
      // arguments are evaluated is not fixed.
      std::string announcement =
          R"({"type":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"bytes":)" + std::to_string(raw->size()) + "}";
      s->server.send_text_and_binary(conn, std::move(announcement), std::move(*raw));
      return;
    }
    s->server.send_answer(conn, reply_text(id, ok, json));
  });
  if (here) {
    dispatch(shell, std::move(call), conn, local, {});
    return;
  }
  if (offered && shell.any_thread_handler(call)) return;
  {
    std::lock_guard lock(shell.conn_mu);
    auto it = shell.connections.find(conn);
    if (it != shell.connections.end()) ++it->second.at_ui_thread;
  }
  Responder reply = call.reply;
  Shell* sp = &shell;
  auto through = [sp, conn] {
    std::lock_guard lock(sp->conn_mu);
    auto it = sp->connections.find(conn);
    if (it != sp->connections.end() && it->second.at_ui_thread > 0) --it->second.at_ui_thread;
  };
  auto st = run_on_ui_thread(shell.handle(), [sp, holder, conn, local, fault = std::move(frame.error), through] {
    dispatch(*sp, std::move(*holder), conn, local, fault);
    through();
  });
  if (!st) {
    through();
    reply.reject(st.error());
  }
}

void receive_text(Shell& shell, server::ConnectionId conn, std::string_view text) {
  receive_call(shell, conn, read_invoke_frame(text), std::nullopt);
}

// A 4-byte big-endian header length, the header's JSON, then the raw bytes.
void receive_binary(Shell& shell, server::ConnectionId conn, std::string_view data) {
  if (data.size() < 4) {
    refuse_connection(shell, conn);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::uint64_t n = (std::uint64_t(p[0]) << 24) | (std::uint64_t(p[1]) << 16) | (std::uint64_t(p[2]) << 8) | p[3];
  if (4 + n > data.size()) {
    refuse_connection(shell, conn);
    return;
  }
  InvokeFrame frame = read_invoke_frame(data.substr(4, n));
  frame.args = nlohmann::json::object();  // the bytes are the arguments
  receive_call(shell, conn, std::move(frame), std::vector<std::uint8_t>(p + 4 + n, p + data.size()));
}

}  // namespace

server::Callbacks page_callbacks(Shell& shell) {
  Shell* s = &shell;
  server::Callbacks cb;
  cb.on_http = [s](const server::HttpRequest& req) { return answer_http(*s, req); };
  cb.accept_socket = [s](const server::HttpRequest& req, server::ConnectionId id, server::HttpResponse& refusal) {
    return accept_socket(*s, req, id, refusal);
  };
  cb.on_text = [s](server::ConnectionId id, std::string_view text) { receive_text(*s, id, text); };
  cb.on_binary = [s](server::ConnectionId id, std::string_view bytes) { receive_binary(*s, id, bytes); };
  cb.on_close = [s](server::ConnectionId id) {
    std::lock_guard lock(s->conn_mu);
    s->connections.erase(id);
  };
  return cb;
}

void send_event(Shell& shell, const std::optional<std::string>& label, std::string_view event,
                const nlohmann::json& payload, const std::optional<std::string>& source) {
  send_event_text(shell, label, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), source);
}

void send_event_text(Shell& shell, const std::optional<std::string>& label, std::string_view event,
                     std::string_view payload_json, const std::optional<std::string>& source) {
  const auto quoted = [](std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Spliced by hand so a payload written by the records keeps its key order.
  std::string text = R"({"type":"event","event":)" + quoted(event) + R"(,"payload":)";
  text += payload_json;
  text += R"(,"source":)";
  text += source ? quoted(*source) : std::string("null");
  text += '}';
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(shell.listen_mu);
    listeners = shell.listeners;
  }
  for (const EventListener& listener : listeners) listener(event, label, payload_json);
  std::vector<server::ConnectionId> targets;
  {
    std::lock_guard lock(shell.conn_mu);
    for (const auto& [id, c] : shell.connections) {
      if (label && c.label != *label) continue;
      if (c.events.count(std::string(event))) targets.push_back(id);
    }
  }
  // A whole state replaces the one a page has not taken yet: a page that reads slowly gets the latest.
  const bool latest = shell.context.snapshot_events.count(std::string(event)) != 0;
  for (auto id : targets) {
    if (latest) {
      shell.server.send_latest(id, event, text);
    } else {
      shell.server.send_text(id, text);
    }
  }
}

void send_channel(Shell& shell, server::ConnectionId conn, std::uint64_t channel, const nlohmann::json& message) {
  nlohmann::json frame = {{"type", "channel"}, {"id", channel}, {"message", message}};
  shell.server.send_text(conn, frame.dump());
}

}  // namespace appshell
