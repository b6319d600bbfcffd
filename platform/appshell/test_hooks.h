// Hooks for tests of code that uses the shell: events that fail to leave, and the attributes a window
// was created with. Not for the program's own use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/appshell/handle.h"
#include "platform/appshell/window.h"

namespace appshell::test_hooks {

// While an error is set, every emit and emit_to of the application fails with it and sends nothing.
void fail_emits(const AppHandle& app, std::optional<std::string> error);
// The builder attributes of a window as it was created (later changes of its flags included).
base::Result<WindowConfig> window_config(const Window& w);
// Whether a page connected as `label` has told the shell that it listens to `event`: a test that sends
// an event right after a page loads waits for this, since the page's listen and the event travel apart.
bool listens(const AppHandle& app, std::string_view label, std::string_view event);

}  // namespace appshell::test_hooks
