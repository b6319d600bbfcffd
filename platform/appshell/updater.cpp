// The updater: the signed manifest, the package download and its signature, and the recorded install.
#include <curl/curl.h>
#include <sys/socket.h>

#include "base/atomic_file.h"

#include "platform/appshell/minisign.h"
#include "platform/appshell/shell_state.h"

namespace appshell {

namespace {

bool same_release(const PendingUpdate& a, const PendingUpdate& b) {
  return a.url == b.url && a.version == b.version && a.signature == b.signature;
}

constexpr const char* kPlatform = "windows-x86_64";

struct Fetch {
  std::string body;
  const std::function<void(const DownloadProgress&)>* progress = nullptr;
  CURL* curl = nullptr;
  bool started = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  size_t len = size * n;
  if (f->progress && *f->progress) {
    if (!f->started) {
      f->started = true;
      curl_off_t total = -1;
      curl_easy_getinfo(f->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
      DownloadProgress p;
      p.kind = DownloadProgress::Kind::Started;
      if (total >= 0) p.content_length = static_cast<std::uint64_t>(total);
      (*f->progress)(p);
    }
    DownloadProgress p;
    p.kind = DownloadProgress::Kind::Progress;
    p.chunk_length = len;
    (*f->progress)(p);
  }
  f->body.append(data, len);
  return len;
}

// The download's socket must not outlive it in a program started meanwhile.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* addr) {
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

base::Result<std::string> http_get(const std::string& url, const std::string& ca_file,
                                   const std::function<void(const DownloadProgress&)>* progress) {
  CURL* curl = curl_easy_init();
  if (!curl) return base::err("cannot start an HTTP request");
  Fetch f;
  f.progress = progress;
  f.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "orvelane-updater");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  // The system's roots stay in force through the CA folder; the file adds one more authority.
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return base::err(std::string("request to ") + url + " failed: " + curl_easy_strerror(rc));
  if (status < 200 || status > 299) return base::err("request to " + url + " answered HTTP " + std::to_string(status));
  return f.body;
}

std::vector<long> version_parts(std::string v, bool* prerelease) {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  auto dash = v.find_first_of("-+");
  *prerelease = dash != std::string::npos && v[dash] == '-';
  v = v.substr(0, dash);
  std::vector<long> out;
  std::size_t start = 0;
  while (start <= v.size()) {
    auto dot = v.find('.', start);
    out.push_back(std::strtol(v.substr(start, dot - start).c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.resize(3, 0);
  return out;
}

}  // namespace

// Semantic-version order of the core numbers; a pre-release counts below its release.
bool is_newer_version(const std::string& candidate, const std::string& current) {
  bool pc = false, pu = false;
  auto c = version_parts(candidate, &pc);
  auto u = version_parts(current, &pu);
  if (c != u) return c > u;
  return pu && !pc;
}

base::Result<std::optional<PendingUpdate>> check_for_update(const AppHandle& app) {
  const auto& settings = app.shell->context.updater;
  if (settings.endpoints.empty()) return base::err("the updater has no endpoint");
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return base::err(key.error());
  std::string last_error = "no endpoint answered";
  for (const auto& endpoint : settings.endpoints) {
    auto manifest = http_get(endpoint, settings.ca_file, nullptr);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // The manifest itself is signed: a changed version, URL or package signature must not pass.
    auto sig = http_get(endpoint + ".sig", settings.ca_file, nullptr);
    if (!sig) return base::err("the update manifest is not signed: " + sig.error());
    if (auto st = minisign::verify(*key, *manifest, *sig); !st) {
      return base::err("the update manifest's signature does not verify: " + st.error());
    }
    auto doc = nlohmann::json::parse(*manifest, nullptr, false);
    if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) {
      return base::err("the update manifest is not valid");
    }
    PendingUpdate u;
    u.current_version = app.shell->context.version;
    u.version = doc["version"].get<std::string>();
    if (!u.version.empty() && (u.version[0] == 'v' || u.version[0] == 'V')) u.version.erase(0, 1);
    if (!is_newer_version(u.version, u.current_version)) return std::optional<PendingUpdate>();
    u.date = doc.value("pub_date", "");
    u.body = doc.value("notes", "");
    u.raw_json = doc.dump();
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(kPlatform)) {
      return base::err(std::string("the update manifest has no package for ") + kPlatform);
    }
    const auto& p = (*platforms)[kPlatform];
    u.url = p.value("url", "");
    u.signature = p.value("signature", "");
    if (u.url.empty() || u.signature.empty()) return base::err("the update manifest's package has no URL or signature");
    return std::optional<PendingUpdate>(u);
  }
  return base::err(last_error);
}

base::Status download_update(const AppHandle& app, const PendingUpdate& update,
                             const std::function<void(const DownloadProgress&)>& on_progress) {
  auto key = minisign::parse_public_key(app.shell->context.updater.pubkey);
  if (!key) return base::err(key.error());
  auto body = http_get(update.url, app.shell->context.updater.ca_file, &on_progress);
  if (!body) return base::err(body.error());
  if (auto st = minisign::verify(*key, *body, update.signature); !st) {
    return base::err("the update package's signature does not verify: " + st.error());
  }
  if (on_progress) on_progress(DownloadProgress{DownloadProgress::Kind::Finished, std::nullopt, 0});
  std::lock_guard lock(app.shell->plugin_mu);
  for (auto& [rid, d] : app.shell->updates) {
    if (same_release(d.update, update)) d.package = std::vector<std::uint8_t>(body->begin(), body->end());
  }
  bool known = false;
  for (auto& [rid, d] : app.shell->updates) known = known || same_release(d.update, update);
  if (!known) {
    app.shell->updates[app.shell->next_rid++] =
        Download{update, std::vector<std::uint8_t>(body->begin(), body->end())};
  }
  return base::ok();
}

// Nothing is executed on this machine: the verified package is saved and the command line that would
// run it in the configured mode is recorded.
base::Status install_update(const AppHandle& app, const PendingUpdate& update) {
  std::vector<std::uint8_t> package;
  {
    std::lock_guard lock(app.shell->plugin_mu);
    for (auto& [rid, d] : app.shell->updates) {
      if (same_release(d.update, update) && d.package) package = *d.package;
    }
  }
  if (package.empty()) return base::err("the update has not been downloaded");
  auto dir = app_local_data_dir(app);
  if (!dir) return base::err(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir / "updates", ec);
  auto file = *dir / "updates" / ("orvelane-rireririv_" + update.version + "_x64-setup.exe");
  if (!base::write_file_atomic(file, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()))) {
    return base::err("cannot save the update package: " + file.string());
  }
  std::string mode = app.shell->context.updater.install_mode;
  std::string line = "\"" + file.string() + "\"" + (mode == "passive" ? " /P /R" : mode == "quiet" ? " /S /R" : "");
  {
    std::lock_guard lock(app.shell->plugin_mu);
    app.shell->installs.push_back(line);
  }
  std::fprintf(stderr, "update install would run: %s\n", line.c_str());
  write_shell_info(*app.shell);
  return base::ok();
}

Plugin updater() {
  Plugin p;
  p.name = "updater";
  p.setup = [](const AppHandle&) -> base::Status {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return base::ok();
  };
  return p;
}

}  // namespace appshell
