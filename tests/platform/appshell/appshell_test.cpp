#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/appshell/acl.h"
#include "platform/appshell/app.h"
#include "platform/appshell/invoke_frame.h"
#include "platform/appshell/local_files.h"
#include "platform/appshell/minisign.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/server.h"
#include "tests/base/eventually.h"

namespace {

TEST(Glob, StarAndQuestionMark) {
  EXPECT_TRUE(appshell::glob_match("https://*", "https://a.example/x?y"));
  EXPECT_TRUE(appshell::glob_match("main", "main"));
  EXPECT_FALSE(appshell::glob_match("main", "main2"));
  EXPECT_FALSE(appshell::glob_match("https://*", "http://a"));
  EXPECT_TRUE(appshell::glob_match("a?c*", "abcdef"));
  EXPECT_TRUE(appshell::glob_match("*", ""));
}

TEST(Acl, GrantsNeedLocalPagesAndAMatchingLabel) {
  appshell::PermissionTable t;
  appshell::CommandGrant g;
  g.windows = {"main", "top-bar"};
  t.allowed["plugin:window|show"] = {g, g};
  EXPECT_TRUE(appshell::command_allowed(t, "plugin:window|show", "main", true));
  EXPECT_FALSE(appshell::command_allowed(t, "plugin:window|show", "main", false));
  EXPECT_FALSE(appshell::command_allowed(t, "plugin:window|show", "other", true));
  EXPECT_FALSE(appshell::command_allowed(t, "plugin:window|set_focus", "main", true));
  t.denied["plugin:window|show"] = {g};
  EXPECT_FALSE(appshell::command_allowed(t, "plugin:window|show", "main", true));
  EXPECT_EQ(appshell::acl_refusal("plugin:window|set_focus"), "Command plugin:window|set_focus not allowed by ACL");
}

TEST(Acl, UrlScope) {
  appshell::Scope s;
  s.allow = {R"({"url":"https://*"})", R"({"url":"mailto:*"})"};
  EXPECT_TRUE(appshell::url_in_scope(s, "https://example.com"));
  EXPECT_TRUE(appshell::url_in_scope(s, "mailto:a@b.c"));
  EXPECT_FALSE(appshell::url_in_scope(s, "file:///etc/passwd"));
  EXPECT_FALSE(appshell::url_in_scope(s, "myapp://x"));
  s.deny = {R"({"url":"https://bad.example/*"})"};
  EXPECT_FALSE(appshell::url_in_scope(s, "https://bad.example/x"));
}

// A minisign key pair and signatures made the way the signing tool makes them.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  std::string public_key_file() const {
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                      std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return "untrusted comment: minisign public key\n" + appshell::minisign::base64_encode(raw) + "\n";
  }
  std::string sign(std::string_view message, bool prehash = true, std::string trusted = "timestamp:1\tfile:x") const {
    unsigned char sig[64];
    if (prehash) {
      unsigned char digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    }
    std::string line = std::string(prehash ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) +
                       std::string(reinterpret_cast<const char*>(sig), 64);
    std::string global_msg = std::string(reinterpret_cast<const char*>(sig), 64) + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(), sk);
    return "untrusted comment: signature\n" + appshell::minisign::base64_encode(line) + "\ntrusted comment: " +
           trusted + "\n" + appshell::minisign::base64_encode(std::string(reinterpret_cast<const char*>(global), 64)) +
           "\n";
  }
};

TEST(Minisign, AcceptsOwnSignaturesInEveryForm) {
  Signer s;
  auto key = appshell::minisign::parse_public_key(appshell::minisign::base64_encode(s.public_key_file()));
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(appshell::minisign::verify(*key, "payload", s.sign("payload")));
  EXPECT_TRUE(appshell::minisign::verify(*key, "payload", s.sign("payload", false)));
  EXPECT_TRUE(appshell::minisign::verify(*key, "payload", appshell::minisign::base64_encode(s.sign("payload"))));
  EXPECT_TRUE(appshell::minisign::parse_public_key(s.public_key_file()));
}

TEST(Minisign, RefusesTamperedDataOtherKeysAndAlteredComments) {
  Signer s, other;
  auto key = appshell::minisign::parse_public_key(s.public_key_file());
  ASSERT_TRUE(key);
  EXPECT_FALSE(appshell::minisign::verify(*key, "payload!", s.sign("payload")));
  EXPECT_FALSE(appshell::minisign::verify(*key, "payload", other.sign("payload")));
  std::string sig = s.sign("payload");
  auto pos = sig.find("timestamp:1");
  sig.replace(pos, 11, "timestamp:2");
  EXPECT_FALSE(appshell::minisign::verify(*key, "payload", sig));
  EXPECT_FALSE(appshell::minisign::verify(*key, "payload", ""));
  EXPECT_FALSE(appshell::minisign::verify(*key, "payload", "not a signature"));
  EXPECT_FALSE(appshell::minisign::parse_public_key("bm90IGEga2V5"));
}

