/*
 * Decides whether a window may run a command and whether a URL lies within a scope, using
 * glob_match for labels and URLs. In both decisions a matching deny entry wins over any allow
 * entry. Without a matching allow entry the answer is no.
 */
#include "platform/appshell/acl.h"

#include <nlohmann/json.hpp>

namespace appshell {

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Backtracks: the last star takes one more character and matching resumes after it. With
      // a*bc and abbc, c fails at index 2, so the star takes the first b and bc matches the rest.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_fits(const CommandGrant& g, std::string_view label, bool local) {
  if (g.local != local) return false;
  for (const auto& w : g.windows) {
    if (glob_match(w, label)) return true;
  }
  return false;
}

bool any_fits(const std::vector<CommandGrant>& grants, std::string_view label, bool local) {
  for (const auto& g : grants) {
    if (grant_fits(g, label, local)) return true;
  }
  return false;
}

}  // namespace

bool command_allowed(const PermissionTable& table, std::string_view key, std::string_view label, bool local) {
  std::string k(key);
  if (auto d = table.denied.find(k); d != table.denied.end() && any_fits(d->second, label, local)) return false;
  auto it = table.allowed.find(k);
  return it != table.allowed.end() && any_fits(it->second, label, local);
}

std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

namespace {

bool matches_any(const std::vector<std::string>& entries, std::string_view url) {
  for (const auto& e : entries) {
    // Parses without exceptions: text that is not JSON gives a discarded value, which is no object
    // and so matches nothing.
    auto j = nlohmann::json::parse(e, nullptr, false);
    if (j.is_object() && j.contains("url") && j["url"].is_string() &&
        glob_match(j["url"].get<std::string>(), url)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool url_in_scope(const Scope& scope, std::string_view url) {
  return matches_any(scope.allow, url) && !matches_any(scope.deny, url);
}

}  // namespace appshell
