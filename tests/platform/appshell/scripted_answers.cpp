// The script file and the call log of tests/platform/appshell/scripted_answers.h.
#include "tests/platform/appshell/scripted_answers.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_shell {
namespace {

using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Holds the parsed script with a per-command count of answers already given. The `next()` method
// calls `reload()` first, so a rewritten file takes effect at the next command without a restart.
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
    // A 120-byte file modified at second 1700, nanosecond 5 gives "120:1700.5"; while that text
    // stays the same, neither the answers nor the counts are touched.
    if (now == stamp) return;
    std::ifstream in(path);
    // With exceptions turned off, broken text yields a discarded value, which fails the object
    // check and leaves the previous answers in force.
    json parsed = json::parse(in, nullptr, false);
    if (!parsed.is_object()) return;  // caught half-written: read it on the next call
    stamp = now;
    answers = std::move(parsed);
    // Positions belong to the old lists, so a new script starts each list from its first answer.
    used.clear();
  }

  std::optional<json> next(const std::string& name) {
    reload();
    auto it = answers.find(name);
    if (it == answers.end()) return std::nullopt;
    if (!it->is_array()) return *it;
    if (it->empty()) return std::nullopt;
    std::size_t& n = used[name];
    // For a two-answer list, n = 0, 1, 2 picks indexes 0, 1, 1. The empty check above keeps size()
    // - 1 from wrapping round.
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
  // Held over both the numbering and the append, so lines stand in the file in seq order.
  std::lock_guard lock(g_calls_mu);
  json line = {{"seq", ++g_call_seq}, {"cmd", call.name}, {"args", call.args}, {"window", call.window.label}};
  std::ofstream(file, std::ios::app) << line.dump() << "\n";
}

void answer(const appshell::AppHandle& app, appshell::Responder reply, const json& answer) {
  if (answer.value("never", false)) {
    g_never.push_back(std::move(reply));
    return;
  }
  // Captures copies, because a delayed answer runs after this function has returned.
  auto finish = [app, answer](appshell::Responder r) {
    if (auto emits = answer.find("emit"); emits != answer.end() && emits->is_array()) {
      for (const json& e : *emits) {
        const std::string event = e.value("event", "");
        const json payload = e.contains("payload") ? e["payload"] : json(nullptr);
        if (e.contains("to")) (void)appshell::emit_to(app, e.value("to", ""), event, payload);
        else (void)appshell::emit(app, event, payload);
      }
    }
    // An "error" wins over a "value"; with neither, the call resolves to null.
    if (answer.contains("error")) r.reject(answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump());
    else r.resolve(answer.contains("value") ? answer["value"] : json(nullptr));
  };
  const int delay = answer.value("delayMs", 0);
  if (delay <= 0) {
    finish(std::move(reply));
    return;
  }
  // The wait happens off the calling thread, so the emits and the reply also come from this one.
  std::thread([finish, reply, delay]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    finish(std::move(reply));
  }).detach();
}

}  // namespace

bool answer_from_script(appshell::CommandCall& call) {
  record(call);
  auto scripted = g_script.next(call.name);
  if (!scripted) return false;
  answer(call.window.app, call.reply, *scripted);
  return true;
}

}  // namespace test_shell
