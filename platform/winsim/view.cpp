// The desktop view: a loopback HTTP page drawing the simulated screen (wallpaper, Explorer's taskbars
// and desktop icons, program windows as frames, web-view windows as iframes of their pages), which
// feeds pointer moves and clicks back as input (screenshots of it: screenshot.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "base/png.h"
#include "platform/win/gdi32.h"
#include "platform/win/wire.h"
#include "platform/winsim/state.h"
#include "platform/winsim/winsim.h"

namespace winsim {

using namespace win;
namespace fs = std::filesystem;

namespace {

// Serves a live picture of the session over HTTP on the loopback address and turns the browser's
// pointer events on it into session input. start_desktop_view binds the socket, makes the token
// and starts view_loop, which gives each connection its own thread in serve_client; there the
// host, the token and a post's origin are checked before the session is drawn, listed or given
// input under its lock. render_desktop_html walks the z-order from the bottom and chooses a
// drawing for each window. stop_desktop_view ends the loop and waits for requests still running
// before the view is freed.
struct View {
  int fd = -1;
  int port = -1;
  std::thread thread;
  // Looked at by view_loop between waits of at most 200 milliseconds, so a stop can take that long
  // to be noticed.
  std::atomic<bool> stop{false};
  std::atomic<int> busy{0};  // requests being answered
  // Written before the loop's thread starts and only read afterwards, so the request threads need
  // no lock for it.
  std::string token;
};

// Guards the map alone. The session has its own lock, and a view's threads work on the view
// without this one.
std::mutex g_views_mu;
std::map<State*, std::unique_ptr<View>> g_views;

std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Both kinds of quote are replaced, so the result fits inside an attribute as well as in text.
    // Other bytes, those of UTF-8 included, pass unchanged.
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string box(const RECT& r, const RECT& origin) {
  std::ostringstream o;
  // Positions count from the origin's corner, so a screen that begins at -1920 puts a window at 0
  // on left:1920px. A rectangle turned inside out gets size 0. The text ends with a semicolon, so
  // callers can add more properties.
  o << "left:" << r.left - origin.left << "px;top:" << r.top - origin.top << "px;width:" << std::max(0L, static_cast<long>(r.right - r.left))
    << "px;height:" << std::max(0L, static_cast<long>(r.bottom - r.top)) << "px;";
  return o.str();
}

RECT screen_rect(const State& s) { return virtual_screen(s); }

// A web view's page lays out in logical pixels and is drawn at its monitor's scale, as a real web view
// at that device pixel ratio: the frame is zoomed by the scale, which Chromium carries into the framed
// document as its devicePixelRatio (a transform would leave the page at 1). Zoom scales the frame's
// place too, so every length is given over the scale.
std::string page_box(State& s, const Window& w, const RECT& r, const RECT& origin) {
  const Monitor* m = monitor_of_rect(s, w.rect, MONITOR_DEFAULTTONEAREST);
  // The scale is first rounded to a whole dpi value. At 1.5 a frame 900 pixels wide is written as
  // 600px with zoom 1.5, which draws it at 900 again.
  const double k = std::lround(kBaseDpi * (m ? m->scale : 1.0)) / static_cast<double>(kBaseDpi);
  if (k == 1.0) return box(r, origin);
  std::ostringstream o;
  // The stream's usual six significant digits would shorten 1365.3333 to 1365.33 and could leave
  // the frame slightly off.
  o.precision(12);
  o << "left:" << (r.left - origin.left) / k << "px;top:" << (r.top - origin.top) / k << "px;width:" << std::max(0.0, (r.right - r.left) / k)
    << "px;height:" << std::max(0.0, (r.bottom - r.top) / k) << "px;zoom:" << k << ";";
  return o.str();
}

double opacity(const Window& w) {
  // The alpha counts only once it was set on a layered window with the alpha flag; then 128 gives
  // about 0.5. Any other window is fully opaque.
  if ((w.ex & WS_EX_LAYERED) && w.layered_set && (w.layered_flags & LWA_ALPHA)) return w.alpha / 255.0;
  return 1.0;
}

const char* status_text(int code) {
  switch (code) {
    case 200: return " OK";
    case 303: return " See Other";
    case 307: return " Temporary Redirect";
    case 403: return " Forbidden";
    case 404: return " Not Found";
    // A code without a case above goes out with this text, so a new code needs its own line.
    default: return " Bad Request";
  }
}

// No other site may frame the view (a click on it is input to the session).
std::string http_response(int code, const std::string& type, const std::string& body, const std::string& headers = {}) {
  std::ostringstream o;
  // Extra headers are put in as they come, so each must end with its own line break. One
  // connection carries one answer, as the closing header tells the browser.
  o << "HTTP/1.1 " << code << status_text(code) << "\r\n"
    << "Content-Type: " << type << "\r\nContent-Length: " << body.size()
    << "\r\nCache-Control: no-store\r\nContent-Security-Policy: frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"
    << headers << "Connection: close\r\n\r\n"
    << body;
  return o.str();
}

std::string redirect(int code, const std::string& location, const std::string& headers = {}) {
  return http_response(code, "text/plain", "", "Location: " + location + "\r\n" + headers);
}

std::string query_value(const std::string& query, const std::string& key) {
  size_t pos = 0;
  // Runs up to and including the end, so a query that ends in an ampersand has one last, empty
  // part.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // The key must start the part and be followed by the equals sign, so x is not found inside
    // max=3. The value is returned as it stands, without percent-decoding.
    if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

// A header's value ("Host" → "127.0.0.1:8080"), "" when the request has none. `count` is how many
// times it came.
std::string request_header(const std::string& req, const std::string& name, int* count = nullptr) {
  // Cut at the blank line, so text in a request's body is never taken for a header.
  std::istringstream lines(req.substr(0, req.find("\r\n\r\n")));
  std::string line, value;
  int seen = 0;
  std::getline(lines, line);  // the request line
  while (std::getline(lines, line)) {
    // The colon must come right after the name: looking for Host does not match a header called
    // Hostname.
    if (line.size() <= name.size() || line[name.size()] != ':' || strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
    // The first value counts and later ones are only counted, which lets serve_client refuse a
    // request with two Host headers.
    if (seen++) continue;
    value = line.substr(name.size() + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // Lines are split at the newline, so the carriage return is still at the end and is cut here
    // with the blanks. For a value of blanks only the position wraps round to 0 and everything
    // goes.
    value.erase(value.find_last_not_of(" \t\r") + 1);
  }
  if (count) *count = seen;
  return value;
}

std::string cookie_value(const std::string& cookies, const std::string& name) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t semi = cookies.find(';', pos);
    std::string part = cookies.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    // Browsers put a blank after each semicolon, which would otherwise stand before the name and
    // spoil the comparison.
    part.erase(0, part.find_first_not_of(' '));
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return {};
}

// Compared in time independent of where the texts differ.
bool token_matches(const std::string& given, const std::string& token) {
  // An empty token matches nothing, not even an empty value, so a view without a token lets no
  // request through.
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

std::string new_token() {
  unsigned char bytes[32];
  // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it already has.
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) std::abort();  // no credential is better than a guessable one
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The high half of each byte comes first: 0x3F becomes 3f, and 32 bytes become 64 characters.
  for (unsigned char b : bytes) out += hex[b >> 4], out += hex[b & 15];
  return out;
}

// The target without its `token` parameter.
std::string without_token(const std::string& path, const std::string& query) {
  std::string kept;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // Drops the parameter with or without a value, and empty parts too, but keeps names that
    // merely begin the same: a=1&&token=k&tokens=2 becomes a=1&tokens=2.
    if (!part.empty() && part != "token" && part.rfind("token=", 0) != 0) kept += (kept.empty() ? "" : "&") + part;
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return kept.empty() ? path : path + "?" + kept;
}

bool iequal(const std::string& a, const std::string& b) {
  // The lengths are compared first, so a name that is only the beginning of the other does not
  // count as equal.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The *.localhost hosts the web-view windows' pages are served from, the first first.
std::vector<std::string> page_site_hosts(State& s) {
  std::vector<std::string> out;
  // Reads the session's windows, so the caller must hold the session's lock.
  for (auto& [h, w] : s.windows) {
    const std::string& url = w.page_url;
    size_t start = url.find("://");
    if (start == std::string::npos) continue;
    start += 3;
    std::string host = url.substr(start, url.find_first_of(":/?#", start) - start);
    // The suffix is 10 characters long, and asking for more demands a name before it and keeps the
    // subtraction from going below zero. A host already in the list is not added again.
    if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0 && std::find(out.begin(), out.end(), host) == out.end())
      out.push_back(host);
  }
  return out;
}

// Only the view's own names (DNS rebinding): the loopback literal, localhost and the pages' sites, at
// the view's port.
bool own_host(State& s, const std::string& host, int port) {
  const std::string at = ":" + std::to_string(port);
  // The port is compared together with its colon, and a host made of nothing but the port is
  // refused.
  if (host.size() <= at.size() || host.compare(host.size() - at.size(), at.size(), at) != 0) return false;
  const std::string name = host.substr(0, host.size() - at.size());
  if (name == "127.0.0.1" || iequal(name, "localhost")) return true;
  // Needed only for the list of windows, so the two fixed names are answered without waiting for
  // the session. serve_client has released its own lock by the time it calls.
  std::lock_guard lock(s.mu);
  for (const std::string& site : page_site_hosts(s))
    if (iequal(name, site)) return true;
  return false;
}

void serve_client(State& s, const View& v, int fd) {
  std::string req;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Reads up to the blank line after the headers, or until 64 KB have come. A body is not waited
  // for, as the pointer's values travel in the query.
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
      // The wait is cut into slices of 200 milliseconds, so that a client which has gone quiet is
      // dropped once five seconds have passed, without an answer.
      if (std::chrono::steady_clock::now() > deadline) return;
      continue;
    }
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return;
    req.append(buf, static_cast<size_t>(n));
  }
  std::istringstream line(req.substr(0, req.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  // Without a question mark the position is the largest possible one and the whole target is the
  // path.
  std::string path = target.substr(0, target.find('?'));
  std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
  std::string out;
  // The view draws the web views' pages, whose addresses carry the program's secret: it answers only
  // under its own names, and only a request with its own credential (the token it was started with,
  // in the address once and as a cookie after). A post is input: only from the view's own page.
  int hosts = 0;
  const std::string host = request_header(req, "Host", &hosts);
  const std::string cookie = view_cookie_name(v.port);
  const std::string given_query = query_value(query, "token");
  // Kept apart from the cookie's result because only a page opened with the token in its address
  // is sent on to the address without it.
  const bool by_query = token_matches(given_query, v.token);
  const bool authorised = by_query || token_matches(cookie_value(request_header(req, "Cookie"), cookie), v.token);
  const std::string origin = request_header(req, "Origin");
  const bool page = method == "GET" && (path == "/" || path == "/index.html");
  // Opened from an address literal, the pages' frames are third-party there and the browser denies them
  // their storage: the view sends the browser on to the same port under the pages' own site. A capture
  // (a browser of its own) stays where it is.
  std::string site;
  if (authorised && page && query.find("static") == std::string::npos && host.find_first_not_of("0123456789.:") == std::string::npos) {
    std::lock_guard lock(s.mu);
    std::vector<std::string> sites = page_site_hosts(s);
    // Without a web view there is no site to move to, and the page is served under the address it
    // was opened with.
    if (!sites.empty()) site = sites.front();
  }
  // The site was looked up above, but it is used only after the host, token and origin tests
  // below. A missing Host header fails here just like a repeated one.
  if (hosts != 1 || !own_host(s, host, v.port)) {
    out = http_response(403, "text/plain", "host not allowed");
  } else if (!authorised) {
    out = http_response(403, "text/plain", "forbidden");
  } else if (method != "GET" && !origin.empty() && !iequal(origin, "http://" + host)) {
    // A post that names an origin must name this very host and port; one without that header rests
    // on its token alone.
    out = http_response(403, "text/plain", "origin not allowed");
  } else if (!site.empty()) {
    // The target goes along whole, with the token if it has one: a cookie belongs to one host, so
    // the new host has to see the token itself before it can set its own.
    out = redirect(307, "http://" + site + ":" + std::to_string(v.port) + target);
  } else if (page && by_query) {
    // The token leaves the address once the browser holds it as a cookie of this host.
    out = redirect(303, without_token(path, query),
                   "Set-Cookie: " + cookie + "=" + v.token + "; Path=/; HttpOnly; SameSite=Lax\r\n");
  } else if (page) {
    // The session is drawn under its lock and the page put together after the lock is released, so
    // the session does not wait for the long text to be built.
    std::string screen, size;
    {
      std::lock_guard lock(s.mu);
      screen = render_desktop_html(s);
      RECT r = screen_rect(s);
      size = "width:" + std::to_string(r.right - r.left) + "px;height:" + std::to_string(r.bottom - r.top) + "px";
    }
    // The script depends on the form of render_desktop_html's output: frames are recognised by
    // data-hwnd and src, and the order of the top-level elements becomes their z-index. As the
    // body has no margin, the page's coordinates count from the corner of the virtual screen.
    out = http_response(200, "text/html; charset=utf-8",
                        "<!doctype html><html><head><meta charset=\"utf-8\"><title>winsim desktop</title><style>"
                        "html,body{margin:0;padding:0;overflow:hidden;background:#000;font:12px 'Segoe UI',sans-serif}"
                        "#screen{position:relative}"
                        ".wallpaper{position:absolute;background:linear-gradient(135deg,#0b3d6e,#1d6fb8 55%,#6fb3e8)}"
                        ".monitor{position:absolute;outline:1px solid #0004}"
                        ".desktop-icons{position:absolute}"
                        ".desktop-icon{position:absolute;width:76px;height:76px;color:#fff;text-align:center;text-shadow:0 1px 2px #000;overflow:hidden}"
                        ".desktop-icon i{display:block;width:40px;height:40px;margin:4px auto;border-radius:6px;background:#ffd86b;box-shadow:0 1px 3px #0008}"
                        ".taskbar{position:absolute;background:#1c1c1ce8;color:#fff;display:flex;align-items:center;box-sizing:border-box;padding:0 8px;gap:8px}"
                        ".taskbar.vertical{flex-direction:column;padding:8px 0}.taskbar.vertical .tray{margin:auto 0 0;flex-direction:column}"
                        ".taskbar .start{width:32px;height:32px;border-radius:4px;background:#3a8ee6}"
                        ".taskbar .tray{margin-left:auto;display:flex;gap:6px}.taskbar .tray span{padding:2px 6px;background:#fff2;border-radius:3px}"
                        ".tray-icon{position:absolute;image-rendering:pixelated}"
                        ".overflow-flyout{position:absolute;background:#2b2b2bf2;border:1px solid #555;border-radius:6px;box-sizing:border-box}"
                        ".shell-flyout{position:absolute;background:#202020f2;color:#fff;border:1px solid #444;border-radius:8px;box-sizing:border-box;padding:16px;box-shadow:0 8px 28px #000a}"
                        ".shell-flyout .heading{font-size:14px;font-weight:600;margin-bottom:12px}"
                        ".shell-flyout .search{padding:8px 12px;border-radius:16px;background:#fff1;color:#bbb}"
                        ".shell-flyout .tiles{display:flex;gap:8px;margin-bottom:12px}"
                        ".shell-flyout .tiles span{flex:1;padding:14px 6px;border-radius:6px;background:#fff1;text-align:center}"
                        ".shell-flyout .volume,.shell-flyout .battery{margin-top:8px}"
                        ".frame{position:absolute;background:#f3f3f3;border:1px solid #555;box-sizing:border-box;box-shadow:0 4px 16px #0006}"
                        ".frame .caption{height:30px;line-height:30px;padding:0 10px;background:#fff;border-bottom:1px solid #ddd;color:#000;white-space:nowrap;overflow:hidden}"
                        ".webview{position:absolute;border:0;background:transparent}"
                        ".popup-menu{position:absolute;background:#2b2b2b;color:#fff;border:1px solid #555;border-radius:6px;box-sizing:border-box;box-shadow:0 6px 20px #0008}"
                        ".popup-item{position:absolute;line-height:28px;padding-left:28px;box-sizing:border-box;white-space:nowrap;overflow:hidden}"
                        ".popup-item:hover{background:#fff2}.popup-item.disabled{color:#888}.popup-item.disabled:hover{background:none}"
                        ".popup-item .check{position:absolute;left:8px}"
                        ".popup-separator{position:absolute;box-sizing:border-box;margin:0 6px;border-top:1px solid #555;transform:translateY(4px)}"
                        "</style></head><body><div id=\"screen\" style=\"" + size + "\">" +
                            screen +
                            "</div><script>"
                            // Input reaches the session in the order it happened, one request at a time.
                            "let chain=Promise.resolve();const post=(t,p)=>{chain=chain.then(()=>fetch('/pointer?type='+t+'&x='+p.x+'&y='+p.y+'&button='+p.b,{method:'POST'})).catch(()=>{})};"
                            "const at=e=>({x:Math.round(e.pageX),y:Math.round(e.pageY),b:e.button});"
                            // Moves go at most every 30 ms and a burst's last position always goes, as a
                            // real pointer ends where it stopped; a press first sends the move before it.
                            "let last=0,pending=null,timer=0;const flush=()=>{clearTimeout(timer);timer=0;if(pending){last=Date.now();post('move',pending);pending=null}};"
                            "document.addEventListener('pointermove',e=>{pending=at(e);const wait=30-(Date.now()-last);if(wait<=0)flush();else if(!timer)timer=setTimeout(flush,wait)});"
                            "document.addEventListener('pointerdown',e=>{flush();post('down',at(e))});document.addEventListener('pointerup',e=>{flush();post('up',at(e))});"
                            "let prev=document.getElementById('screen').innerHTML;window.refreshScreen=async()=>{try{const h=await (await fetch('/screen')).text();"
                            // A page frame taken out of the document reloads: frames stay where they are and
                            // everything is stacked by z-index in the session's order.
                            "if(h!==prev){prev=h;const d=document.getElementById('screen');const t=document.createElement('div');t.innerHTML=h;"
                            "const key=f=>f.dataset.hwnd+' '+f.getAttribute('src');"
                            "const frames=new Map([...d.querySelectorAll(':scope>iframe')].map(f=>[key(f),f]));"
                            "for(const c of [...d.children])if(c.tagName!=='IFRAME')c.remove();"
                            "let z=0;for(const c of [...t.children]){z++;const old=c.tagName==='IFRAME'&&frames.get(key(c));"
                            "if(old){old.setAttribute('style',c.getAttribute('style'));old.className=c.className;old.style.zIndex=z;frames.delete(key(c))}else{c.style.zIndex=z;d.appendChild(c)}}"
                            "for(const f of frames.values())f.remove()}}catch{}};"
                            // A static view (a capture) is brought up to date only when asked.
                            "if(!location.search.includes('static'))setInterval(refreshScreen,400)"
                            "</script></body></html>");
  } else if (method == "GET" && path == "/screen") {
    std::lock_guard lock(s.mu);
    // The bare inner part of the page, which the script compares with the last text it fetched;
    // when both are the same it leaves the document alone.
    out = http_response(200, "text/html; charset=utf-8", render_desktop_html(s));
  } else if (method == "GET" && path == "/state.json") {
    std::lock_guard lock(s.mu);
    json windows = json::array();
    for (auto& [h, w] : s.windows) windows.push_back(window_row(w));
    out = http_response(200, "application/json",
                        json{{"windows", windows}, {"foreground", s.foreground}, {"cursor", {s.cursor.x, s.cursor.y}}}.dump());
  } else if (method == "POST" && path == "/pointer") {
    std::string type = query_value(query, "type");
    // A value that is missing or not a number becomes 0.
    int x = std::atoi(query_value(query, "x").c_str()), y = std::atoi(query_value(query, "y").c_str());
    int button = std::atoi(query_value(query, "button").c_str());
    std::lock_guard lock(s.mu);
    RECT origin = screen_rect(s);
    // A press or release carries its position as a move too, so it lands where the browser's
    // pointer was even when no move came before it.
    DWORD flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    // Follows the browser's numbering: 2 is the right button, 1 the middle one and anything else
    // counts as left.
    if (type == "down") flags |= button == 2 ? MOUSEEVENTF_RIGHTDOWN : button == 1 ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_LEFTDOWN;
    if (type == "up") flags |= button == 2 ? MOUSEEVENTF_RIGHTUP : button == 1 ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_LEFTUP;
    {
      // Lives for this one delivery and is destroyed while the session's lock is still held.
      WindowChange change(s);
      // Turns page coordinates back into screen coordinates: with a screen that begins at -1920, a
      // click at 100 on the page is input at -1820.
      deliver_input(s, json{{"mouse", {{"x", x + origin.left}, {"y", y + origin.top}, {"flags", flags}}}});
    }
    out = http_response(200, "application/json", "true");
  } else {
    out = http_response(404, "text/plain", "not found");
  }
  size_t sent = 0;
  while (sent < out.size()) {
    // The socket may take only part of the text, so the rest is sent in the next round. The flag
    // turns a closed connection into an error here instead of a signal that would end the process.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

void view_loop(State* s, View* v) {
  while (!v->stop) {
    pollfd p{v->fd, POLLIN, 0};
    // Waits a short time instead of blocking in accept, so that the stop flag is read even when
    // nobody connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(v->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Raised here and not in the new thread: once the loop has ended, stop_desktop_view must not
    // see zero while a thread is just about to start.
    ++v->busy;
    // Detached and working on plain pointers, so the session and the view must outlive it; the
    // count is what keeps them.
    std::thread([s, c, v] {
      serve_client(*s, *v, c);
      ::close(c);
      // The thread's last use of the view, after which the view may be freed at once.
      --v->busy;
    }).detach();
  }
}

std::string css_colour(const json& c) {
  if (!c.is_number()) return "none";
  const auto v = c.get<std::uint32_t>();
  char buf[8];
  // Windows keeps red in the lowest byte, the reverse of the order CSS writes: 0x000000FF becomes
  // #FF0000. An entry without a colour gave none above, which SVG takes as no paint.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return buf;
}

long arg(const json& e, size_t i) {
  const json& a = field(e, "a");
  // A missing argument or one that is not a number reads as 0, so a short entry draws something
  // small instead of throwing.
  return a.is_array() && i < a.size() && a[i].is_number() ? a[i].get<long>() : 0;
}

// The pen and brush an entry drew with, as SVG paint.
std::string paint_attrs(const json& e, bool fill) {
  std::string out;
  if (fill) out += " fill=\"" + css_colour(field(e, "brush")) + "\"";
  const json& pen = field(e, "pen");
  // A pen is a pair of colour and width; anything else means that no outline is drawn.
  if (pen.is_array() && pen.size() == 2)
    out += " stroke=\"" + css_colour(pen[0]) + "\" stroke-width=\"" + std::to_string(pen[1].get<int>()) + "\"";
  else
    out += " stroke=\"none\"";
  return out;
}

// A native window drawn from its last paint: the display list replayed as SVG in the window's pixels,
// clipped to its window region.
void native_window(std::ostringstream& o, const Window& w, const RECT& origin) {
  // The handle also goes into the clip path's name, which must be unique because all windows end
  // up in one document.
  const std::string id = std::to_string(w.hwnd);
  o << "<svg class=\"native\" data-hwnd=\"" << w.hwnd << "\" style=\"position:absolute;overflow:hidden;" << box(w.rect, origin)
    << "opacity:" << opacity(w) << "\" width=\"" << w.rect.right - w.rect.left << "\" height=\"" << w.rect.bottom - w.rect.top << "\">";
  std::string clip;
  if (w.region.is_object()) {
    const RECT r = rect_from(field(w.region, "rect"));
    const json& e = field(w.region, "ellipse");
    // The region gives the full width and height of the corner ellipse and SVG wants radii: 20 by
    // 10 becomes 10 and 5. Without an ellipse the corners are square.
    const double rx = e.is_array() ? e[0].get<double>() / 2 : 0, ry = e.is_array() ? e[1].get<double>() / 2 : 0;
    o << "<clipPath id=\"rgn-" << id << "\"><rect x=\"" << r.left << "\" y=\"" << r.top << "\" width=\"" << r.right - r.left
      << "\" height=\"" << r.bottom - r.top << "\" rx=\"" << rx << "\" ry=\"" << ry << "\"/></clipPath>";
    clip = " clip-path=\"url(#rgn-" + id + ")\"";
  }
  o << "<g" << clip << ">";
  // The mapping lasts from one entry to the next, so the list has to be replayed in order; the
  // entries that change it draw nothing themselves.
  int mode = MM_TEXT;
  double wx = 1, wy = 1, vx = 1, vy = 1;
  for (const json& e : w.paint) {
    // An entry without a text for its operation gets an empty name, matches no branch and is
    // skipped.
    const std::string op = field(e, "op").is_string() ? e["op"].get<std::string>() : "";
    if (op == "SetMapMode") mode = static_cast<int>(arg(e, 0));
    if (op == "SetWindowExtEx") wx = arg(e, 0), wy = arg(e, 1);
    if (op == "SetViewportExtEx") vx = arg(e, 0), vy = arg(e, 1);
    std::ostringstream t;
    // A window extent of 1000 with a viewport extent of 500 draws at half size. The tests for zero
    // keep the division valid, and in other modes the coordinates are taken as pixels.
    if (mode == MM_ANISOTROPIC && wx != 0 && wy != 0) t << " transform=\"scale(" << vx / wx << "," << vy / wy << ")\"";
    const std::string tf = t.str();
    if (op == "FillRect") {
      // The entry holds left, top, right and bottom, while SVG wants a size, hence the
      // differences.
      o << "<rect" << tf << " x=\"" << arg(e, 0) << "\" y=\"" << arg(e, 1) << "\" width=\"" << arg(e, 2) - arg(e, 0) << "\" height=\""
        << arg(e, 3) - arg(e, 1) << "\" fill=\"" << css_colour(field(e, "brush")) << "\"/>";
    } else if (op == "RoundRect") {
      // The last two arguments are the full width and height of the corner ellipse, so they are
      // halved into radii.
      o << "<rect" << tf << " x=\"" << arg(e, 0) << "\" y=\"" << arg(e, 1) << "\" width=\"" << arg(e, 2) - arg(e, 0) << "\" height=\""
        << arg(e, 3) - arg(e, 1) << "\" rx=\"" << arg(e, 4) / 2.0 << "\" ry=\"" << arg(e, 5) / 2.0 << "\"" << paint_attrs(e, true) << "/>";
    } else if (op == "Ellipse") {
      // The box from 10, 20 to 50, 40 becomes a centre at 30, 30 with radii of 20 and 10.
      o << "<ellipse" << tf << " cx=\"" << (arg(e, 0) + arg(e, 2)) / 2.0 << "\" cy=\"" << (arg(e, 1) + arg(e, 3)) / 2.0 << "\" rx=\""
        << (arg(e, 2) - arg(e, 0)) / 2.0 << "\" ry=\"" << (arg(e, 3) - arg(e, 1)) / 2.0 << "\"" << paint_attrs(e, true) << "/>";
    } else if (op == "Polygon") {
      o << "<polygon" << tf << " points=\"";
      const json& a = field(e, "a");
      // The points lie flat as x, y, x, y; a number left over without a partner is dropped.
      for (size_t i = 0; a.is_array() && i + 1 < a.size(); i += 2) o << arg(e, i) << "," << arg(e, i + 1) << " ";
      o << "\"" << paint_attrs(e, true) << "/>";
    } else if (op == "LineTo") {
      // The entry itself carries the point where the line starts, so no pen position has to be
      // followed through the list. A start that is not a pair means 0, 0.
      const json& from = field(e, "from");
      const long fx = from.is_array() && from.size() == 2 ? from[0].get<long>() : 0;
      const long fy = from.is_array() && from.size() == 2 ? from[1].get<long>() : 0;
      o << "<line" << tf << " x1=\"" << fx << "\" y1=\"" << fy << "\" x2=\"" << arg(e, 0) << "\" y2=\"" << arg(e, 1) << "\""
        << paint_attrs(e, false) << " stroke-linecap=\"round\"/>";
    } else if (op == "DrawIconEx") {
      // Here the third and fourth arguments are already a width and a height, unlike the corners
      // of the shapes above. A plain blue square stands for the icon.
      o << "<rect class=\"icon\"" << tf << " x=\"" << arg(e, 0) << "\" y=\"" << arg(e, 1) << "\" width=\"" << arg(e, 2)
        << "\" height=\"" << arg(e, 3) << "\" rx=\"3\" fill=\"#5B8DEF\"/>";
    } else if (op == "DrawTextW") {
      const unsigned format = number(e, "format", 0u);
      const long l = arg(e, 0), top = arg(e, 1), r = arg(e, 2), b = arg(e, 3);
      // Left and top are the absence of the other flags, so they come last. In a box from 10 to
      // 110, centred text is anchored at 60 and right-aligned text at 110.
      const long x = (format & DT_RIGHT) ? r : (format & DT_CENTER) ? (l + r) / 2 : l;
      const long y = (format & DT_VCENTER) ? (top + b) / 2 : (format & DT_BOTTOM) ? b : top;
      const char* anchor = (format & DT_RIGHT) ? "end" : (format & DT_CENTER) ? "middle" : "start";
      // Must go with the y chosen above: it says which part of the letters lies on that line, so
      // bottom-aligned text stands on the box's edge instead of hanging below it.
      const char* baseline = (format & DT_VCENTER) ? "central" : (format & DT_BOTTOM) ? "text-after-edge" : "hanging";
      o << "<text" << tf << " x=\"" << x << "\" y=\"" << y << "\" text-anchor=\"" << anchor << "\" dominant-baseline=\"" << baseline
        << "\" fill=\"" << css_colour(field(e, "color")) << "\" font-size=\"12\">"
        << esc(field(e, "text").is_string() ? e["text"].get<std::string>() : "") << "</text>";
    }
  }
  o << "</g></svg>";
}

// The window's live thumbnails: each visible one a copy of its source's frame, scaled into its
// rectangle (client coordinates of the window).
void thumbnails_in(std::ostringstream& o, State& s, const Window& w, const RECT& origin) {
  for (const auto& [id, t] : s.thumbnails) {
    // The source is looked up only for a visible thumbnail that belongs to this window; one whose
    // source window has gone is skipped.
    const Window* src = t.destination == w.hwnd && t.visible ? find_window(s, t.source) : nullptr;
    if (!src) continue;
    // A minimised source is measured by its normal rectangle, so its thumbnail keeps the shape of
    // the open window.
    const RECT& sr = (src->style & WS_MINIMIZE) ? src->normal : src->rect;
    const RECT at{w.rect.left + t.rect.left, w.rect.top + t.rect.top, w.rect.left + t.rect.right, w.rect.top + t.rect.bottom};
    // The view box has the source's size and is stretched to the thumbnail: a source of 800 by 600
    // in a place of 200 by 150 is drawn at a quarter. The minimum of 1 avoids an empty view box,
    // which would draw nothing.
    o << "<svg class=\"thumbnail\" data-source=\"" << src->hwnd << "\" style=\"position:absolute;" << box(at, origin)
      << "opacity:" << t.opacity / 255.0 << "\" viewBox=\"0 0 " << std::max<LONG>(1, sr.right - sr.left) << " "
      << std::max<LONG>(1, sr.bottom - sr.top) << "\" preserveAspectRatio=\"none\">"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#F3F3F3\" stroke=\"#8A8A8A\" stroke-width=\"4\"/>"
      << "<rect width=\"100%\" height=\"32\" fill=\"#DADCE0\"/>"
      << "<text x=\"12\" y=\"22\" font-size=\"16\" fill=\"#202124\">" << esc(src->title) << "</text></svg>";
  }
}

// An icon the session holds as a PNG data URL, its mask made transparent; "" for no such icon.
std::string icon_url(State& s, std::uint64_t handle) {
  auto it = s.files.icons.find(handle);
  if (it == s.files.icons.end()) return {};
  const icon_art::Pixels px = icon_picture(it->second);
  const std::size_t n = static_cast<std::size_t>(px.width) * px.height;
  // The loop below reads four bytes for each pixel, so a picture whose data does not have that
  // length is refused.
  if (n == 0 || px.bgra.size() != n * 4) return {};
  base::RgbaImage image{px.width, px.height, std::vector<std::uint8_t>(n * 4)};
  for (std::size_t i = 0; i < n; ++i) {
    // The mask is used only when it has one entry for each pixel; otherwise the picture's own
    // alpha decides.
    const bool masked = px.mask.size() == n && px.mask[i];
    // Swaps blue and red, as the session stores BGRA and the PNG takes RGBA: the bytes 10, 20, 30
    // become 30, 20, 10.
    image.pixels[i * 4] = px.bgra[i * 4 + 2];
    image.pixels[i * 4 + 1] = px.bgra[i * 4 + 1];
    image.pixels[i * 4 + 2] = px.bgra[i * 4];
    image.pixels[i * 4 + 3] = masked ? 0 : px.bgra[i * 4 + 3];
  }
  base::Result<std::string> url = base::rgba_to_png_data_url(image);
  // A failed encoding looks the same to the caller as a missing icon.
  return url ? *url : std::string();
}

// Notification icons where Explorer shows them (screen rectangles, placed inside `host`) with their
// pictures; one without a picture leaves its place empty, as on the taskbar.
void tray_pictures_in(std::ostringstream& o, State& s, const std::vector<TrayPicture>& pictures, const RECT& host) {
  for (const TrayPicture& p : pictures) {
    // The index must come from the same state of the tray list, which holds as the pictures are
    // made in the same drawing that uses them.
    const std::string& tip = s.tray[p.index].tip;
    const std::string url = icon_url(s, p.icon);
    // A missing picture keeps its element and tip but is made invisible, and the empty data
    // address spares the browser a request.
    o << "<img class=\"tray-icon\" alt=\"" << esc(tip) << "\" title=\"" << esc(tip) << "\" style=\"" << box(p.rect, host)
      << (url.empty() ? "visibility:hidden" : "") << "\" src=\"" << (url.empty() ? "data:," : url) << "\">";
  }
}

// Start and Quick Settings: a heading, and for Quick Settings the sound and battery the session reports.
void shell_flyout(std::ostringstream& o, State& s, const Window& w, const RECT& origin) {
  // Every window that is not Quick Settings is drawn as Start, so the caller must pass only these
  // two.
  const bool quick = w.hwnd == s.explorer.quick_settings;
  o << "<div class=\"shell-flyout\" id=\"" << (quick ? "quick-settings" : "start-menu") << "\" data-hwnd=\"" << w.hwnd
    << "\" style=\"" << box(w.rect, origin) << "opacity:" << opacity(w) << "\"><div class=\"heading\">" << esc(w.title)
    << "</div>";
  if (quick) {
    // Clamped before the conversion, so the text stays between 0 and 100: 0.456 gives 46.
    const long volume = std::lround(std::clamp(s.audio.scalar, 0.0f, 1.0f) * 100);
    o << "<div class=\"tiles\"><span>Wi-Fi</span><span>蓝牙</span><span>飞行模式</span></div><div class=\"volume\">"
      << (s.audio.muted ? "静音" : "音量") << " " << volume << "%</div><div class=\"battery\">"
      << (s.power.battery_flag == 128 ? std::string("电源") : std::to_string(s.power.battery_percent) + "%") << "</div>";
  } else {
    o << "<div class=\"search\">搜索应用、设置和文档</div>";
  }
  o << "</div>";
}

// The frame of a hidden web view: laid out at the window's size (a page sizes its window from its
// layout) but drawn nowhere and never under the pointer.
void hidden_page(std::ostringstream& o, State& s, const Window& w, const RECT& origin) {
  const RECT& own = (w.style & WS_MINIMIZE) ? w.normal : w.rect;
  RECT at = own;
  // Rectangles that only touch do not overlap, so a window that ends exactly at the screen's edge
  // counts as off the screen.
  const bool on_screen = own.left < origin.right && own.right > origin.left && own.top < origin.bottom && own.bottom > origin.top;
  // Only the place changes: a window of 800 by 600 at -5000 is laid out at the screen's corner,
  // still 800 by 600. The scale is still taken from the monitor nearest to the window's own
  // rectangle.
  if (!on_screen) at = RECT{origin.left, origin.top, origin.left + (own.right - own.left), origin.top + (own.bottom - own.top)};
  o << "<iframe class=\"webview-hidden\" data-hwnd=\"" << w.hwnd << "\" src=\"" << esc(w.page_url) << "\" style=\"" << page_box(s, w, at, origin)
    << "opacity:0;pointer-events:none\"></iframe>";
}

}  // namespace

std::string render_desktop_html(State& s) {
  RECT origin = screen_rect(s);
  std::ostringstream o;
  o << "<div class=\"wallpaper\" style=\"" << box(origin, origin) << "\"></div>";
  for (auto& m : s.monitors) o << "<div class=\"monitor\" style=\"" << box(m.rect, origin) << "\"></div>";
  // Bottom of the z-order first.
  for (auto it = s.z.rbegin(); it != s.z.rend(); ++it) {
    Window* w = find_window(s, *it);
    if (!w) continue;
    if (!shown(s, *w) || (w->style & WS_MINIMIZE)) {
      // A web view's page runs from its window's creation, shown or not (its own page may be what
      // first shows it): an invisible frame of the window's size, kept inside the screen, where
      // Chromium would stop an off-screen frame's animation frames.
      if (!w->page_url.empty() && !w->page_claimed) hidden_page(o, s, *w, origin);
      continue;
    }
    double alpha = opacity(*w);
    if (w->hwnd == s.explorer.progman || (w->pid == s.explorer.pid && w->cls == "WorkerW")) {
      Window* lv = find_window(s, s.explorer.listview);
      // The icons are drawn with the desktop's host window and only while the list view is shown,
      // so hiding either one clears them.
      if (lv && shown(s, *lv) && opacity(*w) > 0) {
        // The icons where the list view (and UI Automation) has them.
        o << "<div class=\"desktop-icons\" id=\"desktop-icons\" style=\"" << box(origin, origin) << "\">";
        for (auto& icon : desktop_icons(s))
          o << "<div class=\"desktop-icon\" style=\"" << box(icon.rect, origin) << "\"><i></i>" << esc(icon.name) << "</div>";
        o << "</div>";
      }
      continue;
    }
    if (w->cls == "Shell_TrayWnd" || w->cls == "Shell_SecondaryTrayWnd") {
      // A copy, because hiding shortens only what is drawn; the window's own rectangle stays whole
      // for the test of the pointer and of the tray pictures.
      RECT r = w->rect;
      // An auto-hiding taskbar leaves 2 pixels at its edge until the pointer comes near.
      RECT near{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2};
      bool pointer_near = s.cursor.x >= near.left && s.cursor.x < near.right && s.cursor.y >= near.top && s.cursor.y < near.bottom;
      if ((s.explorer.appbar_state & ABS_AUTOHIDE) && !pointer_near) {
        switch (s.explorer.taskbar_edge) {
          case ABE_LEFT: r.right = r.left + 2; break;
          case ABE_TOP: r.bottom = r.top + 2; break;
          case ABE_RIGHT: r.left = r.right - 2; break;
          // Any other edge is treated as the bottom: a taskbar from 1032 to 1080 shrinks to 1078
          // to 1080.
          default: r.top = r.bottom - 2;
        }
      }
      const bool vertical = s.explorer.taskbar_edge == ABE_LEFT || s.explorer.taskbar_edge == ABE_RIGHT;
      o << "<div class=\"taskbar" << (vertical ? " vertical" : "") << "\" data-class=\"" << esc(w->cls) << "\"" << (w->cls == "Shell_TrayWnd" ? " id=\"taskbar\"" : "")
        << " style=\"" << box(r, origin) << "opacity:" << alpha << "\"><div class=\"start\"></div>";
      if (w->cls == "Shell_TrayWnd") {
        // Not while auto-hidden to its edge.
        if (r.right - r.left == w->rect.right - w->rect.left && r.bottom - r.top == w->rect.bottom - w->rect.top)
          tray_pictures_in(o, s, tray_pictures(s, w->hwnd), w->rect);
        o << "<div class=\"tray\"><span class=\"clock\">12:00</span></div>";
      }
      o << "</div>";
      continue;
    }
    if (w->hwnd == s.explorer.overflow) {
      o << "<div class=\"overflow-flyout\" id=\"overflow-flyout\" style=\"" << box(w->rect, origin) << "opacity:" << alpha << "\">";
      // The pictures are placed inside the flyout's own element, so their positions count from its
      // corner and not from the screen's.
      tray_pictures_in(o, s, overflow_pictures(s), w->rect);
      o << "</div>";
      continue;
    }
    if (w->hwnd == s.explorer.start_menu || w->hwnd == s.explorer.quick_settings) {
      shell_flyout(o, s, *w, origin);
      continue;
    }
    if (!w->page_url.empty() && w->page_claimed) {
      // Its page runs elsewhere (a test's own copy): only the window's place is drawn.
      o << "<div class=\"webview claimed\" data-hwnd=\"" << w->hwnd << "\" style=\"" << box(w->rect, origin) << "\"></div>";
      continue;
    }
    if (!w->page_url.empty()) {
      // A window that lets the pointer through does the same in the browser, so a click reaches
      // what is drawn beneath it.
      o << "<iframe class=\"webview\" data-hwnd=\"" << w->hwnd << "\" src=\"" << esc(w->page_url) << "\" style=\"" << page_box(s, *w, w->rect, origin)
        << "opacity:" << alpha << ";" << ((w->ex & WS_EX_TRANSPARENT) ? "pointer-events:none" : "") << "\"></iframe>";
      continue;
    }
    if (w->paint.is_array() && !w->paint.empty()) {
      // The window's own paint goes first, so its thumbnails lie on top of it.
      native_window(o, *w, origin);
      thumbnails_in(o, s, *w, origin);
      continue;
    }
    // Explorer's windows with a drawing of their own were handled above, so this must stay after
    // them. What is left of Explorer's, tool windows without paint and windows without width are
    // not drawn.
    if (w->pid == s.explorer.pid || (w->ex & WS_EX_TOOLWINDOW) || w->rect.right - w->rect.left <= 0) continue;
    o << "<div class=\"frame\" data-hwnd=\"" << w->hwnd << "\" style=\"" << box(w->rect, origin) << "opacity:" << alpha << "\">";
    if (w->style & WS_CAPTION) o << "<div class=\"caption\">" << esc(w->title) << "</div>";
    o << "</div>";
  }
  // Drawn after all windows, so an open menu lies above them. A serial of 0 means that no menu is
  // open.
  if (s.popup.serial) {
    o << "<div class=\"popup-menu\" id=\"popup-menu\" style=\"" << box(s.popup.rect, origin) << "\">";
    for (size_t i = 0; i < s.popup.items.size(); ++i) {
      const PopupItem& item = s.popup.items[i];
      RECT r = popup_item_rect(s.popup, i);
      // Moved from screen coordinates to the menu's corner, since the items are elements inside
      // the menu; the boxes below therefore use a zero origin.
      r.left -= s.popup.rect.left, r.right -= s.popup.rect.left, r.top -= s.popup.rect.top, r.bottom -= s.popup.rect.top;
      // A separator carries no id, text or check mark, and is finished before those are read.
      if (item.flags & MF_SEPARATOR) {
        o << "<div class=\"popup-separator\" style=\"" << box(r, RECT{}) << "\"></div>";
        continue;
      }
      bool disabled = item.flags & (MF_GRAYED | MF_DISABLED);
      o << "<div class=\"popup-item" << (disabled ? " disabled" : "") << "\" data-id=\"" << item.id << "\" style=\""
        << box(r, RECT{}) << "\"><span class=\"check\">" << ((item.flags & MF_CHECKED) ? "\u2713" : "") << "</span>"
        << esc(menu_label(item.text)) << "</div>";
    }
    o << "</div>";
  }
  return o.str();
}

// Browsers share a host's cookies among all its ports, so the port is part of the name and two
// views do not overwrite each other's token.
std::string view_cookie_name(int port) { return "winsim_view_" + std::to_string(port); }

int start_desktop_view(State& s, int port, std::string* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound to the loopback address alone, so other machines cannot connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The tests run from left to right, so a socket that could not be made is never bound. On
  // failure the reason goes to the caller's text, which must not be null.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 32) != 0) {
    *error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Given port 0 the system chooses one, so the real number is read back; the cookie's name and
  // the host test both depend on it.
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto v = std::make_unique<View>();
  v->fd = fd;
  v->port = ntohs(addr.sin_port);
  v->token = new_token();
  s.view_token = v->token;
  // Started last, when the socket, port and token are in place. The view lives on the heap, so the
  // pointer given to the thread stays good when its owner moves into the map.
  v->thread = std::thread(view_loop, &s, v.get());
  // Read now, since the pointer is empty after it has been moved into the map.
  int bound = v->port;
  std::lock_guard lock(g_views_mu);
  // There is one view for each session: stop the old one before starting another, because
  // replacing an entry would destroy a thread object that is still running.
  g_views[&s] = std::move(v);
  return bound;
}

void stop_desktop_view(State& s) {
  std::unique_ptr<View> v;
  {
    std::lock_guard lock(g_views_mu);
    auto it = g_views.find(&s);
    if (it == g_views.end()) return;
    // Taken out under the lock and stopped outside it, so other sessions are not held up by the
    // wait. A second stop finds no entry and returns.
    v = std::move(it->second);
    g_views.erase(it);
  }
  v->stop = true;
  // The order matters: after the join no new request can begin, so the count can only fall, and
  // the socket is closed last. Do not call this while holding the session's lock, as a request
  // waiting for that lock would never finish.
  if (v->thread.joinable()) v->thread.join();
  while (v->busy > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::close(v->fd);
}

}  // namespace winsim
