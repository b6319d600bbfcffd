// Builder, event loop, replies, events and managed state.
#include "platform/appshell/app.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.h"

#include "platform/appshell/native.h"
#include "platform/appshell/shell_state.h"
#include "platform/appshell/test_hooks.h"

namespace appshell {

// Carries a shell from start-up to exit and gives each page call a single answer. build moves the
// builder's parts into one shared Shell and starts the page server; run then makes its caller the
// UI thread, creates windows, sets up plugins and takes posted closures or session messages until
// an exit code is set. Other threads reach that loop through run_on_ui_thread and exit, which
// change the queue and exit code under loop_mu and then wake it. Emits go straight to the bridge
// on the calling thread. A Responder's copies share one slot, whose atomic flag lets the first
// answer through.
struct Responder::Slot {
  std::string name;
  std::atomic<bool> answered{false};
  // Sends the answer: ok, the JSON text (when not binary), the bytes (when binary).
  std::function<void(bool ok, std::string json, std::optional<std::vector<std::uint8_t>> bytes)> sink;
  ~Slot() {
    // Runs when the last Responder copy goes, for instance when a queued closure is dropped at
    // exit. Setting the flag here too keeps a call that was already answered from getting a second
    // reply.
    if (!answered.exchange(true) && sink) {
      sink(false, nlohmann::json("Command " + name + " ended without a reply").dump(), std::nullopt);
    }
  }
  bool send(bool ok, std::string json, std::optional<std::vector<std::uint8_t>> bytes) {
    // The exchange tests and sets in one step, so of two threads answering at once exactly one
    // sees false and goes on to the sink.
    if (answered.exchange(true)) return false;
    if (sink) sink(ok, std::move(json), std::move(bytes));
    return true;
  }
};

bool Responder::resolve(const nlohmann::json& value) {
  // A default-made Responder has no slot and returns false. The replace handler turns invalid
  // UTF-8 into replacement characters, where a plain dump would throw.
  return slot && slot->send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::nullopt);
}
bool Responder::resolve_json_text(std::string compact_json) {
  return slot && slot->send(true, std::move(compact_json), std::nullopt);
}
bool Responder::resolve_bytes(std::vector<std::uint8_t> bytes) {
  // The sink recognises a binary reply by the optional being set, so an empty vector still counts
  // as bytes and not as an empty JSON answer.
  return slot && slot->send(true, {}, std::move(bytes));
}
bool Responder::reject(std::string text) {
  return slot && slot->send(false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            std::nullopt);
}
bool Responder::answered() const { return slot && slot->answered.load(); }

Responder make_responder(std::string name,
                         std::function<void(bool, std::string, std::optional<std::vector<std::uint8_t>>)> sink) {
  Responder r;
  r.slot = std::make_shared<Responder::Slot>();
  r.slot->name = std::move(name);
  r.slot->sink = std::move(sink);
  return r;
}

namespace {

// Needs sodium_init to have succeeded, which build sees to. 24 random bytes become 48 hex digits,
// and the buffer's 49th place takes the terminating zero.
std::string random_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::uint16_t configured_port() {
  // A fixed port keeps the pages' origin, and with it their local storage, the same across runs.
  const char* env = std::getenv("ORVELANE_APPSHELL_PORT");
  if (!env || !*env) return 47631;
  long v = std::strtol(env, nullptr, 10);
  // The range is checked before narrowing: 70000 would wrap to 4464 in 16 bits, so it falls back
  // to the default instead. 0 passes the check, and build keeps whatever port the server reports.
  return v >= 0 && v <= 65535 ? static_cast<std::uint16_t>(v) : 47631;
}

}  // namespace

// The kernel ends each argument with a zero byte, so "app\0\0-v\0" gives "app", "" and "-v": empty
// arguments survive. A failed read gives an empty list.
std::vector<std::string> own_command_line() {
  std::string cmdline = base::read_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < cmdline.size();) {
    std::size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

namespace {

// The info file holds the run's secret: it is for the user alone, and so is a folder made for it. A
// folder that already exists is the launcher's choice and is left as it is.
void write_private_file(const std::string& path, const std::string& text) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // Makes one level only, and the result is ignored because an existing folder is a normal case.
  if (!dir.empty()) ::mkdir(dir.c_str(), 0700);
  (void)base::write_file_atomic(path, text, base::AtomicWriteOptions{.durable = false, .temp = {}, .owner_only = true});
}

}  // namespace

