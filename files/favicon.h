// Website favicons: the link the page saved as a URL, the per-host cache of data URLs in the local
// application data folder, the three download candidates, the image tests of a downloaded body and
// its data URL. The downloads themselves are the command's (commands/favicon_lookup).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <array>

#include "base/result.h"
#include "files/url.h"
#include "platform/appshell/handle.h"

namespace files {

inline constexpr std::size_t kMaxFaviconBytes = 524288;
// Room for the data URL of the largest favicon kept (its Base64 and label); a bigger cache file is
// not an entry of ours and is not read.
inline constexpr std::size_t kMaxFaviconCacheBytes = 1u << 20;

// The trimmed text as an absolute URL, else "https://" + the text; none for a blank text or when both fail.
std::optional<Url> normalize_favicon_url(std::string_view text);
// <local application data>\dock\favicon (not created here).
base::Result<std::filesystem::path> favicon_cache_dir(const appshell::AppHandle& app);
// The host with every character other than an ASCII letter or digit, '-' or '.' made '_'.
std::string favicon_cache_key(std::string_view host);
// The file's trimmed UTF-8 text; none when it cannot be read, is not UTF-8 or is blank. A file larger
// than kMaxFaviconCacheBytes is not read and gives the empty text, which is no valid entry.
std::optional<std::string> read_favicon_cache(const std::filesystem::path& file);
// A data URL whose Base64 part decodes strictly to an image (and, when the bytes are SVG, is labelled so).
bool is_valid_cached_favicon(std::string_view text);
// Creates the folders and replaces the file through a temporary sibling; failures are ignored.
void write_favicon_cache(const std::filesystem::path& file, std::string_view data_url);

// The two icon services' base addresses ("https://host[:port]"), settings of the build.
struct FaviconServices {
  std::string site_icons;  // keyed by host: /ip3/<host>.ico
  std::string favicons;    // keyed by origin: /faviconV2?…
};
std::array<std::string, 3> favicon_candidate_urls(const Url& url, std::string_view host, const FaviconServices& services);

// Hosts whose last lookup found no icon although a server answered: the dock asks again on every
// load, so a miss is kept (in this process, for at most kFaviconMissHosts hosts, the oldest going
// first) and the host is not asked again until it is kFaviconMissMemory old.
inline constexpr std::chrono::minutes kFaviconMissMemory{30};
inline constexpr std::size_t kFaviconMissHosts = 512;
bool favicon_miss_remembered(std::string_view host, std::chrono::steady_clock::time_point now);
void remember_favicon_miss(std::string_view host, std::chrono::steady_clock::time_point now);
void forget_favicon_misses();

bool is_favicon_image(const std::optional<std::string>& content_type, std::string_view body);
// True for bytes that pass the image test only as SVG text.
std::string favicon_sniff_image(const std::optional<std::string>& content_type, std::string_view body);

}  // namespace files
