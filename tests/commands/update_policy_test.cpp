// load_update_policy against the remote-services stand-in over HTTPS: every answer shape of the policy,
// the reason texts and phrases, both time-outs, the size cap, and a silent server that holds no thread.
#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.h"
#include "commands/update_policy.h"
#include "tests/standin/standin.h"

using namespace commands;
using nlohmann::json;

namespace {

// googletest builds a new fixture for each test, so each one gets its own server and a fault set
// in one test cannot reach another.
struct Policy : ::testing::Test {
  standin::Standin server;

  // Returns a working request; tests that need a broken one change a single field of the result.
  update_policy::PolicyRequest request() {
    update_policy::PolicyRequest r;
    r.base_url = server.https();
    r.ca_file = server.ca_file();
    return r;
  }
  // A failed exchange still yields a policy, one whose source is "fallback", so a value is
  // expected here in the fault tests too. The result passes through write_update_policy, so the
  // tests compare the JSON that is sent as the reply.
  json fetch(update_policy::PolicyRequest r) {
    auto p = update_policy::fetch_update_policy(r);
    EXPECT_TRUE(p) << p.error();
    return json::parse(records::write_update_policy(*p));
  }
  json fetch() { return fetch(request()); }
  json with_body(const std::string& body) {
    server.fault("/update-policy.json", "body", {{"body", body}});
    return fetch();
  }
};

// What an empty remote document turns into. forceUpdate is true here but false in the fallback
// policy, so the two cannot be mistaken for each other.
const json kEmptyRemote = {{"minSupportedVersion", "0.1.0"}, {"forceUpdate", true},    {"message", nullptr},
                           {"hotUpdateVersion", nullptr},    {"hotUpdateUrl", nullptr}, {"hotUpdateForce", nullptr},
                           {"hotUpdateMessage", nullptr},    {"source", "remote"}};

// Lays the changes over a copy of the empty-document result, so a row states just the fields it
// affects.
json remote(json changes) {
  json out = kEmptyRemote;
  for (auto& [k, v] : changes.items()) out[k] = v;
  return out;
}

TEST_F(Policy, RemoteDocumentsAreCleanedUpAsTheRulesSay) {
  struct Case {
    const char* body;
    json expected;
  };
  const std::vector<Case> cases = {
      {"{}", kEmptyRemote},
      {"{\"minSupportedVersion\":\" \\t\\u00a0\\u3000\\n\"}", kEmptyRemote},
      {"{\"minSupportedVersion\":\" 9.0.0 \"}", remote({{"minSupportedVersion", " 9.0.0 "}})},
      {"{\"hotUpdateUrl\":\"\",\"hotUpdateMessage\":\"\"}", remote({{"hotUpdateMessage", ""}})},
      {"{\"hotUpdateVersion\":\"\\u3000\",\"hotUpdateMessage\":\"  \"}", remote({{"hotUpdateMessage", "  "}})},
      {"{\"news\":[1,{\"a\":2}],\"hotUpdateForce\":false,\"hotUpdateVersion\":\" 0.5.0\"}",
       remote({{"hotUpdateForce", false}, {"hotUpdateVersion", " 0.5.0"}})},
      {"{\"minSupportedVersion\":null,\"hotUpdateUrl\":\"https://u.test/hot/\"}\r\n\t ",
       remote({{"hotUpdateUrl", "https://u.test/hot/"}})},
      {"[\"1.0.0\",null,null,true,\"msg\"]", remote({{"minSupportedVersion", "1.0.0"}, {"hotUpdateForce", true}, {"hotUpdateMessage", "msg"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(with_body(c.body), c.expected) << c.body;
}

TEST_F(Policy, UnreadableDocumentsGiveTheParseFailureFallback) {
  // Covers a repeated key, arrays with too few and too many elements, HTML, a string where a
  // boolean belongs, text after the document, an empty body and a cut-off one. None of them may be
  // used in part: the fallback values replace the whole policy.
  for (const char* body : {"{\"minSupportedVersion\":\"1\",\"minSupportedVersion\":\"2\"}", "[]", "[1,2,3,4,5,6]",
                           "<!doctype html><html></html>", "{\"hotUpdateForce\":\"true\"}", "{} x", "", "{\"a\":"}) {
    json p = with_body(body);
    EXPECT_EQ(p["source"], "fallback") << body;
    EXPECT_EQ(p["forceUpdate"], false);
    EXPECT_EQ(p["minSupportedVersion"], "0.1.0");
    EXPECT_EQ(p["hotUpdateUrl"], nullptr);
    const std::string message = p["message"];
    // rfind with position 0 tests for a prefix. The decoder's own detail follows it and is left
    // open.
    EXPECT_EQ(message.rfind("Remote policy parse failed, fallback enabled: error decoding the policy document: ", 0), 0u)
        << body << " -> " << message;
  }
  server.fault("/update-policy.json", "duplicate-keys");
  EXPECT_EQ(fetch()["source"], "fallback");
}

TEST_F(Policy, StatusesOutside2xxNameTheirStandardPhrase) {
  struct Case {
    int status;
    const char* message;
  };
  // 599 has no standard phrase and takes the placeholder. 302 is reported like any other status,
  // which shows that the redirect is not followed.
  for (const Case& c : std::vector<Case>{
           {404, "Remote policy returned status 404 Not Found, fallback enabled."},
           {500, "Remote policy returned status 500 Internal Server Error, fallback enabled."},
           {503, "Remote policy returned status 503 Service Unavailable, fallback enabled."},
           {418, "Remote policy returned status 418 I'm a teapot, fallback enabled."},
           {599, "Remote policy returned status 599 <unknown status code>, fallback enabled."},
           {302, "Remote policy returned status 302 Found, fallback enabled."},
       }) {
    server.fault("/update-policy.json", "status", {{"status", c.status}});
    json p = fetch();
    EXPECT_EQ(p["message"], c.message);
    EXPECT_EQ(p["source"], "fallback");
  }
  EXPECT_EQ(update_policy::reason_phrase(207), "Multi-Status");
  // Being in the 2xx range does not give a code a phrase: 207 has one and 299 does not.
  EXPECT_EQ(update_policy::reason_phrase(299), "<unknown status code>");
}

TEST_F(Policy, OneGetWithTheUserAgentAndNoQuery) {
  fetch();
  json log = server.log();
  // Exactly one entry also rules out a retry or a preliminary request.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["scheme"], "https");
  EXPECT_EQ(log[0]["path"], "/update-policy.json");
  EXPECT_EQ(log[0]["query"], "");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "orvelane-rireririv/policy");
}

TEST_F(Policy, BodiesOverTheCapTakeTheParseFailureFallbackWithTheSize) {
  // A chunked body does not announce its length, so the cap must also hold while the bytes are
  // being received, not just against a declared size.
  for (bool chunked : {false, true}) {
    server.fault("/update-policy.json", "oversized", {{"bytes", 100000}, {"chunked", chunked}});
    json p = fetch();
    EXPECT_EQ(p["source"], "fallback");
    EXPECT_EQ(p["message"], "Remote policy parse failed, fallback enabled: the policy body is larger than 65536 bytes");
  }
  // 65536 bytes is the cap itself and is still accepted; the limit is exceeded from 65537 on.
  server.fault("/update-policy.json", "oversized", {{"bytes", 65536}});
  EXPECT_EQ(fetch()["source"], "remote");
}

TEST_F(Policy, AnUnreachableOrUntrustedServerIsUnavailable) {
  auto r = request();
  r.ca_file.clear();  // the stand-in's certificate is trusted only through its CA file
  std::string message = fetch(r)["message"];
  EXPECT_EQ(message.rfind("Remote policy unavailable, fallback enabled: ", 0), 0u) << message;

  // Starting a server and destroying it gives a well-formed address where nothing answers any
  // more. It is on the heap so that it can end before the fetch.
  standin::Standin* gone = new standin::Standin();
  r.base_url = gone->https();
  delete gone;
  message = fetch(r)["message"];
  EXPECT_EQ(message.rfind("Remote policy unavailable, fallback enabled: ", 0), 0u) << message;

  // An empty address is no error for the caller either; it ends in the fallback like a failed
  // connection.
  r.base_url = "";
  EXPECT_EQ(fetch(r)["source"], "fallback");
}

TEST_F(Policy, ASilentConnectionEndsAtTheConnectTimeOut) {
  // The 60-second delay is longer than the client's limit, so the time-out text can come from the
  // client alone.
  server.fault("*", "slow-connect", {{"ms", 60000}});
  std::string message = fetch()["message"];
  EXPECT_EQ(message.rfind("Remote policy unavailable, fallback enabled: ", 0), 0u) << message;
  EXPECT_NE(message.find("Timeout was reached"), std::string::npos) << message;
}

TEST_F(Policy, ASlowAnswerEndsAtTheOverallTimeOut) {
  server.fault("/update-policy.json", "slow-head", {{"ms", 60000}});
  std::string head = fetch()["message"];
  EXPECT_EQ(head.rfind("Remote policy unavailable, fallback enabled: ", 0), 0u) << head;
  EXPECT_NE(head.find("Timeout was reached"), std::string::npos) << head;

  // Here the status line has already arrived when the time runs out. The failure therefore counts
  // as an unreadable policy, "parse failed", where the late head above counted as "unavailable".
  server.fault("/update-policy.json", "slow-body", {{"ms", 60000}});
  std::string body = fetch()["message"];
  EXPECT_EQ(body.rfind("Remote policy parse failed, fallback enabled: ", 0), 0u) << body;
  EXPECT_NE(body.find("Timeout was reached"), std::string::npos) << body;
}

// The command is a task that awaits the exchange on the HTTP driver: with one runtime worker, another
// task command still answers while the policy waits for a silent server, and no pool thread is taken.
TEST_F(Policy, OtherCommandsAnswerWhileAPolicyRequestHangs) {
  server.fault("/update-policy.json", "slow-head", {{"ms", 60000}});
  Runtime runtime(RuntimeOptions{1, 8});
  Dispatcher dispatcher(Host{[](std::function<void()>) { return base::Status(base::ok()); }, nullptr}, runtime);
  auto req = request();
  // The body starts the exchange and returns, which frees the worker. req is captured by value for
  // later calls, and respond is copied into the callback because the reply is given after this
  // body has ended.
  dispatcher.wire_task(CommandId::load_update_policy, [req](std::shared_ptr<Invocation>, Runtime&, Respond respond) {
    update_policy::fetch_update_policy_async(req, [respond](base::Result<records::UpdatePolicy> p) {
      if (!p) return respond(base::err(p.error()));
      respond(Reply{records::write_update_policy(*p), std::nullopt});
    });
  });
  // An instant body for the second command, so any delay in its answer would come from a busy
  // worker.
  dispatcher.wire(CommandId::get_current_position, [](Invocation&) -> Outcome { return reply_null(); });
  std::promise<std::string> policy, other;
  // The callback refers to the local promise, so the test must not end before the reply; the get()
  // on its future further down ensures that.
  dispatcher.run(CommandId::load_update_policy,
                 PendingCall{json::object(), false, "main", true, [&](Outcome o) { policy.set_value(o ? o->json : o.error()); }});
  auto policy_done = policy.get_future();
  for (int i = 0; i < 3; ++i) {
    // A promise can be fulfilled once, so each round has its own, and get() waits for the reply
    // before it goes out of scope.
    std::promise<std::string> answer;
    dispatcher.run(CommandId::get_current_position,
                   PendingCall{json::object(), false, "main", true, [&](Outcome o) { answer.set_value(o ? o->json : o.error()); }});
    EXPECT_EQ(answer.get_future().get(), "null");
  }
  // A zero wait just polls. The policy must still be pending after three other replies, otherwise
  // they would not have overlapped with it.
  EXPECT_EQ(policy_done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // This get() blocks until the overall time-out ends the request, and the late reply is the
  // fallback policy.
  EXPECT_EQ(json::parse(policy_done.get())["source"], "fallback");
  // The count is read after the exchange has finished, so it covers the whole wait: no blocking
  // thread was started for it.
  EXPECT_EQ(runtime.blocking_threads(), 0u);
}

}  // namespace
