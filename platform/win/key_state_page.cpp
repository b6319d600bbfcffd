#include "platform/win/key_state_page.h"

#include <new>

#include "platform/win/shared_page.h"

namespace win::keypage {

base::Result<Page*> create(const std::string& path) {
  base::Result<void*> mem = shared::create(path, sizeof(Page), "key-state page");
  if (!mem) return base::err(mem.error());
  return new (*mem) Page{};  // every key up, no presses
}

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

const Page* open(const std::string& path) { return static_cast<const Page*>(shared::open(path, sizeof(Page))); }

void close(const Page* page) { shared::close(page, sizeof(Page)); }

std::int16_t async_state(std::uint32_t word, std::uint32_t& seen) {
  const std::uint32_t presses = word & kPresses;
  const bool pressed_since = presses != seen;
  seen = presses;
  return static_cast<std::int16_t>(((word & kDown) ? 0x8000 : 0) | (pressed_since ? 1 : 0));
}

}  // namespace win::keypage
