/*
 * Shares one Facts record between the session and its clients through mapped memory, without a
 * lock on the reading side. The session calls create, then publish for each change, and end when
 * it stops. publish makes seq odd, stores the words and makes seq even again; read copies the
 * words and keeps them only if seq was even and has not moved. Calls to publish must not overlap,
 * because seq is loaded and stored in separate steps.
 */
#include "platform/win/focus_page.h"

#include <cstring>
#include <utility>
#include <new>

#include "platform/win/shared_page.h"

namespace win::focuspage {

namespace {
constexpr int kReadTries = 64;  // a writer holds the page for a few stores; this many misses means it is stuck
}

base::Result<Page*> create(const std::string& path) {
  base::Result<void*> mem = shared::create(path, sizeof(Page), "focus page");
  if (!mem) return base::err(mem.error());
  Page* page = new (*mem) Page{};
  publish(*page, Facts{});
  // Set last, with release order, so that a client that sees 1 also sees the first facts.
  page->live.store(1, std::memory_order_release);
  return page;
}

void publish(Page& page, const Facts& facts) {
  std::uint64_t words[kWords] = {};
  std::memcpy(words, &facts, sizeof facts);
  const std::uint32_t seq = page.seq.load(std::memory_order_relaxed);
  page.seq.store(seq + 1, std::memory_order_relaxed);
  // Keeps the odd seq ahead of the words: a reader that picks up a new word will then also find
  // seq changed.
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < kWords; ++i) page.words[i].store(words[i], std::memory_order_relaxed);
  page.seq.store(seq + 2, std::memory_order_release);
}

void end(Page& page) { page.live.store(0, std::memory_order_release); }

const Page* open(const std::string& path) { return static_cast<const Page*>(shared::open(path, sizeof(Page))); }

void close(const Page* page) { shared::close(page, sizeof(Page)); }

std::uint32_t ask_bit(const std::string& op) {
  static const std::pair<const char*, std::uint32_t> kBits[] = {
      {"GetForegroundWindow", kForegroundWindow}, {"GetFocus", kFocus}, {"GetCapture", kCapture},
      {"GetWindowThreadProcessId", kThreadProcessId}, {"GetCursorPos", kCursorPos},
      {"GetKeyboardLayout", kKeyboardLayout}, {"GetGUIThreadInfo", kGuiThreadInfo},
      {"ImmGetDefaultIMEWnd", kDefaultImeWindow}, {"SendMessageTimeoutW", kImeControl},
      {"msctf.create_profile_mgr", kCreateProfileMgr}, {"msctf.create_lang_bar_mgr", kCreateLangBarMgr},
      {"msctf.GetActiveProfile", kActiveProfile}};
  for (const auto& [name, bit] : kBits)
    if (op == name) return bit;
  return 0;
}

std::optional<Facts> read(const Page& page, std::uint32_t ask) {
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    if (page.live.load(std::memory_order_acquire) != 1) return std::nullopt;
    const std::uint32_t before = page.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    std::uint64_t words[kWords];
    for (std::size_t i = 0; i < kWords; ++i) words[i] = page.words[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // A changed seq means the copy may mix two records, so it is dropped. The fence above keeps
    // this load after the word loads.
    if (page.seq.load(std::memory_order_relaxed) != before) continue;
    Facts facts;
    std::memcpy(&facts, words, sizeof facts);
    // Ends both texts whatever the page held, so that later string reads stay inside the arrays.
    facts.clsid[sizeof facts.clsid - 1] = facts.profile[sizeof facts.profile - 1] = '\0';
    if (facts.asked & ask) return std::nullopt;
    return facts;
  }
  return std::nullopt;
}

}  // namespace win::focuspage
