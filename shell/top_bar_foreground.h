// The top bar steps out of a full-screen program's way, and back, as soon as the foreground changes:
// on the shell's foreground watch, a change of the answer of the foreground test for `top-bar` posts
// the bar's placement to the UI thread (at most one waits). The page's slower re-sync stays beside it.
#pragma once

#include "base/result.h"
#include "platform/appshell/handle.h"

namespace shell {

// Setup hook (UI thread): joins the foreground watch once.
base::Status follow_foreground_for_top_bar(const appshell::AppHandle& app);

}  // namespace shell
