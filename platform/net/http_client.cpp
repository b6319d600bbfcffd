/*
 * Performs HTTP requests over libcurl, either blocking in get or through get_async on one
 * background thread shared by the process. Both fill a Transfer, configure it in build and turn
 * its outcome into a Response in finish. In between, libcurl calls back with the Transfer as user
 * pointer: open_socket screens an address before making its socket, on_header decides at the end
 * of a head whether the body is wanted, and on_body collects or forwards the bytes. A callback
 * that ends the transfer on purpose sets a stopped flag first, which is how finish tells that from
 * a failure.
 */
#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace net {

namespace {

// State of one request. From build onwards libcurl holds raw pointers to this object (error
// buffer, callback data), so it must stay at the same address until the easy handle is gone.
struct Transfer {
  Request request;
  std::function<void(base::Result<Response>)> done;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  char detail[CURL_ERROR_SIZE] = {0};
  Response response;
  // Unset means the head has had no Content-Type yet; an empty string means one was seen but its
  // value is unusable.
  std::optional<std::string> current_type;  // of the head being read
  bool current_location = false;
  // Stays set across redirects, so one public address restricts the rest of the transfer.
  bool reached_public = false;
  std::optional<std::uint64_t> declared;  // the final head's length
  std::size_t received = 0;               // body bytes so far

  ~Transfer() {
    // The easy handle goes first because it still refers to both lists.
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }
};

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string address_text(const sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(a);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
  inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

bool allowed(Transfer& t, const sockaddr* a) {
  if (!t.request.address_rule.enabled) return true;
  const auto& overrides = t.request.address_rule.public_overrides;
  const bool overridden = std::find(overrides.begin(), overrides.end(), address_text(a)) != overrides.end();
  const AddressClass c = overridden ? AddressClass::public_ : classify_address(a);
  if (c == AddressClass::multicast || c == AddressClass::unspecified) return false;
  if (c == AddressClass::public_) {
    t.reached_public = true;
    return true;
  }
  return !t.reached_public;
}

// A program started while the request runs must not inherit its socket; a refused address gets none.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(user);
  if (addr->family != AF_INET && addr->family != AF_INET6) return CURL_SOCKET_BAD;
  if (!allowed(*t, &addr->addr)) return CURL_SOCKET_BAD;
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// Only the line is lowered, so `name` must be given in lower case.
bool iequal_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

// The head is complete at its blank line: a final status outside 2xx or a declared length over the cap
// stops the transfer before any of the body is read. A redirect that will be followed starts over.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  // A status line opens a new head, after a redirect or an interim answer, so what the previous
  // head said is dropped.
  if (iequal_prefix(line, "http/")) {
    t->current_type.reset();
    t->current_location = false;
    return len;
  }
  if (line != "\r\n" && line != "\n") {
    if (iequal_prefix(line, "location:")) t->current_location = true;
    // The first Content-Type of a head wins. 13 is the length of "content-type:", and the trimming
    // turns " text/html \r\n" into "text/html".
    if (iequal_prefix(line, "content-type:") && !t->current_type) {
      std::string_view v = line.substr(13);
      while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      // An unusable value is stored as an empty string rather than left unset, so a later
      // duplicate in the same head cannot take its place.
      t->current_type = visible_ascii(v) ? std::optional<std::string>(std::string(v)) : std::optional<std::string>("");
    }
    return len;
  }
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  // Interim answers are followed by another head, which carries the real status.
  if (code >= 100 && code < 200) return len;
  if (code >= 300 && code < 400 && t->request.max_redirects > 0 && t->current_location)
    return len;  // followed: the next head decides
  Response& r = t->response;
  r.head_done = true;
  r.status = code;
  // An unusable Content-Type (non-ASCII bytes) counts as none.
  r.content_type = t->current_type && !t->current_type->empty() ? t->current_type : std::nullopt;
  // A 3xx also ends here when redirects are off or it has no Location, such as a 304. Returning 0
  // for a non-empty line makes libcurl abort the transfer.
  if (code < 200 || code > 299) {
    r.stopped_for_status = true;
    return 0;
  }
  // Stays -1 when the server gives no length; the cap then rests on the running count in on_body.
  curl_off_t declared = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > static_cast<curl_off_t>(t->request.max_body_bytes)) {
    r.stopped_for_size = true;
    return 0;
  }
  if (declared >= 0) t->declared = static_cast<std::uint64_t>(declared);
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Checked before storing, so the cap is never exceeded and a chunk that would cross it is
  // dropped whole: with a cap of 10 and 8 bytes received, a chunk of 3 stops the transfer at 8.
  if (t->received + len > t->request.max_body_bytes) {
    t->response.stopped_for_size = true;
    return 0;
  }
  t->received += len;
  // With a receiver set, the bytes go only to it and response.body stays empty.
  if (!t->request.on_body) {
    t->response.body.append(data, len);
    return len;
  }
  if (t->request.on_body(std::string_view(data, len), t->declared)) return len;
  t->response.stopped_by_receiver = true;
  return 0;
}