// Writes where a launcher finds the origin, the secret and each window's page URL (tests, scripts/run).
void write_shell_info(Shell& shell) {
  const char* path = std::getenv("ORVELANE_APPSHELL_INFO");
  if (!path || !*path) return;
  nlohmann::json windows = nlohmann::json::object();
  {
    std::lock_guard lock(shell.win_mu);
    for (const auto& [label, w] : shell.windows) {
      windows[label] = {{"url", window_page_url(shell.handle(), label, w.config.url)}, {"visible", w.visible}};
    }
  }
  nlohmann::json info = {{"origin", shell.origin()}, {"secret", shell.secret}, {"pid", ::getpid()},
                         {"windows", windows}};
  {
    // Taken after win_mu has been released, so the two mutexes are never held together here.
    std::lock_guard lock(shell.plugin_mu);
    info["opened"] = shell.opened;
    info["installs"] = shell.installs;
  }
  write_private_file(path, info.dump() + '\n');
}

base::Result<AppHandle> build(Builder builder, Context context) {
  for (auto& p : builder.plugins) {
    // Runs while the context is still in place; it is moved into the shell further down.
    if (p.before_build && !p.before_build(context)) std::exit(0);
  }
  if (sodium_init() < 0) return base::err("libsodium could not be initialised");
  auto shell = std::make_shared<Shell>();
  // Lets code that holds only a Shell& reach the shared ownership, as the bridge does when a reply
  // sink keeps a weak pointer.
  shell->self = shell;
  shell->context = std::move(context);
  shell->plugins = std::move(builder.plugins);
  shell->state = std::move(builder.state);
  shell->invoke_handler = std::move(builder.invoke_handler);
  shell->any_thread_handler = std::move(builder.any_thread_handler);
  shell->window_event_handler = std::move(builder.window_event_handler);
  shell->setup_hook = std::move(builder.setup_hook);
  if (const char* host = std::getenv("ORVELANE_APPSHELL_HOST"); host && *host) shell->host = host;
  shell->secret = random_secret();
  // Started after the secret and the handlers are stored, because the server's callbacks read
  // them.
  auto port = shell->server.start(configured_port(), page_callbacks(*shell));
  if (!port) return base::err("page server: " + port.error());
  shell->port = *port;
  return AppHandle{shell};
}

namespace {

// Windows come first so that plugins and the setup hook can find them. A failure ends the process
// from here, so neither the Exit event nor any plugin's on_exit follows.
void run_plugins_and_setup(Shell& shell) {
  AppHandle app = shell.handle();
  create_declared_windows(shell);
  for (auto& p : shell.plugins) {
    if (!p.setup) continue;
    auto st = p.setup(app);
    if (!st) {
      std::fprintf(stderr, "failed to set up plugin %s: %s\n", p.name.c_str(), st.error().c_str());
      std::exit(1);
    }
  }
  if (shell.setup_hook) {
    auto st = shell.setup_hook(app);
    if (!st) {
      std::fprintf(stderr, "failed to run setup hook: %s\n", st.error().c_str());
      std::exit(1);
    }
  }
}

}  // namespace

