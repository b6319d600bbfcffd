// Single instance, opener, global shortcuts, launch at startup, tray, pickers and the path service.
#include "platform/appshell/plugins.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/atomic_file.h"
#include "base/text.h"

#include "platform/appshell/native.h"
#include "platform/appshell/shell_state.h"
#include "platform/win/sim.h"

namespace appshell {

namespace fs = std::filesystem;

namespace {

// Where the single-instance lock and socket live: one program instance per session, so inside a
// simulated session its own folder, else the user's runtime folder.
fs::path runtime_dir() {
  // Sources are tried in order, and a variable that is set but empty counts as absent. With none
  // of them set, uid 1000 and a temporary folder of /tmp give /tmp/orvelane-1000. Both starts must
  // arrive at the same folder, or they would not meet at the same lock and socket.
  if (const char* v = std::getenv("ORVELANE_APPSHELL_RUNTIME_DIR"); v && *v) return v;
  if (native::attached()) {
    if (std::string root = win::sim::session_root(); !root.empty()) return fs::path(root) / "appshell-runtime";
  }
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && *v) return v;
  return fs::temp_directory_path() / ("orvelane-" + std::to_string(::getuid()));
}

// Shared by the three closures of the single-instance plugin, so it lives until the last of them
// is gone. A descriptor of -1 means there is none to close.
struct InstanceGuard {
  int lock_fd = -1;
  int listen_fd = -1;
  fs::path socket_path;
  std::thread acceptor;
  ~InstanceGuard() {
    // Closing the descriptor alone need not wake a thread blocked in accept4; the shutdown does,
    // so the join below can return.
    if (listen_fd >= 0) {
      ::shutdown(listen_fd, SHUT_RDWR);
      ::close(listen_fd);
    }
    if (acceptor.joinable()) acceptor.join();
    // The socket file goes while the lock is still held. Were the lock released first, a new start
    // could take it and bind its own socket, which this unlink would then remove.
    if (!socket_path.empty()) ::unlink(socket_path.c_str());
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

sockaddr_un address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  return addr;
}

// Run by a start that did not get the lock. The message has no length field: closing the
// connection marks its end, which read_hand_over sees as a read of 0 bytes.
bool hand_over(const fs::path& socket_path) {
  nlohmann::json msg = {{"args", own_command_line()}, {"cwd", fs::current_path().string()}};
  std::string text = msg.dump();
  // Fifty tries with 100 ms between them give the first instance about five seconds to begin
  // listening. Each try takes a fresh socket.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = address_of(socket_path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ssize_t off = 0;
      while (off < static_cast<ssize_t>(text.size())) {
        // A write may take fewer bytes than offered, so the offset moves on by what was taken.
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += n;
      }
      ::close(fd);
      return true;
    }
    if (fd >= 0) ::close(fd);
    // The first instance holds the lock but may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A second start's hand-over: its command line and folder, a few kilobytes. The one reader takes each
// connection in turn, so a connection may hold it only so long and send only so much; what passes
// either is no hand-over.
constexpr std::size_t kMaxHandOverBytes = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kHandOverWait{2000};

// Returns the text only once the sender has closed its end; a time-out, a read error or too many
// bytes gives none.
std::optional<std::string> read_hand_over(int fd) {
  std::string text;
  char buf[4096];
  // One deadline covers the whole message rather than each read, so a sender that trickles bytes
  // cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Left out, a negative remainder would reach poll, which takes a negative time-out as waiting
    // without end. The cast cuts fractions, so less than 1 ms left counts as expired.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Going round again recomputes the time left, so interruptions do not lengthen the wait.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // Checked before appending, so the text never grows past the limit: 1,048,576 bytes in total
    // pass, one more is refused.
    if (text.size() + static_cast<std::size_t>(n) > kMaxHandOverBytes) return std::nullopt;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The hooks depend on their order: before_build takes the lock and opens the listener, setup
// starts the thread that accepts on it, and on_exit stops that thread. A false from before_build
// marks a start that found another instance holding the lock.
Plugin single_instance(SecondInstanceHandler on_second_instance) {
  auto guard = std::make_shared<InstanceGuard>();
  Plugin p;
  p.name = "single-instance";
  p.before_build = [guard](const Context& ctx) {
    std::error_code ec;
    fs::path dir = runtime_dir();
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);  // the instance socket takes the second start's arguments
    fs::path lock_path = dir / (ctx.identifier + ".instance.lock");
    guard->socket_path = dir / (ctx.identifier + ".instance.sock");
    guard->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (guard->lock_fd < 0) return true;  // no guard possible: run unguarded rather than not at all
    // LOCK_NB makes a held lock fail at once instead of waiting for the first instance to end. The
    // system drops the lock when its holder ends, even by a crash, so a leftover lock file blocks
    // nobody.
    if (::flock(guard->lock_fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(guard->lock_fd);
      guard->lock_fd = -1;
      fs::path sock = guard->socket_path;
      // The path belongs to the first instance here. Cleared, it keeps this start's guard from
      // unlinking that instance's socket when it is destroyed.
      guard->socket_path.clear();
      hand_over(sock);
      return false;
    }
    ::unlink(guard->socket_path.c_str());
    // A socket file left by a crashed run would make bind fail, hence the unlink above. Only the
    // holder of the lock gets this far, so the file is not that of another holder.
    guard->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = address_of(guard->socket_path);
    // Connections can queue from here on, before setup starts accepting; the backlog asked for is
    // 8.
    if (guard->listen_fd >= 0 && (::bind(guard->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                                  ::listen(guard->listen_fd, 8) != 0)) {
      ::close(guard->listen_fd);
      // The lock stays held, so later starts still end, but setup sees -1 and starts no acceptor.
      guard->listen_fd = -1;
    }
    return true;
  };
  p.setup = [guard, on_second_instance](const AppHandle& app) -> base::Status {
    if (guard->listen_fd < 0) return base::ok();
    int fd = guard->listen_fd;
    std::weak_ptr<Shell> weak = app.shell;
    // The thread takes the descriptor by value and does not capture the guard. Holding the guard
    // would keep it alive for as long as the thread runs, and its destructor is one of the places
    // that stop the thread.
    guard->acceptor = std::thread([fd, weak, on_second_instance] {
      for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        // This is also the way out: shutting the listener down makes accept4 fail.
        if (c < 0) return;
        std::optional<std::string> text = read_hand_over(c);
        ::close(c);
        if (!text) continue;
        // The last argument turns exceptions off: bad JSON gives a discarded value, which
        // is_object below rejects.
        auto msg = nlohmann::json::parse(*text, nullptr, false);
        // The weak reference is locked for one message at a time, so an idle acceptor does not
        // keep the shell alive. The handle made below holds it until the posted closure has run.
        auto shell = weak.lock();
        if (!shell || !msg.is_object()) continue;
        std::vector<std::string> args;
        if (msg.contains("args") && msg["args"].is_array()) {
          for (const auto& a : msg["args"]) if (a.is_string()) args.push_back(a.get<std::string>());
        }
        std::string cwd = msg.value("cwd", "");
        AppHandle handle{shell};
        (void)run_on_ui_thread(handle, [handle, on_second_instance, args, cwd] {
          if (on_second_instance) on_second_instance(handle, args, cwd);
        });
      }
    });
    return base::ok();
  };
  // Stops the acceptor while the shell still exists. The join may wait for a hand-over being read,
  // up to about two seconds. The lock and the socket file stay until the guard is destroyed.
  p.on_exit = [guard](const AppHandle&) {
    if (guard->listen_fd >= 0) {
      ::shutdown(guard->listen_fd, SHUT_RDWR);
      ::close(guard->listen_fd);
      // Tells the guard's destructor that this descriptor is already closed; closing it twice
      // could hit an unrelated one that reused the number.
      guard->listen_fd = -1;
    }
    if (guard->acceptor.joinable()) guard->acceptor.join();
  };
  return p;
}

Plugin opener() { return Plugin{"opener", nullptr, nullptr, nullptr}; }

namespace {

// The last step of opening and revealing, so a request that shell_execute refused leaves no
// record. The lock covers the list alone and is released before the shell info is written.
base::Status record_open(const AppHandle& app, std::string what) {
  {
    std::lock_guard lock(app.shell->plugin_mu);
    keep_latest_record(app.shell->opened, std::move(what));
  }
  write_shell_info(*app.shell);
  return base::ok();
}

}  // namespace

base::Status open_url(const AppHandle& app, std::string_view url) {
  // The handler's command line takes the URL in quotes: nothing in it may end them or the line.
  std::optional<std::string> safe = base::url_for_shell(url);
  if (!safe) return base::err("Not allowed to open url: it holds a control character");
  if (native::attached()) {
    if (auto st = native::shell_execute(*safe); !st) return st;
  }
  return record_open(app, std::move(*safe));
}
base::Status open_path(const AppHandle& app, const fs::path& path) {
  if (native::attached()) {
    if (auto st = native::shell_execute(path.string()); !st) return st;
  }
  return record_open(app, path.string());
}
// Records the request without calling the session. The prefix tells it from an opened path:
// /tmp/a.txt is recorded as "reveal:/tmp/a.txt".
base::Status reveal_item_in_dir(const AppHandle& app, const fs::path& path) {
  if (path.empty()) return base::err("no path to reveal");
  return record_open(app, "reveal:" + path.string());
}

Plugin global_shortcut() { return Plugin{"global-shortcut", nullptr, nullptr, nullptr}; }

base::Status register_shortcut(const AppHandle& app, std::string_view accelerator) {
  std::lock_guard lock(app.shell->plugin_mu);
  // The insert itself detects a duplicate, so check and registration happen under one lock and two
  // callers cannot both succeed.
  if (!app.shell->shortcuts.insert(std::string(accelerator)).second) {
    return base::err("shortcut already registered: " + std::string(accelerator));
  }
  return base::ok();
}
// Removing an accelerator that is not registered also succeeds.
base::Status unregister_shortcut(const AppHandle& app, std::string_view accelerator) {
  std::lock_guard lock(app.shell->plugin_mu);
  app.shell->shortcuts.erase(std::string(accelerator));
  return base::ok();
}
bool is_shortcut_registered(const AppHandle& app, std::string_view accelerator) {
  std::lock_guard lock(app.shell->plugin_mu);
  return app.shell->shortcuts.count(std::string(accelerator)) > 0;
}

namespace {

// Used when no session is attached. The data folder ends in the identifier, so its parent puts the
// record beside that folder, not inside it: /data/app.id gives /data/app.id.autostart.
base::Result<fs::path> autostart_record(const AppHandle& app) {
  auto dir = app_local_data_dir(app);
  if (!dir) return base::err(dir.error());
  return dir->parent_path() / (app.shell->context.identifier + ".autostart");
}

}  // namespace

Plugin autostart(std::vector<std::string> extra_args) {
  Plugin p;
  p.name = "autostart";
  // Until this has run, the launch command carries no extra arguments.
  p.setup = [extra_args](const AppHandle& app) -> base::Status {
    std::lock_guard lock(app.shell->plugin_mu);
    app.shell->autostart_args = extra_args;
    return base::ok();
  };
  return p;
}

// Only the program is quoted; the extra arguments follow as they stand. Program /opt/app with
// --hidden gives "/opt/app" --hidden, with the quotes around the path.
std::string autostart_command(const AppHandle& app) {
  auto args = own_command_line();
  std::string line = "\"" + (args.empty() ? std::string() : args[0]) + "\"";
  std::lock_guard lock(app.shell->plugin_mu);
  for (const auto& a : app.shell->autostart_args) line += " " + a;
  return line;
}

base::Status enable_autostart(const AppHandle& app) {
  if (native::attached()) return native::set_run_value(app.shell->context.product_name, autostart_command(app));
  auto rec = autostart_record(app);
  if (!rec) return base::err(rec.error());
  std::error_code ec;
  fs::create_directories(rec->parent_path(), ec);
  std::string line = "\"" + (own_command_line().empty() ? std::string() : own_command_line()[0]) + "\"";
  {
    // The lock is held just while the arguments are read, not during the file write below.
    std::lock_guard lock(app.shell->plugin_mu);
    for (const auto& a : app.shell->autostart_args) line += " " + a;
  }
  if (!base::write_file_atomic(*rec, line + '\n')) return base::err("cannot record launch at startup: " + rec->string());
  return base::ok();
}

base::Status disable_autostart(const AppHandle& app) {
  if (native::attached()) return native::set_run_value(app.shell->context.product_name, std::nullopt);
  auto rec = autostart_record(app);
  if (!rec) return base::err(rec.error());
  std::error_code ec;
  // A missing file is not an error for fs::remove, so disabling twice succeeds.
  fs::remove(*rec, ec);
  if (ec) return base::err("cannot remove launch at startup: " + ec.message());
  return base::ok();
}

base::Result<bool> is_autostart_enabled(const AppHandle& app) {
  if (native::attached()) return native::has_run_value(app.shell->context.product_name);
  auto rec = autostart_record(app);
  if (!rec) return base::err(rec.error());
  std::error_code ec;
  return fs::exists(*rec, ec);
}

base::Status build_tray(const AppHandle& app, TrayConfig config) {
  // Four bytes for each pixel: a 16 by 16 icon needs exactly 1024. Widening the width first makes
  // the whole product std::size_t arithmetic.
  if (config.icon.rgba.size() != std::size_t{config.icon.width} * config.icon.height * 4 || config.icon.width == 0) {
    return base::err("the tray icon image is not valid RGBA");
  }
  // Copied before the config is moved into the shell, because the native call needs them after the
  // lock is released.
  std::string tooltip = config.tooltip;
  Icon icon = config.icon;
  {
    std::lock_guard lock(app.shell->plugin_mu);
    // Stored before the icon is added, so the menu and handlers are in place by the time a click
    // can arrive. An earlier tray's config is replaced.
    app.shell->tray = std::move(config);
  }
  if (native::attached()) return native::add_tray_icon(*app.shell, icon, tooltip);
  return base::ok();
}

// Changes the first item with this id in the stored menu; the native icon is not touched.
base::Status set_tray_menu_item_text(const AppHandle& app, std::string_view item_id, std::string_view text) {
  std::lock_guard lock(app.shell->plugin_mu);
  if (!app.shell->tray) return base::err("no tray icon");
  for (auto& item : app.shell->tray->menu) {
    if (item.id == item_id) {
      item.text = std::string(text);
      return base::ok();
    }
  }
  return base::err("no tray menu item " + std::string(item_id));
}

namespace {

// Keeps three outcomes apart: an error when the picker failed, an empty optional when nothing was
// chosen, and otherwise the path.
base::Result<std::optional<fs::path>> pick_path(bool folder, const PickerOptions& options) {
  if (!native::attached()) return std::optional<fs::path>();  // no one to ask: cancelled
  auto r = native::pick(folder, options);
  if (!r) return base::err(r.error());
  if (!*r) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(**r));
}

}  // namespace

base::Result<std::optional<fs::path>> pick_file(const AppHandle&, const PickerOptions& options) {
  return pick_path(false, options);
}
base::Result<std::optional<fs::path>> pick_folder(const AppHandle&, const PickerOptions& options) {
  return pick_path(true, options);
}

namespace {

// The first variable that is set and not empty wins, and `fallback` is added only to HOME. With
// HOME=/home/user and ".config" the result is /home/user/.config/ plus the identifier; the folder
// is not created here.
base::Result<fs::path> data_dir(const AppHandle& app, const char* env, const char* xdg, const char* fallback) {
  fs::path base;
  if (const char* v = std::getenv(env); v && *v) base = v;
  else if (const char* x = std::getenv(xdg); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = fs::path(h) / fallback;
  else return base::err("unable to resolve app data directory");
  return base / app.shell->context.identifier;
}

}  // namespace

base::Result<fs::path> app_data_dir(const AppHandle& app) {
  if (native::attached()) {
    auto root = native::app_data_root(true);
    if (!root) return base::err(root.error());
    return fs::path(*root) / app.shell->context.identifier;
  }
  return data_dir(app, "APPDATA", "XDG_CONFIG_HOME", ".config");
}
// The identifier must stay the last component, since autostart_record takes the parent of this
// path.
base::Result<fs::path> app_local_data_dir(const AppHandle& app) {
  if (native::attached()) {
    auto root = native::app_data_root(false);
    if (!root) return base::err(root.error());
    return fs::path(*root) / app.shell->context.identifier;
  }
  return data_dir(app, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

}  // namespace appshell
