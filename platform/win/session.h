// Attaching a process to the simulated Windows session: every other call of platform/win goes to the
// session this process is attached to. The socket path comes from WINSIM_SOCKET unless given.
#pragma once

#include <string>

#include "base/result.h"

namespace win {

struct SessionOptions {
  std::string socket_path;   // empty: the environment variable WINSIM_SOCKET
  std::string process_name;  // image name shown to others ("orvelane-rireririv.exe"); empty: the program's
  std::string image_path;    // Windows path of the executable; empty: the one GetModuleFileNameW answers
};

// Owns the attachment; destroying it detaches (the process then counts as ended, exit code 0, unless
// ExitCode was set). At most one session per process at a time.
class Session {
 public:
  Session() = default;
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  bool attached() const { return attached_; }
  void set_exit_code(unsigned code) { exit_code_ = code; }
  void detach();

 private:
  friend base::Result<Session> connect(const SessionOptions& options);
  bool attached_ = false;
  unsigned exit_code_ = 0;
};

base::Result<Session> connect(const SessionOptions& options = {});

// Whether this process is attached (calls made while detached fail with ERROR_NOT_READY).
bool session_attached();

}  // namespace win