TEST(Version, NewerFollowsSemanticOrder) {
  EXPECT_TRUE(appshell::is_newer_version("0.4.2", "0.4.1"));
  EXPECT_TRUE(appshell::is_newer_version("0.5.0", "0.4.1"));
  EXPECT_TRUE(appshell::is_newer_version("v0.10.0", "0.4.1"));
  EXPECT_FALSE(appshell::is_newer_version("0.4.1", "0.4.1"));
  EXPECT_FALSE(appshell::is_newer_version("0.4.0", "0.4.1"));
  EXPECT_FALSE(appshell::is_newer_version("0.4.1-beta", "0.4.1"));
  EXPECT_TRUE(appshell::is_newer_version("0.4.1", "0.4.1-beta"));
}

appshell::AppHandle test_app() {
  setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.test";
  auto app = appshell::build(appshell::Builder{}, ctx);
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return *app;
}

TEST(Loop, PostedClosuresRunInOrderAndPostingAfterTheEndIsRefused) {
  auto app = test_app();
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(appshell::run_on_ui_thread(app, [&order, i] { order.push_back(i); }));
  }
  ASSERT_TRUE(appshell::run_on_ui_thread(app, [&] {
    EXPECT_TRUE(appshell::is_ui_thread(app));
    appshell::exit(app, 7);
  }));
  std::vector<appshell::RunEventKind> events;
  int code = appshell::run(app, [&](const appshell::AppHandle&, const appshell::RunEvent& e) { events.push_back(e.kind); });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(events, (std::vector<appshell::RunEventKind>{appshell::RunEventKind::Ready, appshell::RunEventKind::Exit}));
  auto refused = appshell::run_on_ui_thread(app, [] {});
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_FALSE(appshell::is_ui_thread(app));
}

TEST(Loop, ClosuresQueuedBehindTheExitAreDroppedUnrun) {
  auto app = test_app();
  bool ran = false;
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  ASSERT_TRUE(appshell::run_on_ui_thread(app, [&] { appshell::exit(app, 0); }));
  ASSERT_TRUE(appshell::run_on_ui_thread(app, [&ran, alive] { ran = true; }));
  alive.reset();
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

TEST(Loop, ClosuresPostedFromOtherThreadsAllRun) {
  auto app = test_app();
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) (void)appshell::run_on_ui_thread(app, [&] { ++ran; });
    });
  }
  for (auto& t : threads) t.join();
  (void)appshell::run_on_ui_thread(app, [&] { appshell::exit(app, 0); });
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  EXPECT_EQ(ran.load(), 400);
}

// A page of the shell's own origin on its bridge socket, reading the frames as they come.
struct BridgePage {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  boost::beast::flat_buffer buffer;

  explicit BridgePage(const appshell::AppHandle& app) {
    const std::string origin = appshell::origin(app);
    const std::string url = appshell::window_page_url(app, "main", "/");
    const std::string secret = url.substr(url.find("orvelane-secret=") + std::strlen("orvelane-secret="));
    const std::string host = origin.substr(origin.find("//") + 2);
    const auto port = static_cast<unsigned short>(std::stoi(host.substr(host.rfind(':') + 1)));
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.set_option(boost::beast::websocket::stream_base::decorator(
        [origin](boost::beast::websocket::request_type& req) { req.set(boost::beast::http::field::origin, origin); }));
    ws.handshake(host, "/__bridge?label=main&secret=" + secret);
  }
  // The next frame: its bytes and whether it was binary.
  std::pair<std::string, bool> next() {
    buffer.clear();
    ws.read(buffer);
    return {boost::beast::buffers_to_string(buffer.data()), !ws.got_text()};
  }
};

// The most bytes one binary frame of a reply holds.
constexpr std::size_t kPiece = 256 * 1024;

