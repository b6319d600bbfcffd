// Screenshots of the desktop view: headless Chromium driven over its DevTools pipe, capturing only
// once every frame (the view and each web-view window's page) has loaded and its images are in.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/codec.h"
#include "platform/winsim/state.h"

namespace winsim {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kLoadBudget = std::chrono::seconds(60);
// Quiet network this long after the last request ends counts as settled (pages load parts late).
constexpr auto kNetworkQuiet = std::chrono::milliseconds(500);
// A page that keeps a request open forever (a long poll) settles once its images are in this long.
constexpr auto kImagesSettled = std::chrono::seconds(5);
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
// A page building itself from answers over its socket (no network requests) has settled once its
// document stopped changing this long; one that keeps changing counts as settled with kImagesSettled.
constexpr int kDocumentQuietMs = 500;

// Whether a frame has loaded with all of its images: <img> elements complete, and every
// background-image URL in use fetched (the resource timing list holds what has arrived).
constexpr const char* kFrameReady = R"JS((() => {
  if (document.readyState !== 'complete') return {ready: false, pending: [location.href]};
  const pending = [];
  for (const img of document.images) if (!img.complete) pending.push(img.currentSrc || img.src);
  const urls = new Set();
  for (const el of document.querySelectorAll('*')) {
    const bg = getComputedStyle(el).backgroundImage;
    if (!bg || bg === 'none') continue;
    for (const m of bg.matchAll(/url\(["']?(.*?)["']?\)/g)) urls.add(new URL(m[1], document.baseURI).href);
  }
  const fetched = new Set(performance.getEntriesByType('resource').map((e) => e.name));
  for (const u of urls) if (!u.startsWith('data:') && !fetched.has(u)) pending.push(u);
  const changedAgo = performance.now() - (window.__winsimChanged ?? 0);
  return {ready: pending.length === 0, pending, changedAgo};
})())JS";

// In every frame from its start: the resource timings kept, and the time its document last changed.
constexpr const char* kFrameWatch = R"JS(performance.setResourceTimingBufferSize(1000000);
window.__winsimChanged = performance.now();
new MutationObserver(() => { window.__winsimChanged = performance.now(); })
  .observe(document, {childList: true, subtree: true, characterData: true});)JS";

// The browser's end of the DevTools pipe: it reads commands on its fd 3 and writes on its fd 4, each
// message a JSON text ended by a NUL.
struct Browser {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string buffer;
  int next_id = 1;
  std::deque<json> events;

