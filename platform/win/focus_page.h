// What the session knows of the foreground window, focus, capture, cursor, the active input method and
// the foreground thread's IME, as a shared page: the session rewrites it under its state lock whenever
// one of them changes, and a client answers GetForegroundWindow, GetCursorPos, GetKeyboardLayout and
// the input-method indicator's other questions from it without a round trip, as Windows answers them
// from the process's own view of the desktop. A client asks the session as before when the page is
// missing, torn by a writer for too long, or no longer live (its session ended).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace win::focuspage {

// The calls the page answers, as bits. While failures are injected for one of them
// (sim::fail_next_calls), the page names it in `asked` and the client asks the session for it.
enum Ask : std::uint32_t {
  kForegroundWindow = 1u << 0,
  kFocus = 1u << 1,
  kCapture = 1u << 2,
  kThreadProcessId = 1u << 3,
  kCursorPos = 1u << 4,
  kKeyboardLayout = 1u << 5,
  kGuiThreadInfo = 1u << 6,
  kDefaultImeWindow = 1u << 7,
  kImeControl = 1u << 8,  // SendMessageTimeoutW
  kCreateProfileMgr = 1u << 9,
  kCreateLangBarMgr = 1u << 10,
  kActiveProfile = 1u << 11,
};
// The bit of the request `op`, 0 for a request the page does not answer.
std::uint32_t ask_bit(const std::string& op);

// The facts, a plain record; zeroed means no foreground window and no input method.
struct Facts {
  std::uint32_t asked = 0;  // Ask bits the session answers itself for now
  std::uint64_t foreground = 0, focus = 0, capture = 0;
  std::uint32_t foreground_pid = 0, foreground_tid = 0, focus_tid = 0, capture_tid = 0;
  std::int32_t cursor_x = 0, cursor_y = 0;
  // The active input method (GetActiveProfile): a text service when `clsid` is set.
  std::uint64_t layout = 0;
  std::uint32_t profile_type = 0;  // 0: no input method at all
  std::uint16_t langid = 0;
  char clsid[40] = {}, profile[40] = {};  // braced GUID texts, NUL-terminated
  // The foreground thread's IME: its window (0: not made yet, so not known here) and its answers.
  std::uint64_t ime_window = 0;
  std::uint32_t ime_conversion = 0, ime_hangs = 0;
  bool ime_has_window = false, ime_open = false;
};

constexpr std::size_t kWords = (sizeof(Facts) + 7) / 8;

// A sequence lock over the facts: `seq` is odd while the session writes; a reader that sees it change
// reads again. Every field is a word of its own so that no read is a data race.
struct Page {
  std::atomic<std::uint32_t> seq;
  std::atomic<std::uint32_t> live;  // 1 while the session runs
  std::atomic<std::uint64_t> words[kWords];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the page is shared between processes");

// The session's side.
base::Result<Page*> create(const std::string& path);
void publish(Page& page, const Facts& facts);
void end(Page& page);  // the session stops: clients ask it (and learn that it is gone)

// The client's side.
const Page* open(const std::string& path);
void close(const Page* page);
// The facts as one consistent snapshot; none when the page is not live, stays torn, or `ask` is one of
// the calls the session answers itself for now.
std::optional<Facts> read(const Page& page, std::uint32_t ask = 0);

}  // namespace win::focuspage