namespace {

int g_end_signal_fd = -1;  // the write end of the pipe the handler below writes to

// May interrupt any code at any point, so it does no more than write one byte, and it restores
// errno for the code it interrupted. The byte is the signal number, 15 for SIGTERM or 2 for
// SIGINT, which leaves 0 free to mean "stop".
void on_end_signal(int sig) {
  const int saved = errno;
  const char c = static_cast<char>(sig);
  if (g_end_signal_fd >= 0) (void)::write(g_end_signal_fd, &c, 1);
  errno = saved;
}

// SIGTERM and SIGINT while the loop runs become the shell's exit request, so the program's exit
// steps run as for any other exit. Once the first is taken the former handling is back, so a second
// signal ends the process at once.
class EndSignals {
 public:
  explicit EndSignals(const AppHandle& app) {
    // Without a pipe no thread is started and signals keep their former handling; the destructor
    // recognises this by the watcher not being joinable.
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    // Set before the handlers are installed, so the first signal already finds the pipe.
    g_end_signal_fd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // A signal the launcher told us to ignore stays ignored (a script's background job ignores
    // Ctrl-C and ends the program with SIGTERM instead).
    for (auto [sig, old] : {std::pair{SIGTERM, &old_term_}, std::pair{SIGINT, &old_int_}}) {
      ::sigaction(sig, nullptr, old);
      if (old->sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
    }
    // The real work happens on this thread, since exit locks a mutex and a signal handler must
    // not. The captured handle keeps the shell alive until the thread ends.
    watcher_ = std::thread([this, app] {
      char c = 0;
      while (::read(fds_[0], &c, 1) < 0 && errno == EINTR) {
      }
      if (c == 0) return;  // the loop ended first
      ::sigaction(SIGTERM, &old_term_, nullptr);
      ::sigaction(SIGINT, &old_int_, nullptr);
      appshell::exit(app, 0);
    });
  }
  ~EndSignals() {
    if (!watcher_.joinable()) return;
    // Wakes a watcher that is still reading. If a signal has already ended it, the byte just stays
    // in the pipe.
    const char stop = 0;
    (void)::write(fds_[1], &stop, 1);
    // The pipe may be closed only after the watcher has stopped reading from it.
    watcher_.join();
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGINT, &old_int_, nullptr);
    // Cleared once the old handlers are back and before the descriptors close, so a later signal
    // does not write to a number that another file may have taken over.
    g_end_signal_fd = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The watcher holds this object's address, and the descriptors have one owner, so it can be
  // neither copied nor moved.
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  int fds_[2] = {-1, -1};
  struct sigaction old_term_ {};
  struct sigaction old_int_ {};
  std::thread watcher_;
};

}  // namespace

int run(const AppHandle& app, RunEventHandler handler) {
  Shell& shell = *app.shell;
  {
    // is_ui_thread reads both fields under the same mutex, so it never sees the flag without the
    // thread id.
    std::lock_guard lock(shell.loop_mu);
    shell.ui_thread = std::this_thread::get_id();
    shell.loop_running = true;
  }
  // Built in place because the type cannot be moved; the optional lets the signal handling end
  // before run returns.
  std::optional<EndSignals> end_signals(std::in_place, app);
  // Attached to a session, the UI thread's message queue is the loop: window, tray and wake-up
  // messages all arrive there; posted closures wait in our queue and a wake-up message announces them.
  const bool session = native::attached();
  if (session) {
    if (auto st = native::prepare(shell); !st) {
      std::fprintf(stderr, "the UI thread cannot join the session: %s\n", st.error().c_str());
      return 1;
    }
  }
  run_plugins_and_setup(shell);
  if (handler) handler(app, RunEvent{RunEventKind::Ready, 0});
  // Written after setup and Ready, so windows and plugin entries made there are included.
  write_shell_info(shell);
  int code = 0;
  for (;;) {
    // Declared inside the loop so that a finished closure and its captures are destroyed before
    // the next wait; a reply it left unanswered goes out then.
    std::function<void()> task;
    if (session) {
      // One wake-up message per posted closure keeps closures and window messages in arrival order.
      {
        std::lock_guard lock(shell.loop_mu);
        if (shell.exit_code) {
          code = *shell.exit_code;
          break;
        }
      }
      if (!native::next_message(shell)) {
        std::lock_guard lock(shell.loop_mu);
        // A message loop that ends by itself counts as exit code 0, unless a code was already
        // asked for. The next pass leaves through the check above.
        if (!shell.exit_code) shell.exit_code = 0;
      }
      continue;
    }
    {
      std::unique_lock lock(shell.loop_mu);
      // The condition also covers closures posted before the wait began. An exit code takes
      // precedence over a queue that still has entries.
      shell.loop_cv.wait(lock, [&] { return !shell.queue.empty() || shell.exit_code.has_value(); });
      if (shell.exit_code) {
        code = *shell.exit_code;
        break;
      }
      task = std::move(shell.queue.front());
      shell.queue.pop_front();
    }
    // Run with the lock released, because a closure may itself post or ask for the exit, and both
    // take loop_mu.
    task();
  }
  // Closures still queued when the exit was asked are dropped unrun (whoever waits on them sees its
  // channel close); they are destroyed outside the lock, as their destructors may post or reply.
  std::deque<std::function<void()>> dropped;
  {
    // Ending the loop and emptying the queue in one locked step leaves no gap in which
    // run_on_ui_thread could accept a closure that nobody would run.
    std::lock_guard lock(shell.loop_mu);
    shell.loop_running = false;
    shell.loop_ended = true;
    dropped.swap(shell.queue);
  }
  dropped.clear();
  // From here on posting is refused and is_ui_thread is false, even on this thread.
  if (handler) handler(app, RunEvent{RunEventKind::Exit, code});
  for (auto& p : shell.plugins) {
    if (p.on_exit) p.on_exit(app);
  }
  end_signals.reset();  // from here a signal ends the process as it would without us
  // Stopped before a restart, since the new program image starts a page server of its own, by
  // default on the same port.
  shell.server.stop();
  if (shell.restart_requested) {
    char buf[4096];
    // readlink adds no terminating zero, so one byte of the buffer is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = 0;
      std::vector<std::string> args = own_command_line();
      // The pointers lead into the strings of args, which must stay unchanged until execv. That
      // call returns only on failure, and then run ends normally with its code.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(buf, argv.data());
    }
  }
  return code;
}

