// The program's HTTP client, over libcurl: GET with a capped body that is never read past
// the cap, heads judged as they arrive (a status outside 2xx stops before the body), http and https
// only, close-on-exec sockets, and a rule on the addresses a transfer may connect to. Blocking calls run
// on the caller's thread; asynchronous ones share one driver thread and its multi handle, so waiting
// transfers hold no thread of the runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct sockaddr;

namespace net {

enum class AddressClass { public_, loopback, link_local, private_, cgnat, unspecified, multicast };
AddressClass classify_address(const sockaddr* address);

// Which connections a transfer (its redirects included) may open: multicast and unspecified addresses
// never; once it has reached a public address, no loopback, link-local, private or CGNAT one either.
// `public_overrides` ("127.0.0.1:8443", "[::1]:80") count as public, for tests on one machine.
struct AddressRule {
  bool enabled = false;
  std::vector<std::string> public_overrides;
};

struct Request {
  std::string url;
  std::string user_agent;
  std::vector<std::string> headers;  // extra lines, "Accept: */*"
  std::string ca_file;               // trusted beside the system's roots (empty: none)
  long connect_timeout_ms = 0;       // 0: only the total limit
  long total_timeout_ms = 0;         // the whole transfer, redirects included (0: none)
  long stall_timeout_ms = 0;         // a transfer that receives nothing for this long ends (0: never)
  std::size_t max_body_bytes = 0;
  long max_redirects = 0;            // 0: redirects are not followed (their status is the answer)
  std::vector<std::string> connect_to;  // libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries
  std::string redirect_protocols = "http,https";  // what a followed redirect may lead to
  AddressRule address_rule;
  // When set, the body goes here piece by piece instead of into `Response::body` (the cap still holds);
  // it is given the declared length, if any, and returning false stops the transfer.
  std::function<bool(std::string_view piece, std::optional<std::uint64_t> declared_length)> on_body;
};

struct Response {
  std::optional<std::string> error;  // the transfer failed: libcurl's text, ": " and its detail
  std::string error_summary;         // libcurl's text alone
  bool stopped_by_receiver = false;  // `on_body` stopped it
  bool head_done = false;            // a final head arrived
  long status = 0;
  std::optional<std::string> content_type;  // of the final head, when it is visible ASCII and tabs only
  std::string body;
  bool stopped_for_status = false;  // a final status outside 2xx: no body was read
  bool stopped_for_size = false;    // the declared or the arriving body passed the cap
};

// Fails only when the client cannot be built (the text of the failing setting).
base::Result<Response> get(const Request& request);
// The same on the driver thread; `done` runs there once, so it should hand its work on.
void get_async(Request request, std::function<void(base::Result<Response>)> done);

}  // namespace net
