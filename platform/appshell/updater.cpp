// The updater: the signed manifest, the package download and its signature, and the recorded install.
#include "base/atomic_file.h"
#include "base/version.h"
#include "platform/net/http_client.h"

#include "platform/appshell/minisign.h"
#include "platform/appshell/shell_state.h"

namespace appshell {

namespace {

// Fetches a signed manifest, turns it into a pending update when its version is newer, downloads
// and verifies the package, and records the command that would install it. Check, download and
// install are separate calls joined by the shell's table of pending updates, guarded by plugin_mu.
// The download stores its package there, and the install finds it again by URL, version and
// signature, so it fails until a download of the same release has been stored. One configured
// public key checks both manifest and package. No transfer runs while the lock is held.
bool same_release(const PendingUpdate& a, const PendingUpdate& b) {
  return a.url == b.url && a.version == b.version && a.signature == b.signature;
}

constexpr const char* kPlatform = "windows-x86_64";

// The cut counts bytes and may split a UTF-8 character. The replace handler turns such a fragment
// into a replacement character where the default one would throw, and ASCII-only output escapes
// what is left.
std::string version_refusal(std::string_view version) {
  // Shown as JSON text, cut short: the manifest's own bytes are never echoed raw.
  const std::string shown = nlohmann::json(std::string(version.substr(0, base::kMaxVersionLength + 1)))
                                .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "the update manifest's version " + shown + " is not a plain semantic version (major.minor.patch)";
}

// A manifest and its signature are a few KiB; an installer, tens of MiB.
constexpr std::size_t kManifestCap = 1 << 20;
// 512 << 20 is 536,870,912 bytes, or 512 MiB.
constexpr std::size_t kPackageCap = std::size_t{512} << 20;

net::Request updater_request(const std::string& url, const std::string& ca_file, std::size_t cap) {
  net::Request q;
  q.url = url;
  q.user_agent = "orvelane-updater";
  // The system's roots stay in force through the CA folder; the file adds one more authority.
  q.ca_file = ca_file;
  q.connect_timeout_ms = 10'000;
  q.total_timeout_ms = 600'000;
  q.max_body_bytes = cap;
  q.max_redirects = 30;
  q.redirect_protocols = "https";
  return q;
}

base::Result<std::string> http_get(net::Request q) {
  const std::string url = q.url;
  const std::size_t cap = q.max_body_bytes;
  base::Result<net::Response> got = net::get(q);
  if (!got) return base::err("cannot start an HTTP request");
  // The order of the tests picks the message: a transport error comes before the status, and the
  // status before the size, so an oversized error page is reported by its HTTP status.
  if (got->error) return base::err("request to " + url + " failed: " + got->error_summary);
  if (got->stopped_for_status || got->status < 200 || got->status > 299)
    return base::err("request to " + url + " answered HTTP " + std::to_string(got->status));
  if (got->stopped_for_size) return base::err("request to " + url + " answered more than " + std::to_string(cap) + " bytes");
  return std::move(got->body);
}

// The package, with its progress: started at its first bytes (with the declared length), then each piece.
base::Result<std::string> download_package(const std::string& url, const std::string& ca_file,
                                           const std::function<void(const DownloadProgress&)>& progress) {
  net::Request q = updater_request(url, ca_file, kPackageCap);
  // A large package on a slow line may take long; only a stalled one is given up.
  q.total_timeout_ms = 0;
  q.stall_timeout_ms = 60'000;
  std::string body;
  bool started = false;
  // Progress carries the size of each piece, not a running total: a first piece of 1,000 bytes out
  // of 5,000 declared gives Started with 5,000 and then Progress with 1,000. The captures are
  // references to locals, so this closure must not outlive the request.
  q.on_body = [&](std::string_view piece, std::optional<std::uint64_t> declared) {
    if (progress) {
      if (!started) progress(DownloadProgress{DownloadProgress::Kind::Started, declared, 0});
      progress(DownloadProgress{DownloadProgress::Kind::Progress, std::nullopt, piece.size()});
    }
    started = true;
    body.append(piece);
    return true;
  };
  // http_get's own text is used only as the sign of success; the package is what on_body gathered.
  if (base::Result<std::string> got = http_get(std::move(q)); !got) return got;
  return body;
}

}  // namespace

bool is_newer_version(const std::string& candidate, const std::string& current) {
  return base::is_newer_version(candidate, current);
}

// Only a manifest that cannot be fetched moves the check on to the next endpoint. Once one has
// answered, a missing or wrong signature or bad content ends the check with an error. An empty
// optional means that the offered version is not newer.
base::Result<std::optional<PendingUpdate>> check_for_update(const AppHandle& app) {
  const auto& settings = app.shell->context.updater;
  if (settings.endpoints.empty()) return base::err("the updater has no endpoint");
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return base::err(key.error());
  std::string last_error = "no endpoint answered";
  for (const auto& endpoint : settings.endpoints) {
    auto manifest = http_get(updater_request(endpoint, settings.ca_file, kManifestCap));
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // The manifest itself is signed: a changed version, URL or package signature must not pass.
    auto sig = http_get(updater_request(endpoint + ".sig", settings.ca_file, kManifestCap));
    if (!sig) return base::err("the update manifest is not signed: " + sig.error());
    if (auto st = minisign::verify(*key, *manifest, *sig); !st) {
      return base::err("the update manifest's signature does not verify: " + st.error());
    }
    // With exceptions off, a parse failure gives a discarded value, which is not an object, so the
    // next test covers broken JSON too.
    auto doc = nlohmann::json::parse(*manifest, nullptr, false);
    if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) {
      return base::err("the update manifest is not valid");
    }
    PendingUpdate u;
    u.current_version = app.shell->context.version;
    u.version = doc["version"].get<std::string>();
    // One leading letter is dropped, so "v1.4.0" becomes "1.4.0", while "vv1.4.0" keeps a v and is
    // refused below.
    if (!u.version.empty() && (u.version[0] == 'v' || u.version[0] == 'V')) u.version.erase(0, 1);
    // The version names the saved package: nothing but a plain version may reach a file name.
    if (!base::is_semantic_version(u.version)) return base::err(version_refusal(doc["version"].get<std::string>()));
    if (!is_newer_version(u.version, u.current_version)) return std::optional<PendingUpdate>();
    u.date = doc.value("pub_date", "");
    u.body = doc.value("notes", "");
    // This is the parsed document written out again, not the signed bytes, so the manifest's
    // signature cannot be checked against it.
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
  auto body = download_package(update.url, app.shell->context.updater.ca_file, on_progress);
  if (!body) return base::err(body.error());
  if (auto st = minisign::verify(*key, *body, update.signature); !st) {
    return base::err("the update package's signature does not verify: " + st.error());
  }
  // Finished is reported only once the signature has verified; a listener that saw every piece
  // arrive may still get an error instead.
  if (on_progress) on_progress(DownloadProgress{DownloadProgress::Kind::Finished, std::nullopt, 0});
  auto package = std::make_shared<const std::string>(std::move(*body));
  // This call takes plugin_mu itself and the mutex is not recursive, so it must come before the
  // lock below.
  const std::uint64_t rid = remember_pending_update(app, update);
  std::lock_guard lock(app.shell->plugin_mu);
  // The lock was free for a moment after the id was given out, so the entry is looked up again
  // rather than assumed to be there.
  if (auto it = app.shell->updates.find(rid); it != app.shell->updates.end()) it->second.package = std::move(package);
  return base::ok();
}

std::uint64_t remember_pending_update(const AppHandle& app, const PendingUpdate& update) {
  std::lock_guard lock(app.shell->plugin_mu);
  auto& updates = app.shell->updates;
  for (const auto& [rid, d] : updates)
    if (same_release(d.update, update)) return rid;
  const std::uint64_t rid = app.shell->next_rid++;
  // Ids only grow, so the map's first entry is the oldest and goes first when there are too many.
  // An evicted release loses its package with it and must be downloaded again before it can be
  // installed.
  updates[rid] = Download{update, nullptr};
  while (updates.size() > kMaxPendingUpdates) updates.erase(updates.begin());
  return rid;
}

// Nothing is executed on this machine: the verified package is saved and the command line that would
// run it in the configured mode is recorded.
base::Status install_update(const AppHandle& app, const PendingUpdate& update) {
  // Holding a share of the package lets the file be written without the lock, even if the entry is
  // evicted meanwhile.
  std::shared_ptr<const std::string> package;
  {
    std::lock_guard lock(app.shell->plugin_mu);
    for (auto& [rid, d] : app.shell->updates) {
      if (same_release(d.update, update) && d.package) package = d.package;
    }
  }
  if (!package || package->empty()) return base::err("the update has not been downloaded");
  // The update comes from the caller and its version becomes part of the file name below, so it is
  // checked here again.
  if (!base::is_semantic_version(update.version)) return base::err(version_refusal(update.version));
  auto dir = app_local_data_dir(app);
  if (!dir) return base::err(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir / kUpdatesFolder, ec);
  auto file = *dir / kUpdatesFolder / ("orvelane-rireririv_" + update.version + "_x64-setup.exe");
  if (!base::write_file_atomic(file, *package)) {
    return base::err("cannot save the update package: " + file.string());
  }
  std::string mode = app.shell->context.updater.install_mode;
  // The path is quoted because it may contain spaces. Mode "passive" appends /P /R, "quiet"
  // appends /S /R, and any other mode adds no switches.
  std::string line = "\"" + file.string() + "\"" + (mode == "passive" ? " /P /R" : mode == "quiet" ? " /S /R" : "");
  {
    std::lock_guard lock(app.shell->plugin_mu);
    keep_latest_record(app.shell->installs, line);
  }
  std::fprintf(stderr, "update install would run: %s\n", line.c_str());
  write_shell_info(*app.shell);
  return base::ok();
}

Plugin updater() {
  Plugin p;
  p.name = "updater";
  p.setup = [](const AppHandle&) -> base::Status { return base::ok(); };
  return p;
}

}  // namespace appshell