// Takes one closure per call, to match the one wake-up message sent for each post in a session.
// Once an exit is asked it returns false and leaves the rest for run to drop.
bool run_next_posted(Shell& shell) {
  std::function<void()> task;
  {
    std::lock_guard lock(shell.loop_mu);
    if (shell.exit_code || shell.queue.empty()) return false;
    task = std::move(shell.queue.front());
    shell.queue.pop_front();
  }
  task();
  return true;
}

base::Status run_on_ui_thread(const AppHandle& app, std::function<void()> task) {
  if (!app.shell) return base::err("event loop is not running");
  Shell& shell = *app.shell;
  {
    std::lock_guard lock(shell.loop_mu);
    // Before run starts neither condition holds, so early closures are accepted and wait in the
    // queue for the loop.
    if (shell.loop_ended || shell.exit_code) return base::err("event loop is not running: the application is exiting");
    shell.queue.push_back(std::move(task));
  }
  // The condition variable wakes the plain loop; a session's loop blocks on messages instead and
  // needs the wake-up below.
  shell.loop_cv.notify_one();
  if (native::attached()) native::wake(shell);
  return base::ok();
}

bool is_ui_thread(const AppHandle& app) {
  if (!app.shell) return false;
  std::lock_guard lock(app.shell->loop_mu);
  return app.shell->loop_running && app.shell->ui_thread == std::this_thread::get_id();
}

void exit(const AppHandle& app, int code) {
  if (!app.shell) return;
  {
    std::lock_guard lock(app.shell->loop_mu);
    // The first code wins: exit(app, 3) followed by exit(app, 0) ends with 3.
    if (!app.shell->exit_code) app.shell->exit_code = code;
  }
  app.shell->loop_cv.notify_one();
  if (native::attached()) native::wake(*app.shell);
}

void restart(const AppHandle& app) {
  if (!app.shell) return;
  // Set before the exit is asked, so the loop that this call ends finds the flag when it decides
  // whether to start again.
  app.shell->restart_requested = true;
  exit(app, 0);
}

void listen_any(const AppHandle& app, EventListener listener) {
  // Senders copy this list under the same mutex and call the listeners after releasing it, so a
  // listener may itself add another.
  std::lock_guard lock(app.shell->listen_mu);
  app.shell->listeners.push_back(std::move(listener));
}

namespace {

// Refused while a test has set a failure.
base::Status emit_hook(Shell& shell) {
  std::lock_guard lock(shell.test_mu);
  if (shell.emit_failure) return base::err(*shell.emit_failure);
  return base::ok();
}

}  // namespace

base::Status emit(const AppHandle& app, std::string_view event, const nlohmann::json& payload) {
  if (!app.shell) return base::err("no application");
  if (auto s = emit_hook(*app.shell); !s) return s;
  send_event(*app.shell, std::nullopt, event, payload, std::nullopt);
  return base::ok();
}

