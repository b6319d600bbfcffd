// The remote-services stand-in (tests/standin/server.mjs) for GoogleTest cases: started with Node, its
// info read from the file it writes, faults and controls sent over its plain-HTTP control API, stopped
// when the object goes. Needs `node` on the PATH and the script's path: the definition
// ORVELANE_STANDIN_SCRIPT (a compile definition, see tests/commands/CMakeLists.txt) or
// ORVELANE_SOURCE_DIR.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/base/eventually.h"

// Runs a Node server as a child process for the lifetime of one object and talks to it over HTTP
// with libcurl. The constructor spawns the process, then polls for a JSON file in a fresh
// temporary folder and returns only once that file holds an object, so the accessors and control
// calls can rely on info_. Faults and log reads go through control(), which takes its base address
// from that JSON. The destructor ends the child before it deletes the folder.
extern char** environ;

namespace standin {

class Standin {
 public:
  Standin() {
#ifdef ORVELANE_STANDIN_SCRIPT
    const std::string script = ORVELANE_STANDIN_SCRIPT;
#else
    const char* src = std::getenv("ORVELANE_SOURCE_DIR");
    if (!src) throw std::runtime_error("ORVELANE_SOURCE_DIR is not set (run through ctest)");
    const std::string script = std::string(src) + "/tests/standin/server.mjs";
#endif
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/orvelane-standin-gtest-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    dir_ = tmpl;
    const std::string info = dir_ + "/info.json";
    // Its standard input is a pipe of ours: if this process dies, the stand-in sees the end and stops.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // A pipe reports its end only when no write descriptor is left, so a child that kept its own
    // copy would not see ours close.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"node", script.c_str(), "--info", info.c_str(), "--exit-on-stdin-close", nullptr};
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    stdin_ = fds[1];
    if (rc != 0) throw std::runtime_error("cannot start node");
    const bool started = test_support::eventually(
        [&] {
          std::ifstream in(info);
          // With exceptions off, an absent, empty or half-written file parses to a discarded
          // value; that is not an object, so the poll simply tries again.
          nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
          if (parsed.is_object()) {
            info_ = parsed;
            return true;
          }
          int status = 0;
          // WNOHANG gives 0 while the child runs and its pid once it has ended, so an early exit
          // is reported here without using up the 60 seconds.
          if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("the stand-in ended at start");
          return false;
        },
        std::chrono::seconds(60));
    if (!started) throw std::runtime_error("the stand-in did not start");
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    std::error_code ec;
    // Runs after the child is reaped, so it can no longer write here; the error_code form keeps a
    // failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  std::string http() const { return info_.at("http"); }
  std::string https() const { return info_.at("https"); }
  std::string ca_file() const { return info_.at("ca"); }
  const nlohmann::json& info() const { return info_; }

  // POST /__standin/faults {path, mode, ...params}
  void fault(const std::string& path, const std::string& mode, nlohmann::json params = nlohmann::json::object()) {
    // Set after the caller's params, so these two win over entries of the same name; params is a
    // copy, so the caller's object stays unchanged.
    params["path"] = path;
    params["mode"] = mode;
    control("POST", "faults", params);
  }
  void clear_faults() { control("DELETE", "faults", nullptr); }
  nlohmann::json log() { return control("GET", "log", nullptr); }
  nlohmann::json control(const std::string& method, const std::string& action, const nlohmann::json& body) {
    CURL* c = curl_easy_init();
    std::string out;
    const std::string url = http() + "/__standin/" + action;
    const std::string data = body.is_null() ? std::string() : body.dump();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl keeps only the pointer, so data must outlive curl_easy_perform. A null body skips
    // this, and the request goes out without one.
    if (!data.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, data.c_str());
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning anything other than s * n would make libcurl abort the
    // transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || status != 200) throw std::runtime_error("stand-in control " + action + " failed: " + out);
    // A 200 reply that is not JSON comes back as a discarded value, not as an exception.
    return nlohmann::json::parse(out, nullptr, false);
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  nlohmann::json info_;
};

}  // namespace standin
