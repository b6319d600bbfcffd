#include "platform/win/paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/win/client.h"
#include "platform/win/wire.h"

namespace win::paths {

namespace fs = std::filesystem;

std::string root() {
  return client::session_root();
}

namespace {

bool valid_component(std::u16string_view c) {
  for (char16_t ch : c)
    if (ch < 32 || ch == u'<' || ch == u'>' || ch == u':' || ch == u'"' || ch == u'|' || ch == u'?' || ch == u'*')
      return false;
  return true;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of `dir` named `name` up to case, or "" when there is none.
std::string find_entry(const std::string& dir, const std::u16string& name) {
  std::string exact = wire::utf8(name);
  if (exists(dir + "/" + exact)) return exact;
  std::u16string want = wire::lower(name);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (wire::lower(wire::utf16(n)) == want) return n;
  }
  return {};
}

}  // namespace

Mapped map(std::u16string_view input, bool keep_last_name) {
  Mapped m;
  std::u16string p(input);
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  if (p.rfind(u"\\\\?\\", 0) == 0) p = p.substr(4);
  if (p.size() < 2 || p[1] != u':' || !((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'))) {
    m.error = p.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME;
    if (p.rfind(u"\\\\", 0) == 0) m.error = ERROR_PATH_NOT_FOUND;  // network paths are not part of the session
    return m;
  }
  char16_t drive = p[0] >= u'a' ? static_cast<char16_t>(p[0] - 32) : p[0];
  std::string r = root();
  if (r.empty()) {
    m.error = ERROR_NOT_READY;
    return m;
  }
  std::string host = drive == u'Z' ? std::string() : r + "/" + static_cast<char>(drive);
  if (drive != u'Z' && !exists(host)) {
    m.error = ERROR_PATH_NOT_FOUND;
    return m;
  }
  std::vector<std::u16string> parts;
  size_t i = 2;
  while (i <= p.size()) {
    size_t j = p.find(u'\\', i);
    if (j == std::u16string::npos) j = p.size();
    std::u16string c = p.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == u".") continue;
    if (c == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!c.empty() && (c.back() == u'.' || c.back() == u' ')) c.pop_back();  // Windows drops these
    if (c.empty() || !valid_component(c)) {
      m.error = ERROR_INVALID_NAME;
      return m;
    }
    parts.push_back(c);
  }
  m.windows = std::u16string(1, drive) + u":\\";
  bool missing = false;
  m.parent_exists = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    bool last = k + 1 == parts.size();
    if (!missing) {
      std::string dir = host.empty() ? std::string("/") : host;
      std::string found = (last && keep_last_name) ? std::string() : find_entry(dir, parts[k]);
      if (found.empty() && last && !keep_last_name) {
        // Programs of this machine have no ".exe"; the Windows name still finds them.
        std::u16string l = wire::lower(parts[k]);
        if (l.size() > 4 && l.substr(l.size() - 4) == u".exe") {
          std::string bare = find_entry(dir, parts[k].substr(0, parts[k].size() - 4));
          if (!bare.empty() && is_regular(dir + "/" + bare)) found = bare;
        }
      }
      if (found.empty()) {
        host += "/" + wire::utf8(parts[k]);
        if (!last) missing = true;
        if (!last) m.parent_exists = false;
        m.windows += parts[k];
      } else {
        host += "/" + found;
        m.windows += wire::utf16(found);
      }
    } else {
      host += "/" + wire::utf8(parts[k]);
      m.windows += parts[k];
    }
    if (!last) m.windows += u"\\";
  }
  if (host.empty()) host = "/";
  m.host = host;
  m.exists = !missing && exists(host);
  return m;
}

std::u16string from_host(const std::string& host) {
  std::string r = root();
  if (!r.empty() && host.size() >= r.size() + 2 && host.compare(0, r.size(), r) == 0 && host[r.size()] == '/') {
    std::string rest = host.substr(r.size() + 1);
    std::u16string out = wire::utf16(rest.substr(0, 1)) + u":\\";
    if (rest.size() > 2) out += wire::utf16(rest.substr(2));
    for (auto& c : out)
      if (c == u'/') c = u'\\';
    return out;
  }
  std::u16string out = u"Z:" + wire::utf16(host);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

}  // namespace win::paths
