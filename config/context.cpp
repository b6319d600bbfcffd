/*
 * Describes the application and turns that description into the context the shell starts from.
 * build_app_context fills in the fixed values, and shell_context copies them, lets the remote
 * addresses override some, and adds the asset callback and the page policy. The form without
 * addresses resolves them from the process environment first. Only a pointer to the asset table is
 * passed along, so the table must outlive both contexts and the callback.
 */
#include "config/context.h"

#include <algorithm>
#include <cstdio>

#include "config/build_settings.h"
#include "config/permissions.h"

namespace config {

namespace {

// A round orange mark on a transparent ground.
appshell::Icon default_window_icon() {
  appshell::Icon icon;
  icon.width = icon.height = 16;
  icon.rgba.resize(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // With pixels 0 to 15 the centre lies between 7 and 8, at 7.5. The corner gives 56.25 +
      // 56.25 = 112.5, more than 56.25, and is transparent.
      double dx = x - 7.5, dy = y - 7.5;
      bool inside = dx * dx + dy * dy <= 7.5 * 7.5;
      std::uint8_t* px = &icon.rgba[(y * 16 + x) * 4];
      px[0] = 0xD8;
      px[1] = 0x6F;
      px[2] = 0x45;
      px[3] = inside ? 0xFF : 0x00;
    }
  }
  return icon;
}

}  // namespace

AppContext build_app_context(const EmbeddedAssetTable& assets) {
  AppContext ctx;
  ctx.product_name = "岚狸桌面";
  ctx.version = "0.4.1";
  ctx.identifier = "com.orvelane.rireririv";

  appshell::WindowConfig& w = ctx.main_window.window;
  w.label = "main";
  w.url = "/?view=main";
  w.title = "桌面";
  w.size = {1180, 760};
  w.min_size = appshell::LogicalSize{500, 350};
  w.max_size.reset();
  // No position is set because the window is centred instead.
  w.position.reset();
  w.center = true;
  w.decorations = false;
  w.transparent = true;
  w.shadow = true;
  w.visible = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = w.maximized = false;
  w.always_on_top = w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.content_protected = false;
  w.drag_drop = true;

  ctx.plugin_settings = nlohmann::json::object();
  // shell_context reads these entries back by the same names, so renaming one means changing both
  // places.
  ctx.plugin_settings["updater"] = {
      {"endpoints", nlohmann::json::array({std::string("https://") + ORVELANE_UPDATE_HOST + "/latest.json"})},
      {"pubkey", ORVELANE_UPDATER_PUBKEY},
      {"windows", {{"installMode", "passive"}}}};

  ctx.permissions = resolved_permission_table();
  ctx.assets = &assets;
  ctx.default_icon = default_window_icon();
  return ctx;
}

appshell::Context shell_context(const AppContext& ctx, const RemoteAddresses& remote) {
  appshell::Context c;
  c.product_name = ctx.product_name;
  c.version = ctx.version;
  c.identifier = ctx.identifier;
  c.windows = {ctx.main_window.window};
  // ctx is const, and a const lookup in nlohmann::json does not create a missing key: each entry
  // read here must already exist.
  const auto& u = ctx.plugin_settings["updater"];
  for (const auto& e : u["endpoints"]) c.updater.endpoints.push_back(e.get<std::string>());
  if (auto update = remote.bases.find("update"); update != remote.bases.end()) {
    // Replaces the whole list, so the built-in endpoint is no longer asked.
    c.updater.endpoints = {update->second + "/latest.json"};
  }
  c.updater.ca_file = remote.ca_file;
  c.remote_addresses = remote.bases;
  // insert does not overwrite, so a name present in both keeps its address from bases. The native
  // addresses go no further than this map: the meta element and the policy use bases alone.
  c.remote_addresses.insert(remote.native_bases.begin(), remote.native_bases.end());
  c.remote_ca_file = remote.ca_file;
  c.updater.pubkey = remote.update_pubkey.empty() ? u["pubkey"].get<std::string>() : remote.update_pubkey;
  c.updater.install_mode = u["windows"]["installMode"].get<std::string>();
  c.default_icon = ctx.default_icon;
  c.permissions = ctx.permissions;
  // The callback copies this pointer and a meta text built once, and so does not depend on ctx or
  // remote staying alive.
  const EmbeddedAssetTable* table = ctx.assets;
  // Pages learn the remote addresses from a meta element: no rebuild, no extra request, no inline script.
  c.serve_asset = [table, meta = remote_addresses_meta(remote.bases)](std::string_view target) {
    appshell::AssetResponse res = answer_asset_request(*table, target);
    if (res.status == 200 && res.content_type.rfind("text/html", 0) == 0) res.body = with_meta_in_head(std::move(res.body), meta);
    if (res.status == 200 && is_preview_frame(target)) res.content_security_policy = kPreviewFramePolicy;
    return res;
  };
  // The configuration sets no policy; the shell still sends one so that injected script cannot run.
  std::vector<std::string> origins;
  for (const auto& [name, base] : remote.bases) {
    // Services sharing an origin add it to the policy once.
    if (std::find(origins.begin(), origins.end(), origin_of(base)) == origins.end()) origins.push_back(origin_of(base));
  }
  c.content_security_policy = content_security_policy(*table, origins);
  return c;
}

appshell::Context shell_context(const AppContext& ctx) {
  RemoteAddresses remote = resolve_remote_addresses(process_environment());
  // Warnings are printed and startup goes on with the addresses that were resolved.
  for (const auto& warning : remote.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  return shell_context(ctx, remote);
}

}  // namespace config
