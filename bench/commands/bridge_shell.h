// The real shell with the command layer in this process, and a page's WebSocket connection to its
// bridge: what the benchmarks that call commands as pages do drive.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/command_layer.h"
#include "config/assets.h"
#include "config/context.h"
#include "platform/appshell/app.h"

namespace bench_bridge {

namespace beast = boost::beast;
namespace net = boost::asio;

struct Shell {
  appshell::AppHandle app;
  std::thread loop;
  std::string origin, secret, host;
  unsigned short port = 0;

  // The shell's files go under `dir`; it listens on a port the system picks.
  explicit Shell(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string info = (dir / "shell-info.json").string();
    std::filesystem::remove(info);
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    ::setenv("ORVELANE_APPSHELL_INFO", info.c_str(), 1);
    ::setenv("ORVELANE_APPSHELL_RUNTIME_DIR", dir.c_str(), 1);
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
    // The shell writes its origin and secret once its window is up.
    const auto start = std::chrono::steady_clock::now();
    while (origin.empty() && std::chrono::steady_clock::now() - start < std::chrono::minutes(1)) {
      std::ifstream in(info);
      auto j = nlohmann::json::parse(in, nullptr, false);
      if (j.is_object() && j.contains("windows") && !j["windows"].empty()) {
        origin = j.value("origin", "");
        secret = j.value("secret", "");
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (origin.empty()) {
      std::fprintf(stderr, "shell: no origin in %s\n", info.c_str());
      std::exit(1);
    }
    host = origin.substr(origin.find("//") + 2);
    port = static_cast<unsigned short>(std::stoi(host.substr(host.rfind(':') + 1)));
  }
  ~Shell() {
    appshell::exit(app, 0);
    loop.join();
  }
};

struct Page {
  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> ws{io};
  std::uint64_t next = 1;
  beast::flat_buffer buffer;

  explicit Page(Shell& s) {
    ws.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port));
    ws.set_option(beast::websocket::stream_base::decorator(
        [&s](beast::websocket::request_type& req) { req.set(beast::http::field::origin, s.origin); }));
    ws.handshake(s.host, "/__bridge?label=main&secret=" + s.secret);
  }

  // One call as a page makes it; its reply frame, read whole and parsed.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const std::uint64_t id = next++;
    ws.write(net::buffer(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (frame.value("type", "") == "reply" && frame.value("id", 0ull) == id) return frame;
    }
  }
};

}  // namespace bench_bridge