// The easy handle with every setting of the request; the text of the first that fails otherwise.
base::Status build(Transfer& t) {
  // Runs once per process, even with concurrent first calls, and a failure is remembered for all
  // later requests.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return base::err("the HTTP client could not be created");
  t.curl = curl_easy_init();
  if (!t.curl) return base::err("the HTTP client could not be created");
  CURL* c = t.curl;
  const Request& q = t.request;
  for (const auto& h : q.headers) t.headers = curl_slist_append(t.headers, h.c_str());
  for (const auto& e : q.connect_to) t.connect_to = curl_slist_append(t.connect_to, e.c_str());
  // The chain stops at the first refused option. NOSIGNAL keeps libcurl from using signals for
  // timeouts, which matters as transfers run on several threads. PRIVATE is what lets Driver::run
  // get from a finished handle back to its Transfer.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, q.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_USERAGENT, q.user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, q.total_timeout_ms) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.detail) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PRIVATE, &t) == CURLE_OK;
  if (ok && q.connect_timeout_ms > 0) ok = curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, q.connect_timeout_ms) == CURLE_OK;
  // Aborts when the rate stays under 1 byte per second for this long. libcurl counts whole seconds
  // here, so 2500 ms becomes 2 and 300 ms is raised to 1.
  if (ok && q.stall_timeout_ms > 0)
    ok = curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, q.stall_timeout_ms / 1000)) == CURLE_OK;
  // libcurl keeps the list pointer without copying it, which is why the Transfer owns the list
  // until its handle is cleaned up.
  if (ok && t.headers) ok = curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK;
  if (ok && t.connect_to) ok = curl_easy_setopt(c, CURLOPT_CONNECT_TO, t.connect_to) == CURLE_OK;
  if (ok && q.max_redirects > 0)
    ok = curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_MAXREDIRS, q.max_redirects) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, q.redirect_protocols.c_str()) == CURLE_OK;
  if (ok && !q.ca_file.empty()) ok = curl_easy_setopt(c, CURLOPT_CAINFO, q.ca_file.c_str()) == CURLE_OK;
  if (!ok) return base::err(std::string(t.detail[0] ? t.detail : "a setting of the HTTP client was refused"));
  return base::ok();
}

// What the transfer ended with. A transfer stopped by its own callbacks is no failure of the request.
Response finish(Transfer& t, CURLcode rc) {
  // Takes the response out of `t`, so it can be called once per transfer. Network failures are
  // reported in the error fields of a Response, not as a failed Result.
  Response r = std::move(t.response);
  if (rc != CURLE_OK && !r.stopped_for_status && !r.stopped_for_size && !r.stopped_by_receiver) {
    r.error_summary = curl_easy_strerror(rc);
    r.error = t.detail[0] ? r.error_summary + ": " + t.detail : r.error_summary;
  }
  return r;
}

// One thread with one multi handle for every asynchronous transfer of the process.
class Driver {
 public:
  static Driver& instance() {
    static Driver* d = new Driver();  // lives as long as the process
    return *d;
  }

