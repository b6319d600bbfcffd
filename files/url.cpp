/*
 * Parses absolute URLs in the manner of the WHATWG URL Standard and turns file URLs into Windows
 * paths. parse_url first trims the input, then runs a state machine over its code points, which
 * fills one Url and hands host text to parse_host. That function tells IPv6, opaque hosts, domains
 * and IPv4 apart and stores the host in normalized form. Components are percent-encoded as they
 * are stored, each with its own byte set. The helpers at the end read a finished Url;
 * file_url_to_windows_path decodes the path segments again.
 */
#include "files/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace files {

namespace {

using base::Result;

// Lies beyond the last Unicode code point, so no input character equals it. It lets the parsers
// look at a position past the end without a separate bounds test.
constexpr char32_t kEof = 0xFFFFFFFF;

Result<Url> invalid(std::string_view why) { return base::err("invalid URL: " + std::string(why)); }

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Needs a character that is_hex accepts; others give a meaningless number.
int hex_value(char32_t c) { return is_digit(c) ? int(c - '0') : int(ascii_lower(c) - 'a' + 10); }

// Percent-encode sets, by byte.
bool in_c0_set(unsigned b) { return b <= 0x1F || b > 0x7E; }
bool in_fragment_set(unsigned b) {
  return in_c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned b) { return in_c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool in_special_query_set(unsigned b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned b) {
  return in_query_set(b) || b == '?' || b == '`' || b == '{' || b == '}' || b == '^';
}
bool in_userinfo_set(unsigned b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
         b == ']' || b == '|';
}

// Works on the UTF-8 bytes of the code point, not on the code point itself: U+00E9 becomes the
// bytes C3 A9 and is added as "%C3%A9". None of the sets above holds the percent sign, so escapes
// already present in the input are kept and not encoded twice.
void percent_encode(std::string& out, char32_t c, bool (*in_set)(unsigned)) {
  std::string bytes;
  base::append_utf8(bytes, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    if (in_set(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
}

// A percent sign without two hex digits after it stays as it is: "100%" is unchanged, "%41%4"
// gives "A%4". The result may be arbitrary bytes, so callers that need UTF-8 check or repair it
// afterwards.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) base::append_utf8(out, c);
  return out;
}

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---- hosts ----

// The number of one IPv4 part in decimal, "0x" hexadecimal or leading-zero octal; none when it is not one.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    // A bare "0x" leaves no digits, and the loop then answers 0.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned d;
    if (is_digit(c)) d = c - '0';
    else if (radix == 16 && is_hex(c)) d = hex_value(c);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap keeps long digit strings from overflowing 64 bits and still exceeds the largest
    // limit in parse_ipv4, which is 2 to the power 32.
    if (value > (1ull << 40)) value = 1ull << 40;  // already too large for any part
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() at once. A final dot
// yields an empty last part. The parts are views into the argument and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a domain must be an IPv4 address. One trailing dot is ignored. A last part such
// as "09" is no valid octal number but consists of digits, so it answers true here, and parse_ipv4
// then refuses the host instead of letting it pass as a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (ipv4_number(last)) return true;
  return !last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); });
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave. "127.1" has two numbers, so the
  // last may be up to 2 to the power 24 minus 1; the sum is 127 shifted left by 24 plus 1, which
  // is 127.0.0.1. With four numbers the limit is 256.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Reads the text between the brackets. piece is the index of the next 16-bit group to fill, and
// compress is the index just after the "::", or -1 while none was seen. Groups behind the "::" are
// first stored directly after it and moved to the end once their number is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(const std::u32string& in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zero groups undecided.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a dotted IPv4 tail, so the position goes
      // back to read them again as decimal.
      p -= length;
      // The IPv4 tail fills two groups, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = int(at(p) - '0');
          if (ipv4_piece == -1) ipv4_piece = n;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one group: 1 and 2 give 1 * 0x100 + 2 = 0x0102. The group
        // index moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another group, so "1:" fails.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Swaps the groups after the "::" to the end, last one first, and leaves zeros in the gap. For
    // "1::2" the 2 sits in group 2 with compress 2 and piece 3; one swap moves it to group 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // Inside the address the group before has already written one colon, so a second completes
      // the "::". At the start both are needed. The groups 1, six zeros and 2 come out as
      // "[1::2]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ICU's UTS #46 processing as the URL rules set it up: non-transitional, bidi and joiner checks, no
// STD3 rules, no hyphen or length checks.
Result<std::string> domain_to_ascii(const std::string& domain) {
  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  // Opened on first use and kept for the rest of the program; when opening fails, the null pointer
  // stays and later calls fail as well.
  static const std::unique_ptr<UIDNA, Closer> idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(err) ? p : nullptr);
  }();
  if (!idna) return base::err("IDNA is not available");
  // A first guess at the size. If it is too small, ICU reports the length it needs and the second
  // attempt uses that.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return base::err("IDNA failed");
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~kIgnored) return base::err("IDNA rejected the domain");
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return base::err("IDNA failed");
}

