// Scripted answers for the test shells, so a browser test can stand in for commands whose bodies are not
// built (or make a real one fail, hang or answer oddly) and see every call a page made.
//
// With ORVELANE_TEST_SCRIPT=<file>, a program command named in the file is answered from it (the file is
// read again whenever it changes, so a test can rewrite it between steps):
//   {"<command>": ANSWER or [ANSWER, ...]}   a list answers call by call, its last answer repeats
//   ANSWER: {"value": JSON} | {"error": "text"} | {"never": true}, with optional "delayMs": N and
//           "emit": [{"event", "payload", "to"?}] (sent just before the answer, as native code would)
// With ORVELANE_TEST_CALLS=<file>, every program command call is appended to it as one JSON line
// {"seq", "cmd", "args", "window"}. Commands the script does not name go to the shell's own handler.
#pragma once

#include "platform/appshell/app.h"

namespace test_shell {

// Records the call; answers it and gives true when the script names its command. UI thread only.
bool answer_from_script(appshell::CommandCall& call);

}  // namespace test_shell
