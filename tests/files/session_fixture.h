// A fresh simulated session per test with this process attached, an application shell for the bodies
// that take one, and helpers to lay out files from the host side (times, links, real programs).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/appshell/app.h"
#include "platform/win/kernel32.h"
#include "platform/win/shell32.h"
#include "platform/win/sim.h"
#include "platform/win/win_text.h"
#include "platform/winsim/winsim.h"
#include "tests/platform/winsim/session_fixture.h"

namespace files_test {

namespace fs = std::filesystem;

class SessionTest : public winsim_test::SessionTest {
 protected:
  void SetUp() override {
    winsim_test::SessionTest::SetUp();
    desktop = known_folder(win::FOLDERID_Desktop);
  }

  static std::string known_folder(const win::KNOWNFOLDERID& id) {
    win::LPWSTR p = nullptr;
    EXPECT_GE(win::SHGetKnownFolderPath(id, 0, nullptr, &p), 0);
    std::string out = p ? win::text::narrow(p) : std::string();
    win::CoTaskMemFree(p);
    return out;
  }
  static fs::path host(const std::string& windows) {
    auto h = win::sim::host_path(win::text::wide(windows).c_str());
    EXPECT_TRUE(h) << windows;
    return h ? fs::path(*h) : fs::path();
  }
  static void write(const std::string& windows, const std::string& content = "x") {
    fs::create_directories(host(windows).parent_path());
    std::ofstream(host(windows), std::ios::binary) << content;
  }
  static void mkdir(const std::string& windows) { fs::create_directories(host(windows)); }
  static bool exists(const std::string& windows) { return fs::exists(fs::symlink_status(host(windows))); }
  static std::string read_host_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string read(const std::string& windows) {
    std::ifstream in(host(windows), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Last-write time in whole seconds since 1970 (negative: before).
  static void set_mtime(const std::string& windows, long long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host(windows).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << windows;
  }
  // A symbolic link at `link` to the Windows path `target`.
  static void symlink(const std::string& target, const std::string& link) {
    fs::create_directory_symlink(host(target), host(link));
  }
  // A program of this machine that the session can start (it exits at once).
  static void install_program(const std::string& windows) {
    fs::create_directories(host(windows).parent_path());
    fs::copy_file("/bin/true", host(windows), fs::copy_options::overwrite_existing);
  }
  static void shortcut(const std::string& lnk, const std::string& target, const std::string& arguments = "") {
    win::sim::Shortcut s;
    s.target = win::text::wide(target);
    s.arguments = win::text::wide(arguments);
    fs::create_directories(host(lnk).parent_path());
    ASSERT_TRUE(win::sim::write_shortcut(win::text::wide(lnk).c_str(), s)) << lnk;
  }

  std::string desktop;
};

// A built (not running) application shell: enough for the local-file scope and the data folders.
inline appshell::AppHandle test_app() {
  ::setenv("ORVELANE_APPSHELL_PORT", "0", 1);
  appshell::Context ctx;
  ctx.identifier = "com.orvelane.rireririv";
  ctx.product_name = "Orvelane";
  auto app = appshell::build({}, ctx);
  EXPECT_TRUE(app) << (app ? "" : app.error());
  return *app;
}

}  // namespace files_test