// Brackets mean IPv6 for any scheme. Otherwise a scheme that is not special gets an opaque host,
// encoded but neither decoded nor mapped, while a special one goes through decoding, IDNA and the
// IPv4 test. The error text has no prefix; parse_url adds it.
Result<UrlHost> parse_host(const std::u32string& input, bool special) {
  UrlHost host;
  if (!input.empty() && input[0] == '[') {
    // This also catches a lone "[", so the substr below has at least two characters to cut.
    if (input.back() != ']') return base::err("unclosed IPv6 address");
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return base::err("invalid IPv6 address");
    host.kind = UrlHostKind::ipv6;
    host.ipv6 = *a;
    host.text = serialize_ipv6(*a);
    return host;
  }
  if (!special) {
    std::string out;
    for (char32_t c : input) {
      if (c != '%' && forbidden_host(c)) return base::err("forbidden host code point");
      percent_encode(out, c, in_c0_set);
    }
    host.kind = out.empty() ? UrlHostKind::empty : UrlHostKind::opaque;
    host.text = out;
    return host;
  }
  // Decoding comes before IDNA so that escaped letters are mapped like plain ones: "EX%41MPLE.com"
  // ends as "example.com". Bytes that are not UTF-8 are replaced first.
  std::string domain = base::utf8_lossy(percent_decode(utf8_of(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return base::err(ascii.error());
  if (ascii->empty()) return base::err("empty host");
  // Tested on the finished ASCII form because decoding can bring in characters the state machine
  // never saw as separators: "a%2Fb" has become "a/b" by now and is refused.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return base::err("forbidden domain code point");
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return base::err("invalid IPv4 address");
    host.kind = UrlHostKind::ipv4;
    host.ipv4 = *v4;
    host.text = serialize_ipv4(*v4);
    return host;
  }
  host.kind = UrlHostKind::domain;
  host.text = *ascii;
  return host;
}

// ---- paths ----

bool is_drive_letter(const std::string& s, bool normalized) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}
bool is_single_dot(const std::string& s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && is_drive_letter(url.segments[0], true)) return;
  if (!url.segments.empty()) url.segments.pop_back();
}

