// A small program on the real shell for the browser tests: the embedded bundle, the permission table,
// two windows and a handful of commands. Updater endpoint and key come from the test's environment.
// Commands named by a test's script (tests/platform/appshell/scripted_answers.h) are answered from it.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/assets.h"
#include "config/context.h"
#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/test_hooks.h"
#include "platform/win/session.h"
#include "tests/platform/appshell/scripted_answers.h"

namespace {

using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool handle(appshell::CommandCall& call) {
  const appshell::AppHandle& app = call.window.app;
  const std::string& name = call.name;
  if (test_shell::answer_from_script(call)) return true;
  if (name == "echo") {
    call.reply.resolve({{"args", call.args}, {"window", call.window.label}});
  } else if (name == "bytes") {
    // `size` asks for that many bytes (byte i is i mod 256), for the bridge's large replies.
    if (!call.args.contains("size") || !call.args["size"].is_number_unsigned()) {
      call.reply.resolve_bytes({0, 1, 2, 254, 255});
    } else {
      std::vector<std::uint8_t> bytes(call.args.value("size", std::size_t{0}));
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
      call.reply.resolve_bytes(std::move(bytes));
    }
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
  } else if (name == "listens") {
    call.reply.resolve(appshell::test_hooks::listens(app, call.args.value("label", ""), call.args.value("event", "")));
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
