// A small file the session maps for writing and every client maps read-only: the way the session
// hands out state a Windows process reads without a system call's round trip (key state, foreground
// and input-method facts). Shared by the session (platform/winsim) and the client (platform/win).
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace win::shared {

// The session's side: a new zeroed page of `size` bytes at `path` (a file there is replaced, so a
// client of an earlier session that still maps the old one never sees this one's state).
base::Result<void*> create(const std::string& path, std::size_t size, const char* what);
// Unmaps a page `create` made and removes its file; clients keep their mapping of the removed file.
void remove(void* page, std::size_t size, const std::string& path);

// The client's side: the page at `path`, mapped read-only; null when it cannot be mapped.
const void* open(const std::string& path, std::size_t size);
void close(const void* page, std::size_t size);

}  // namespace win::shared
