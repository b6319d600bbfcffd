// The session's key state as a small shared page: the session writes it and every client maps it
// read-only, so that GetAsyncKeyState costs a memory read, as it costs a system call on Windows and
// not a round trip. The page also counts changes to the session's file records (attribute bits,
// reparse tags, listing faults), so a listing asks the session only when its folder may hold one,
// and a file's bits read again are asked only after a change. Two more counts do the same for the
// session's windows, monitors and devices: read-only queries of them are answered from a client's
// last answer while they stand still. Z-order has its own count, since windows are raised far more
// often than anything else about them changes. A last count, of processes ended, lets a wait on a
// process sleep on the page between answers.
// Shared by the session (platform/winsim) and the client (platform/win).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace win::keypage {

constexpr int kKeys = 256;
constexpr std::uint32_t kDown = 0x80000000u;     // held now
constexpr std::uint32_t kPresses = 0x7FFFFFFFu;  // key-down events so far (wraps)

// One word per virtual key, so a reader never sees the down bit and the press count torn apart.
struct Page {
  std::atomic<std::uint32_t> keys[kKeys];
  std::atomic<std::uint32_t> file_records;  // raised after every change to the session's file records
  std::atomic<std::uint32_t> window_facts;  // windows, monitors, devices (anything but z-order and topmost)
  std::atomic<std::uint32_t> window_order;  // z-order and the topmost band
  // Changes begun and not yet counted: a change can be heard of (a message, an event) before it is
  // counted, so no answer is kept or taken while one is open.
  std::atomic<std::uint32_t> window_changes_open;
  // Raised (and its waiters woken) at every process's end: a wait on a process whose end the session
  // hears of sleeps on it between answers instead of asking.
  std::atomic<std::uint32_t> process_ends;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the page is shared between processes");

// The session's side: a new page at `path` (replaced when one is there), mapped for writing.
base::Result<Page*> create(const std::string& path);
// A key went down (every down counts, repeats too) or up. Keys outside 0..255 are not on the page.
void set_key(Page& page, int vk, bool down);
void file_records_changed(Page& page);
void window_facts_changed(Page& page);
void window_order_changed(Page& page);
void window_change_began(Page& page);
// Counted first, then closed, so a reader that sees none open sees the count it raised.
void window_change_ended(Page& page, bool order_only);
void process_ended(Page& page);

// The client's side: the page at `path`, mapped read-only; null when it cannot be mapped.
const Page* open(const std::string& path);
void close(const Page* page);

// Sleeps while `process_ends` is `seen`, for `ms` at most: false when the time ran out with nothing
// changed, true otherwise (a change, a wake-up, a fault: the caller looks again). Reads the page only
// in the kernel, so the caller need not keep it mapped.
bool wait_process_ends(const Page& page, std::uint32_t seen, std::uint32_t ms);

// GetAsyncKeyState's value from a key's word: bit 15 while down, bit 0 when its press count is not
// `seen` (the count this process read last time), which is then updated.
std::int16_t async_state(std::uint32_t word, std::uint32_t& seen);

}  // namespace win::keypage
