/*
 * Provides the steps between a saved link and a drawable favicon. Link text becomes a URL, from
 * which the download candidates are built, and a host becomes a cache file name. is_favicon_image
 * decides whether bytes are an image; the cache check and the data URL's label both rest on it, so
 * the label favicon_sniff_image gives an accepted image also passes is_valid_cached_favicon later.
 * The remembered misses are the one piece of shared state, and each access to them takes their
 * lock.
 */
#include "files/favicon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "base/atomic_file.h"
#include "base/codec.h"
#include "base/error_text.h"
#include "base/sync.h"
#include "base/text.h"
#include "platform/appshell/plugins.h"

namespace files {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and
// nothing is read past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The icon signature is given with its length of 4 because it starts with a NUL: as a plain
// literal it would be an empty prefix, which matches everything.
bool raster_signature(std::string_view b) {
  return (b.size() >= 8 && starts_with(b, "\x89PNG\r\n\x1a\n")) || starts_with(b, "\xFF\xD8\xFF") ||
         starts_with(b, "GIF8") || (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") ||
         starts_with(b, std::string_view("\x00\x00\x01\x00", 4));
}

bool is_html_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<Url> normalize_favicon_url(std::string_view text) {
  std::string_view t = base::trim(text);
  if (t.empty()) return std::nullopt;
  if (auto url = parse_url(t)) return std::move(*url);
  if (auto url = parse_url("https://" + std::string(t))) return std::move(*url);
  return std::nullopt;
}

base::Result<fs::path> favicon_cache_dir(const appshell::AppHandle& app) {
  base::Result<fs::path> local = appshell::app_local_data_dir(app);
  if (!local) return base::err(local.error());
  return *local / "dock" / "favicon";
}

std::string favicon_cache_key(std::string_view host) {
  std::string out;
  // Goes by code points, not UTF-8 bytes, so one foreign letter gives one underscore: "bücher.de"
  // becomes "b_cher.de".
  for (char32_t c : base::utf8_to_utf32_lossy(host)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

// The largest favicon takes (524288 + 2) / 3 * 4 = 699052 Base64 characters; with 64 for the label
// that is 699116, below the limit of 1048576. Raising kMaxFaviconBytes alone can break this.
static_assert((kMaxFaviconBytes + 2) / 3 * 4 + 64 < kMaxFaviconCacheBytes, "a kept favicon fits its cache file");

std::optional<std::string> read_favicon_cache(const fs::path& file) {
  base::Result<std::string> bytes = base::read_stored_file(file, kMaxFaviconCacheBytes);
  if (!bytes && bytes.error() == base::io_error_text(EFBIG)) return std::string();
  // The conversion serves only as the test for valid UTF-8; its result is dropped.
  if (!bytes || !base::utf8_to_utf16(*bytes)) return std::nullopt;
  std::string_view t = base::trim(*bytes);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {

// True for bytes that pass the image test only as SVG text.
bool is_svg_body(std::string_view body) { return is_favicon_image(std::nullopt, body) && !raster_signature(body); }

}  // namespace

bool is_valid_cached_favicon(std::string_view text) {
  // The marker is 8 characters long: the label before it is examined for "svg", and what follows
  // it is decoded.
  const size_t at = text.find(";base64,");
  if (at == std::string_view::npos) return false;
  base::Result<std::string> bytes = base::base64_decode(base::trim(text.substr(at + 8)));
  if (!bytes || !is_favicon_image(std::nullopt, *bytes)) return false;
  // An image element draws SVG bytes only under an SVG label and raster bytes only under another one;
  // a mislabelled entry is fetched again.
  const bool svg_label = ascii_lower(text.substr(0, at)).find("svg") != std::string::npos;
  return is_svg_body(*bytes) == svg_label;
}

void write_favicon_cache(const fs::path& file, std::string_view data_url) {
  std::error_code ec;
  // With the error_code overload a failure does not throw.
  fs::create_directories(file.parent_path(), ec);
  (void)base::write_file_atomic(file, data_url, /*durable=*/false);
}

std::array<std::string, 3> favicon_candidate_urls(const Url& url, std::string_view host, const FaviconServices& services) {
  const std::string origin = url.scheme + "://" + std::string(host);
  return {origin + "/favicon.ico", services.site_icons + "/ip3/" + std::string(host) + ".ico",
          services.favicons + "/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=" + origin +
              "&size=64"};
}

namespace {

using MissClock = std::chrono::steady_clock;
// Host to the time of its miss; never destroyed (lookups finish on the network's thread).
base::Guarded<std::map<std::string, MissClock::time_point, std::less<>>>& favicon_misses() {
  static auto* misses = new base::Guarded<std::map<std::string, MissClock::time_point, std::less<>>>;
  return *misses;
}

}  // namespace

bool favicon_miss_remembered(std::string_view host, MissClock::time_point now) {
  auto misses = favicon_misses().lock_ignoring_poison();
  auto it = misses->find(host);
  if (it == misses->end()) return false;
  // An entry exactly kFaviconMissMemory old has already expired. Expired entries are removed here,
  // when their host is looked up, and not by a timer.
  if (now - it->second < kFaviconMissMemory) return true;
  misses->erase(it);
  return false;
}

void remember_favicon_miss(std::string_view host, MissClock::time_point now) {
  auto misses = favicon_misses().lock_ignoring_poison();
  (*misses)[std::string(host)] = now;
  // Storing a host again only renews its time. A new host can take the map one over the limit, and
  // then the entry with the earliest time goes.
  while (misses->size() > kFaviconMissHosts) {
    auto oldest = std::min_element(misses->begin(), misses->end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    misses->erase(oldest);
  }
}

void forget_favicon_misses() { favicon_misses().lock_ignoring_poison()->clear(); }

bool is_favicon_image(const std::optional<std::string>& content_type, std::string_view body) {
  if (body.empty()) return false;
  // Error pages often arrive with status 200 or an image type, so the body's own start is tested
  // for HTML before the declared type. Leading whitespace is skipped for this test alone.
  std::string_view rest = body;
  while (!rest.empty() && is_html_whitespace(rest.front())) rest.remove_prefix(1);
  if (rest.size() >= 5) {
    const std::string head = ascii_lower(rest.substr(0, 5));
    if (head == "<html" || head == "<!doc") return false;
  }
  if (content_type) {
    const std::string ct = ascii_lower(*content_type);
    if (ct.find("text/html") != std::string::npos || ct.find("application/xhtml") != std::string::npos) return false;
  }
  // Three bytes could at most be a bare JPEG signature with no picture behind it.
  if (body.size() <= 3) return false;
  if (raster_signature(body)) return true;
  std::string_view first = body.substr(0, 512);
  if (!base::utf8_to_utf16(first)) return false;
  std::string_view text = base::trim_start(first);
  return starts_with(text, "<svg") || starts_with(text, "<?xml");
}

// Picks the label in three steps: SVG by the bytes, then the server's type, then the signature.
// The body is not refused here, so callers test it with is_favicon_image first if they want images
// only.
std::string favicon_sniff_image(const std::optional<std::string>& content_type, std::string_view body) {
  std::string subtype;
  // SVG bytes are labelled SVG whatever the server said, and raster bytes never are.
  if (is_svg_body(body)) subtype = "svg+xml";
  if (subtype.empty() && content_type) {
    const std::string ct = ascii_lower(*content_type);
    static constexpr std::pair<const char*, const char*> kRules[] = {
        {"png", "png"},   {"jpeg", "jpeg"}, {"jpg", "jpeg"},   {"svg", "svg+xml"},          {"webp", "webp"},
        {"gif", "gif"},   {"x-icon", "x-icon"}, {"vnd.microsoft.icon", "x-icon"}, {"ico", "x-icon"}};
    for (auto [needle, sub] : kRules) {
      if (ct.find(needle) == std::string::npos) continue;
      // An SVG type on bytes that are not SVG is ignored and the subtype stays empty, so a PNG
      // served as image/svg+xml is labelled png by its signature below.
      if (std::strcmp(sub, "svg+xml") != 0) subtype = sub;
      break;
    }
  }
  // Reached when the server gave no type or no usable one, such as application/octet-stream. Bytes
  // without a known signature are labelled png.
  if (subtype.empty()) {
    if (body.size() >= 8 && starts_with(body, "\x89PNG\r\n\x1a\n")) subtype = "png";
    else if (body.size() >= 3 && starts_with(body, "\xFF\xD8\xFF")) subtype = "jpeg";
    else if (body.size() < 4) subtype = "png";
    else if (starts_with(body, std::string_view("\x00\x00\x01\x00", 4))) subtype = "x-icon";
    else if (starts_with(body, "RIFF")) subtype = "webp";
    else if (starts_with(body, "GIF8")) subtype = "gif";
    else subtype = "png";
  }
  return "data:image/" + subtype + ";base64," + base::base64_encode(body);
}

}  // namespace files
