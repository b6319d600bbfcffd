/*
 * Builds the table that names which of the shell's own commands the windows may call. Static lists
 * hold the command names by group; resolved_permission_table joins group and name into a key,
 * files one shared grant under it and then sets the opener's URL scope. The lists are built on
 * first use and live until exit, while each call returns a fresh table that belongs to the caller.
 */
#include "config/permissions.h"

#include <map>

namespace config {

namespace {

using Group = std::pair<const char*, std::vector<const char*>>;

// Default sets of the shell's groups, as granted.
const std::vector<Group>& core_defaults() {
  // The order of the groups matters, because tray_default picks its set by position: with "app" at
  // 0, "tray" stands at 6. A group inserted or moved ahead of it would silently make tray_default
  // return another group's commands.
  static const std::vector<Group> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
  };
  return groups;
}

const std::vector<const char*>& window_default() {
  static const std::vector<const char*> cmds = {
      "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
  return cmds;
}

const std::vector<const char*>& window_singles() {
  static const std::vector<const char*> cmds = {
      "center", "close", "hide", "maximize", "minimize", "set_always_on_top", "set_ignore_cursor_events",
      "set_position", "set_size", "show", "start_dragging", "toggle_maximize", "unmaximize"};
  return cmds;
}

const std::vector<const char*>& tray_default() { return core_defaults()[6].second; }

const std::vector<const char*>& updater_default() {
  static const std::vector<const char*> cmds = {"check", "download", "install", "download_and_install"};
  return cmds;
}

}  // namespace

// Every grant copies this list, so a window whose label is absent here is named by no grant in the
// table.
const std::vector<std::string>& window_labels() {
  static const std::vector<std::string> labels = {"ai-chat", "dock-window", "floating-ball", "main", "top-bar"};
  return labels;
}

appshell::PermissionTable resolved_permission_table() {
  appshell::PermissionTable table;
  appshell::CommandGrant grant;
  grant.local = true;
  grant.windows = window_labels();
  // A key reads like "plugin:event|emit". The first use of a key creates an empty grant list and
  // later uses append to it, so naming a command again lengthens its list instead of replacing it.
  auto add = [&](const char* group, const std::vector<const char*>& cmds) {
    for (const char* c : cmds) table.allowed[std::string("plugin:") + group + "|" + c].push_back(grant);
  };
  // The one grant of the program, permission by permission; the window, tray and updater sets are
  // named twice in it, which leaves those commands with two identical grants.
  for (const auto& [group, cmds] : core_defaults()) add(group, cmds);
  add("window", window_default());
  add("window", window_default());
  add("tray", tray_default());
  add("window", window_singles());
  // This command is not in the webview group of core_defaults, so it needs a grant of its own.
  add("webview", {"create_webview_window"});
  add("opener", {"open_url", "reveal_item_in_dir"});
  add("updater", updater_default());
  add("updater", updater_default());
  // Each entry is a JSON text with one URL pattern. Another scheme, such as "file:", matches none
  // of the four.
  table.global_scopes["opener"].allow = {R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                         R"({"url":"https://*"})"};
  return table;
}

}  // namespace config