// The text frame before a binary reply gives the length of the bytes that follow, as a page reading it
// relies on; they follow in frames of kPiece bytes but the last (one empty frame for none).
TEST(Bridge, ABinaryReplyIsAnnouncedWithTheLengthOfItsBytesWhichFollowInPieces) {
  appshell::Builder b;
  b.invoke([](appshell::CommandCall& call) {
    if (call.name != "bytes") return false;
    std::vector<std::uint8_t> bytes(call.args.value("size", std::size_t{0}));
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    call.reply.resolve_bytes(std::move(bytes));
    return true;
  });
  setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.test";
  auto built = appshell::build(std::move(b), ctx);
  ASSERT_TRUE(built) << built.error();
  const appshell::AppHandle app = *built;
  std::thread page_thread([&] {
    BridgePage page(app);
    std::uint64_t id = 0;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, kPiece, kPiece + 1, 3 * kPiece + 5}) {
      const std::string call = R"({"type":"invoke","id":)" + std::to_string(++id) + R"(,"cmd":"bytes","args":{"size":)" +
                               std::to_string(size) + "}}";
      page.ws.text(true);
      page.ws.write(boost::asio::buffer(call));
      auto [text, text_is_binary] = page.next();
      EXPECT_FALSE(text_is_binary);
      const auto announced = nlohmann::json::parse(text, nullptr, false);
      EXPECT_EQ(announced, (nlohmann::json{{"type", "reply"}, {"id", id}, {"ok", true}, {"bytes", size}})) << text;
      std::string bytes;
      std::vector<std::size_t> pieces;
      do {
        auto [piece, binary] = page.next();
        ASSERT_TRUE(binary) << piece.substr(0, 80);
        pieces.push_back(piece.size());
        bytes += piece;
      } while (bytes.size() < size);
      std::vector<std::size_t> want(size / kPiece, kPiece);
      if (size % kPiece || size == 0) want.push_back(size % kPiece);
      EXPECT_EQ(pieces, want) << size;
      std::string made(size, '\0');
      for (std::size_t i = 0; i < size; ++i) made[i] = static_cast<char>(static_cast<std::uint8_t>(i + 1));
      EXPECT_TRUE(bytes == made) << size;
    }
    (void)appshell::run_on_ui_thread(app, [&] { appshell::exit(app, 0); });
  });
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  page_thread.join();
}

// A read-only shell command, and a call the program's any-thread handler takes, are answered without
// the UI thread while it is busy with something else, but never before the socket's earlier calls
// still waiting for it: each call answered once, in the order the page sent them.
TEST(Bridge, CallsTakenOffTheUiThreadAreAnsweredWhileItIsBusyYetNeverBeforeTheSocketsEarlierCalls) {
  std::promise<void> release_hold;
  std::shared_future<void> hold_released = release_hold.get_future().share();
  appshell::Builder b;
  b.invoke([hold_released](appshell::CommandCall& call) {
    if (call.name == "queued") {
      call.reply.resolve("ui");
      return true;
    }
    if (call.name != "hold") return false;
    hold_released.wait();
    call.reply.resolve("held");
    return true;
  });
  b.invoke_from_any_thread([](appshell::CommandCall& call) {
    if (call.name != "queued") return false;
    call.reply.resolve("anywhere");
    return true;
  });
  setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.test";
  appshell::CommandGrant main_window;
  main_window.windows = {"main"};
  ctx.permissions.allowed["plugin:window|cursor_position"] = {main_window};
  auto built = appshell::build(std::move(b), ctx);
  ASSERT_TRUE(built) << built.error();
  const appshell::AppHandle app = *built;
  std::thread page_thread([&] {
    BridgePage page(app);
    auto send = [&](int id, std::string_view cmd) {
      const std::string call = R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(cmd) + R"(","args":{}})";
      page.ws.text(true);
      page.ws.write(boost::asio::buffer(call));
    };
    auto reply = [&] { return nlohmann::json::parse(page.next().first, nullptr, false); };
    auto ok = [](int id, nlohmann::json value) {
      return nlohmann::json{{"type", "reply"}, {"id", id}, {"ok", true}, {"value", std::move(value)}};
    };
    const nlohmann::json cursor = {{"x", 0}, {"y", 0}};
    // The UI thread is held by a closure of its own: both are answered all the same.
    std::promise<void> release_ui;
    std::promise<void> ui_held;
    std::atomic<bool> ui_gave_up{false};  // the UI thread waited out its bound: a call needed it
    ASSERT_TRUE(appshell::run_on_ui_thread(app, [&] {
      ui_held.set_value();
      ui_gave_up = release_ui.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    }));
    ui_held.get_future().wait();
    send(1, "plugin:window|cursor_position");
    EXPECT_EQ(reply(), ok(1, cursor));
    send(2, "queued");
    EXPECT_EQ(reply(), ok(2, "anywhere"));
    release_ui.set_value();
    // Behind a call the UI thread is still running, they wait for it (the UI thread answers the
    // second one itself unless the first was through by the time it was read).
    send(3, "hold");
    send(4, "plugin:window|cursor_position");
    send(5, "queued");
    release_hold.set_value();
    EXPECT_EQ(reply(), ok(3, "held"));
    EXPECT_FALSE(ui_gave_up.load());
    EXPECT_EQ(reply(), ok(4, cursor));
    const nlohmann::json fifth = reply();
    EXPECT_TRUE(fifth == ok(5, "ui") || fifth == ok(5, "anywhere")) << fifth;
    // Once the socket's calls are through, they are answered where they are read again.
    send(6, "plugin:window|cursor_position");
    EXPECT_EQ(reply(), ok(6, cursor));
    (void)appshell::run_on_ui_thread(app, [&] { appshell::exit(app, 0); });
  });
  EXPECT_EQ(appshell::run(app, nullptr), 0);
  page_thread.join();
}

