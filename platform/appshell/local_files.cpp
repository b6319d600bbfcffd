/*
 * Decides which files on disk pages may reach, and helps to serve them. Folders are registered as
 * scopes in the shell, and a requested path is resolved to its real location and compared with
 * them before the file is opened. Scopes and requests both use canonical paths, which is what
 * makes the comparison meaningful. The scope list is shared between threads under plugin_mu.
 * Separate helpers interpret a range header against a file's size and build the address under
 * which a page asks for a file.
 */
#include "platform/appshell/local_files.h"

#include <optional>
#include <string_view>

#include "base/atomic_file.h"

#include "platform/appshell/native.h"
#include "platform/appshell/shell_state.h"
#include "platform/win/paths.h"
#include "platform/win/win_text.h"

namespace appshell {

namespace fs = std::filesystem;

namespace {

std::string type_of(const fs::path& p) {
  std::string ext = p.extension().string();
  // Lower-casing makes ".PNG" match ".png"; the cast is needed because tolower is undefined for
  // negative char values.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/vnd.microsoft.icon";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".txt" || ext == ".md" || ext == ".log") return "text/plain";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".webm") return "video/webm";
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".xhtml") return "application/xhtml+xml";
  if (ext == ".xml") return "application/xml";
  return "application/octet-stream";
}

// Types that a browser may run as a document with scripts. The fallback type for unknown
// extensions counts too, as nothing is known about its content.
bool script_capable(std::string_view type) {
  return type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml" ||
         type == "application/xml" || type == "application/octet-stream";
}

// Both paths must be canonical. The recursive test compares whole path components: from /data/a,
// the file /data/ab/x is "../ab/x" and falls outside, though the text begins alike. An empty
// result means that no relative path exists, such as between different drives.
bool inside(const fs::path& file, const FileScope& scope) {
  if (!scope.recursive) return file.parent_path() == scope.dir || file == scope.dir;
  auto rel = file.lexically_relative(scope.dir);
  return !rel.empty() && *rel.begin() != "..";
}

// The real location of an allowed regular file, or none.
std::optional<fs::path> allowed_real_path(const AppHandle& app, const std::string& path) {
  Shell& shell = *app.shell;
  // System calls end a path at the first NUL, so the path checked and the path opened could
  // differ.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // Links and ".." are resolved before the scope test, so a link inside an allowed folder is
  // judged by where it leads. A path that does not exist fails here.
  fs::path real = fs::canonical(fs::path(native::host_path(path)), ec);
  if (ec) return std::nullopt;
  bool allowed = false;
  {
    std::lock_guard lock(shell.plugin_mu);
    for (const auto& s : shell.file_scopes) allowed = allowed || inside(real, s);
  }
  if (!allowed || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

}  // namespace

bool local_file_allowed(const AppHandle& app, const std::string& path) {
  return allowed_real_path(app, path).has_value();
}

base::Result<ScopedFile> open_scoped_file(const AppHandle& app, const std::string& path) {
  std::optional<fs::path> real = allowed_real_path(app, path);
  if (!real) return base::err("path not allowed");
  base::Result<base::File> file = base::File::open(*real, base::FileMode::read);
  if (!file) return base::err("path not readable");
  base::Result<std::uint64_t> size = file->size();
  if (!size) return base::err("path not readable");
  // The type follows the real file's extension, so a link named a.txt that leads to b.html is
  // reported as text/html.
  std::string type = type_of(*real);
  const bool inert = script_capable(type);
  return ScopedFile{std::move(type), std::move(*file), *size, inert};
}

namespace {

// Digits only, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view s) {
  // Nineteen digits always fit in 64 bits, so the loop cannot overflow; longer numbers are
  // refused, leading zeros included.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// A header it cannot use, including one with several ranges, gives a default ByteRange. A
// well-formed range that selects no byte is unsatisfiable, and a part has inclusive bounds.
ByteRange byte_range(std::string_view header, std::uint64_t size) {
  using Kind = ByteRange::Kind;
  header = trimmed(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !std::equal(kUnit.begin(), kUnit.end(), header.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      }))
    return {};
  const std::string_view spec = trimmed(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = trimmed(spec.substr(0, dash)), to = trimmed(spec.substr(dash + 1));
  if (from.empty()) {  // the last n bytes
    std::optional<std::uint64_t> n = decimal(to);
    if (!n) return {};
    if (*n == 0 || size == 0) return {Kind::unsatisfiable};
    // With a size of 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole
    // file, 0 to 999.
    return {Kind::part, size - std::min(*n, size), size - 1};
  }
  std::optional<std::uint64_t> first = decimal(from);
  std::optional<std::uint64_t> last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : decimal(to);
  if (!first || !last || *last < *first) return {};
  if (*first >= size) return {Kind::unsatisfiable};
  // An open end was set to the largest number and is cut here: "bytes=500-" of 1000 bytes gives
  // 500 to 999. The check above ensures that size is not 0, so size - 1 cannot wrap.
  return {Kind::part, *first, std::min(*last, size - 1)};
}

base::Status allow_directory(const AppHandle& app, const fs::path& dir, bool recursive) {
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(native::host_path(dir.string())), ec);
  // The system's text of the cause, as the file functions answer it (the page may show it).
  if (ec) return base::err(win::text::os_error_text(win::paths::error_of_errno(ec.value())));
  if (!fs::is_directory(real, ec)) return base::err(win::text::os_error_text(win::ERROR_DIRECTORY));
  std::lock_guard lock(app.shell->plugin_mu);
  // A folder listed again and again (each scan_directory) is one scope, not a growing list.
  for (const FileScope& s : app.shell->file_scopes)
    if (s.dir == real && s.recursive == recursive) return base::ok();
  app.shell->file_scopes.push_back(FileScope{real, recursive});
  return base::ok();
}

std::string local_file_url(const AppHandle& app, const fs::path& path) {
  std::string out = app.shell->origin() + "/__localfile/";
  // Each byte outside the unreserved set becomes a percent escape, separators included, so the
  // whole path forms a single URL segment: "a/b c" becomes "a%2Fb%20c".
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

}  // namespace appshell
