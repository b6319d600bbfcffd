/*
 * Checks the config code against expected values: which embedded asset answers an address, which
 * commands the permission table allows, what the shell context carries and how environment
 * variables replace the remote addresses. Data runs one way: build_app_context takes an asset
 * table, shell_context turns the context and the resolved addresses into what the shell is handed,
 * and serve_asset on that result answers page requests. The broken-record test builds its own
 * tables over a blob that it compresses on the spot. The address tests pass their environment in
 * as a lambda over a local map, so they need not touch the process's own variables.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>

#include "base/version.h"
#include "config/assets.h"
#include "config/context.h"
#include "config/permissions.h"
#include "platform/appshell/acl.h"

namespace config {
// Has to return the same object on each call, since the context test compares its address with the
// ctx.assets pointer taken from an earlier call.
const EmbeddedAssetTable& fixture_assets();
}

namespace {

using config::answer_asset_request;

// One request and the answer it should get. Every row expects status 200, so the status is not a
// field.
struct Case {
  const char* target;
  const char* served;  // key whose bytes come back
  // Compared whole, so an added charset parameter would fail the row.
  const char* type;
};

// The rows fix how an address is reduced to a key: the query or fragment is dropped, percent
// escapes are decoded, backslashes and repeated slashes become one slash, and "." segments and a
// trailing slash go. /assets%5CApp-DK6b01Ls.js thus decodes to a path with a backslash and finds
// /assets/App-DK6b01Ls.js. Letter case is kept, so the upper-case row matches no record and falls
// back to /index.html.
TEST(AssetRequest, EdgeCasesServeTheListedKeyAndType) {
  const auto& t = config::fixture_assets();
  // A path without a record of its own still answers 200. /about is served from /about.html, and
  // /missing.js gets /index.html as text/html, because the type follows the asset that is served
  // and not the name that was asked for.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/?view=ai-chat&q=%E4%BD%A0%E5%A5%BD", "/index.html", "text/html"},
      {"/?view=dock-window", "/index.html", "text/html"},
      {"/#top", "/index.html", "text/html"},
      {"http://orvelane.localhost:47631/?view=main", "/index.html", "text/html"},
      {"/assets/App-DK6b01Ls.js", "/assets/App-DK6b01Ls.js", "text/javascript"},
      {"/assets/App-DK6b01Ls.js/", "/assets/App-DK6b01Ls.js", "text/javascript"},
      {"/assets%2FApp-DK6b01Ls.js", "/assets/App-DK6b01Ls.js", "text/javascript"},
      {"/assets%5CApp-DK6b01Ls.js", "/assets/App-DK6b01Ls.js", "text/javascript"},
      {"/assets//App-DK6b01Ls.js", "/assets/App-DK6b01Ls.js", "text/javascript"},
      {"/./assets/./App-DK6b01Ls.js?v=1", "/assets/App-DK6b01Ls.js", "text/javascript"},
      {"/ASSETS/APP-DK6B01LS.JS", "/index.html", "text/html"},
      {"/assets", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/wallpaper_mist_dark.png", "/wallpaper_mist_dark.png", "image/png"},
      {"/assets/index-DDVDwWSf.css", "/assets/index-DDVDwWSf.css", "text/css"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},  // would sniff as HTML ("<!--")
      {"/bad.css", "/bad.css", "image/png"},        // the signature wins over the extension
      {"/data.json", "/data.json", "application/json"},
      {"/readme", "/readme", "text/html"},          // no known extension
      {"/missing.js", "/index.html", "text/html"},        // the page sniffs as HTML
  };
  for (const auto& c : cases) {
    auto res = answer_asset_request(t, c.target);
    EXPECT_EQ(res.status, 200) << c.target;
    EXPECT_EQ(res.content_type, c.type) << c.target;
    // The expected bytes come from lookup_asset, so this shows which record was chosen and that
    // answer_asset_request adds nothing to it. Each served key must exist in the table, as the
    // result is dereferenced directly.
    EXPECT_EQ(res.body, *config::lookup_asset(t, c.served)) << c.target;
  }
}

// lookup_asset neither normalises nor falls back: a missing leading slash, another letter case, a
// trailing space and "/" all miss. The steps that lead "/" to /index.html belong to
// answer_asset_request.
TEST(AssetLookup, ExactKeysOnly) {
  const auto& t = config::fixture_assets();
  EXPECT_TRUE(config::lookup_asset(t, "/index.html"));
  EXPECT_EQ(*config::lookup_asset(t, "/assets/App-DK6b01Ls.js"), "export const app = \"你好\";\n");
  for (const char* k : {"index.html", "/Index.html", "/index.html ", "/index.htm", "", "/"}) {
    EXPECT_FALSE(config::lookup_asset(t, k)) << k;
  }
  EXPECT_EQ(t.script_hash_count, 1u);
  EXPECT_EQ(std::string(t.script_hashes[0].value).size(), 53u);
}

// Unlike "." and empty segments, ".." is neither resolved nor dropped: a/../b becomes /a/../b,
// which can only match a record of exactly that name. Empty input gives "/", so a key starts with
// a slash even then.
TEST(AssetKey, SeparatorsDotsAndDotDot) {
  EXPECT_EQ(config::asset_key("index.html"), "/index.html");
  EXPECT_EQ(config::asset_key("assets\\App.js"), "/assets/App.js");
  EXPECT_EQ(config::asset_key("a//b/./c"), "/a/b/c");
  EXPECT_EQ(config::asset_key("a/../b"), "/a/../b");
  EXPECT_EQ(config::asset_key(""), "/");
}

// Compresses s into one complete stream. The buffer starts at the encoder's upper bound for this
// input, with 16 bytes added so that it is not empty for any size.
std::string brotli(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below relies on to cut off the unused tail.
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// A record that does not decompress is treated like one that is not there, so a request for it
// moves on to /index.html. Only when that page cannot be read either does the answer become 500.
TEST(AssetRequest, BrokenRecordsFallThroughAndAMissingPageIs500) {
  std::string page = brotli("<html>ok</html>\xff");
  // Both records point into this one blob: bytes 0 to 7 are the garbage and the compressed page
  // starts at offset 8. The tables hold a bare pointer to it, so the blob must stay alive and
  // unchanged as long as they are used.
  std::string blob = "garbage!" + page;
  const config::AssetRecord with_page[] = {{"/broken.js", 0, 8}, {"/index.html", 8, page.size()}};
  config::EmbeddedAssetTable t{with_page, 2, reinterpret_cast<const unsigned char*>(blob.data()), nullptr, 0};
  EXPECT_FALSE(config::lookup_asset(t, "/broken.js"));
  auto res = answer_asset_request(t, "/broken.js");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<html>ok</html>\xEF\xBF\xBD");  // pages are sent as text, invalid bytes replaced
  EXPECT_EQ(res.content_type, "text/html");

  // The same eight garbage bytes now stand under the fallback page's key, which leaves a request
  // nothing to fall back to.
  const config::AssetRecord broken_page[] = {{"/index.html", 0, 8}};
  config::EmbeddedAssetTable none{broken_page, 1, reinterpret_cast<const unsigned char*>(blob.data()), nullptr, 0};
  // The message names the path after it has been reduced: %20 is decoded, and the leading slash,
  // the trailing slash and the query are gone, which leaves "a b". A bare "/" is reported as
  // index.html.
  auto missing = answer_asset_request(none, "/a%20b/?q=1");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.content_type, "text/plain");
  EXPECT_EQ(missing.body, "asset not found: a b");
  EXPECT_EQ(answer_asset_request(none, "/").body, "asset not found: index.html");
  // The decoded byte 0xFF is not valid UTF-8, so the message carries the three bytes of the
  // replacement character instead.
  EXPECT_EQ(answer_asset_request(none, "/%FF").body, "asset not found: \xEF\xBF\xBD");
}

// A tag counts only when its name is followed by a space or ">". <b>x and <body class=x> qualify,
// while <bold> starts with "<b" but goes on with a letter and stays plain text.
TEST(Sniff, HtmlNeedsATagEndAndIgnoresLeadingSpace) {
  EXPECT_EQ(config::sniff_content_type(" \t\r\n<!doctype html><p>"), "text/html");
  EXPECT_EQ(config::sniff_content_type("<b>x"), "text/html");
  EXPECT_EQ(config::sniff_content_type("<body class=x>"), "text/html");
  EXPECT_EQ(config::sniff_content_type("<bold>"), "text/plain");
  EXPECT_EQ(config::sniff_content_type("<svg/>"), "text/plain");
  EXPECT_EQ(config::sniff_content_type("\xFF\xD8\xFF\xE0"), "image/jpeg");
  EXPECT_EQ(config::sniff_content_type("const x = 1;"), "text/plain");
}

// Every grant alike (local, the five windows, no webview, no scope); a command is granted once, or twice
// alike when its set is named twice; every command the shell carries out for a page is granted.
TEST(Permissions, EveryShellCommandIsGrantedOnceAlike) {
  auto t = config::resolved_permission_table();
  ASSERT_FALSE(t.allowed.empty());
  for (const auto& [key, list] : t.allowed) {
    const std::size_t bar = key.find('|');
    // "plugin:" is 7 characters long, so bar > 7 asks for a group name before the bar and bar + 1
    // < size for a command after it. "plugin:|show" has its bar at 7 and would fail.
    EXPECT_TRUE(key.starts_with("plugin:") && bar != std::string::npos && bar > 7 && bar + 1 < key.size()) << key;
    ASSERT_TRUE(list.size() == 1 || list.size() == 2) << key << ": " << list.size();
    for (const auto& g : list) {
      EXPECT_TRUE(g.local) << key;
      EXPECT_EQ(g.windows, config::window_labels()) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
      EXPECT_FALSE(g.scope) << key;
    }
  }
  // With nothing denied and no scopes on single commands, the allowed list alone decides whether a
  // command may run.
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  // Asserted before the lookup below, since operator[] can add an entry for a name that is absent.
  ASSERT_EQ(t.global_scopes.size(), 1u);
  EXPECT_EQ(t.global_scopes["opener"].allow,
            (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                      R"({"url":"https://*"})"}));
  // This list is kept by hand. A command the shell newly carries out has to be added here, or the
  // loop below does not ask for its grant.
  const std::map<std::string, std::vector<std::string>> carried_out = {
      {"window",
       {"available_monitors", "center", "close", "current_monitor", "cursor_position", "get_all_windows", "hide",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_focused", "is_maximized", "is_minimized",
        "is_visible", "maximize", "minimize", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "set_always_on_top", "set_ignore_cursor_events", "set_position", "set_size", "show", "start_dragging", "theme",
        "title", "toggle_maximize", "unmaximize"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
               "version"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  for (const auto& [group, cmds] : carried_out) {
    for (const std::string& cmd : cmds) EXPECT_TRUE(t.allowed.contains("plugin:" + group + "|" + cmd)) << group << "|" << cmd;
  }
}

// Puts the table through the check itself. The same command and label pass with the last argument
// true and fail with it false, which matches grants that are marked local and nothing else.
TEST(Permissions, TheCheckForEveryWindow) {
  auto t = config::resolved_permission_table();
  for (const auto& label : config::window_labels()) {
    for (const char* cmd : {"show", "hide", "center", "set_size", "set_position", "start_dragging", "theme",
                            "outer_position", "scale_factor", "is_maximized"}) {
      EXPECT_TRUE(appshell::command_allowed(t, std::string("plugin:window|") + cmd, label, true)) << cmd;
      EXPECT_FALSE(appshell::command_allowed(t, std::string("plugin:window|") + cmd, label, false)) << cmd;
    }
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}) {
      EXPECT_TRUE(appshell::command_allowed(t, key, label, true)) << key;
    }
    // These are refused for want of a grant, as the table denies nothing by name. Some belong to
    // groups that have other grants, such as window and app, so a grant never covers a whole
    // group; get_running_apps has no plugin prefix at all.
    for (const char* key : {"plugin:window|set_focus", "plugin:window|unminimize", "plugin:window|set_title",
                            "plugin:window|set_decorations", "plugin:autostart|enable", "plugin:autostart|disable",
                            "plugin:autostart|is_enabled", "plugin:global-shortcut|register",
                            "plugin:app|app_hide", "plugin:app|default_window_icon", "get_running_apps"}) {
      EXPECT_FALSE(appshell::command_allowed(t, key, label, true)) << key;
    }
  }
  // A label that is not in the grants' window list gets nothing, even for a command that each
  // listed window may use.
  EXPECT_FALSE(appshell::command_allowed(t, "plugin:window|show", "settings", true));
}

// What the shell is handed: the context's own identity, its one window as the program opens it, the
// updater's settings and the embedded pages.
TEST(Context, TheShellGetsTheContextsValues) {
  auto ctx = config::build_app_context(config::fixture_assets());
  EXPECT_TRUE(base::read_version(ctx.version).exact) << ctx.version;
  // The context points at the table instead of copying it, so the table has to outlive the
  // context.
  EXPECT_EQ(ctx.assets, &config::fixture_assets());

  auto shell = config::shell_context(ctx);
  EXPECT_EQ(shell.product_name, ctx.product_name);
  EXPECT_EQ(shell.version, ctx.version);
  EXPECT_EQ(shell.identifier, ctx.identifier);
  ASSERT_EQ(shell.windows.size(), 1u);
  const auto& w = shell.windows[0];
  EXPECT_EQ(w.label, ctx.main_window.window.label);
  // Kept in a named vector because begin() and end() must come from the same object; two separate
  // calls could give iterators into two different vectors.
  const std::vector<std::string> labels = config::window_labels();
  EXPECT_NE(std::find(labels.begin(), labels.end(), w.label), labels.end()) << "a window the permissions know";
  EXPECT_EQ(w.url, "/?view=" + w.label) << "the window opens its own view";
  EXPECT_FALSE(w.visible) << "shown by the program once it is set up";
  EXPECT_FALSE(w.decorations) << "the page draws its own title bar";
  EXPECT_TRUE(w.transparent && w.resizable && w.closable);
  // Must stop the test on failure, since the next two lines dereference the optional size.
  ASSERT_TRUE(w.min_size);
  EXPECT_LE(w.min_size->width, w.size.width);
  EXPECT_LE(w.min_size->height, w.size.height);

  const auto& u = ctx.plugin_settings["updater"];
  ASSERT_EQ(u["endpoints"].size(), 1u);
  const std::string endpoint = u["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  // The shell's typed updater field has to agree with the plugin's JSON settings, which are read
  // here directly.
  EXPECT_EQ(shell.updater.install_mode, u["windows"]["installMode"].get<std::string>());
  EXPECT_EQ(shell.serve_asset("/").status, 200);
  EXPECT_NE(shell.content_security_policy.find(ctx.assets->script_hashes[0].value), std::string::npos);
}

// The name is upper-cased behind a fixed prefix, and a capital inside it starts a new word: webApi
// gives WEB_API.
TEST(RemoteAddresses, VariableNamesAndAddressForms) {
  EXPECT_EQ(config::remote_address_variable("update"), "ORVELANE_REMOTE_UPDATE");
  EXPECT_EQ(config::remote_address_variable("webApi"), "ORVELANE_REMOTE_WEB_API");
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Accepted bases lose their trailing slashes and keep their path. Refused are other schemes, a
  // missing scheme or host, a user name, a query and a fragment. Paths such as /latest.json are
  // appended to a base directly, so a slash left at its end would double and a query would swallow
  // the path.
  for (const Case& c : std::vector<Case>{
           {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
           {"https://updates.example.test/", "https://updates.example.test"},
           {"http://[::1]:80/base//", "http://[::1]:80/base"},
           {"https://h.test/a/b", "https://h.test/a/b"},
           {"ftp://h.test", nullptr},
           {"https://", nullptr},
           {"https://user@h.test", nullptr},
           {"https://h.test/?q=1", nullptr},
           {"https://h.test/#x", nullptr},
           {"h.test", nullptr},
       }) {
    auto r = config::normalize_base_address(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_FALSE(r) << c.in;
    }
  }
  EXPECT_EQ(config::origin_of("https://h.test:8443/base"), "https://h.test:8443");
}

TEST(RemoteAddresses, TheEnvironmentReplacesTheDefaultsAndReachesShellPagesAndPolicy) {
  std::map<std::string, std::string> env = {{"ORVELANE_REMOTE_UPDATE", "http://127.0.0.1:4100/"},
                                            {"ORVELANE_REMOTE_WEB_API", "https://127.0.0.1:4200/base/"},
                                            {"ORVELANE_REMOTE_CA_FILE", "/tmp/ca.pem"}};
  // An unset variable has to come back as nullopt. The lambda holds env by reference, so it must
  // not be called after env is gone.
  auto remote = config::resolve_remote_addresses([&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_TRUE(remote.warnings.empty());
  EXPECT_EQ(remote.bases.at("update"), "http://127.0.0.1:4100");
  EXPECT_EQ(remote.bases.at("webApi"), "https://127.0.0.1:4200/base");
  auto shell = config::shell_context(config::build_app_context(config::fixture_assets()), remote);
  EXPECT_EQ(shell.updater.endpoints, std::vector<std::string>{"http://127.0.0.1:4100/latest.json"});
  EXPECT_EQ(shell.updater.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(shell.remote_addresses.at("update"), "http://127.0.0.1:4100");
  const auto& csp = shell.content_security_policy;
  EXPECT_NE(csp.find("connect-src 'self' https: http://127.0.0.1:4100 https://127.0.0.1:4200;"), std::string::npos) << csp;
  // The shell's serve_asset adds the address meta tag to the page, unlike answer_asset_request.
  // The tag holds JSON inside a quoted attribute, so its quotes are written as &quot;; a bare one
  // would end the attribute early. Here webApi keeps its /base path.
  auto page = shell.serve_asset("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<meta name=\"orvelane-remote-addresses\" content=\"{&quot;update&quot;:&quot;"
                           "http://127.0.0.1:4100&quot;,&quot;webApi&quot;:&quot;https://127.0.0.1:4200/base&quot;}\">"),
            std::string::npos)
      << page.body;

  // Each variable is judged by itself: the refused one costs a warning and falls back to the
  // built-in https address, while webApi keeps its replacement.
  env["ORVELANE_REMOTE_UPDATE"] = "javascript:alert(1)";
  auto refused = config::resolve_remote_addresses([&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  ASSERT_EQ(refused.warnings.size(), 1u);
  EXPECT_EQ(refused.bases.at("update").rfind("https://", 0), 0u);
  EXPECT_EQ(refused.bases.at("webApi"), "https://127.0.0.1:4200/base");
}

// A stand-in's signing key replaces the built-in one only for the stand-in's own update address.
TEST(RemoteAddresses, TheUpdateKeyGoesWithAReplacedUpdateAddressOnly) {
  const config::AppContext app = config::build_app_context(config::fixture_assets());
  // Resolving with no variable set gives the built-in key that the cases below compare with.
  const std::string built_in = config::shell_context(app, config::resolve_remote_addresses([](const char*) {
                                 return std::optional<std::string>();
                               })).updater.pubkey;
  struct Case {
    std::map<std::string, std::string> env;
    std::string pubkey;  // "" for the built-in key
    std::size_t warnings;
  };
  // A replacement key counts only beside an accepted update address. Alone it is ignored with one
  // warning. With a refused address there are two, one for the address and one for the key left
  // without it. A replaced address without a key is no fault and keeps the built-in key.
  const Case cases[] = {
      {{{"ORVELANE_REMOTE_UPDATE", "https://127.0.0.1:4100"}, {"ORVELANE_REMOTE_UPDATE_PUBKEY", "c3RhbmQtaW4="}},
       "c3RhbmQtaW4=", 0},
      {{{"ORVELANE_REMOTE_UPDATE_PUBKEY", "c3RhbmQtaW4="}}, "", 1},
      {{{"ORVELANE_REMOTE_UPDATE", "javascript:alert(1)"}, {"ORVELANE_REMOTE_UPDATE_PUBKEY", "c3RhbmQtaW4="}}, "", 2},
      {{{"ORVELANE_REMOTE_UPDATE", "https://127.0.0.1:4100"}}, "", 0},
  };
  for (const Case& c : cases) {
    auto remote = config::resolve_remote_addresses([&](const char* n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(remote.warnings.size(), c.warnings) << c.env.size();
    EXPECT_EQ(config::shell_context(app, remote).updater.pubkey, c.pubkey.empty() ? built_in : c.pubkey)
        << c.env.size() << " variables, warnings " << remote.warnings.size();
  }
}

// The head tag is found in any letter case and with attributes, and the meta goes directly behind
// its ">", ahead of whatever else the head holds. Without a head it goes to the very front of the
// text.
TEST(RemoteAddresses, TheMetaGoesFirstIntoTheHead) {
  EXPECT_EQ(config::with_meta_in_head("<!doctype html><HTML><Head lang=x><title>t</title></head>", "<m>"),
            "<!doctype html><HTML><Head lang=x><m><title>t</title></head>");
  EXPECT_EQ(config::with_meta_in_head("<p>no head</p>", "<m>"), "<m><p>no head</p>");
}

}  // namespace