// The transport alone, with a client that reads only when told: replies are written by whichever
// thread sends them, and what a full socket does not take waits in order.
struct TransportRun {
  appshell::server::Server server;
  std::atomic<appshell::server::ConnectionId> connected{0};
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  boost::beast::flat_buffer buffer;
  // Every message after the first, with what `on_message` says about the moment it was read.
  std::function<long()> on_message = [] { return 0L; };
  std::mutex mu;
  std::vector<std::pair<std::string, long>> messages;
  std::size_t message_count() {
    std::lock_guard lock(mu);
    return messages.size();
  }

  explicit TransportRun(appshell::server::Limits limits = {}) {
    appshell::server::Callbacks cb;
    cb.accept_socket = [](const appshell::server::HttpRequest&, appshell::server::ConnectionId,
                          appshell::server::HttpResponse&) { return true; };
    // A socket's first message says it is open: frames sent to it from then on go out.
    cb.on_text = [this](appshell::server::ConnectionId id, std::string_view text) {
      if (connected.exchange(id) == 0) return;
      std::lock_guard lock(mu);
      messages.emplace_back(std::string(text), on_message());
    };
    auto port = server.start(0, std::move(cb), limits);
    EXPECT_TRUE(port) << port.error();
    // A small receive buffer fills at once, so most frames wait in the server's queue.
    ws.next_layer().open(boost::asio::ip::tcp::v4());
    ws.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(4096));
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), *port});
    ws.handshake("127.0.0.1", "/");
    ws.write(boost::asio::buffer(std::string("open")));
    EXPECT_TRUE(test_support::eventually([&] { return connected.load() != 0; }));
  }
  std::pair<std::string, bool> next() {
    buffer.clear();
    ws.read(buffer);
    return {boost::beast::buffers_to_string(buffer.data()), !ws.got_text()};
  }
};

TEST(Transport, FramesFromSeveralThreadsStayWholeAndInEachThreadsOrderPastAFullSocket) {
  // More waits unread than a page may leave waiting of frames it did not ask for: room for it here.
  appshell::server::Limits roomy;
  roomy.max_pushed_bytes = 64u << 20;
  TransportRun run(roomy);
  const auto id = run.connected.load();
  int pongs = 0;
  run.ws.control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
    if (kind == boost::beast::websocket::frame_type::pong) ++pongs;
  });
  // Lengths on both sides of each header form (7, 16 and 64 bits).
  // Bytes past 256 KiB go in several frames.
  const std::vector<std::size_t> sizes{0, 125, 126, 65535, 65536, 200000, 600000};
  constexpr int kThreads = 3, kFrames = 60;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int n = 0; n < kFrames; ++n) {
        const std::string text = std::to_string(t) + ":" + std::to_string(n) + ":" + std::string(sizes[n % sizes.size()], 'x');
        if (t == 0) {
          // A reply with bytes: its announcement and then its bytes, nothing between them.
          std::vector<std::uint8_t> bytes(sizes[(n + 1) % sizes.size()], static_cast<std::uint8_t>(n));
          run.server.send_text_and_binary(id, text, std::move(bytes));
        } else {
          run.server.send_text(id, text);
        }
      }
    });
  run.ws.ping({});  // its pong is written among the queued frames
  for (auto& s : senders) s.join();
  std::vector<int> next(kThreads, 0);
  for (int frames = 0; frames < kThreads * kFrames; ++frames) {
    auto [text, binary] = run.next();
    ASSERT_FALSE(binary);
    const int t = std::stoi(text);
    const auto second = text.find(':', 2);
    ASSERT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[t]) << "thread " << t;
    EXPECT_EQ(text.size() - second - 1, sizes[next[t] % sizes.size()]);
    if (t == 0) {
      const std::size_t size = sizes[(next[t] + 1) % sizes.size()];
      std::string bytes;
      do {
        auto [piece, is_binary] = run.next();
        ASSERT_TRUE(is_binary);
        bytes += piece;
      } while (bytes.size() < size);
      ASSERT_EQ(bytes.size(), size);
      EXPECT_EQ(bytes.find_first_not_of(static_cast<char>(next[t])), std::string::npos);
    }
    ++next[t];
  }
  // The pong may follow the last frame: marks are sent until one comes after it.
  for (int mark = 0; pongs == 0 && mark < 1000; ++mark) {
    run.server.send_text(id, "mark");
    ASSERT_EQ(run.next().first, "mark");
  }
  EXPECT_EQ(pongs, 1);
}

