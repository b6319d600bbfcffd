// A fresh simulated Windows session per test, with helpers to look at its files from the host side.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/text.h"
#include "platform/win/kernel32.h"
#include "platform/win/sim.h"
#include "platform/winsim/winsim.h"
#include "tests/platform/winsim/session_fixture.h"

namespace shell_test {

inline constexpr char16_t kAppData[] = u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.test";
inline constexpr char16_t kMarker[] = u"C:\\Users\\user\\AppData\\Roaming\\com.orvelane.test\\system-state-recovery.json";

struct TempDirectory {
  std::filesystem::path path;
  TempDirectory() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvelane-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class SimSession : public winsim_test::SessionTest {
 protected:
  void SetUp() override {
    winsim_test::SessionTest::SetUp();
    // Programs this test starts reach the same session.
    if (session) ::setenv("WINSIM_SOCKET", session->running.socket_path().c_str(), 1);
  }
  void TearDown() override {
    winsim_test::SessionTest::TearDown();
    ::unsetenv("WINSIM_SOCKET");
  }

  static std::string host(std::u16string_view windows_path) {
    auto p = win::sim::host_path(std::u16string(windows_path).c_str());
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
    return p ? *p : std::string();
  }
  static std::string read_host(std::u16string_view windows_path) {
    std::ifstream in(host(windows_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool exists(std::u16string_view windows_path) { return std::filesystem::exists(host(windows_path)); }
  static void write_host(std::u16string_view windows_path, const std::string& bytes) {
    std::filesystem::path p = host(windows_path);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string utf8(std::u16string_view s) { return base::utf16_to_utf8_lossy(s); }
};

// What of COM this thread holds when made (earlier tests may keep some by design), so a test can see
// that nothing more is left behind.
struct ComBaseline {
  unsigned initializations = win::sim::com_initializations(win::GetCurrentThreadId());
  long long references = win::sim::com_live_references(win::GetCurrentThreadId());
  void expect_unchanged() const {
    EXPECT_EQ(win::sim::com_initializations(win::GetCurrentThreadId()), initializations);
    EXPECT_EQ(win::sim::com_live_references(win::GetCurrentThreadId()), references);
  }
};

}  // namespace shell_test
