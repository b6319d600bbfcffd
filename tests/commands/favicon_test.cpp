// get_website_favicon_cached against the remote-services stand-in: the candidates in order, the cache,
// the exact request, the body and image rules, redirects and the address rule, the time limit, and
// lookups that hang while other commands go on answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <arpa/inet.h>

#include "base/codec.h"
#include "platform/net/http_client.h"
#include "commands/dispatch.h"
#include "tests/commands/answer.h"
#include "commands/favicon_lookup.h"
#include "files/favicon.h"
#include "files/favicon.h"
#include "platform/appshell/app.h"
#include "tests/standin/standin.h"

using namespace commands;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using commands_test::Answer;

std::string port_of(const std::string& base) { return base.substr(base.rfind(':') + 1); }

// A PNG-looking body whose data URL the tests expect.
const std::string kPngHead = std::string("\x89PNG\r\n\x1a\n", 8);

class Favicons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new standin::Standin(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    files::forget_favicon_misses();  // a miss is remembered by the process, across the cases
    server().control("POST", "favicon/reset", json::object());
    server().control("DELETE", "log", nullptr);
    // The process id and the case name keep the cache folders of parallel runs and of different
    // cases apart.
    local_ = fs::temp_directory_path() / ("favicon-cmd-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(local_);
    fs::create_directories(local_);
    ::setenv("LOCALAPPDATA", local_.c_str(), 1);
    ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
    const std::string http = port_of(server().http()), https = port_of(server().https());
    ::setenv("ORVELANE_FAVICON_CONNECT_TO", (":80:127.0.0.1:" + http + ",:443:127.0.0.1:" + https).c_str(), 1);
    ::setenv("ORVELANE_FAVICON_PUBLIC_ADDRESSES", ("127.0.0.1:" + http + ",127.0.0.1:" + https).c_str(), 1);
    appshell::Context ctx;
    ctx.identifier = "com.orvelane.rireririv";
    ctx.remote_addresses = {{"siteIcons", server().https()}, {"favicons", server().https()}};
    ctx.remote_ca_file = server().ca_file();
    auto app = appshell::build({}, ctx);
    ASSERT_TRUE(app) << app.error();
    runtime_ = std::make_unique<Runtime>(RuntimeOptions{1, 16});  // one worker: a held one stops all
    // No way to post to a UI thread is given, so only commands that do without one can be run
    // here.
    dispatcher_ = std::make_unique<Dispatcher>(Host{nullptr, std::make_shared<appshell::AppHandle>(*app)}, *runtime_);
    dispatcher_->wire_task(CommandId::get_website_favicon_cached, get_website_favicon_cached);
    // A command with nothing to do with icons, used to see whether the single worker is still free
    // while lookups wait.
    dispatcher_->wire(CommandId::load_update_policy, [](Invocation&) -> Outcome { return reply_bool(true); });
  }
  void TearDown() override {
    server().control("POST", "favicon/release", json::object());
    dispatcher_.reset();
    runtime_.reset();
    fs::remove_all(local_);
  }

  static standin::Standin& server() { return *server_; }
  // Sets what the host itself answers, as opposed to service(), which sets what an icon service
  // answers when asked about that host.
  void site(const std::string& host, json answer) {
    answer["host"] = host;
    server().control("POST", "favicon/site", answer);
  }
  void service(const std::string& which, const std::string& host, json answer) {
    answer["host"] = host;
    answer["which"] = which;
    server().control("POST", "favicon/service", answer);
  }
  // Returns at once. The Answer copy shares its state with the responder, so it can be awaited
  // later or together with others.
  Answer start(const std::string& url, CommandId id = CommandId::get_website_favicon_cached) {
    Answer a;
    dispatcher_->run(id, PendingCall{json{{"url", url}}, false, "main", true, a.respond()});
    return a;
  }
  // Waits for the answer, which is a JSON string holding a data URL, or null when no icon was
  // found.
  std::string ask(const std::string& url) { return start(url).text(); }
  // The key is the bare host name, without scheme, port or path.
  fs::path cache_file(const std::string& key) const { return local_ / "com.orvelane.rireririv" / "dock" / "favicon" / (key + ".txt"); }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& e : server().log()) out.push_back(e.value("path", "") + e.value("query", ""));
    return out;
  }
  // The answer as the data URL label and the candidate that served it.
  static std::string label(const std::string& answer) {
    // Null and error texts pass through unchanged. Otherwise the JSON quoting is undone and the
    // text cut before the data, so a PNG answer becomes "data:image/png".
    if (answer == "null" || answer.rfind("error", 0) == 0 || answer.size() < 2) return answer;
    auto text = json::parse(answer).get<std::string>();
    return text.substr(0, text.find(";base64,"));
  }

  static standin::Standin* server_;
  fs::path local_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};
