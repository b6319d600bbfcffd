/*
 * Asks the update server for its policy document and turns whatever comes back into an
 * UpdatePolicy. The blocking and the asynchronous entry build the same request and hand the
 * response to one shared decision function, so both give the same answer for the same exchange.
 * That function tests the failures in a fixed order and turns each into a fallback policy carrying
 * its reason; only a document that parses becomes a remote policy. An error result is left for the
 * case where the HTTP layer returns no response object at all. Nothing is kept between calls: all
 * inputs travel in PolicyRequest.
 */
#include "commands/update_policy.h"

#include "base/text.h"
#include "platform/net/http_client.h"

namespace commands::update_policy {

namespace {

// Opens the message when no response head arrived; kParseFailed is for failures after that point,
// including a body that is too large or does not decode.
constexpr const char* kUnavailable = "Remote policy unavailable, fallback enabled: ";
constexpr const char* kParseFailed = "Remote policy parse failed, fallback enabled: ";

// Absent, empty and blank all count as missing. The trimmed copy serves the test alone.
bool has_text(const std::optional<std::string>& s) { return s && !base::trim(*s).empty(); }

}  // namespace

// The views point at string literals, so callers may keep them. Codes without a case, such as 299
// or 306, take the default.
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

namespace {

// Sets no hot-update field, so those stay as the record initialises them, and forceUpdate is
// false: a failed fetch forces nothing.
records::UpdatePolicy fallback_policy(std::string reason) {
  records::UpdatePolicy p;
  p.minSupportedVersion = "0.1.0";
  p.forceUpdate = false;
  p.message = std::move(reason);
  p.source = "fallback";
  return p;
}

}  // namespace

// Texts are kept as received (not trimmed) when they have a character that is not Unicode white space.
namespace {

// Only the version and the URL of a hot update are tested for text; the force flag and the message
// are copied as they came, so the message may be blank.
records::UpdatePolicy remote_policy(const records::RemoteUpdatePolicy& remote) {
  records::UpdatePolicy p;
  p.minSupportedVersion = has_text(remote.minSupportedVersion) ? *remote.minSupportedVersion : "0.1.0";
  // Set for every document that parsed, whatever it holds; together with source it tells a remote
  // policy from the fallback.
  p.forceUpdate = true;
  if (has_text(remote.hotUpdateVersion)) p.hotUpdateVersion = remote.hotUpdateVersion;
  if (has_text(remote.hotUpdateUrl)) p.hotUpdateUrl = remote.hotUpdateUrl;
  p.hotUpdateForce = remote.hotUpdateForce;
  p.hotUpdateMessage = remote.hotUpdateMessage;
  p.source = "remote";
  return p;
}

// kPath brings its own leading slash, so a base_url ending in one would give a double slash. With
// an empty base_url the URL is the path alone.
net::Request http_request(const PolicyRequest& request) {
  net::Request q;
  q.url = request.base_url + std::string(kPath);
  q.user_agent = std::string(kUserAgent);
  q.ca_file = request.ca_file;
  q.connect_timeout_ms = request.connect_timeout_ms;
  q.total_timeout_ms = request.total_timeout_ms;
  q.max_body_bytes = request.max_body_bytes;
  return q;
}

// The two deliberate stops are tested before the general error, so that they keep their own
// wording if an error text is set as well. The body is parsed only when none of the three applies.
base::Result<records::UpdatePolicy> policy_of(const PolicyRequest& request, const base::Result<net::Response>& got) {
  if (!got) return base::err("failed to build update policy client: " + got.error());
  const net::Response& t = *got;
  if (t.stopped_for_status) {
    // A status of 503 reads "Remote policy returned status 503 Service Unavailable, fallback
    // enabled."
    return fallback_policy("Remote policy returned status " + std::to_string(t.status) + " " +
                           std::string(reason_phrase(t.status)) + ", fallback enabled.");
  }
  // With the default cap of 64 * 1024 the message ends in "larger than 65536 bytes". A cut-off
  // body must not reach the parser.
  if (t.stopped_for_size) {
    return fallback_policy(std::string(kParseFailed) + "the policy body is larger than " +
                           std::to_string(request.max_body_bytes) + " bytes");
  }
  if (t.error) return fallback_policy((t.head_done ? kParseFailed : kUnavailable) + *t.error);
  auto remote = records::parse_remote_update_policy(t.body);
  if (!remote) return fallback_policy(std::string(kParseFailed) + "error decoding the policy document: " + remote.error());
  return remote_policy(*remote);
}

}  // namespace

// Holds the calling thread until the exchange ends; the temporary response lives until policy_of
// has returned.
base::Result<records::UpdatePolicy> fetch_update_policy(const PolicyRequest& request) {
  return policy_of(request, net::get(http_request(request)));
}

void fetch_update_policy_async(PolicyRequest request,
                               std::function<void(base::Result<records::UpdatePolicy>)> done) {
  // Must be built before the lambda below moves request away. The lambda keeps request because
  // policy_of still needs max_body_bytes for its message when the response arrives, long after
  // this call has returned.
  net::Request q = http_request(request);
  net::get_async(std::move(q), [request = std::move(request), done = std::move(done)](
                                    base::Result<net::Response> got) { done(policy_of(request, got)); });
}

}  // namespace commands::update_policy
