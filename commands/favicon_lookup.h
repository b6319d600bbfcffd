// get_website_favicon_cached: the site's icon as a data URL from the per-host cache, else from the first
// of the three candidates that answers an image (then cached), else null. Runs as a task: the cache is
// read on the task's worker, the downloads wait on the HTTP driver thread, one after another.
#pragma once

#include <memory>

#include "commands/dispatch.h"

namespace commands {

void get_website_favicon_cached(std::shared_ptr<Invocation> inv, Runtime& runtime, Respond respond);

}  // namespace commands
