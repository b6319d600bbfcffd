// How a thread's message queue takes the hook calls the session sends it (WinEvents and low-level
// hook calls). A hook whose thread falls behind is skipped rather than queued without end, and a
// location or value change of an object whose earlier change still waits joins that one, as Windows
// coalesces them. Internal to platform/win; no locking (the queue's lock covers it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/win/types.h"

namespace win::client {

// One WinEvent callback as the hook procedure receives it.
struct WinEventCall {
  std::uint64_t hook = 0;
  DWORD event = 0;
  std::uint64_t hwnd = 0;
  LONG object = 0;
  LONG child = 0;
  DWORD thread = 0;
  DWORD time = 0;
};

// Hook calls one thread may have waiting; past it, new ones are skipped until it catches up.
inline constexpr std::size_t kMaxWaitingHookCalls = 2048;
// Hook calls a pump runs before it takes a waiting posted message, so slow procedures with a long
// backlog still let a command's wake-up through.
inline constexpr std::size_t kHookCallsBeforeAMessage = 16;

struct HookBacklog {
  struct Key {
    std::uint64_t hook, hwnd;
    DWORD event;
    LONG object, child;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::size_t limit = kMaxWaitingHookCalls;
  std::size_t waiting = 0;  // hook calls in the queue, joined ones counted once
  std::uint64_t skipped = 0;
  std::uint64_t joined = 0;
  std::unordered_map<Key, WinEventCall, KeyHash> latest;  // of each waiting change that others may join
};

enum class Admission { kQueue, kJoined, kSkipped };

// kQueue: the caller queues the call; kJoined: a waiting change now carries it; kSkipped: dropped.
Admission admit_winevent(HookBacklog& backlog, const WinEventCall& call);
// False: the queue is full and the call is skipped.
bool admit_low_level_call(HookBacklog& backlog);
// As a queued call is taken to run: the call to make (a change others joined gives the latest).
WinEventCall take_winevent(HookBacklog& backlog, const WinEventCall& queued);
void take_low_level_call(HookBacklog& backlog);

}  // namespace win::client