base::Status emit_to(const AppHandle& app, std::string_view label, std::string_view event,
                     const nlohmann::json& payload) {
  if (!app.shell) return base::err("no application");
  if (auto s = emit_hook(*app.shell); !s) return s;
  send_event(*app.shell, std::string(label), event, payload, std::nullopt);
  return base::ok();
}

base::Status emit_json_text(const AppHandle& app, std::string_view event, std::string_view payload_json) {
  if (!app.shell) return base::err("no application");
  // The text is spliced unchanged into the event frame, so malformed JSON here would break the
  // whole frame for the page.
  if (!nlohmann::json::accept(payload_json)) return base::err("event payload is not JSON");
  if (auto s = emit_hook(*app.shell); !s) return s;
  send_event_text(*app.shell, std::nullopt, event, payload_json, std::nullopt);
  return base::ok();
}

base::Status emit_to_json_text(const AppHandle& app, std::string_view label, std::string_view event,
                               std::string_view payload_json) {
  if (!app.shell) return base::err("no application");
  if (!nlohmann::json::accept(payload_json)) return base::err("event payload is not JSON");
  if (auto s = emit_hook(*app.shell); !s) return s;
  send_event_text(*app.shell, std::string(label), event, payload_json, std::nullopt);
  return base::ok();
}

base::Status emit_event(const AppHandle& app, const records::EventMessage& message) {
  if (message.target.empty()) return emit_json_text(app, message.name, message.payload);
  return emit_to_json_text(app, message.target, message.name, message.payload);
}

namespace test_hooks {

void fail_emits(const AppHandle& app, std::optional<std::string> error) {
  std::lock_guard lock(app.shell->test_mu);
  app.shell->emit_failure = std::move(error);
}

base::Result<WindowConfig> window_config(const Window& w) {
  std::lock_guard lock(w.app.shell->win_mu);
  auto it = w.app.shell->windows.find(w.label);
  if (it == w.app.shell->windows.end()) return base::err("window not found: " + w.label);
  // Returns a copy, made while the lock is held, so later changes to the window do not show in it.
  return it->second.config;
}

bool listens(const AppHandle& app, std::string_view label, std::string_view event) {
  std::lock_guard lock(app.shell->conn_mu);
  for (const auto& [id, conn] : app.shell->connections) {
    // True when at least one open connection of that label has subscribed to the event.
    if (conn.label == label && conn.events.contains(std::string(event))) return true;
  }
  return false;
}

}  // namespace test_hooks

std::shared_ptr<void> managed_state(const AppHandle& app, std::type_index type) {
  if (!app.shell) return nullptr;
  // Matches the exact type given to manage: a value registered as a derived class is not found
  // under its base. No lock is taken, as build fills the map before it hands out the handle.
  auto it = app.shell->state.find(type);
  return it == app.shell->state.end() ? nullptr : it->second;
}

// The reference points into the shell, so it is valid only while some handle keeps the shell
// alive.
const Context& context(const AppHandle& app) { return app.shell->context; }

std::string origin(const AppHandle& app) { return app.shell->origin(); }

std::string window_page_url(const AppHandle& app, std::string_view label, std::string_view page_url) {
  std::string url = app.shell->origin();
  if (page_url.empty() || page_url.front() != '/') url += '/';
  // The page's own fragment is dropped to make room for the shell's: "/a.html#top" keeps
  // "/a.html". Without a "#" the whole text is kept.
  std::string_view base = page_url.substr(0, page_url.find('#'));
  url += base;
  url += "#orvelane-window=";
  // Escaping keeps a label with "&" or "#" from breaking up the fragment: "my win" becomes
  // "my%20win". The unsigned cast stops a byte above 127 from being sign-extended and printed as
  // more than two digits.
  for (char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
      url += c;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      url += buf;
    }
  }
  // Browsers do not send the fragment in the page request, so the page has to pass the secret on
  // itself when it opens the bridge. Being hex, it needs no escaping.
  url += "&orvelane-secret=" + app.shell->secret;
  return url;
}

}  // namespace appshell
