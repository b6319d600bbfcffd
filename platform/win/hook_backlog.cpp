/*
 * Bounds the hook calls a thread's queue may hold and folds repeated location and value changes
 * into one waiting call. An admit function runs before a call is queued, the matching take
 * function as it comes off. Both kinds share one waiting count and limit, so a missed take would
 * use up a place for good.
 */
#include "platform/win/hook_backlog.h"

#include <functional>

namespace win::client {

namespace {

HookBacklog::Key key_of(const WinEventCall& c) { return {c.hook, c.hwnd, c.event, c.object, c.child}; }

}  // namespace

std::size_t HookBacklog::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(k.hook);
  auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(k.hwnd);
  mix(k.event);
  mix(static_cast<std::uint32_t>(k.object));
  mix(static_cast<std::uint32_t>(k.child));
  return h;
}

namespace {

// EVENT_OBJECT_LOCATIONCHANGE and EVENT_OBJECT_VALUECHANGE: state changes whose latest is all that counts.
bool joins_waiting_change(DWORD event) { return event == EVENT_OBJECT_LOCATIONCHANGE || event == EVENT_OBJECT_VALUECHANGE; }

}  // namespace

Admission admit_winevent(HookBacklog& backlog, const WinEventCall& call) {
  const bool joinable = joins_waiting_change(call.event);
  if (joinable) {
    // Joining comes before the limit test: it needs no new place, so a full queue still accepts
    // it.
    if (auto it = backlog.latest.find(key_of(call)); it != backlog.latest.end()) {
      it->second = call;
      ++backlog.joined;
      return Admission::kJoined;
    }
  }
  if (backlog.waiting >= backlog.limit) {
    ++backlog.skipped;
    return Admission::kSkipped;
  }
  ++backlog.waiting;
  if (joinable) backlog.latest.emplace(key_of(call), call);
  return Admission::kQueue;
}

bool admit_low_level_call(HookBacklog& backlog) {
  if (backlog.waiting >= backlog.limit) {
    ++backlog.skipped;
    return false;
  }
  ++backlog.waiting;
  return true;
}

WinEventCall take_winevent(HookBacklog& backlog, const WinEventCall& queued) {
  if (backlog.waiting > 0) --backlog.waiting;
  if (!joins_waiting_change(queued.event)) return queued;
  auto it = backlog.latest.find(key_of(queued));
  if (it == backlog.latest.end()) return queued;
  WinEventCall latest = it->second;
  // Erased with its queued call, so a later change queues afresh instead of joining one already
  // taken.
  backlog.latest.erase(it);
  return latest;
}

void take_low_level_call(HookBacklog& backlog) {
  if (backlog.waiting > 0) --backlog.waiting;
}

}  // namespace win::client
