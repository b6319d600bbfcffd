// load_update_policy: GET "/update-policy.json" of the update server, read as `RemoteUpdatePolicy` and
// cleaned up into `UpdatePolicy`; when the server cannot be reached, answers with an error status or
// sends something unreadable (or larger than the cap), the built-in fallback with the reason.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/records/update_policy.h"
#include "base/result.h"

namespace commands::update_policy {

inline constexpr std::string_view kUserAgent = "orvelane-rireririv/policy";
inline constexpr std::string_view kPath = "/update-policy.json";

struct PolicyRequest {
  std::string base_url;  // the "update" remote address, without a trailing "/"
  std::string ca_file;   // trusted beside the system's roots (empty: none)
  long connect_timeout_ms = 3000;
  long total_timeout_ms = 5000;  // from sending until the whole response has arrived
  std::size_t max_body_bytes = 64 * 1024;
};

// One request with a client of its own; fails only when the client cannot be built.
base::Result<records::UpdatePolicy> fetch_update_policy(const PolicyRequest& request);
// The same on the HTTP driver thread, where `done` runs: the wait holds no thread of the runtime.
void fetch_update_policy_async(PolicyRequest request, std::function<void(base::Result<records::UpdatePolicy>)> done);

// The standard reason phrase of a status code, "<unknown status code>" for others.
std::string_view reason_phrase(long status);

}  // namespace commands::update_policy
