/*
 * Works out the base address of each remote service and prepares the page-facing ones for HTML.
 * resolve_remote_addresses walks the built-in rows, derives each variable's name, asks the given
 * environment and passes a found value through normalize_base_address; a refused value leaves the
 * default in place and adds a warning. The results for pages then go through
 * remote_addresses_meta, and with_meta_in_head puts the element into a document.
 */
#include "config/remote_addresses.h"

#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "config/build_settings.h"

namespace config {

namespace {

// One row per remote service.
const std::vector<RemoteAddressSpec>& remote_address_specs() {
  static const std::vector<RemoteAddressSpec> specs = {
      {"update", "https://" ORVELANE_UPDATE_HOST},
      {"webApi", "https://" ORVELANE_WEB_API_HOST},
      // the two icon services of website favicons, asked by native code only
      {"siteIcons", "https://" ORVELANE_SITE_ICONS_HOST, false},
      {"favicons", "https://" ORVELANE_FAVICONS_HOST, false},
  };
  return specs;
}

}  // namespace

std::string remote_address_variable(std::string_view name) {
  std::string out = "ORVELANE_REMOTE_";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A capital starts a new word, except at the front, where it would double the underscore of
    // the prefix. Each capital counts alone, so "webAPI" would give WEB_A_P_I.
    if (std::isupper(static_cast<unsigned char>(c)) && i > 0) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

base::Result<std::string> normalize_base_address(std::string_view text) {
  std::string_view rest = text;
  std::string scheme;
  for (const char* s : {"http://", "https://"}) {
    if (rest.substr(0, std::string_view(s).size()) == s) scheme = s;
  }
  if (scheme.empty()) return base::err("not an http or https address: " + std::string(text));
  rest.remove_prefix(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.empty()) return base::err("an address without a host: " + std::string(text));
  for (char c : authority) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) {
      return base::err("an address with a user, query or odd host: " + std::string(text));
    }
  }
  for (char c : path) {
    if (c == '?' || c == '#' || std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20) {
      return base::err("an address with a query or fragment: " + std::string(text));
    }
  }
  std::string out = scheme + std::string(authority) + std::string(path);
  while (out.size() > scheme.size() + authority.size() && out.back() == '/') out.pop_back();
  return out;
}

std::string origin_of(std::string_view base) {
  const std::size_t start = base.find("://");
  if (start == std::string_view::npos) return std::string(base);
  const std::size_t slash = base.find('/', start + 3);
  return std::string(base.substr(0, slash));
}

Environment process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset, so it gives the default without a warning.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

RemoteAddresses resolve_remote_addresses(const Environment& env) {
  RemoteAddresses out;
  bool update_replaced = false;
  for (const auto& spec : remote_address_specs()) {
    std::string base = std::string(spec.fallback);
    const std::string variable = remote_address_variable(spec.name);
    if (auto value = env(variable.c_str())) {
      auto normalized = normalize_base_address(*value);
      if (normalized) base = *normalized;
      else out.warnings.push_back(variable + " ignored: " + normalized.error());
      if (normalized && spec.name == "update") update_replaced = true;
    }
    (spec.pages ? out.bases : out.native_bases)[std::string(spec.name)] = base;
  }
  if (auto ca = env("ORVELANE_REMOTE_CA_FILE")) out.ca_file = *ca;
  // This has to follow the loop, which decides whether an update address was accepted; a refused
  // one leaves the key unused too.
  if (auto key = env("ORVELANE_REMOTE_UPDATE_PUBKEY")) {
    if (update_replaced) out.update_pubkey = *key;
    else out.warnings.push_back("ORVELANE_REMOTE_UPDATE_PUBKEY ignored: the update address is the built-in one");
  }
  return out;
}

std::string remote_addresses_meta(const std::map<std::string, std::string>& bases) {
  std::string content = nlohmann::json(bases).dump();
  std::string escaped;
  // The JSON is full of double quotes, which would end the attribute early. Going character by
  // character keeps the '&' of an inserted entity from being escaped again.
  for (char c : content) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return "<meta name=\"orvelane-remote-addresses\" content=\"" + escaped + "\">";
}

std::string with_meta_in_head(std::string html, std::string_view meta) {
  // The lower-case copy has the same length, so a position found in it holds for the original
  // text. A document with no head tag gets the element at its very start.
  std::string lower(html.size(), '\0');
  for (std::size_t i = 0; i < html.size(); ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(html[i])));
  std::size_t at = lower.find("<head");
  if (at != std::string::npos) at = lower.find('>', at);
  html.insert(at == std::string::npos ? 0 : at + 1, meta);
  return html;
}

}  // namespace config
