// File URLs to Windows paths; the parser itself is compared with the reference parser in
// url_whatwg.mjs.
#include <gtest/gtest.h>

#include "files/url.h"

namespace {

// Turns file URLs into Windows paths and checks the numbers that hosts are parsed into. Each URL
// in the table must parse, also those without a Windows path, so a mismatch there points at the
// conversion and not at the parser.
TEST(FileUrlToWindowsPath, DriveLettersHostsAndSegments) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: no Windows path
  };
  // An empty host or localhost gives a drive path, another host a network path. "C|" and "C%3A"
  // both count as a drive, and the query and fragment are dropped.
  const Case cases[] = {
      {"file:///C:/Users/Ann/a.txt", "C:\\Users\\Ann\\a.txt"},
      {"file:C:/Users/Ann/a.txt", "C:\\Users\\Ann\\a.txt"},
      {"file://localhost/C:/x", "C:\\x"},
      {"file:///C|/x", "C:\\x"},
      {"file:///C%3A/x", "C:\\x"},
      {"file:///d:/", "d:\\"},
      {"file://server/share/dir/f%20g.txt", "\\\\server\\share\\dir\\f g.txt"},
      {"file:\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"file://10.0.0.1/s/x", "\\\\10.0.0.1\\s\\x"},
      {"file://[::1]/x", "\\\\[::1]\\x"},
      {"file:///C:/%E4%BD%A0%E5%A5%BD", "C:\\你好"},
      {"file:///C:/a?q#f", "C:\\a"},
      {"file:///C:/%FF", nullptr},       // not UTF-8 after decoding
      {"file:///tmp/x", nullptr},        // no drive letter
      {"file:///", nullptr},
      {"https://example.com/C:/x", nullptr},
  };
  for (const auto& c : cases) {
    auto url = files::parse_url(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    auto path = files::file_url_to_windows_path(*url);
    if (c.path) {
      ASSERT_TRUE(path) << c.url << ": " << path.error();
      EXPECT_EQ(*path, c.path) << c.url;
    } else {
      EXPECT_FALSE(path) << c.url << " gave " << *path;
    }
  }
}

TEST(ParseUrl, HostKindsCarryTheirNumbers) {
  auto v4 = files::parse_url("http://0x7f.1:8080/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host->kind, files::UrlHostKind::ipv4);
  // The last part of a short address fills the bytes that remain: 0x7f is the top byte and 1
  // spreads over the other three.
  EXPECT_EQ(v4->host->ipv4, 0x7F000001u);
  EXPECT_EQ(*v4->port, 8080);
  auto v6 = files::parse_url("https://[::ffff:10.0.0.1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host->kind, files::UrlHostKind::ipv6);
  // The dotted tail takes the last two groups, so ffff lands in group 5 and 10.0 becomes 0x0A00 in
  // group 6.
  EXPECT_EQ(v6->host->ipv6[5], 0xFFFF);
  EXPECT_EQ(v6->host->ipv6[6], 0x0A00);
  auto opaque = files::parse_url("example.com:443");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->host);
  // With no slashes, the text before the colon is read as a scheme, where dots are allowed, and
  // 443 is not a port.
  EXPECT_EQ(opaque->scheme, "example.com");
}

}  // namespace