standin::Standin* Favicons::server_ = nullptr;

TEST_F(Favicons, CandidatesInOrderThenTheCacheWithoutARequest) {
  // Only the last candidate has an icon, so the lookup must go through all three in order. The
  // content type is rewritten to image/x-icon in the answer.
  service("favicons", "a.site.test", {{"body", "ico"}, {"contentType", "image/vnd.microsoft.icon"}});
  // Blanks, scheme, port, path, query and fragment must all fall away, leaving a.site.test as both
  // the host to ask and the cache key.
  const std::string first = ask("  http://a.site.test:8080/some/page?q=1#top ");
  EXPECT_EQ(label(first), "data:image/x-icon");
  EXPECT_EQ(requests(), (std::vector<std::string>{"/favicon.ico", "/ip3/a.site.test.ico",
                                                  "/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=http://a.site.test&size=64"}));
  const json log = server().log();
  EXPECT_EQ(log[0]["headers"].value("host", ""), "a.site.test") << "the first candidate goes to the default port";
  EXPECT_EQ(log[0]["rawHeaders"], (json{"Host", "a.site.test", "User-Agent", "OrvelaneRireririv/0.1", "Accept", "*/*"}));
  EXPECT_EQ(log[1]["rawHeaders"][2], "User-Agent");
  std::ifstream in(cache_file("a.site.test"));
  // The file holds the bare data URL, so quotes are added to match the JSON answer.
  EXPECT_EQ("\"" + std::string(std::istreambuf_iterator<char>(in), {}) + "\"", first);

  server().control("DELETE", "log", nullptr);
  // The bare host finds the entry that the full URL saved, because both lead to the same key.
  EXPECT_EQ(ask("a.site.test"), first);
  EXPECT_TRUE(requests().empty()) << "a cache hit asks nobody";
}

