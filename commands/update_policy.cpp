#include "commands/update_policy.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>

#include "base/text.h"

namespace commands::update_policy {

namespace {

constexpr const char* kUnavailable = "Remote policy unavailable, fallback enabled: ";
constexpr const char* kParseFailed = "Remote policy parse failed, fallback enabled: ";

struct Transfer {
  CURL* curl = nullptr;
  std::size_t cap = 0;
  std::string body;
  bool head_done = false;  // a final (non-1xx) head has arrived
  long status = 0;
  bool stopped_for_status = false;
  bool stopped_for_size = false;
};

// The head is complete at its blank line: a status outside 2xx or a declared length over the cap stops
// the transfer before any of the body is read.
// A program started while the request runs must not inherit its socket.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  if (line != "\r\n" && line != "\n") return len;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return len;
  t->head_done = true;
  t->status = code;
  if (code < 200 || code > 299) {
    t->stopped_for_status = true;
    return 0;
  }
  curl_off_t declared = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > static_cast<curl_off_t>(t->cap)) {
    t->stopped_for_size = true;
    return 0;
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->body.size() + len > t->cap) {
    t->stopped_for_size = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

std::string describe(CURLcode rc, const char* detail) {
  std::string text = curl_easy_strerror(rc);
  if (detail && *detail) text += std::string(": ") + detail;
  return text;
}

bool has_text(const std::optional<std::string>& s) { return s && !base::trim(*s).empty(); }

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

records::UpdatePolicy fallback_policy(std::string reason) {
  records::UpdatePolicy p;
  p.minSupportedVersion = "0.1.0";
  p.forceUpdate = false;
  p.message = std::move(reason);
  p.source = "fallback";
  return p;
}

// Texts are kept as received (not trimmed) when they have a character that is not Unicode white space.
records::UpdatePolicy remote_policy(const records::RemoteUpdatePolicy& remote) {
  records::UpdatePolicy p;
  p.minSupportedVersion = has_text(remote.minSupportedVersion) ? *remote.minSupportedVersion : "0.1.0";
  p.forceUpdate = true;
  if (has_text(remote.hotUpdateVersion)) p.hotUpdateVersion = remote.hotUpdateVersion;
  if (has_text(remote.hotUpdateUrl)) p.hotUpdateUrl = remote.hotUpdateUrl;
  p.hotUpdateForce = remote.hotUpdateForce;
  p.hotUpdateMessage = remote.hotUpdateMessage;
  p.source = "remote";
  return p;
}

base::Result<records::UpdatePolicy> fetch_update_policy(const PolicyRequest& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::err("failed to build update policy client: the HTTP client could not be created");
  Transfer t;
  t.curl = curl.get();
  t.cap = request.max_body_bytes;
  char detail[CURL_ERROR_SIZE] = {0};
  const std::string url = request.base_url + std::string(kPath);
  CURL* c = curl.get();
  bool built = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.total_timeout_ms) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket) == CURLE_OK;
  if (built && !request.ca_file.empty()) built = curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK;
  if (!built) return base::err(std::string("failed to build update policy client: ") + detail);

  const CURLcode rc = curl_easy_perform(c);
  if (t.stopped_for_status) {
    return fallback_policy("Remote policy returned status " + std::to_string(t.status) + " " +
                           std::string(reason_phrase(t.status)) + ", fallback enabled.");
  }
  if (t.stopped_for_size) {
    return fallback_policy(std::string(kParseFailed) + "the policy body is larger than " +
                           std::to_string(request.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK) {
    return fallback_policy((t.head_done ? kParseFailed : kUnavailable) + describe(rc, detail));
  }
  auto remote = records::parse_remote_update_policy(t.body);
  if (!remote) return fallback_policy(std::string(kParseFailed) + "error decoding the policy document: " + remote.error());
  return remote_policy(*remote);
}

}  // namespace commands::update_policy
