#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/appshell/acl.h"
#include "platform/appshell/app.h"
#include "platform/appshell/local_files.h"
#include "platform/appshell/minisign.h"
#include "platform/appshell/plugins.h"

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

TEST(LocalFiles, OnlyAllowedFoldersNotDeeperAndNoEscape) {
  auto app = test_app();
  char tmpl[] = "/tmp/appshell-scope-XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  std::filesystem::create_directories(root / "desk" / "sub");
  std::ofstream(root / "desk" / "a.txt") << "a";
  std::ofstream(root / "desk" / "sub" / "b.txt") << "b";
  std::ofstream(root / "secret.txt") << "s";
  std::filesystem::create_symlink(root / "secret.txt", root / "desk" / "link.txt");
  EXPECT_FALSE(appshell::allow_directory(app, root / "missing", false));
  ASSERT_TRUE(appshell::allow_directory(app, root / "desk", false));
  auto a = appshell::read_scoped_file(app, (root / "desk" / "a.txt").string());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->bytes, "a");
  EXPECT_EQ(a->content_type, "text/plain");
  for (auto bad : {root / "desk" / "sub" / "b.txt", root / "secret.txt", root / "desk" / ".." / "secret.txt",
                   root / "desk" / "link.txt", root / "desk" / "missing.txt", root / "desk"}) {
    EXPECT_FALSE(appshell::read_scoped_file(app, bad.string())) << bad;
  }
  EXPECT_NE(appshell::local_file_url(app, root / "desk" / "a.txt").find("/__localfile/"), std::string::npos);
  std::filesystem::remove_all(root);
}

}  // namespace