TEST_F(Favicons, BodiesAndLabels) {
  struct Case {
    const char* what;
    json answer;
    const char* label;  // "service": the site's answer was refused and the next candidate's icon came
  };
  // The size limit is inclusive: 524,288 bytes pass and one more is refused, with or without a
  // stated length. A text/html type refuses even a PNG body, but where the type is unusable or
  // contradicts the body, the body decides: an SVG sent as text/plain is labelled SVG, and a PNG
  // sent as SVG is labelled PNG.
  const Case cases[] = {
      {"HTML with status 200", {{"body", "html"}, {"contentType", "text/html"}}, "service"},
      {"HTML after blank lines, no type", {{"body", "html-blank"}}, "service"},
      {"empty 200", {{"body", "empty"}}, "service"},
      {"404", {{"status", 404}}, "service"},
      {"500", {{"status", 500}, {"body", "png"}}, "service"},
      {"exactly 524,288 bytes", {{"body", {{"png", 524288}}}}, "data:image/png"},
      {"524,289 bytes", {{"body", {{"png", 524289}}}}, "service"},
      {"10 MB with a length", {{"body", {{"png", 10 * 1024 * 1024}}}}, "service"},
      {"10 MB chunked", {{"body", {{"png", 10 * 1024 * 1024}}}, {"chunked", true}}, "service"},
      {"PNG as image/x-icon", {{"body", "png"}, {"contentType", "image/x-icon"}}, "data:image/x-icon"},
      {"PNG as text/html", {{"body", "png"}, {"contentType", "text/html"}}, "service"},
      {"SVG as text/plain", {{"body", "svg"}, {"contentType", "text/plain"}}, "data:image/svg+xml"},
      {"PNG as image/svg+xml", {{"body", "png"}, {"contentType", "image/svg+xml"}}, "data:image/png"},
      {"non-ASCII Content-Type", {{"body", "png"}, {"contentTypeLatin1", "image/gifé"}}, "data:image/png"},
      {"three redirects", {{"chain", 3}}, "data:image/png"},
      {"six redirects", {{"chain", 6}}, "service"},
      {"a redirect loop", {{"loop", true}}, "service"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row has a host of its own, so no cached icon or remembered miss from an earlier row can
    // answer for it.
    const std::string host = "s" + std::to_string(n++) + ".site.test";
    site(host, c.answer);
    // The fallback is a GIF, a type that no row expects from the site itself, so this label proves
    // that the site's answer was refused.
    service("siteIcons", host, {{"body", "gif"}, {"contentType", "image/gif"}});
    std::string got = label(ask(host));
    if (got == "data:image/gif") got = "service";
    else if (!got.empty() && got[0] == '"') got = got.substr(1);
    EXPECT_EQ(got, c.label) << c.what;
  }
}

TEST_F(Favicons, FetchesOnlyHttpAndNeverRedirectsToAPrivateAddress) {
  // The canary is a listener that counts connections. A null answer alone would not tell a
  // redirect that was refused from one that was followed and found no icon.
  const json canary = server().control("POST", "favicon/canary", json::object());
  const std::string port = std::to_string(canary["port"].get<int>());
  site("r1.site.test", {{"location", "http://127.0.0.1:" + port + "/favicon.ico"}});
  site("r2.site.test", {{"location", "http://localhost:" + port + "/x.ico"}});
  site("r3.site.test", {{"location", "ftp://127.0.0.1:" + port + "/x.ico"}});
  site("r4.site.test", {{"location", "file:///etc/hostname"}});
  for (const char* host : {"r1.site.test", "r2.site.test", "r3.site.test", "r4.site.test"}) EXPECT_EQ(ask(host), "null") << host;
  // Here the given link itself is not HTTP, with no redirect involved.
  EXPECT_EQ(ask("ftp://127.0.0.1:" + port + "/"), "null");
  EXPECT_EQ(server().control("POST", "favicon/canary", json::object())["connections"], 0);
  // From a site that is not public (an intranet one) a redirect may stay inside: the canary is reached.
  ::unsetenv("ORVELANE_FAVICON_PUBLIC_ADDRESSES");
  // The first part left r1.site.test remembered as a miss, which would answer the next call
  // without any request.
  files::forget_favicon_misses();
  // Still null, since the canary serves no icon. The connection count is what shows that the
  // redirect was followed.
  EXPECT_EQ(ask("r1.site.test"), "null");
  EXPECT_GE(server().control("POST", "favicon/canary", json::object())["connections"], 1);
  // The saved link itself may name a private (here: loopback) host.
  site("localhost", {{"body", "png"}});
  EXPECT_EQ(label(ask("https://localhost/")), "data:image/png") << "over HTTPS with the stand-in's certificate";
}

TEST_F(Favicons, FailuresAreNotCachedAndBadCacheTextIsReplaced) {
  EXPECT_EQ(ask("nothing.site.test"), "null");
  EXPECT_FALSE(fs::exists(cache_file("nothing.site.test")));
  // Blank input and about:blank name no host, so they must end in null without a request. The
  // count below covers them together with the first lookup.
  for (const char* blank : {"", "   "}) EXPECT_EQ(ask(blank), "null");
  EXPECT_EQ(ask("about:blank"), "null");
  EXPECT_TRUE(requests().size() == 3u) << "only nothing.site.test's three candidates were asked";

  fs::create_directories(cache_file("x").parent_path());
  // The prefix is right but the data is not base64, so the entry must count as missing, and the
  // fresh icon then overwrites it.
  std::ofstream(cache_file("b.site.test")) << "data:image/png;base64,!!not base64";
  site("b.site.test", {{"body", "png"}});
  EXPECT_EQ(label(ask("b.site.test")), "data:image/png");
  std::ifstream in(cache_file("b.site.test"));
  // Tests for a prefix: iVBOR is how the first bytes of a PNG look in base64.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).rfind("data:image/png;base64,iVBOR", 0), 0u);

  // A file that is no UTF-8 text stays when nothing is found.
  std::ofstream(cache_file("c.site.test"), std::ios::binary) << "\xFF\xFE";
  // The unreadable entry neither answers the call nor is cleared away, because only an icon that
  // was found replaces it.
  EXPECT_EQ(ask("c.site.test"), "null");
  EXPECT_TRUE(fs::exists(cache_file("c.site.test")));
}

// A cache file bigger than any entry of ours is deleted unread: not even a good entry padded out
// with blanks is taken from it.
// The dock asks on every load: a site that has no icon anywhere is asked once in a while.
TEST_F(Favicons, AMissIsNotAskedAgainForAWhile) {
  EXPECT_EQ(ask("nothing.site.test"), "null");
  EXPECT_EQ(requests().size(), 3u);
  // Scheme and path differ but the host is the same, so the miss is remembered by host and not by
  // the text of the link.
  EXPECT_EQ(ask("https://nothing.site.test/other"), "null");
  EXPECT_EQ(requests().size(), 3u) << "no candidate asked again";
  // Another host is asked as before.
  site("icon.site.test", {{"body", "png"}});
  EXPECT_EQ(label(ask("icon.site.test")), "data:image/png");
}

TEST_F(Favicons, AnOversizedCacheFileIsDeletedUnread) {
  fs::create_directories(cache_file("x").parent_path());
  const std::string entry = "data:image/png;base64," + base::base64_encode(kPngHead + "rest");
  // A good entry followed by as many blanks as the limit is over it whatever the entry's own
  // length. No site answers for this host, so null shows that the entry was not used.
  std::ofstream(cache_file("padded.site.test")) << entry << std::string(files::kMaxFaviconCacheBytes, ' ');
  std::ofstream(cache_file("sparse.site.test")) << "x";
  // Grows the one-byte file to 300 MiB without writing that much data, so the case stays quick.
  fs::resize_file(cache_file("sparse.site.test"), 300u << 20);
  for (const char* host : {"padded.site.test", "sparse.site.test"}) {
    EXPECT_EQ(ask(host), "null") << host;
    EXPECT_FALSE(fs::exists(cache_file(host))) << host;
  }
  // Under the limit the same kind of padding is accepted, and the answer is the entry with its
  // blanks trimmed.
  std::ofstream(cache_file("small.site.test")) << entry << std::string(1000, ' ');
  EXPECT_EQ(ask("small.site.test"), json(entry).dump());
}

TEST_F(Favicons, AnUnwritableCacheStillAnswers) {
  fs::create_directories(local_ / "com.orvelane.rireririv");
  // A plain file takes the name of the cache's parent folder, so creating the folder fails. The
  // icon must still be returned, only not saved.
  std::ofstream(local_ / "com.orvelane.rireririv" / "dock") << "a file where the folder would go";
  site("d.site.test", {{"body", "ico"}});
  EXPECT_EQ(label(ask("d.site.test")), "data:image/x-icon");
}

TEST(AddressClass, OfEveryKindOfAddress) {
  // Turns the text into the socket address that classify_address() takes. The rest of the
  // structure stays zero.
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return net::classify_address(reinterpret_cast<sockaddr*>(&a));
  };
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return net::classify_address(reinterpret_cast<sockaddr*>(&a));
  };
  using C = net::AddressClass;
  EXPECT_EQ(v4("93.184.216.34"), C::public_);
  EXPECT_EQ(v4("127.0.0.2"), C::loopback);
  EXPECT_EQ(v4("10.1.2.3"), C::private_);
  EXPECT_EQ(v4("172.31.0.1"), C::private_);
  EXPECT_EQ(v4("172.32.0.1"), C::public_);
  EXPECT_EQ(v4("192.168.1.1"), C::private_);
  EXPECT_EQ(v4("169.254.169.254"), C::link_local);
  EXPECT_EQ(v4("100.64.0.1"), C::cgnat);
  EXPECT_EQ(v4("100.128.0.1"), C::public_);
  EXPECT_EQ(v4("0.0.0.0"), C::unspecified);
  EXPECT_EQ(v4("224.0.0.1"), C::multicast);
  EXPECT_EQ(v6("2606:4700::1"), C::public_);
  EXPECT_EQ(v6("::1"), C::loopback);
  EXPECT_EQ(v6("::"), C::unspecified);
  EXPECT_EQ(v6("fe80::1"), C::link_local);
  EXPECT_EQ(v6("fd00::1"), C::private_);
  EXPECT_EQ(v6("ff02::1"), C::multicast);
  // An IPv4 address wrapped in IPv6 is judged by the inner address, so the wrapping cannot make a
  // private host look public.
  EXPECT_EQ(v6("::ffff:10.0.0.1"), C::private_);
}

