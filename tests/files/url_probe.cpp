// Reads a JSON array of texts on stdin and prints, for each, what files::parse_url makes of it, in the
// shape of the URL class of pages (tests/files/url_whatwg.mjs compares it with the reference parser).
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "files/url.h"

namespace {

// The whole URL as the URL class of pages writes it.
std::string href(const files::Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += url.host->text;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.segments.size() > 1 && url.segments[0].empty()) {
    out += "/.";
  }
  out += files::url_pathname(url);
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), {});
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : nlohmann::json::parse(input)) {
    auto url = files::parse_url(item.get<std::string>());
    if (!url) {
      out.push_back(nullptr);
      continue;
    }
    auto path = files::file_url_to_windows_path(*url);
    out.push_back({{"href", href(*url)},
                   {"protocol", url->scheme + ":"},
                   {"username", url->username},
                   {"password", url->password},
                   {"hostname", files::url_hostname(*url)},
                   {"port", url->port ? std::to_string(*url->port) : ""},
                   {"pathname", files::url_pathname(*url)},
                   {"search", url->query && !url->query->empty() ? "?" + *url->query : ""},
                   {"hash", url->fragment && !url->fragment->empty() ? "#" + *url->fragment : ""},
                   {"windowsPath", path ? nlohmann::json(*path) : nlohmann::json(nullptr)}});
  }
  std::cout << out.dump() << "\n";
}
