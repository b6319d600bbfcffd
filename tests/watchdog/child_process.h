// A host process started by a test: arguments, a pipe to its stdin and one from its stdout, signals
// and a bounded wait for its exit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/eventually.h"

// Spawns a program with its stdin and stdout on pipes and lets a test follow it line by line.
// Output moves from the pipe into pending_, and from there, one complete line at a time, into
// lines_. The exit status can be collected from the system only once, so wait() stores it, and the
// destructor looks at the stored result before it kills and reaps. A failed pipe or spawn does not
// throw: callers check started() first.
extern char** environ;

namespace watchdog_test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec leaves the child with just the copies dup2 makes on 0 and 1, which lose the
    // flag. Otherwise it would hold the write end of its own stdin, and close_stdin() would not
    // give it an end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into `all`, so it must be complete before this loop and stay unchanged
    // until the spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~ChildProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (pid_ > 0 && !exit_code_ && !signalled_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Lines of stdout until one equals `wanted` (or the time runs out); everything read is kept.
  bool read_until(const std::string& wanted, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Buffered lines go first, as one read may bring several: "a\nb\nc" read while waiting for
      // "a" leaves "b\nc", so a later call for "b" succeeds without polling, and "c" waits for its
      // newline.
      for (std::size_t pos; (pos = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, pos);
        pending_.erase(0, pos + 1);
        lines_.push_back(line);
        if (line == wanted) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      // End of output or a read error; an unfinished last line stays in pending_ and does not
      // reach lines_.
      if (n <= 0) return false;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }

  void signal(int sig) { ::kill(pid_, sig); }
  void close_stdin() {
    ::close(stdin_);
    // Keeps the destructor from closing a descriptor number that may have been reused since.
    stdin_ = -1;
  }
  // The exit code, or nullopt when it did not end in time; a death by signal gives 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (exit_code_) return exit_code_;
    test_support::eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          signalled_ = WIFSIGNALED(status);
          // For example, SIGKILL is 9 and gives 137. A program that itself exits with 137 gives
          // the same number; signalled_ tells the two apart.
          exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
  bool signalled_ = false;
};

}  // namespace watchdog_test
