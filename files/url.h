// Absolute URLs by the WHATWG parsing rules (no base URL, UTF-8 queries): special and other schemes,
// hosts serialised as browsers do (IDNA through ICU's UTS #46, IPv4 in every numeric form, IPv6 in
// brackets), and the conversion of file URLs to Windows paths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace files {

enum class UrlHostKind { domain, ipv4, ipv6, opaque, empty };

struct UrlHost {
  UrlHostKind kind = UrlHostKind::empty;
  std::string text;  // serialised: "example.com", "10.0.0.1", "[::1]", "" for an empty host
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

struct Url {
  std::string scheme;  // lower-case, without ':'
  std::string username, password;
  std::optional<UrlHost> host;
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  bool opaque_path = false;
  std::string opaque;                 // the path of "mailto:x" and "name:port"
  std::vector<std::string> segments;  // percent-encoded
  std::optional<std::string> query, fragment;
};

// Fails for a relative reference or anything the rules reject ("invalid URL: …").
base::Result<Url> parse_url(std::string_view input);
std::string url_pathname(const Url& url);
// The serialised host, "" when the URL has none.
std::string url_hostname(const Url& url);

// file:///C:/a, file:C:/a and file://localhost/C:/a give "C:\a"; file://server/share/a gives
// "\\server\share\a". Later segments are percent-decoded and must be UTF-8; a URL without a host
// must begin with a drive letter.
base::Result<std::string> file_url_to_windows_path(const Url& url);

}  // namespace files
