// A fresh simulated session per test, with this process attached, and small message-loop helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/win/sim.h"
#include "platform/win/user32.h"
#include "platform/winsim/winsim.h"
#include "tests/platform/winsim/session_fixture.h"
#include "tests/base/eventually.h"

namespace wintest {

using SessionTest = winsim_test::SessionTest;

// A session that serves its desktop view.
class ViewSessionTest : public SessionTest {
 protected:
  winsim::Options options() override {
    winsim::Options o;
    // The port isn't fixed here, so http() asks the running session for its number.
    o.http_port = 0;
    return o;
  }
  // One plain HTTP/1.1 request to the desktop view; the whole response.
  std::string http(const std::string& method, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(session->running.http_port()));
    // Stays empty if the connection fails, so a caller sees an empty string and no error.
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const int port = session->running.http_port();
      // The cookie's name is derived from the port and its value is the session's view token, so
      // both are read from the live session. Content-Length 0 marks the body as empty for whatever
      // method is passed.
      std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " +
                        winsim::view_cookie_name(port) + "=" + session->running.view_token() + "\r\nContent-Length: 0\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      char buf[4096];
      // Appends until recv returns 0 or an error. The response's own length isn't parsed, so the
      // call depends on the server closing the connection.
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }
};

// Dispatches this thread's messages until `done` holds or 5 s pass.
inline bool pump_until(const std::function<bool()>& done) {
  return test_support::eventually(
      [&] {
        // Checked before pumping, so a condition that already holds leaves the queue untouched.
        if (done()) return true;
        win::MSG msg;
        while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
        // Checked again because a handler just dispatched may have made it true.
        return done();
      },
      std::chrono::seconds(5));
}

// Only the image is required: program(u"a.exe") gets title "App" and class "SimAppWindow". Fields
// not set here keep the defaults of Program.
inline win::sim::Program program(std::u16string image, std::u16string title = u"App",
                                 std::u16string cls = u"SimAppWindow") {
  win::sim::Program p;
  p.image_name = std::move(image);
  p.title = std::move(title);
  p.class_name = std::move(cls);
  return p;
}

}  // namespace wintest
