// Internal state of one running shell, shared by the shell's own translation units only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/appshell/app.h"
#include "platform/appshell/plugins.h"
#include "platform/appshell/server.h"

namespace appshell {

struct WindowState {
  WindowConfig config;
  std::uintptr_t hwnd = 0;
  bool native = false;  // a window of the attached session (else kept here only)
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool ignore_cursor = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<Icon> icon;
  std::string title;
};

struct Connection {
  std::string label;
  bool local = false;
  std::set<std::string> events;
  std::size_t at_ui_thread = 0;  // calls handed to the UI thread and not yet through it
};

// One pending update per release, and one package per release, shared by whoever installs it.
struct Download {
  PendingUpdate update;
  std::shared_ptr<const std::string> package;
};

// The updater's network work in flight: at most one check and one download at a time; a caller that
// comes meanwhile waits for the running one's outcome (a download of another release is refused).
struct UpdaterFlights {
  std::vector<Responder> check_waiters;  // non-empty while a check runs
  std::optional<PendingUpdate> downloading;
  std::vector<std::function<void(const base::Status&)>> download_waiters;
};

struct FileScope {
  std::filesystem::path dir;  // canonical
  bool recursive = false;
};

// The shell's records of calls (opened, installs) keep the latest kKeptRecords: pages call for as long
// as the program runs.
inline constexpr std::size_t kKeptRecords = 256;
inline void keep_latest_record(std::vector<std::string>& list, std::string item) {
  if (list.size() >= kKeptRecords) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kKeptRecords + 1));
  list.push_back(std::move(item));
}

struct Shell {
  Context context;
  std::vector<Plugin> plugins;
  std::map<std::type_index, std::shared_ptr<void>> state;
  CommandHandler invoke_handler;
  CommandHandler any_thread_handler;
  WindowEventHandler window_event_handler;
  SetupHook setup_hook;
  std::weak_ptr<Shell> self;

  // event loop
  std::mutex loop_mu;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> queue;
  bool loop_running = false;
  bool loop_ended = false;
  std::optional<int> exit_code;
  bool restart_requested = false;
  std::thread::id ui_thread;

  // pages
  server::Server server;
  std::string host = "orvelane.localhost";
  std::uint16_t port = 0;
  std::string secret;
  std::mutex conn_mu;
  std::map<server::ConnectionId, Connection> connections;
  std::mutex listen_mu;
  std::vector<EventListener> listeners;

  // windows (guarded by win_mu)
  std::recursive_mutex win_mu;
  std::map<std::string, WindowState> windows;

  // plugins
  std::mutex plugin_mu;
  std::map<std::uint64_t, Download> updates;  // at most kMaxPendingUpdates, the latest releases
  std::uint64_t next_rid = 1;
  UpdaterFlights updater;
  std::vector<FileScope> file_scopes;
  std::set<std::string> shortcuts;
  std::vector<std::string> autostart_args;
  std::optional<TrayConfig> tray;
  std::vector<std::string> opened;  // what the opener handed to the system, in order (the latest)
  std::vector<std::string> installs;  // what installing an update would have run (the latest)

  // test hooks (test_hooks.h)
  std::mutex test_mu;
  std::optional<std::string> emit_failure;

  // The network thread calls into the members below the server: stop it before they go.
  ~Shell() { server.stop(); }

  AppHandle handle() { return AppHandle{self.lock()}; }
  std::string origin() const { return "http://" + host + ":" + std::to_string(port); }
};

// Pages: requests, sockets and frames (bridge.cpp).
server::Callbacks page_callbacks(Shell& shell);
void send_event(Shell& shell, const std::optional<std::string>& label, std::string_view event,
                const nlohmann::json& payload, const std::optional<std::string>& source);
// The same with a payload already written as JSON text.
void send_event_text(Shell& shell, const std::optional<std::string>& label, std::string_view event,
                     std::string_view payload_json, const std::optional<std::string>& source);
void send_channel(Shell& shell, server::ConnectionId conn, std::uint64_t channel, const nlohmann::json& message);

// The shell's own "plugin:" commands (builtin.cpp); false when the key names none of them.
bool run_builtin_command(Shell& shell, CommandCall& call, std::optional<server::ConnectionId> conn);

// Window events to the window-event handler and to the window's pages (window.cpp).
void deliver_window_event(Shell& shell, const std::string& label, WindowEvent& event);
void create_declared_windows(Shell& shell);

}  // namespace appshell

namespace appshell {
Responder make_responder(std::string name,
                         std::function<void(bool ok, std::string json, std::optional<std::vector<std::uint8_t>> bytes)> sink);
void write_shell_info(Shell& shell);
// Runs the oldest posted closure on the UI thread, unless the loop is asked to end; false when none ran.
bool run_next_posted(Shell& shell);
// This process's arguments, read from the system (the program's own name first).
std::vector<std::string> own_command_line();
}  // namespace appshell
