// The embedded web UI: the table of brotli-compressed files generated from the web build, exact lookup
// of one key, and the answer to a page's request (key forming, fallbacks and the content type).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appshell/context.h"

namespace config {

struct AssetRecord {
  const char* key;  // "/" + path relative to the web build's output, case kept
  std::size_t offset;
  std::size_t size;  // of the brotli stream
};

struct AssetHash {
  enum class Kind { Script, Style } kind;
  const char* value;  // "'sha256-<Base64>'"
};

struct EmbeddedAssetTable {
  const AssetRecord* records;  // sorted by key
  std::size_t record_count;
  const unsigned char* blob;
  const AssetHash* script_hashes;
  std::size_t script_hash_count;
};

// The table generated from this build's web bundle.
const EmbeddedAssetTable& embedded_assets();

// The decompressed bytes of one key; none when the key is absent or does not decompress.
std::optional<std::string> lookup_asset(const EmbeddedAssetTable& table, std::string_view key);

// The key of a request path P: components split at "/" and "\", "." dropped, ".." kept as it is.
std::string asset_key(std::string_view path);

// The answer to a page request (path and query as sent); status 500 with "asset not found: " + P when
// not even the page can be served.
appshell::AssetResponse answer_asset_request(const EmbeddedAssetTable& table, std::string_view target);

// The content type a sniffer gives the leading bytes; "text/plain" when nothing is recognised.
std::string sniff_content_type(std::string_view bytes);

// The policy sent with the pages: scripts only from the origin (and the table's hashes), no inline
// script, no plugins; "{origin}" stands for the pages' origin. Pages may fetch from the remote services'
// origins (plain http ones included) and from any https origin.
std::string content_security_policy(const EmbeddedAssetTable& table, const std::vector<std::string>& remote_origins = {});

// The preview frame's page: the renderers of untrusted documents run there, sandboxed with an opaque
// origin, under a policy of its own: scripts only from the pages' origin, inline styles, pictures,
// fonts and media only from blob: and data:, no requests and no frames.
inline constexpr const char* kPreviewFramePolicy =
    "default-src 'none'; script-src {origin}; style-src 'unsafe-inline'; img-src blob: data:; "
    "font-src blob: data:; media-src blob: data:; frame-src 'none'; base-uri 'none'; form-action 'none'";
bool is_preview_frame(std::string_view target);

}  // namespace config
