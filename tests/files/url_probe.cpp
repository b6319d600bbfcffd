// Reads a JSON array of texts on stdin and prints, for each, what files::parse_url makes of it, in the
// shape of the URL class of pages (tests/files/url_whatwg.mjs compares it with the reference parser).
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "files/url.h"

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
    out.push_back({{"href", files::url_href(*url)},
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
