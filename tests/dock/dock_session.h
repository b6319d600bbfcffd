// The dock's tests run on the shell tests' session with an application shell attached.
#pragma once

#include "dock/dock_state.h"
#include "tests/shell/app_session.h"

namespace dock_test {
using DockSession = shell_test::AppSession;
}  // namespace dock_test
