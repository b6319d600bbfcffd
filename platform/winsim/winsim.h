// The simulated Windows session: serving it (the `winsim` program) and starting one inside a test
// process. The session's state lives in the server; processes reach it through platform/win.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/win/session.h"

namespace winsim {

struct Options {
  std::string socket_path;  // empty: <root>/winsim.sock
  std::string root;         // session folder holding the drives; empty: a fresh temporary folder
  std::string user = "user";
  int http_port = -1;       // desktop view: -1 none, 0 a free port, otherwise that port (loopback)
  int width = 1920;         // primary monitor
  int height = 1080;
  double scale = 1.0;
  bool explorer = true;     // start with Explorer running
  bool tray_notify_window = true;  // false: the taskbar has no TrayNotifyWnd (its icons stay in UI Automation)
};

struct Server;  // the running session (threads, socket, state)

// A running session; stopping it (destruction) closes every connection.
class Running {
 public:
  explicit Running(std::unique_ptr<Server> server);
  Running(Running&&) noexcept;
  Running& operator=(Running&&) noexcept;
  ~Running();
  const std::string& socket_path() const;
  const std::string& root() const;
  int http_port() const;  // -1 when no desktop view is served
  // The desktop view's credential: a request carries it as `?token=` (the view then sets it as the
  // cookie view_cookie_name(http_port())) or as that cookie; empty when no view is served.
  const std::string& view_token() const;
  std::string view_url() const;  // http://127.0.0.1:<port>/?token=<token>
  void wait();            // until a "shutdown" control request arrives, or request_shutdown()
  void request_shutdown();  // wakes wait() (a signal handler's thread, for one)

 private:
  std::unique_ptr<Server> server_;
};

base::Result<Running> serve(const Options& options);

// The cookie holding the desktop view's credential, named by port: a host's cookies reach all its
// ports, so two sessions' views on one machine keep apart.
std::string view_cookie_name(int port);

// A fresh session for one test: server threads on a temporary socket and folder (removed at the end),
// with the calling process attached to it.
struct InProcess {
  Running running;
  win::Session session;
  bool remove_root = false;
  InProcess(Running r, win::Session s, bool remove) : running(std::move(r)), session(std::move(s)), remove_root(remove) {}
  InProcess(InProcess&&) = default;
  ~InProcess();
};

base::Result<std::unique_ptr<InProcess>> start_in_process(Options options = {});

}  // namespace winsim
