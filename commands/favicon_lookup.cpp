/*
 * Finds a website's icon and answers it as a data URL, or null when there is none. The entry
 * function settles what it can from the URL, the cache or a remembered miss; otherwise it fills a
 * shared Lookup and starts the first download. Each download's callback then answers or starts the
 * next candidate, so requests run strictly in turn.
 */
#include "commands/favicon_lookup.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commands/command_layer.h"
#include "platform/net/http_client.h"
#include "files/favicon.h"
#include "platform/appshell/handle.h"

namespace commands {

namespace {

// Applies to each candidate's request, not to the lookup: three in turn may take up to 24 s.
constexpr long kRequestLimitMs = 8000;
// Redirects stay within the request's 8 s; a longer chain is a failed candidate.
constexpr long kMaxRedirects = 5;

// Kept alive by the pending callback's shared_ptr. One request is outstanding at a time, so the
// fields need no lock.
struct Lookup {
  std::string host;
  bool answered = false;  // some server answered: a miss is the site's, not the network's
  std::array<std::string, 3> candidates;
  std::filesystem::path cache_file;
  net::Request base;
  Respond respond;
};

// "a,b,c" of an environment variable; the tests name the stand-in's addresses this way.
std::vector<std::string> list_variable(const char* name) {
  std::vector<std::string> out;
  const char* v = std::getenv(name);
  if (!v) return out;
  std::string s(v);
  // Empty items are skipped: "a,,b" gives "a" and "b". The step past the last comma, or past the
  // end, is what ends the loop.
  for (size_t start = 0; start <= s.size();) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

void try_candidate(std::shared_ptr<Lookup> lookup, size_t index) {
  if (index == lookup->candidates.size()) {
    // A miss is remembered only if a server answered, so a network outage does not suppress later
    // lookups.
    if (lookup->answered) files::remember_favicon_miss(lookup->host, std::chrono::steady_clock::now());
    return lookup->respond(reply_optional_string(std::nullopt));
  }
  // Copied, not moved, because the next candidate starts from the same base request.
  net::Request request = lookup->base;
  request.url = lookup->candidates[index];
  net::get_async(std::move(request), [lookup, index](base::Result<net::Response> got) {
    // A failed Result ends the whole lookup with its error, while a response carrying r.error only
    // rules out this candidate.
    if (!got) return lookup->respond(base::err(got.error()));
    const net::Response& r = *got;
    // Set before the usability test, so a 404 also counts as an answer.
    if (r.head_done) lookup->answered = true;
    const bool usable = !r.error && r.head_done && r.status >= 200 && r.status <= 299 && !r.stopped_for_size &&
                        !r.body.empty() && r.body.size() <= files::kMaxFaviconBytes &&
                        files::is_favicon_image(r.content_type, r.body);
    if (!usable) return try_candidate(lookup, index + 1);
    std::string data_url = files::favicon_sniff_image(r.content_type, r.body);
    files::write_favicon_cache(lookup->cache_file, data_url);
    lookup->respond(reply_optional_string(std::move(data_url)));
  });
}

}  // namespace

void get_website_favicon_cached(std::shared_ptr<Invocation> inv, Runtime&, Respond respond) {
  const std::string& page_url = ArgsOf<CommandId::get_website_favicon_cached>{inv->args}.url();
  std::optional<files::Url> url = files::normalize_favicon_url(page_url);
  if (!url) return respond(reply_optional_string(std::nullopt));
  const std::string host = files::url_hostname(*url);
  if (host.empty()) return respond(reply_optional_string(std::nullopt));
  const appshell::AppHandle& app = app_of(*inv);
  base::Result<std::filesystem::path> dir = files::favicon_cache_dir(app);
  if (!dir) return respond(base::err(dir.error()));
  auto lookup = std::make_shared<Lookup>();
  lookup->cache_file = *dir / (files::favicon_cache_key(host) + ".txt");
  // An invalid cache entry is deleted and the lookup goes on as if there were none; a failed
  // removal is ignored through ec.
  if (std::optional<std::string> cached = files::read_favicon_cache(lookup->cache_file)) {
    if (files::is_valid_cached_favicon(*cached)) return respond(reply_optional_string(std::move(*cached)));
    std::error_code ec;
    std::filesystem::remove(lookup->cache_file, ec);
  }
  // Checked after the cache, so a stored icon wins over a remembered miss.
  if (files::favicon_miss_remembered(host, std::chrono::steady_clock::now())) return respond(reply_optional_string(std::nullopt));
  lookup->host = host;
  const appshell::Context& ctx = appshell::context(app);
  auto address = [&](const char* name) {
    auto it = ctx.remote_addresses.find(name);
    return it == ctx.remote_addresses.end() ? std::string() : it->second;
  };
  lookup->candidates = files::favicon_candidate_urls(*url, host, {address("siteIcons"), address("favicons")});
  net::Request& q = lookup->base;
  q.user_agent = "OrvelaneRireririv/0.1";
  q.headers = {"Accept: */*"};
  q.ca_file = ctx.remote_ca_file;
  q.total_timeout_ms = kRequestLimitMs;
  q.max_body_bytes = files::kMaxFaviconBytes;
  q.max_redirects = kMaxRedirects;
  q.connect_to = list_variable("ORVELANE_FAVICON_CONNECT_TO");
  q.address_rule = {true, list_variable("ORVELANE_FAVICON_PUBLIC_ADDRESSES")};
  // Moved only here, since every earlier exit answers through respond itself.
  lookup->respond = std::move(respond);
  try_candidate(std::move(lookup), 0);
}

}  // namespace commands
