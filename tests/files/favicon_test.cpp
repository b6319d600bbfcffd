// The favicon module's pieces: the link as a URL, cache names, the image tests, the data URL labels and
// the cache file's validity and atomic replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/codec.h"
#include "files/favicon.h"

namespace {

namespace fs = std::filesystem;
using files::favicon_sniff_image;
using files::is_favicon_image;

// Checks the favicon functions one by one, mostly with tables of inputs and expected answers: link
// to URL and candidates, image recognition, data URL labels and cached text. The sample bytes
// defined first are shared by those tables. The cache file tests work on real files in a temporary
// folder and kill a writing child process to show that replacement is atomic. The list of misses
// outlives a single call, so its test clears it before and after and passes its own time points
// instead of waiting.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
// The length is given because the text starts with a zero byte; without it the string would be
// empty.
const std::string kIco = std::string("\x00\x00\x01\x00", 4) + "icon";
// This and the WAVE sample share the RIFF start and the size field and differ from byte 8 on, so a
// test of the first four bytes alone would take sound for an image.
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);
const std::string kWave("RIFF\x10\0\0\0WAVEfmt ", 16);
const std::string kSvg = "  \n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

TEST(Favicon, LinksBecomeUrlsAndCandidates) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: null answer
    const char* first;
  };
  const Case cases[] = {
      {"  example.com  ", "example.com", "https://example.com/favicon.ico"},
      {"http://example.com:8080/a/b?q=1#f", "example.com", "http://example.com/favicon.ico"},
      {"https://user:pw@EXAMPLE.com/", "example.com", "https://example.com/favicon.ico"},
      {"localhost:8080", nullptr, nullptr},   // scheme "localhost", no host
      {"127.0.0.1:8080", "127.0.0.1", "https://127.0.0.1/favicon.ico"},
      {"about:blank", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"https://bücher.de", "xn--bcher-kva.de", "https://xn--bcher-kva.de/favicon.ico"},
      {"http://[::1]:99/", "[::1]", "http://[::1]/favicon.ico"},
  };
  const files::FaviconServices services{"https://icons.test", "https://fav.test:8443"};
  for (const auto& c : cases) {
    auto url = files::normalize_favicon_url(c.text);
    // A null URL and a URL without a host both end as an empty string, so a null expectation
    // covers either.
    const std::string host = url ? files::url_hostname(*url) : "";
    if (!c.host) {
      EXPECT_TRUE(host.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(host, c.host) << c.text;
    auto candidates = files::favicon_candidate_urls(*url, host, services);
    EXPECT_EQ(candidates[0], c.first) << c.text;
    EXPECT_EQ(candidates[1], "https://icons.test/ip3/" + host + ".ico");
    EXPECT_EQ(candidates[2], "https://fav.test:8443/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL&url=" +
                                 std::string(c.first).substr(0, std::string(c.first).size() - 12) + "&size=64");
  }
  EXPECT_EQ(files::favicon_cache_key("xn--bcher-kva.de"), "xn--bcher-kva.de");
  // The bracket and two colons become three underscores, the 1 stays, and the last bracket becomes
  // one more. In the next line "ü" is two bytes in UTF-8 but gives a single underscore, so the
  // replacement goes by character.
  EXPECT_EQ(files::favicon_cache_key("[::1]"), "___1_");
  EXPECT_EQ(files::favicon_cache_key("a_b~ü"), "a_b__");
}

TEST(Favicon, ImageTest) {
  struct Case {
    std::optional<std::string> type;
    std::string body;
    bool image;
  };
  // An HTML type rules out even good PNG bytes, but an image type does not rescue plain text.
  // Without a type the bytes decide: leading blanks before a tag are skipped, and four bytes are
  // needed for the JPEG start to count.
  const Case cases[] = {
      {std::nullopt, kPng, true},
      {std::nullopt, kIco, true},
      {std::nullopt, "\xFF\xD8\xFF\xE0", true},
      {std::nullopt, "GIF89a", true},
      {std::nullopt, kWebp, true},
      {std::nullopt, kWave, false},
      {std::nullopt, kSvg, true},
      {std::nullopt, "<?xml version=\"1.0\"?><svg/>", true},
      {std::nullopt, "", false},
      {std::nullopt, "\xFF\xD8\xFF", false},  // 3 bytes
      {std::nullopt, "\n\n  <!DOCTYPE html><p>not found</p>", false},
      {std::nullopt, "<HTML><body>", false},
      {std::string("text/html; charset=utf-8"), kPng, false},
      {std::string("application/xhtml+xml"), kSvg, false},
      {std::string("image/png"), "plain text", false},
      {std::nullopt, std::string("\xC3\x28<svg", 6), false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_favicon_image(c.type, c.body), c.image) << c.body;
}

TEST(Favicon, DataUrlLabels) {
  struct Case {
    std::optional<std::string> type;
    std::string body;
    const char* subtype;
  };
  // Aliases are folded into one label: "jpg" to "jpeg", the vendor icon type to "x-icon". A type
  // that names no image, such as octet-stream, leaves the choice to the bytes.
  const Case cases[] = {
      {std::string("image/x-icon"), kPng, "x-icon"},  // among raster types the server's label wins
      {std::string("image/vnd.microsoft.icon"), kPng, "x-icon"},
      {std::string("image/jpg"), kPng, "jpeg"},
      {std::string("image/svg+xml"), kPng, "png"},    // raster bytes are never labelled SVG
      {std::string("text/plain"), kSvg, "svg+xml"},   // SVG bytes always are
      {std::string("image/png"), kSvg, "svg+xml"},
      {std::nullopt, kSvg, "svg+xml"},
      {std::nullopt, kIco, "x-icon"},
      {std::nullopt, "GIF89a", "gif"},
      {std::string("application/octet-stream"), kWebp, "webp"},
      {std::nullopt, "\xFF\xD8\xFF\xE0", "jpeg"},
  };
  for (const auto& c : cases) {
    const std::string url = favicon_sniff_image(c.type, c.body);
    EXPECT_EQ(url, "data:image/" + std::string(c.subtype) + ";base64," + base::base64_encode(c.body)) << c.body;
  }
}

TEST(Favicon, CachedTextValidity) {
  const std::string png64 = base::base64_encode(kPng), svg64 = base::base64_encode(kSvg);
  struct Case {
    std::string text;
    bool valid;
  };
  // "QUJD" is the text ABC, so valid base64 is not enough. The 8 signature bytes of a PNG encode
  // to 12 characters including one "=", and the 11 given here lack it. For SVG the label does
  // count, and it must agree with the bytes in both directions.
  const Case cases[] = {
      {"data:image/png;base64," + png64, true},
      {"anything;base64," + png64, true},  // the label is not read for raster bytes
      {"data:image/png;base64,  " + png64 + "  ", true},
      {"data:image/png;base64,!!!", false},
      {"data:image/png;base64,QUJD", false},  // decodes, but to no image
      {"data:image/png;base64,iVBORw0KGgo", false},  // padding missing
      {"data:image/png," + png64, false},
      {"data:image/svg+xml;base64," + svg64, true},
      {"data:image/png;base64," + svg64, false},      // SVG under a png label would not be drawn
      {"data:image/svg+xml;base64," + png64, false},
  };
  for (const auto& c : cases) EXPECT_EQ(files::is_valid_cached_favicon(c.text), c.valid) << c.text;
}

TEST(Favicon, CacheFilesAreReadTrimmedAndReplacedWhole) {
  // The process id keeps parallel runs apart; the folder is cleared first in case an earlier run
  // left one under the same id.
  const fs::path dir = fs::temp_directory_path() / ("favicon-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "dock" / "favicon" / "example.com.txt";
  EXPECT_EQ(files::read_favicon_cache(file), std::nullopt);
  // The folders dock and favicon do not exist yet, so the write has to create them.
  files::write_favicon_cache(file, "data:image/png;base64,AAAA");
  EXPECT_EQ(files::read_favicon_cache(file), "data:image/png;base64,AAAA");
  // Blanks alone trim to nothing, which reads as no cache, just like a missing file or text that
  // is not UTF-8.
  std::ofstream(file) << "  \n ";
  EXPECT_EQ(files::read_favicon_cache(file), std::nullopt);
  std::ofstream(file, std::ios::binary) << "\xFF\xFE bad";
  EXPECT_EQ(files::read_favicon_cache(file), std::nullopt);

  // A writer killed at any point leaves the old text or the new one, never a part.
  const std::string big = "data:image/png;base64," + base::base64_encode(kPng + std::string(400000, 'x'));
  files::write_favicon_cache(file, "data:image/png;base64,AAAA");
  // The kill comes after 1 ms in round 0 and after 14.3 ms in round 19, to hit the write at
  // different stages. The big text is over 533,000 characters, so a file cut short would match
  // neither value.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child loops until it is killed, so it does not return into the test runner and run the
      // remaining tests twice.
      for (;;) files::write_favicon_cache(file, big);
    }
    ::usleep(1000 + 700 * round);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto text = files::read_favicon_cache(file);
    ASSERT_TRUE(text == "data:image/png;base64,AAAA" || text == big) << "round " << round << ": " << (text ? text->size() : 0);
  }
  fs::remove_all(dir);
}

TEST(Favicon, AMissIsRememberedForHalfAnHourAndTheOldestHostsGoFirst) {
  using std::chrono::minutes;
  files::forget_favicon_misses();
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  files::remember_favicon_miss("bare.example.test", t0);
  EXPECT_TRUE(files::favicon_miss_remembered("bare.example.test", t0 + minutes(29)));
  EXPECT_FALSE(files::favicon_miss_remembered("other.example.test", t0));
  // The end is exclusive: 29 minutes still count, 30 do not. This call also drops the entry, which
  // is why the next one finds nothing although it asks for the starting time again.
  EXPECT_FALSE(files::favicon_miss_remembered("bare.example.test", t0 + minutes(30)));
  EXPECT_FALSE(files::favicon_miss_remembered("bare.example.test", t0)) << "an expired miss is forgotten";

  // The loop adds one host more than the limit, a second apart, so h0 is the oldest. With a limit
  // of 512 the last is h512, stored at t0 + 512 s; it counts as remembered even when asked for t0
  // + 60 s.
  for (std::size_t i = 0; i <= files::kFaviconMissHosts; ++i)
    files::remember_favicon_miss("h" + std::to_string(i) + ".test", t0 + std::chrono::seconds(i));
  EXPECT_FALSE(files::favicon_miss_remembered("h0.test", t0 + minutes(1))) << "the oldest of one too many";
  EXPECT_TRUE(files::favicon_miss_remembered("h1.test", t0 + minutes(1)));
  EXPECT_TRUE(files::favicon_miss_remembered("h512.test", t0 + minutes(1)));
  files::forget_favicon_misses();
}

}  // namespace
