/*
 * Derives the ids under which applications and windows are published, and compares and serializes
 * the finished lists.
 */
#include "dock/running_apps_records.h"

#include <cstdio>

#include "app/records/codec.h"
#include "base/codec.h"

namespace dock {

std::string running_app_id(std::string_view identity_key) {
  return "running-" + base::hex16(base::fnv1a64(identity_key));
}

std::string running_window_id(win::HWND hwnd) {
  // Room enough: a 64-bit handle takes at most 16 digits and a terminator.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return buf;
}

bool running_app_list_eq(const std::vector<RunningApp>& a, const std::vector<RunningApp>& b) { return a == b; }

std::string write_running_apps(const std::vector<RunningApp>& apps) { return records::to_json(apps); }

}  // namespace dock
