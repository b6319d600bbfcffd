/*
 * Keeps one page of atomic words that a writer updates and readers in other processes poll without
 * locks. Each key's word packs a down bit with a press count, which async_state compares with the
 * count its caller saw last. The other words are change counters: a reader remembers a value and
 * looks again once it differs. Only the process-end counter can also be slept on, through a futex.
 */
#include "platform/win/key_state_page.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include "platform/win/shared_page.h"

namespace win::keypage {

base::Result<Page*> create(const std::string& path) {
  base::Result<void*> mem = shared::create(path, sizeof(Page), "key-state page");
  if (!mem) return base::err(mem.error());
  return new (*mem) Page{};  // every key up, no presses
}

// The load and store are separate steps, so two calls for one key must not run at once. Pressing a
// held key turns 0x80000001 into 0x80000002, and releasing it leaves 2. The mask wraps the count
// from 0x7FFFFFFF to 0 without touching the down bit.
void set_key(Page& page, int vk, bool down) {
  if (vk < 0 || vk >= kKeys) return;
  std::atomic<std::uint32_t>& word = page.keys[vk];
  const std::uint32_t old = word.load(std::memory_order_relaxed);
  const std::uint32_t presses = (old + (down ? 1 : 0)) & kPresses;
  word.store(presses | (down ? kDown : 0), std::memory_order_release);
}

void file_records_changed(Page& page) { page.file_records.fetch_add(1, std::memory_order_release); }
void window_facts_changed(Page& page) { page.window_facts.fetch_add(1, std::memory_order_release); }
void window_order_changed(Page& page) { page.window_order.fetch_add(1, std::memory_order_release); }
void window_change_began(Page& page) { page.window_changes_open.fetch_add(1, std::memory_order_seq_cst); }
void window_change_ended(Page& page, bool order_only) {
  if (!order_only) window_facts_changed(page);
  window_order_changed(page);
  page.window_changes_open.fetch_sub(1, std::memory_order_release);
}

// Shared futexes: the waiters are other processes mapping the same page.
void process_ended(Page& page) {
  // Raised before the wake, so a waiter about to sleep on the old value is turned back by the
  // kernel instead of missing this end.
  page.process_ends.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&page.process_ends), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Only the kernel reads the word here: a page unmapped meanwhile (the process detaching) is a fault
// it reports, not a crash.
bool wait_process_ends(const Page& page, std::uint32_t seen, std::uint32_t ms) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  const auto* word = reinterpret_cast<const std::uint32_t*>(&page.process_ends);
  for (;;) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    if (::syscall(SYS_futex, word, FUTEX_WAIT, seen, &left, nullptr, 0) == 0) return true;
    if (errno == ETIMEDOUT) return false;
    // Other errors, such as the word no longer being `seen`, send the caller to look again.
    if (errno != EINTR) return true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The timeout is relative, so a signal must not restart it: 2.5 s less 0.7 s spent leaves 1 s
    // and 800000000 ns.
    const long long spent = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    const long long rest = left.tv_sec * 1000000000LL + left.tv_nsec - spent;
    if (rest <= 0) return false;
    left = timespec{static_cast<time_t>(rest / 1000000000LL), static_cast<long>(rest % 1000000000LL)};
  }
}

const Page* open(const std::string& path) { return static_cast<const Page*>(shared::open(path, sizeof(Page))); }

void close(const Page* page) { shared::close(page, sizeof(Page)); }

std::int16_t async_state(std::uint32_t word, std::uint32_t& seen) {
  const std::uint32_t presses = word & kPresses;
  // Tested for inequality, so a wrapped count still shows as a press. Word 0x80000003 with `seen`
  // 2 gives 0x8001, and the same word again gives 0x8000.
  const bool pressed_since = presses != seen;
  seen = presses;
  return static_cast<std::int16_t>(((word & kDown) ? 0x8000 : 0) | (pressed_since ? 1 : 0));
}

}  // namespace win::keypage
