// A small program on the real shell for the browser tests: the embedded bundle, the permission table,
// two windows and a handful of commands. Updater endpoint and key come from the test's environment.
//
// Scripted answers: with ORVELANE_TEST_SCRIPT=<file>, a program command named in the file is answered
// from it (the file is read again whenever it changes, so a test can rewrite it between steps):
//   {"<command>": ANSWER or [ANSWER, ...]}   a list answers call by call, its last answer repeats
//   ANSWER: {"value": JSON} | {"error": "text"} | {"never": true}, with optional "delayMs": N and
//           "emit": [{"event", "payload", "to"?}] (sent just before the answer, as native code would)
// With ORVELANE_TEST_CALLS=<file>, every program command call is appended to it as one JSON line
// {"seq", "cmd", "args", "window"}. Commands the script does not name fall back to the ones below, then
// to "Command X not found".
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "config/assets.h"
#include "config/context.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/win/session.h"

namespace {

using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Script {
  std::string path;
  std::string stamp;  // size and modification time of the version read
  json answers = json::object();
  std::map<std::string, std::size_t> used;

  void reload() {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return;
    std::string now = std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec);
    if (now == stamp) return;
    std::ifstream in(path);
    json parsed = json::parse(in, nullptr, false);
    if (!parsed.is_object()) return;  // caught half-written: read it on the next call
    stamp = now;
    answers = std::move(parsed);
    used.clear();
  }

  std::optional<json> next(const std::string& name) {
    reload();
    auto it = answers.find(name);
    if (it == answers.end()) return std::nullopt;
    if (!it->is_array()) return *it;
    if (it->empty()) return std::nullopt;
    std::size_t& n = used[name];
    const json& answer = (*it)[std::min(n, it->size() - 1)];
    ++n;
    return answer;
  }
};

Script g_script = [] {
  Script s;
  s.path = env("ORVELANE_TEST_SCRIPT");
  return s;
}();
std::mutex g_calls_mu;
std::uint64_t g_call_seq = 0;
std::vector<appshell::Responder> g_never;  // kept so the calls stay unanswered

void record(const appshell::CommandCall& call) {
  const std::string file = env("ORVELANE_TEST_CALLS");
  if (file.empty()) return;
  std::lock_guard lock(g_calls_mu);
  json line = {{"seq", ++g_call_seq}, {"cmd", call.name}, {"args", call.args}, {"window", call.window.label}};
  std::ofstream(file, std::ios::app) << line.dump() << "\n";
}

void answer_from_script(const appshell::AppHandle& app, appshell::Responder reply, const json& answer) {
  if (answer.value("never", false)) {
    g_never.push_back(std::move(reply));
    return;
  }
  auto finish = [app, answer](appshell::Responder r) {
    if (auto emits = answer.find("emit"); emits != answer.end() && emits->is_array()) {
      for (const json& e : *emits) {
        const std::string event = e.value("event", "");
        const json payload = e.contains("payload") ? e["payload"] : json(nullptr);
        if (e.contains("to")) (void)appshell::emit_to(app, e.value("to", ""), event, payload);
        else (void)appshell::emit(app, event, payload);
      }
    }
    if (answer.contains("error")) r.reject(answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump());
    else r.resolve(answer.contains("value") ? answer["value"] : json(nullptr));
  };
  const int delay = answer.value("delayMs", 0);
  if (delay <= 0) {
    finish(std::move(reply));
    return;
  }
  std::thread([finish, reply, delay]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    finish(std::move(reply));
  }).detach();
}

bool handle(appshell::CommandCall& call) {
  const appshell::AppHandle& app = call.window.app;
  const std::string& name = call.name;
  record(call);
  if (auto answer = g_script.next(name)) {
    answer_from_script(app, call.reply, *answer);
    return true;
  }
  if (name == "echo") {
    call.reply.resolve({{"args", call.args}, {"window", call.window.label}});
  } else if (name == "bytes") {
    call.reply.resolve_bytes({0, 1, 2, 254, 255});
  } else if (name == "byte_count") {
    call.reply.resolve(call.bytes ? json(call.bytes->size()) : json(nullptr));
  } else if (name == "fail") {
    call.reply.reject("测试失败: " + call.args.value("why", std::string("no reason")));
  } else if (name == "broadcast") {
    (void)appshell::emit(app, call.args.value("event", ""), call.args.value("payload", json()));
    call.reply.resolve(nullptr);
  } else if (name == "notify") {
    (void)appshell::emit_to(app, call.args.value("label", ""), call.args.value("event", ""),
                            call.args.value("payload", json()));
    call.reply.resolve(nullptr);
  } else if (name == "broadcast_text") {
    base::Status sent = appshell::emit_json_text(app, call.args.value("event", ""), call.args.value("text", ""));
    if (sent) call.reply.resolve(nullptr);
    else call.reply.reject(sent.error());
  } else if (name == "later") {
    // Answered from another thread after the call returned; the second answer is dropped.
    appshell::Responder reply = call.reply;
    std::thread([reply]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      reply.resolve("first");
      reply.resolve("second");
    }).detach();
  } else if (name == "forget") {
    // Taken and never answered: the shell answers for it when the slot is dropped.
  } else if (name == "quit") {
    call.reply.resolve(nullptr);
    appshell::exit(app, 0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  // Inside a simulated session (WINSIM_SOCKET) the windows become session windows.
  std::optional<win::Session> session;
  if (!env("WINSIM_SOCKET").empty()) {
    auto s = win::connect();
    if (!s) {
      std::fprintf(stderr, "cannot attach to the session: %s\n", s.error().c_str());
      return 1;
    }
    session = std::move(*s);
  }
  config::AppContext ctx = config::build_app_context(config::embedded_assets());
  appshell::Context shell_ctx = config::shell_context(ctx);
  // The program creates main hidden and the page shows it; most tests want it shown at once.
  shell_ctx.windows.front().visible = env("ORVELANE_TEST_MAIN_HIDDEN").empty();
  if (auto e = env("ORVELANE_TEST_UPDATER_ENDPOINT"); !e.empty()) shell_ctx.updater.endpoints = {e};
  if (auto k = env("ORVELANE_TEST_UPDATER_PUBKEY"); !k.empty()) shell_ctx.updater.pubkey = k;

  appshell::Builder builder;
  builder.plugin(appshell::single_instance([](const appshell::AppHandle& app, std::vector<std::string> args, std::string) {
           (void)appshell::emit(app, "second-instance", args);
         }))
      .plugin(appshell::opener())
      .plugin(appshell::updater())
      .plugin(appshell::global_shortcut())
      .plugin(appshell::autostart({}))
      .invoke(handle)
      .setup([](const appshell::AppHandle& app) -> base::Status {
        appshell::WindowConfig dock;
        dock.label = "dock-window";
        dock.url = "/?view=dock-window";
        dock.size = {600, 80};
        auto w = appshell::create_window(app, dock);
        if (!w) return base::err(w.error());
        if (auto dir = env("ORVELANE_TEST_FILE_SCOPE"); !dir.empty()) return appshell::allow_directory(app, dir, false);
        return base::ok();
      });
  auto app = appshell::build(std::move(builder), std::move(shell_ctx));
  if (!app) {
    std::fprintf(stderr, "error while building the test shell: %s\n", app.error().c_str());
    return 1;
  }
  return appshell::run(*app, nullptr);
}