TEST(Transport, AWholeStateStillWaitingIsReplacedByTheNextOfItsKindBehindTheFramesBeforeIt) {
  TransportRun run;
  const auto id = run.connected.load();
  // A frame the small socket cannot take keeps everything after it waiting.
  run.server.send_text(id, "big" + std::string(4u << 20, '.'));
  run.server.send_latest(id, "apps", "apps 1");
  run.server.send_text(id, "plain 1");
  run.server.send_latest(id, "tray", "tray 1");
  run.server.send_latest(id, "apps", "apps 2");
  run.server.send_answer(id, "answer 1");
  run.server.send_latest(id, "apps", "apps 3");
  run.server.send_latest(id, "tray", "tray 2");
  run.server.send_text(id, "plain 2");
  EXPECT_EQ(run.next().first.substr(0, 3), "big");
  std::vector<std::string> got;
  for (int n = 0; n < 5; ++n) got.push_back(run.next().first);
  EXPECT_EQ(got, (std::vector<std::string>{"plain 1", "answer 1", "apps 3", "tray 2", "plain 2"}));
  // Once written, a state is not taken back: the next one of its kind follows it.
  run.server.send_latest(id, "apps", "apps 4");
  EXPECT_EQ(run.next().first, "apps 4");
}

// The socket's next messages wait unread while the page has not taken what was sent to it, or while
// too many of its messages are unanswered; none is lost, and reading goes on once it caught up.
TEST(Transport, ASocketIsNotReadWhileItsPageLagsBehindAndNothingIsLost) {
  struct Case {
    const char* name;
    appshell::server::Limits limits;
    std::size_t frames;  // of 256 KiB, sent before the messages (past what the kernel's buffers take)
  };
  appshell::server::Limits by_bytes;
  by_bytes.outbox_high_water = 512 * 1024;
  by_bytes.max_pushed_bytes = 64u << 20;  // the frames sent first stay within what a page may leave waiting
  appshell::server::Limits by_answers;
  by_answers.max_unanswered = 3;
  for (const Case& c : {Case{"bytes", by_bytes, 48}, Case{"answers", by_answers, 0}}) {
    SCOPED_TRACE(c.name);
    TransportRun run(c.limits);
    const auto id = run.connected.load();
    run.server.send_answer(id, "opened");
    std::atomic<long> taken{0}, answered{0};
    run.on_message = [&] { return c.frames ? taken.load() : answered.load(); };
    for (std::size_t n = 0; n < c.frames; ++n) run.server.send_text(id, std::string(256 * 1024, 'f'));
    constexpr int kMessages = 8;
    for (int n = 0; n < kMessages; ++n) run.ws.write(boost::asio::buffer("m" + std::to_string(n)));
    EXPECT_EQ(run.next().first, "opened");
    for (std::size_t n = 0; n < c.frames; ++n) {
      run.next();
      ++taken;
    }
    for (int n = 0; n < kMessages; ++n) {
      ASSERT_TRUE(test_support::eventually([&] { return run.message_count() > static_cast<std::size_t>(n); }));
      ++answered;
      run.server.send_answer(id, "answer " + std::to_string(n));
      EXPECT_EQ(run.next().first, "answer " + std::to_string(n));
    }
    std::lock_guard lock(run.mu);
    for (int n = 0; n < kMessages; ++n) {
      EXPECT_EQ(run.messages[n].first, "m" + std::to_string(n));
      if (c.frames) {
        // A read already under way when the page fell behind takes the first one.
        if (n > 0) {
          EXPECT_GE(run.messages[n].second, static_cast<long>(c.frames) / 2) << n;
        }
      } else {
        EXPECT_GE(run.messages[n].second, n - static_cast<long>(c.limits.max_unanswered) + 1) << n;
      }
    }
  }
}

