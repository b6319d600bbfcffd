/*
 * Answers page requests from the embedded table and builds the policy text for the pages. A
 * request target is cut down to its path, decoded, made into up to four candidate keys and looked
 * up; the first hit is decompressed and given a content type, from its bytes first and from the
 * extension second. Nothing is kept between calls: every function works from its arguments and
 * constant tables. The lookup relies on the records being sorted by key.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace config {

std::optional<std::string> lookup_asset(const EmbeddedAssetTable& table, std::string_view key) {
  const AssetRecord* begin = table.records;
  const AssetRecord* end = table.records + table.record_count;
  // A binary search, so the records must be in the byte order of their keys, as the generator's
  // sort leaves them. lower_bound gives the first key not less than the wanted one, hence the
  // equality test after it. With a record count of 0 the search ends at once and nothing is found.
  const AssetRecord* it =
      std::lower_bound(begin, end, key, [](const AssetRecord& r, std::string_view k) { return std::string_view(r.key) < k; });
  if (it == end || std::string_view(it->key) != key) return std::nullopt;

  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // This is the compressed size, so it is only a first guess; the string grows as output arrives.
  out.reserve(it->size);
  const std::uint8_t* src = table.blob + it->offset;
  std::size_t remaining = it->size;
  std::array<std::uint8_t, 4096> in_buf{}, out_buf{};
  BrotliDecoderResult res = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  // Input is refilled only when the decoder asks for it. If it stopped because the output buffer
  // was full, the next round keeps the unread input and offers an empty buffer again. A stream of
  // 10,000 bytes is fed as 4,096, 4,096 and 1,808.
  while (true) {
    if (res == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      // The stream ended while the decoder still wanted more. The result stays at "needs more
      // input", so a truncated record is answered with none and not with half a file.
      if (remaining == 0) break;
      std::size_t n = std::min(remaining, in_buf.size());
      std::copy(src, src + n, in_buf.begin());
      src += n;
      remaining -= n;
      avail_in = n;
      next_in = in_buf.data();
    }
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(out_buf.data()), out_buf.size() - avail_out);
    if (res == BROTLI_DECODER_RESULT_SUCCESS || res == BROTLI_DECODER_RESULT_ERROR) break;
  }
  // Released before the result is checked, so that success and failure both free the decoder.
  BrotliDecoderDestroyInstance(st);
  if (res != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// Empty parts and "." vanish and both separators become "/": "a//./b\c" gives "/a/b/c". An empty
// path gives "/" alone.
std::string asset_key(std::string_view path) {
  std::string key = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t sep = path.find_first_of("/\\", start);
    std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!part.empty() && part != ".") {
      key += part;
      key += '/';
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (key != "/") key.pop_back();
  return key;
}

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A single pass, so decoded text is not decoded again: "%2541" becomes "%41". A "%" without two
// hex digits after it stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    // Bounds for the second byte only. E0 and F0 raise the lower one to refuse overlong forms, ED
    // lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // No sequence can start with this byte (a stray continuation byte, C0, C1 or F5 and above), so
    // it is replaced alone.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (!cont(i + k)) break;
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 && (b < lo || b > hi)) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the bytes that fitted; the one that broke the sequence is read afresh. E2 82 41
      // gives one U+FFFD and then "A". k is at least 1, so the loop always advances.
      i += k;
    }
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string by_extension(std::string_view p) {
  auto dot = p.rfind('.');
  // Without a dot the whole path is compared. The comparison is case-sensitive, and whatever is
  // not listed ends as text/html.
  std::string_view ext = dot == std::string_view::npos ? p : p.substr(dot + 1);
  if (ext == "bin") return "application/octet-stream";
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "mp4") return "video/mp4";
  if (ext == "rtf") return "application/rtf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

}  // namespace

std::string sniff_content_type(std::string_view b) {
  struct Sig {
    std::string_view bytes;
    const char* type;
  };
  // Signatures containing a zero byte need their length spelled out, because a string_view made
  // from a plain literal would end at that zero.
  static const Sig sigs[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/vnd.microsoft.icon"},
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {std::string_view("OggS\x00", 5), "audio/ogg"},
      {"ID3", "audio/mpeg"},
      {"fLaC", "audio/flac"},
      {std::string_view("\x1A\x45\xDF\xA3", 4), "video/webm"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
      {std::string_view("\x1F\x8B\x08", 3), "application/gzip"},
      {"Rar!\x1A\x07", "application/vnd.rar"},
      {std::string_view("7z\xBC\xAF\x27\x1C", 6), "application/x-7z-compressed"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"MZ", "application/x-msdownload"},
      {"\x7F""ELF", "application/x-executable"},
      {"#!", "text/x-shellscript"},
  };
  for (const auto& s : sigs) {
    if (starts_with(b, s.bytes)) return s.type;
  }
  // RIFF holds a length in bytes 4 to 7 and names its format in bytes 8 to 11, so 12 bytes are
  // needed before looking.
  if (b.size() >= 12 && starts_with(b, "RIFF")) {
    if (b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.substr(8, 4) == "WAVE") return "audio/wav";
    if (b.substr(8, 4) == "AVI ") return "video/x-msvideo";
  }
  // Here the box name sits at offset 4 and the brand follows it. Brands other than the two tested
  // count as MP4.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    std::string_view brand = b.substr(8, 4);
    if (brand == "avif") return "image/avif";
    if (brand == "qt  ") return "video/quicktime";
    return "video/mp4";
  }
  std::size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\f' || b[i] == '\r')) ++i;
  std::string_view t = b.substr(i);
  static const std::string_view tags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE",
                                          "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto tag : tags) {
    // One byte must follow the tag, since it decides the match: "<a>" counts as HTML, but
    // "<article>" does not match "<A" because "r" is neither ">" nor a blank.
    if (t.size() <= tag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(t[k])) == static_cast<unsigned char>(tag[k]);
    }
    if (same && (t[tag.size()] == '>' || t[tag.size()] == ' ')) return "text/html";
  }
  if (starts_with(t, "<?xml")) return "text/xml";
  return "text/plain";
}

appshell::AssetResponse answer_asset_request(const EmbeddedAssetTable& table, std::string_view target) {
  std::string_view url = target;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos && scheme < url.find_first_of("/?#")) {
    auto slash = url.find('/', scheme + 3);
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  url = url.substr(0, url.find_first_of("?#"));
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // Decoding comes after the query is cut off, so an encoded "?" remains part of the file name.
  std::string path = utf8_lossy(percent_decode(url));
  std::string p = path.empty() ? std::string("index.html") : (path[0] == '/' ? path.substr(1) : path);

  // For "/settings?x=1" the keys are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". An unknown path is thus answered with the index page and status 200, and the
  // 500 below needs that page to be absent too.
  const std::string candidates[] = {asset_key(p), asset_key(p + ".html"), asset_key(p + "/index.html"),
                                    asset_key("index.html")};
  for (const auto& key : candidates) {
    auto bytes = lookup_asset(table, key);
    if (!bytes) continue;
    appshell::AssetResponse res;
    res.status = 200;
    res.body = ends_with(key, ".html") ? utf8_lossy(*bytes) : std::move(*bytes);
    // SVG skips the sniffer, which would call a file starting with "<?xml" text/xml. Scripts and
    // style sheets usually sniff as text/plain, and that result hands the choice to the extension.
    std::string sniffed = ends_with(p, ".svg") ? std::string("text/plain") : sniff_content_type(res.body);
    res.content_type = sniffed != "text/plain" ? sniffed : by_extension(p);
    return res;
  }
  return appshell::AssetResponse{500, "text/plain", "asset not found: " + p};
}

bool is_preview_frame(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  return path == "/preview-frame.html" || path == "/preview-frame";
}

std::string content_security_policy(const EmbeddedAssetTable& table, const std::vector<std::string>& remote_origins) {
  std::string scripts = "'self'";
  for (std::size_t i = 0; i < table.script_hash_count; ++i) {
    // An empty value, such as the generator's filler entry, adds no source to the policy.
    if (*table.script_hashes[i].value) scripts += std::string(" ") + table.script_hashes[i].value;
  }
  // Each origin brings its own leading blank, so an empty list leaves the directives below well
  // formed.
  std::string remote;
  for (const auto& origin : remote_origins) remote += " " + origin;
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:" + remote +
         "; font-src 'self' data:; media-src 'self' data: blob:; connect-src 'self' https:" + remote +
         "; worker-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'";
}

}  // namespace config