TEST_F(Favicons, HangingSitesHoldNoWorkerAndEndAtTheTimeLimit) {
  // Ten lookups are left open: eight sites that do not answer, one whose body trickles in, and one
  // whose head comes late.
  std::vector<Answer> slow;
  for (int i = 0; i < 8; ++i) {
    site("hang" + std::to_string(i) + ".site.test", {{"hang", true}});
    slow.push_back(start("hang" + std::to_string(i) + ".site.test"));
  }
  site("trickle.site.test", {{"body", {{"png", 4096}}}, {"trickleMs", 20000}});
  slow.push_back(start("trickle.site.test"));
  site("late.site.test", {{"body", "png"}, {"headMs", 20000}});
  slow.push_back(start("late.site.test"));
  site("ok.site.test", {{"body", "png"}});
  // Other commands and other lookups answer while the ten wait.
  EXPECT_EQ(start("x", CommandId::load_update_policy).text(10), "true");
  EXPECT_EQ(label(start("ok.site.test").text(10)), "data:image/png");
  // Checked after the two quick answers, so it shows that those came while the slow lookups were
  // still open.
  for (auto& a : slow) EXPECT_FALSE(a.answered());
  for (auto& a : slow) EXPECT_EQ(a.text(60), "null");
}

}  // namespace