// A peer that pings and reads nothing: a pong still waiting gives its place to the next, so the pings
// cost one waiting pong, which answers the newest.
TEST(Transport, PingsOfAPeerThatReadsNothingAreAnsweredByOneWaitingPong) {
  TransportRun run;
  const auto id = run.connected.load();
  // Ahead of the pongs, so they wait in the server's queue rather than in the socket's buffers.
  run.server.send_answer(id, std::string(6u << 20, 'a'));
  std::vector<std::string> pongs;
  run.ws.control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == boost::beast::websocket::frame_type::pong) pongs.emplace_back(payload);
  });
  constexpr int kPings = 2000;
  for (int n = 0; n < kPings; ++n) run.ws.ping(boost::beast::websocket::ping_data(("ping " + std::to_string(n)).c_str()));
  run.ws.write(boost::asio::buffer(std::string("after the pings")));
  ASSERT_TRUE(test_support::eventually([&] { return run.message_count() == 1; }));
  run.server.send_answer(id, "mark");
  EXPECT_EQ(run.next().first.size(), 6u << 20);
  EXPECT_EQ(run.next().first, "mark");
  ASSERT_FALSE(pongs.empty());
  EXPECT_LE(pongs.size(), 3u);
  EXPECT_EQ(pongs.back(), "ping " + std::to_string(kPings - 1));
}

TEST(Transport, ACloseGoesOutAfterTheFramesBeforeItAndFramesAfterItAreDropped) {
  TransportRun run;
  const auto id = run.connected.load();
  for (int n = 0; n < 3; ++n) run.server.send_text(id, "before " + std::to_string(n) + std::string(100000, '.'));
  run.server.close(id, 4000, "the reason");
  run.server.send_text(id, "after");
  for (int n = 0; n < 3; ++n) EXPECT_EQ(run.next().first.substr(0, 8), "before " + std::to_string(n));
  boost::beast::error_code ec;
  run.buffer.clear();
  run.ws.read(run.buffer, ec);
  EXPECT_EQ(ec, boost::beast::websocket::error::closed);
  EXPECT_EQ(run.ws.reason().code, 4000);
  EXPECT_EQ(std::string(run.ws.reason().reason.c_str()), "the reason");
  run.server.send_text(id, "to a socket that is gone");  // nothing to write to, and no harm
}

// Frames the page did not ask for (events, whole states) waiting for a page that takes nothing: past
// 8 MiB or 16,384 of them the socket is closed with the reason, the frames still waiting dropped. A page
// that reads late within the bound, and whole states that replace the one still waiting, keep the socket.
TEST(Transport, APageThatTakesNothingIsClosedPastTheBoundAndOneThatReadsLateIsNot) {
  struct Case {
    const char* name;
    std::size_t frames, size;
    bool whole_states;
    bool closed;
  };
  for (const Case& c : {Case{"bytes", 40, 1u << 20, false, true}, Case{"frames", 100000, 200, false, true},
                        Case{"late within", 1900, 4096, false, false}, Case{"whole states", 200, 256u << 10, true, false}}) {
    SCOPED_TRACE(c.name);
    TransportRun run;
    const auto id = run.connected.load();
    for (std::size_t n = 0; n < c.frames; ++n) {
      std::string text = std::to_string(n) + ":" + std::string(c.size, 'e');
      if (c.whole_states) {
        run.server.send_latest(id, "apps", std::move(text));
      } else {
        run.server.send_text(id, std::move(text));
      }
    }
    run.server.send_answer(id, "mark");
    std::size_t read = 0, last = 0;
    boost::beast::error_code ec;
    for (;;) {
      run.buffer.clear();
      run.ws.read(run.buffer, ec);
      if (ec) break;
      const std::string text = boost::beast::buffers_to_string(run.buffer.data());
      if (text == "mark") break;
      ++read;
      last = std::stoul(text);
    }
    if (c.closed) {
      ASSERT_EQ(ec, boost::beast::websocket::error::closed);
      EXPECT_EQ(run.ws.reason().code, 1008);
      EXPECT_EQ(std::string(run.ws.reason().reason.c_str()),
                "page not reading: over 8388608 bytes or 16384 frames waiting");
      EXPECT_LT(read, c.frames);
    } else {
      ASSERT_FALSE(ec) << ec.message();
      EXPECT_EQ(last, c.frames - 1);
      if (!c.whole_states) {
        EXPECT_EQ(read, c.frames);
      }
      // Still open: what is sent now arrives.
      run.server.send_text(id, "after");
      EXPECT_EQ(run.next().first, "after");
    }
  }
}