  void add(std::unique_ptr<Transfer> t) {
    {
      // The lock is released before the wakeup, which ends a poll in progress or makes the next
      // one return at once.
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Driver() : multi_(curl_multi_init()) { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        // Taking the whole queue in one swap keeps the lock short and unheld during callbacks, so
        // a `done` may itself call get_async.
        std::lock_guard lock(mu_);
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        if (curl_multi_add_handle(multi_, t->curl) != CURLM_OK) {
          auto done = std::move(t->done);
          done(base::err(std::string("the HTTP client could not start the transfer")));
          continue;
        }
        // Released only after libcurl accepted the handle; on refusal above, the unique_ptr still
        // frees the Transfer.
        t.release();  // owned through CURLOPT_PRIVATE until it completes
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
        std::unique_ptr<Transfer> t(raw);
        // Copied out now because the message is no longer valid once the handle is removed.
        const CURLcode rc = m->data.result;
        curl_multi_remove_handle(multi_, t->curl);
        // The callback and response are moved out so that the Transfer is freed before `done`
        // runs. `done` runs on this thread, so a slow one holds up all other asynchronous
        // transfers.
        auto done = std::move(t->done);
        Response r = finish(*t, rc);
        t.reset();
        done(std::move(r));
      }
      // Sleeps until there is socket activity, a libcurl timeout, a wakeup from add or one second
      // has passed.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex mu_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
};

}  // namespace

AddressClass classify_address(const sockaddr* a) {
  // Takes the address in host byte order. The masks select ranges: 172.20.x.x is private since 20
  // & 0xF0 is 16, while 172.32.x.x is not; 100.100.x.x is cgnat since 100 & 0xC0 is 64.
  auto v4 = [](std::uint32_t ip) {
    const unsigned b0 = ip >> 24, b1 = (ip >> 16) & 255;
    if (b0 == 127) return AddressClass::loopback;
    if (b0 == 0) return AddressClass::unspecified;
    if (b0 == 10 || (b0 == 172 && (b1 & 0xF0) == 16) || (b0 == 192 && b1 == 168)) return AddressClass::private_;
    if (b0 == 169 && b1 == 254) return AddressClass::link_local;
    if (b0 == 100 && (b1 & 0xC0) == 64) return AddressClass::cgnat;
    if (b0 >= 224) return AddressClass::multicast;  // multicast, reserved and broadcast
    return AddressClass::public_;
  };
  if (a->sa_family == AF_INET) return v4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
  if (a->sa_family != AF_INET6) return AddressClass::unspecified;
  const auto& b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, 12) == 0)
    return v4((std::uint32_t(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15]);
  static constexpr unsigned char kZero[16] = {};
  // Only the first 15 bytes are compared, so ::1 is loopback and the other addresses from :: to
  // ::ff are unspecified.
  if (std::memcmp(b, kZero, 15) == 0) return b[15] == 1 ? AddressClass::loopback : AddressClass::unspecified;
  if (b[0] == 0xFF) return AddressClass::multicast;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::link_local;
  // The mask ignores the lowest bit, so both fc and fd prefixes are private.
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::private_;
  return AddressClass::public_;
}

// Blocks the calling thread until the transfer ends. The Result fails only when setup fails; an
// answer such as 404 comes back as a Response with its status and stopped_for_status set.
base::Result<Response> get(const Request& request) {
  Transfer t;
  t.request = request;
  if (base::Status built = build(t); !built) return base::err(built.error());
  const CURLcode rc = curl_easy_perform(t.curl);
  return finish(t, rc);
}

void get_async(Request request, std::function<void(base::Result<Response>)> done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  // A setup failure calls `done` on the caller's thread before get_async returns; otherwise it is
  // called on the driver's thread. `done` is moved into the Transfer only afterwards, so it is
  // still usable here.
  if (base::Status built = build(*t); !built) return done(base::err(built.error()));
  t->done = std::move(done);
  Driver::instance().add(std::move(t));
}

}  // namespace net