// The part of the URL the next code point belongs to. A state that finds a character meant for the
// next one steps back, so that the character is read again there.
enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Special schemes treat a backslash as a slash, have their host checked as a domain and also
// encode the apostrophe in the query. Except for "file" they must have a host.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, and every tab and newline inside.
  std::u32string raw = base::utf8_to_utf32_lossy(text);
  size_t b = 0, e = raw.size();
  while (b < e && raw[b] <= 0x20) ++b;
  while (e > b && raw[e - 1] <= 0x20) --e;
  std::u32string in;
  for (size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];

  Url url;
  State state = State::scheme_start;
  // Text collected for the current part. Most states empty it before handing over; a drive letter
  // read in file_host is the exception.
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Looks at the scheme at the time of the call, so it answers false until the scheme state has
  // stored it.
  auto special = [&] { return is_special_scheme(url.scheme); };
  auto remaining_starts = [&](size_t p, char32_t c) { return p + 1 < in.size() && in[p + 1] == c; };

  // The end of the text is passed through the states as kEof, sometimes several times, because a
  // state may step back from it. Stepping back with --p is undone by the ++p here, so the same
  // character is read again in the new state.
  for (size_t p = 0;; ++p) {
    char32_t c = p < in.size() ? in[p] : kEof;
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::scheme;
        } else {
          return invalid("relative URL without a base");
        }
        break;
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = utf8_of(buffer);
          buffer.clear();
          // Must come before the test for special schemes, which "file" also passes.
          if (url.scheme == "file") {
            state = State::file;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return invalid("relative URL without a base");
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials. In "a@b@h" the second one gives
          // "%40b", which is appended to the user name "a" as "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // The first colon separates the password and later ones belong to it: "u:p:q@h" gives
            // user "u" and password "p%3Aq".
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, cp, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return invalid("missing host");
          // What was collected since the last "@" is host and port, not credentials. The step goes
          // back by its length and one more, which the loop's ++p makes up, so the host state
          // starts at its first character.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;
      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return invalid("missing host");
          auto host = parse_host(buffer, special());
          if (!host) return invalid(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return invalid("missing host");
          auto host = parse_host(buffer, special());
          if (!host) return invalid(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          // Colons between the brackets belong to the IPv6 address and do not begin a port.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return invalid("port out of range");
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return invalid("invalid port");
        }
        break;
      case State::file:
        url.host = UrlHost{};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          std::string buf = utf8_of(buffer);
          if (is_drive_letter(buf, false)) {
            state = State::path;  // the drive letter stays in the buffer and becomes the first segment
          } else if (buffer.empty()) {
            url.host = UrlHost{};
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return invalid(host.error());
            if (host->text == "localhost") host = UrlHost{};
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;
      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          // Creates the query before its state is entered, since that state writes through the
          // optional. An empty query after "?" thus differs from none at all; the fragment works
          // the same way.
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path: {
        bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          std::string seg;
          // The buffer holds code points already percent-encoded as they came in (ASCII only).
          for (char32_t cp : buffer) seg += static_cast<char>(cp);
          if (is_double_dot(seg)) {
            shorten_path(url);
            // A dot segment at the end still leaves a trailing slash: "/a/b/.." drops "b" and adds
            // an empty segment, giving "/a/". When a slash follows, as in "/a/../c", the next
            // segment takes that place.
            if (!slash) url.segments.emplace_back();
          } else if (is_single_dot(seg) && !slash) {
            url.segments.emplace_back();
          } else if (!is_single_dot(seg)) {
            if (url.scheme == "file" && url.segments.empty() && is_drive_letter(seg, false)) seg[1] = ':';
            url.segments.push_back(std::move(seg));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          std::string enc;
          percent_encode(enc, c, in_path_set);
          // Encoded at once, so a dot written as "%2e" arrives here unchanged and is recognized
          // when the segment ends.
          for (char ch : enc) buffer += static_cast<unsigned char>(ch);
        }
        break;
      }
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded; others in an opaque path stay
          // as they are.
          url.opaque += remaining_starts(p, '?') || remaining_starts(p, '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode(url.opaque, c, in_c0_set);
        }
        break;
      case State::query:
        if (c == '#' || c == kEof) {
          // The set depends on the scheme: an apostrophe becomes "%27" in "http" and stays in
          // "foo".
          auto set = special() ? in_special_query_set : in_query_set;
          for (char32_t cp : buffer) percent_encode(*url.query, cp, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += c;
        }
        break;
      case State::fragment:
        if (c != kEof) percent_encode(*url.fragment, c, in_fragment_set);
        break;
    }
    // A state that stepped back has lowered p below the size, so the loop goes on until a state
    // accepts the end.
    if (c == kEof && p >= in.size()) break;
  }
  return url;
}

// The segments "a" and "" give "/a/", and no segments give an empty string. An opaque path is
// answered without a leading slash.
std::string url_pathname(const Url& url) {
  if (url.opaque_path) return url.opaque;
  std::string out;
  for (const auto& s : url.segments) out += "/" + s;
  return out;
}

std::string url_hostname(const Url& url) { return url.host ? url.host->text : std::string(); }

Result<std::string> file_url_to_windows_path(const Url& url) {
  if (url.scheme != "file") return base::err("not a file URL");
  bool unc = url.host && url.host->kind != UrlHostKind::empty;
  std::string out;
  size_t next = 0;
  if (unc) {
    out = "\\\\" + url.host->text;
  } else {
    const std::string first = url.segments.empty() ? std::string() : url.segments[0];
    bool plain = first.size() == 2 && is_alpha(static_cast<unsigned char>(first[0])) && first[1] == ':';
    // The parser keeps an escaped colon, so a drive may arrive as "C%3A" and is accepted here as
    // well.
    bool encoded = first.size() == 4 && is_alpha(static_cast<unsigned char>(first[0])) && first[1] == '%' &&
                   first[2] == '3' && (first[3] == 'a' || first[3] == 'A');
    if (!plain && !encoded) return base::err("a file URL without a host must begin with a drive letter");
    out = first.substr(0, 1) + ":";
    next = 1;
  }
  for (size_t i = next; i < url.segments.size(); ++i) {
    std::string decoded = percent_decode(url.segments[i]);
    // The conversion serves as a test and its result is dropped; decoded escapes such as "%FF"
    // need not form UTF-8.
    if (!base::utf8_to_utf16(decoded)) return base::err("a path segment is not UTF-8");
    out += "\\" + decoded;
  }
  return out;
}

}  // namespace files