TEST(Windows, LabelsAreUniqueAndCloseCanBePrevented) {
  auto app = test_app();
  appshell::WindowConfig c;
  c.label = "main";
  c.size = {1180, 760};
  c.min_size = appshell::LogicalSize{500, 350};
  ASSERT_TRUE(appshell::create_window(app, c));
  EXPECT_FALSE(appshell::create_window(app, c));
  auto w = *appshell::get_window(app, "main");
  ASSERT_TRUE(appshell::set_size(w, appshell::LogicalSize{100, 100}));
  auto size = appshell::inner_size(w);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 500u);
  EXPECT_EQ(size->height, 350u);
  EXPECT_FALSE(appshell::get_window(app, "nope"));
  EXPECT_FALSE(appshell::show(appshell::Window{app, "nope"}));
}

TEST(LocalFiles, ARangeHeaderAsksForOnePieceOrTheWholeFile) {
  using Kind = appshell::ByteRange::Kind;
  constexpr std::uint64_t big = std::uint64_t{3} << 30;
  const struct {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"", 100, Kind::whole, 0, 0},
      {"bytes=0-9", 100, Kind::part, 0, 9},
      {"bytes=10-", 100, Kind::part, 10, 99},
      {"bytes=90-1000", 100, Kind::part, 90, 99},
      {"bytes=-10", 100, Kind::part, 90, 99},
      {"bytes=-1000", 100, Kind::part, 0, 99},
      {" Bytes=5-6 ", 100, Kind::part, 5, 6},
      {"bytes=3221225471-", big, Kind::part, big - 1, big - 1},
      {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=9-5", 100, Kind::whole, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
      {"bytes=a-b", 100, Kind::whole, 0, 0},
      {"bytes=-", 100, Kind::whole, 0, 0},
      {"bytes=99999999999999999999-", 100, Kind::whole, 0, 0},
      {"items=0-9", 100, Kind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    const appshell::ByteRange r = appshell::byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == Kind::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(LocalFiles, OnlyAllowedFoldersNotDeeperAndNoEscape) {
  auto app = test_app();
  char tmpl[] = "/tmp/appshell-scope-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  std::filesystem::create_directories(root / "desk" / "sub");
  std::ofstream(root / "desk" / "a.txt") << "a";
  std::ofstream(root / "desk" / "sub" / "b.txt") << "b";
  std::ofstream(root / "secret.txt") << "s";
  std::filesystem::create_symlink(root / "secret.txt", root / "desk" / "link.txt");
  // The page may show why a folder was not allowed: the system's text, as the file functions give it.
  EXPECT_EQ(appshell::allow_directory(app, root / "missing", false).error(), "系统找不到指定的文件。 (os error 2)");
  EXPECT_EQ(appshell::allow_directory(app, root / "secret.txt", false).error(), "目录名称无效。 (os error 267)");
  ASSERT_TRUE(appshell::allow_directory(app, root / "desk", false));
  auto a = appshell::open_scoped_file(app, (root / "desk" / "a.txt").string());
  ASSERT_TRUE(a);
  std::string text(a->size, '\0');
  EXPECT_EQ(a->file.read_at(0, text.data(), text.size()).value_or(0), 1u);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(a->content_type, "text/plain");
  for (auto bad : {root / "desk" / "sub" / "b.txt", root / "secret.txt", root / "desk" / ".." / "secret.txt",
                   root / "desk" / "link.txt", root / "desk" / "missing.txt", root / "desk"}) {
    EXPECT_FALSE(appshell::open_scoped_file(app, bad.string())) << bad;
  }
  // A NUL is refused, never read as the end of the path.
  EXPECT_FALSE(appshell::open_scoped_file(app, (root / "desk" / "a.txt").string() + std::string("\0.png", 5)));
  // Types that can hold script are marked for the inert-document policy; images and text are not.
  for (auto [name, type, inert] : {std::tuple{"p.svg", "image/svg+xml", true}, {"p.html", "text/html", true},
                                   {"p.xml", "application/xml", true}, {"p.bin", "application/octet-stream", true},
                                   {"p.png", "image/png", false}, {"p.pdf", "application/pdf", false},
                                   {"p.mp4", "video/mp4", false}, {"p.txt", "text/plain", false}}) {
    std::ofstream(root / "desk" / name) << "x";
    auto f = appshell::open_scoped_file(app, (root / "desk" / name).string());
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(f->content_type, type) << name;
    EXPECT_EQ(f->script_capable, inert) << name;
  }
  EXPECT_NE(appshell::local_file_url(app, root / "desk" / "a.txt").find("/__localfile/"), std::string::npos);
  std::filesystem::remove_all(root);
}

TEST(InvokeFrame, ReadsCallsWithTheRecordsNumberClassification) {
  auto f = appshell::read_invoke_frame(R"({"type":"invoke","id":7,"cmd":"x","args":{"z":-0,"big":18446744073709551616,"n":3}})");
  ASSERT_EQ(f.id, 7u);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.cmd, "x");
  ASSERT_TRUE(f.args["z"].is_number_float());
  EXPECT_TRUE(std::signbit(f.args["z"].get<double>()));
  EXPECT_TRUE(f.args["big"].is_number_float());
  EXPECT_TRUE(f.args["n"].is_number_unsigned());
  auto no_args = appshell::read_invoke_frame(R"({"id":1,"cmd":"y","type":"invoke","extra":[1,{"a":2}]})");
  EXPECT_EQ(no_args.error, "");
  EXPECT_EQ(no_args.args, nlohmann::json::object());
}

// Whatever is wrong with a frame, its id is found whenever one can be read, so the call is answered.
TEST(InvokeFrame, EveryFaultKeepsAReadableId) {
  const std::string deep = std::string(R"({"type":"invoke","id":4,"cmd":"x","args":{"a":)") + std::string(130, '[') +
                           std::string(130, ']') + "}}";
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
    std::string error;
  } cases[] = {
      {R"({"type":"invoke","id":7,"cmd":"x","args":{"a":1e400}})", 7,
       "malformed invoke frame: number out of range at line 1 column 51"},
      {R"({"type":"invoke","cmd":"x","args":{"a":1e400},"id":9})", 9,
       "malformed invoke frame: number out of range at line 1 column 44"},
      {R"({"type":"invoke","id":7,"cmd":"x")", 7, "malformed invoke frame: EOF while parsing an object at line 1 column 33"},
      {R"({"type":"invoke","id":7,"cmd":5})", 7, "malformed invoke frame: key `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"type":"invoke","id":7})", 7, "malformed invoke frame: missing field `cmd`"},
      {R"({"type":"invoke","id":7,"cmd":"x","args":[1]})", 7,
       "malformed invoke frame: key `args`: invalid type: sequence, expected a map"},
      {R"({"type":"invoke","id":7,"cmd":"x","args":"a"})", 7,
       "malformed invoke frame: key `args`: invalid type: string \"a\", expected a map"},
      {R"({"type":"reply","id":3,"cmd":"x"})", 3, "malformed invoke frame: key `type`: unknown variant `reply`, expected `invoke`"},
      {R"({"id":3,"cmd":"x"})", 3, "malformed invoke frame: missing field `type`"},
      {R"({"type":"invoke","id":3,"id":4,"cmd":"x"})", 3, "malformed invoke frame: duplicate field `id` at line 1 column 29"},
      {deep, 4, "malformed invoke frame: recursion limit exceeded at line 1 column 172"},
      {R"({"type":"invoke","cmd":"x"})", std::nullopt, "malformed invoke frame: no readable id"},
      {R"({"type":"invoke","id":-1,"cmd":"x"})", std::nullopt, "malformed invoke frame: no readable id"},
      {R"({"type":"invoke","id":1.5,"cmd":"x"})", std::nullopt, "malformed invoke frame: no readable id"},
      {R"({"type":"invoke","id":"7","cmd":"x"})", std::nullopt,
       "malformed invoke frame: invalid type: string \"7\", expected u64 at line 1 column 25"},
      {R"({"type":"invoke","id":1e400,"cmd":"x"})", std::nullopt,
       "malformed invoke frame: number out of range at line 1 column 27"},
      {"[1,2]", std::nullopt, "malformed invoke frame: invalid type: sequence, expected a map at line 1 column 0"},
      {"", std::nullopt, "malformed invoke frame: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto f = appshell::read_invoke_frame(c.text);
    EXPECT_EQ(f.id, c.id) << c.text;
    EXPECT_EQ(f.error, c.error) << c.text;
  }
}

}  // namespace
