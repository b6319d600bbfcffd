// The end of the session as the program hears it: the answer to each message comes only after what
// it asks for has been done, and only an end that happens quits.
#include "app/session_end.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/win/user32.h"
#include "tests/shell/sim_session.h"

namespace app {
namespace {

struct Sent {
  win::UINT message;
  win::WPARAM wparam;
};

struct Case {
  const char* name;
  std::vector<Sent> sent;
  // What had happened when each answer came, one line per message.
  std::vector<std::string> after_each;
};

class SessionEnd : public shell_test::SimSession {};

TEST_F(SessionEnd, TheQuitIsOverBeforeTheAnswerAndOnlyAnEndThatHappensQuits) {
  const Case cases[] = {
      {"asked then ended",
       {{win::WM_QUERYENDSESSION, 0}, {win::WM_ENDSESSION, win::TRUE}},
       {"agreed:", "answered:quit,exit"}},
      {"another program kept the session",
       {{win::WM_QUERYENDSESSION, 0}, {win::WM_ENDSESSION, win::FALSE}},
       {"agreed:", "answered:"}},
      {"told twice",
       {{win::WM_ENDSESSION, win::TRUE}, {win::WM_ENDSESSION, win::TRUE}},
       {"answered:quit,exit", "answered:quit,exit"}},
  };
  for (const Case& c : cases) {
    std::mutex mu;
    std::vector<std::string> done;
    auto note = [&](const char* what) {
      std::lock_guard lock(mu);
      done.push_back(what);
    };
    SessionEndPorts ports;
    ports.quit = [&] { note("quit"); };
    ports.exit = [&] { note("exit"); };
    ASSERT_TRUE(start_session_end_listener(ports)) << c.name;
    const win::HWND window = win::FindWindowW(kSessionEndClass, nullptr);
    ASSERT_NE(window, nullptr) << c.name;
    std::vector<std::string> after_each;
    for (const Sent& s : c.sent) {
      const win::LRESULT answer =
          win::SendMessageW(window, s.message, s.wparam, static_cast<win::LPARAM>(win::ENDSESSION_LOGOFF));
      std::string line = s.message == win::WM_QUERYENDSESSION ? (answer ? "agreed:" : "refused:") : "answered:";
      std::lock_guard lock(mu);
      for (std::size_t i = 0; i < done.size(); ++i) line += (i ? "," : "") + done[i];
      after_each.push_back(line);
    }
    stop_session_end_listener();
    EXPECT_EQ(after_each, c.after_each) << c.name;
    EXPECT_EQ(win::FindWindowW(kSessionEndClass, nullptr), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace app