  ~Browser() {
    if (to >= 0) ::close(to);
    if (from >= 0) ::close(from);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  bool write_message(const json& m) {
    std::string text = m.dump() + '\0';
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::write(to, text.data() + sent, text.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next message, waiting at most until `deadline`; null on timeout or a closed pipe.
  json read_message(SteadyClock::time_point deadline) {
    for (;;) {
      auto nul = buffer.find('\0');
      if (nul != std::string::npos) {
        json m = json::parse(buffer.substr(0, nul), nullptr, false);
        buffer.erase(0, nul + 1);
        if (m.is_object()) return m;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{from, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return nullptr;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends a command and waits for its answer; events arriving meanwhile are kept for later.
  base::Result<json> command(const std::string& method, json params, const std::string& session,
                             SteadyClock::time_point deadline) {
    int id = next_id++;
    json m{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) m["sessionId"] = session;
    if (!write_message(m)) return base::err("the browser closed its pipe");
    for (;;) {
      json r = read_message(deadline);
      if (r.is_null()) return base::err("the browser did not answer " + method);
      if (r.value("id", 0) != id) {
        if (r.contains("method")) events.push_back(std::move(r));
        continue;
      }
      if (r.contains("error")) return base::err(method + ": " + r["error"].value("message", std::string("failed")));
      return r.value("result", json::object());
    }
  }
};

base::Status start_browser(Browser& b, const std::string& profile, int width, int height) {
  int to_browser[2], from_browser[2];
  if (::pipe2(to_browser, O_CLOEXEC) != 0) return base::err("cannot make a pipe for the browser");
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    return base::err("cannot make a pipe for the browser");
  }
  std::string browser = std::getenv("CHROMIUM_PATH") ? std::getenv("CHROMIUM_PATH") : "/usr/bin/chromium";
  std::vector<std::string> args = {browser,
                                   "--headless",
                                   "--remote-debugging-pipe",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--mute-audio",
                                   // One renderer for all frames, so the web-view pages are frames of one page here.
                                   "--disable-site-isolation-trials",
                                   "--disable-features=IsolateOrigins,site-per-process",
                                   "--user-data-dir=" + profile,
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // Extra flags from whoever started the session, e.g. to trust a local stand-in's certificate.
  if (const char* extra = std::getenv("WINSIM_BROWSER_ARGS")) {
    std::istringstream words(extra);
    for (std::string w; words >> w;) args.push_back(w);
  }
  args.push_back("about:blank");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(to_browser[0], 3);
    ::dup2(from_browser[1], 4);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  b.to = to_browser[1];
  b.from = from_browser[0];
  if (pid < 0) return base::err("cannot start the browser");
  b.pid = pid;
  return base::ok();
}

// Loads `url` and waits until every frame is ready; the error names what had not loaded.
base::Status load_and_settle(Browser& b, const std::string& session, const std::string& url,
                             SteadyClock::time_point deadline, const std::function<bool()>& also_ready) {
  std::map<std::string, int> contexts;  // frame id → default execution context
  std::set<std::string> in_flight;
  bool loaded = false;
  auto last_network = SteadyClock::now();
  SteadyClock::time_point images_in_since{};  // when every frame was last found ready (zero: not ready)
  auto take_event = [&](const json& e) {
    const std::string method = e.value("method", "");
    const json& p = e.contains("params") ? e["params"] : json::object();
    if (method == "Runtime.executionContextCreated") {
      const json& ctx = p.value("context", json::object());
      const json& aux = ctx.value("auxData", json::object());
      if (aux.value("isDefault", false)) contexts[aux.value("frameId", "")] = ctx.value("id", 0);
    } else if (method == "Runtime.executionContextDestroyed") {
      int id = p.value("executionContextId", 0);
      for (auto it = contexts.begin(); it != contexts.end();) it = it->second == id ? contexts.erase(it) : std::next(it);
    } else if (method == "Runtime.executionContextsCleared") {
      contexts.clear();
    } else if (method == "Network.requestWillBeSent") {
      in_flight.insert(p.value("requestId", ""));
      last_network = SteadyClock::now();
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
      in_flight.erase(p.value("requestId", ""));
      last_network = SteadyClock::now();
    } else if (method == "Page.loadEventFired") {
      loaded = true;
    }
  };
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable"})
    if (auto r = b.command(domain, json::object(), session, deadline); !r) return base::err(r.error());
  // Every frame keeps all its resource timings, which tell which background images have arrived.
  if (auto r = b.command("Page.addScriptToEvaluateOnNewDocument", {{"source", kFrameWatch}}, session, deadline); !r)
    return base::err(r.error());
  if (auto r = b.command("Page.navigate", {{"url", url}}, session, deadline); !r) return base::err(r.error());
  std::string pending = url;
  for (;;) {
    while (!b.events.empty()) {
      take_event(b.events.front());
      b.events.pop_front();
    }
    auto next_check = std::min(deadline, SteadyClock::now() + kCheckEvery);
    for (json e; !(e = b.read_message(next_check)).is_null();) {
      if (e.contains("method")) take_event(e);
    }
    if (SteadyClock::now() >= deadline) return base::err("the desktop view had not finished loading: " + pending);
    if (!loaded) continue;
    auto tree = b.command("Page.getFrameTree", json::object(), session, deadline);
    if (!tree) return base::err(tree.error());
    std::vector<std::string> frames;
    std::vector<const json*> todo{&(*tree)["frameTree"]};
    while (!todo.empty()) {
      const json* node = todo.back();
      todo.pop_back();
      frames.push_back((*node)["frame"].value("id", ""));
      if (node->contains("childFrames"))
        for (const auto& c : (*node)["childFrames"]) todo.push_back(&c);
    }
    bool ready = true;
    bool unchanged = true;
    pending.clear();
    for (const auto& f : frames) {
      auto ctx = contexts.find(f);
      if (ctx == contexts.end()) {
        ready = false;
        pending = "a frame without its document yet";
        break;
      }
      auto r = b.command("Runtime.evaluate", {{"expression", kFrameReady}, {"contextId", ctx->second}, {"returnByValue", true}},
                         session, deadline);
      json value = r ? (*r)["result"].value("value", json()) : json();
      if (!value.is_object() || !value.value("ready", false)) {
        ready = false;
        if (value.is_object())
          for (const auto& u : value.value("pending", json::array())) pending += (pending.empty() ? "" : ", ") + u.get<std::string>();
        break;
      }
      if (value.value("changedAgo", 0.0) < kDocumentQuietMs) unchanged = false;
    }
    auto now = SteadyClock::now();
    if (ready && !also_ready()) {
      ready = false;
      pending = "the window the capture waits for";
    }
    if (!ready) {
      images_in_since = {};
      continue;
    }
    if (images_in_since == SteadyClock::time_point{}) images_in_since = now;
    bool quiet = in_flight.empty() && now - last_network >= kNetworkQuiet && unchanged;
    if (quiet || now - images_in_since >= kImagesSettled) return base::ok();
    pending = unchanged ? "requests still running" : "documents still changing";
  }
}

}  // namespace

base::Status screenshot(State& s, const std::string& png_path, const std::string& until_shown) {
  int port;
  std::string token;
  RECT screen;
  {
    std::lock_guard lock(s.mu);
    if (s.http_port < 0) {
      std::string error;
      s.http_port = start_desktop_view(s, 0, &error);
      if (s.http_port < 0) return base::err("cannot serve the desktop view: " + error);
    }
    port = s.http_port;
    token = s.view_token;
    screen = virtual_screen(s);
  }
  int width = screen.right - screen.left, height = screen.bottom - screen.top;
  std::string profile = (fs::temp_directory_path() / "winsim-chromium-XXXXXX").string();
  if (!::mkdtemp(profile.data())) return base::err("cannot create a browser profile folder");
  struct RemoveProfile {
    std::string path;
    ~RemoveProfile() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_profile{profile};
  // A page that shows its own window (the dock does) may take a while on a loaded machine.
  auto deadline = SteadyClock::now() + (until_shown.empty() ? kLoadBudget : 2 * kLoadBudget);
  // Shown, and in the same place for a second: a page that shows its window may still be sizing it.
  RECT last{};
  auto placed_at = SteadyClock::now();
  auto shown = [&] {
    if (until_shown.empty()) return true;
    std::lock_guard lock(s.mu);
    for (std::uint64_t hwnd : s.z) {
      auto w = s.windows.find(hwnd);
      if (w == s.windows.end() || w->second.title != until_shown || !(w->second.style & win::WS_VISIBLE)) continue;
      const RECT& r = w->second.rect;
      auto now = SteadyClock::now();
      if (r.left != last.left || r.top != last.top || r.right != last.right || r.bottom != last.bottom) {
        last = r;
        placed_at = now;
      }
      return now - placed_at >= std::chrono::seconds(1);
    }
    placed_at = SteadyClock::now();
    return false;
  };
  base::Status result = base::ok();
  std::string png;
  {
    Browser b;
    if (auto st = start_browser(b, profile, width, height); !st) return st;
    auto target = b.command("Target.createTarget", {{"url", "about:blank"}}, "", deadline);
    if (!target) return base::err("the browser: " + target.error());
    auto attached = b.command("Target.attachToTarget", {{"targetId", (*target).value("targetId", "")}, {"flatten", true}}, "", deadline);
    if (!attached) return base::err("the browser: " + attached.error());
    std::string session = (*attached).value("sessionId", "");
    if (auto r = b.command("Emulation.setDeviceMetricsOverride",
                           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, session, deadline);
        !r)
      return base::err("the browser: " + r.error());
    // The capture is taken even when something never loaded, so the picture shows what went wrong;
    // the error says what was missing.
    // The static view draws the screen as it was at load; while the capture waits for a window it is
    // redrawn at each check (windows made since then get their frames, whose pages then run), and once
    // more when the window shows.
    bool redrawn = until_shown.empty();
    auto ready = [&] {
      if (redrawn) return true;
      redrawn = shown();
      b.command("Runtime.evaluate", {{"expression", "refreshScreen()"}, {"awaitPromise", true}}, session, deadline);
      return false;
    };
    result = load_and_settle(b, session, "http://127.0.0.1:" + std::to_string(port) + "/?static=1&token=" + token, deadline, ready);
    auto shot = b.command("Page.captureScreenshot", {{"format", "png"}}, session, SteadyClock::now() + std::chrono::seconds(20));
    if (!shot) return base::err("the browser did not capture the view: " + shot.error());
    auto bytes = base::base64_decode((*shot).value("data", ""));
    if (!bytes) return base::err("the browser's capture was not base64");
    png = std::move(*bytes);
    b.command("Browser.close", json::object(), "", SteadyClock::now() + std::chrono::seconds(5));
  }
  std::ofstream out(png_path, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) return base::err("cannot write the screenshot to " + png_path);
  return result;
}

}  // namespace winsim
