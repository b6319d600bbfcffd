// Commands per second through the real bridge: pages on WebSocket connections calling a sync command
// (get_app_status) one after another, with one page and with five at once. Each iteration is one round trip.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/command_layer.h"
#include "config/assets.h"
#include "config/context.h"
#include "platform/appshell/app.h"

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct RunningShell {
  std::filesystem::path dir;
  appshell::AppHandle app;
  std::thread loop;
  std::string origin, secret;
  std::string host;
  unsigned short port = 0;

  RunningShell() {
    char tmpl[] = "/tmp/orvelane-bridge-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const std::string info = (dir / "shell-info.json").string();
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    ::setenv("ORVELANE_APPSHELL_INFO", info.c_str(), 1);
    ::setenv("ORVELANE_APPSHELL_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("APPDATA", (dir / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    config::AppContext ctx = config::build_app_context(config::embedded_assets());
    appshell::Builder builder;
    builder.invoke(commands::make_invoke_handler(commands::make_command_layer()));
    auto built = appshell::build(std::move(builder), config::shell_context(ctx));
    if (!built) {
      std::fprintf(stderr, "shell: %s\n", built.error().c_str());
      std::exit(1);
    }
    app = *built;
    loop = std::thread([this] { appshell::run(app, nullptr); });
    for (int i = 0; i < 500 && origin.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(info);
      auto j = nlohmann::json::parse(in, nullptr, false);
      if (j.is_object() && j.contains("windows") && !j["windows"].empty()) {
        origin = j.value("origin", "");
        secret = j.value("secret", "");
      }
    }
    host = origin.substr(origin.find("//") + 2);
    port = static_cast<unsigned short>(std::stoi(host.substr(host.rfind(':') + 1)));
  }
  ~RunningShell() {
    appshell::exit(app, 0);
    loop.join();
    std::filesystem::remove_all(dir);
  }
};

RunningShell& shell() {
  static RunningShell s;
  return s;
}

struct Page {
  net::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  std::uint64_t next = 1;
  beast::flat_buffer buffer;

  explicit Page(RunningShell& s) {
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port));
    ws.set_option(beast::websocket::stream_base::decorator(
        [&s](beast::websocket::request_type& req) { req.set(beast::http::field::origin, s.origin); }));
    ws.handshake(s.host, "/__bridge?label=main&secret=" + s.secret);
  }

  // One call and its reply.
  bool call(const std::string& cmd) {
    const std::uint64_t id = next++;
    ws.write(net::buffer(R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":{}})"));
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (frame.value("type", "") == "reply" && frame.value("id", 0ull) == id) return frame.value("ok", false);
    }
  }
};

void BM_SyncCommandRoundTrip(benchmark::State& state) {
  Page page(shell());
  for (auto _ : state) {
    if (!page.call("get_app_status")) state.SkipWithError("get_app_status failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncCommandRoundTrip)->Threads(1)->Threads(5)->UseRealTime();

void BM_DeclinedNameRoundTrip(benchmark::State& state) {
  Page page(shell());
  for (auto _ : state) benchmark::DoNotOptimize(page.call("no_such_command"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeclinedNameRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
