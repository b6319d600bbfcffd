// Session client: connections, message queues, window procedures and hook delivery.
#include "platform/win/client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/win/gdi32.h"
#include "platform/win/hook_backlog.h"
#include "platform/win/kernel32.h"
#include "platform/win/focus_page.h"
#include "platform/win/key_state_page.h"
#include "platform/win/session.h"
#include "platform/win/user32.h"
#include "platform/win/wire.h"

namespace win {

namespace {
// Moved on every change of the session root, so a reader can keep its copy while the count stays.
std::atomic<std::uint64_t> g_root_changes{0};
}  // namespace

namespace {

using client::json;
using Clock = std::chrono::steady_clock;

thread_local DWORD t_last_error = 0;

struct Item {
  // kAsync: a window change another thread asked for with SWP_ASYNCWINDOWPOS or ShowWindowAsync,
  // carried out by this thread when it pumps.
  enum Kind { kPosted, kSent, kWinEvent, kLowLevel, kAsync } kind = kPosted;
  MSG msg{};
  std::uint64_t send_id = 0;
  std::uint64_t hook = 0;
  std::uint64_t seq = 0;  // arrival order in its queue
  client::WinEventCall winevent;  // kWinEvent (no JSON kept: a storm's backlog stays small)
  json data;
  bool hook_call() const { return kind == kWinEvent || kind == kLowLevel; }
};

struct ThreadQueue {
  std::mutex mu;
  std::deque<Item> items;
  std::uint64_t next_seq = 0;
  client::HookBacklog hooks;  // admission of the hook calls among `items`
  bool waiting = false;
  Clock::time_point last_pump = Clock::now();
  bool quit = false;
  int quit_code = 0;
  // Readable when a sent message arrives: a thread waiting for the session's answer to a call that
  // may wait on another thread polls it, so messages sent back to it meanwhile are answered.
  int sent_ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The waiting thread sleeps in poll() on a pipe, and whoever queues something for it writes a
  // byte: a pipe wakes its reader as the writer goes on (a synchronous wake-up), so the kernel can
  // run the woken thread on the writer's processor instead of waking an idle one.
  int wake_fds[2] = {-1, -1};
  std::atomic<bool> sleeping{false};
  ThreadQueue() {
    if (::pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds[0] = wake_fds[1] = -1;
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue() {
    if (sent_ready >= 0) ::close(sent_ready);
    for (int fd : wake_fds)
      if (fd >= 0) ::close(fd);
  }

  // Wakes the waiting thread, after a change made under `mu`.
  void notify() {
    if (sleeping.load()) (void)!::write(wake_fds[1], "", 1);
  }
  // With `mu` held by `lock`: sleeps until notified or the deadline, with `mu` released meanwhile;
  // false at the deadline. A wake-up can come without a change, so callers look again.
  bool wait(std::unique_lock<std::mutex>& lock, Clock::time_point deadline = Clock::time_point::max()) {
    waiting = true;
    sleeping = true;
    lock.unlock();
    int ms = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = deadline - Clock::now();
      ms = left <= Clock::duration::zero()
               ? 0
               : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd p{wake_fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    char drained[64];
    if (r > 0) (void)!::read(wake_fds[0], drained, sizeof drained);
    lock.lock();
    sleeping = false;
    waiting = false;
    return r != 0;
  }
};

struct LocalWindow {
  WNDPROC proc = nullptr;
  LONG_PTR user_data = 0;
  DWORD tid = 0;
  // Painting: shown as far as its own place changes tell, whether it waits for WM_PAINT (and for
  // WM_ERASEBKGND in it), and whether it ever handed a paint over.
  bool visible = false;
  bool dirty = false;
  bool erase = false;
  bool painted = false;
  HBRUSH background = nullptr;  // the class's
};

struct State {
  std::mutex mu;
  bool attached = false;
  std::uint64_t generation = 0;
  std::string socket;
  json info;
  std::string root;
  int event_fd = -1;
  std::mutex event_write_mu;
  std::mutex order_mu;  // taking events off the connection; before `mu` when both are held
  std::thread reader;
  std::map<std::u16string, WNDCLASSW> classes;  // by lower-case name
  std::map<std::u16string, std::u16string> class_names;
  std::unordered_map<std::uint64_t, LocalWindow> windows;
  std::unordered_map<std::uint64_t, WINEVENTPROC> winevent_hooks;
  std::unordered_map<std::uint64_t, HOOKPROC> ll_hooks;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  // The session's shared pages (`pages_mu` keeps them mapped while read) and the press counts this
  // process read last (GetAsyncKeyState's bit 0).
  std::mutex pages_mu;
  const keypage::Page* keys = nullptr;
  const focuspage::Page* focus = nullptr;
  std::array<std::uint32_t, keypage::kKeys> keys_seen{};
};

State& state() {
  static State* s = new State;  // outlives every thread that may still call in at exit
  return *s;
}

// Asked of the kernel once per thread (a system call is not cheap in a virtual machine); a forked
// child's one thread asks again.
thread_local DWORD t_tid = 0;
DWORD current_tid() {
  if (!t_tid) {
    static const bool reset_in_child = ::pthread_atfork(nullptr, nullptr, [] { t_tid = 0; }) == 0;
    (void)reset_in_child;
    t_tid = static_cast<DWORD>(::syscall(SYS_gettid));
  }
  return t_tid;
}

std::shared_ptr<ThreadQueue> queue_of(DWORD tid) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto& q = s.queues[tid];
  if (!q) q = std::make_shared<ThreadQueue>();
  return q;
}

struct ThreadConnection {
  int fd = -1;
  std::uint64_t generation = 0;
  ~ThreadConnection() {
    if (fd >= 0) ::close(fd);
  }
};
// One connection per nesting level: a window procedure answering a message sent while this thread
// waits for a call makes its own calls on the next connection, since the session is still busy with
// the waiting call on this one.
thread_local std::vector<std::unique_ptr<ThreadConnection>> t_conns;
thread_local size_t t_depth = 0;

thread_local json t_cache;  // array of window rows while an enumeration callback runs
thread_local std::unordered_map<std::uint64_t, size_t> t_cache_index;

void send_event_reply(const json& reply) {
  auto& s = state();
  std::lock_guard lock(s.event_write_mu);
  if (s.event_fd >= 0) wire::send_frame(s.event_fd, reply.dump());
}

// Wakes a thread waiting for messages; taking its queue's lock first means a waiter that has just
// looked and found nothing cannot miss it.
void wake_queue(DWORD tid) {
  auto q = queue_of(tid);
  { std::lock_guard lock(q->mu); }
  q->notify();
}

// A window that appears or changes its size needs painting (WM_PAINT once the queue is empty).
void note_window_pos(LocalWindow& lw, const WINDOWPOS& wp) {
  if (wp.flags & SWP_HIDEWINDOW) lw.visible = false;
  if (wp.flags & SWP_SHOWWINDOW) lw.visible = true;
  if (lw.visible && ((wp.flags & SWP_SHOWWINDOW) || !(wp.flags & SWP_NOSIZE))) lw.dirty = lw.erase = true;
}

LRESULT call_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WNDPROC proc = nullptr;
  DWORD wake = 0;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(client::id(hwnd));
    if (it != s.windows.end()) {
      proc = it->second.proc;
      if (msg == WM_WINDOWPOSCHANGED && l) {
        note_window_pos(it->second, *reinterpret_cast<const WINDOWPOS*>(l));
        if (it->second.dirty) wake = it->second.tid;
      }
    }
  }
  if (wake) wake_queue(wake);
  return proc ? proc(hwnd, msg, w, l) : 0;
}

// The first window of the thread waiting for WM_PAINT that the filter takes, null when none.
HWND window_to_paint(DWORD tid, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return nullptr;
  if (!(lo == 0 && hi == 0) && (WM_PAINT < lo || WM_PAINT > hi)) return nullptr;
  auto& s = state();
  std::lock_guard lock(s.mu);
  for (auto& [h, lw] : s.windows)
    if (lw.tid == tid && lw.dirty && lw.visible && (!hwnd || client::id(hwnd) == h))
      return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h));
  return nullptr;
}

// Runs one non-posted item on the owning thread (sent messages, hook callbacks).
void run_item(Item& item) {
  switch (item.kind) {
    case Item::kSent: {
      const json& d = item.data;
      json reply{{"op", "reply"}, {"id", item.send_id}};
      LRESULT r;
      if (d.contains("windowpos")) {
        // The owner may change the place in WM_WINDOWPOSCHANGING; the session applies what comes back.
        WINDOWPOS wp = client::windowpos_from(d["windowpos"], item.msg.hwnd);
        r = call_proc(item.msg.hwnd, item.msg.message, item.msg.wParam, reinterpret_cast<LPARAM>(&wp));
        reply["windowpos"] = client::windowpos_json(wp);
      } else if (d.contains("rect")) {
        const json& j = d["rect"];
        RECT rc = j.is_array() && j.size() == 4 ? RECT{j[0].get<LONG>(), j[1].get<LONG>(), j[2].get<LONG>(), j[3].get<LONG>()} : RECT{};
        r = call_proc(item.msg.hwnd, item.msg.message, item.msg.wParam, reinterpret_cast<LPARAM>(&rc));
      } else if (d.contains("style")) {
        STYLESTRUCT ss{d["style"].value("old", 0u), d["style"].value("new", 0u)};
        r = call_proc(item.msg.hwnd, item.msg.message, item.msg.wParam, reinterpret_cast<LPARAM>(&ss));
        reply["style"] = {{"old", ss.styleOld}, {"new", ss.styleNew}};
      } else {
        r = call_proc(item.msg.hwnd, item.msg.message, item.msg.wParam, item.msg.lParam);
      }
      reply["r"] = static_cast<std::int64_t>(r);
      if (item.send_id) send_event_reply(reply);  // a notification waits for no answer
      break;
    }
    case Item::kAsync: {
      const json& d = item.data;
      HWND hwnd = client::handle<HWND>(d.value("hwnd", json(0)));
      if (d.value("call", "") == "SetWindowPos") {
        SetWindowPos(hwnd, reinterpret_cast<HWND>(static_cast<LONG_PTR>(d.value("after", static_cast<std::int64_t>(0)))),
                     d.value("x", 0), d.value("y", 0), d.value("cx", 0), d.value("cy", 0),
                     d.value("flags", 0u) & ~SWP_ASYNCWINDOWPOS);
      } else if (d.value("call", "") == "ShowWindow") {
        ShowWindow(hwnd, d.value("cmd", 0));
      }
      break;
    }
    case Item::kWinEvent: {
      WINEVENTPROC proc = nullptr;
      {
        auto& s = state();
        std::lock_guard lock(s.mu);
        auto it = s.winevent_hooks.find(item.hook);
        if (it != s.winevent_hooks.end()) proc = it->second;
      }
      if (proc) {
        const client::WinEventCall& c = item.winevent;
        proc(reinterpret_cast<HWINEVENTHOOK>(item.hook), c.event, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(c.hwnd)),
             c.object, c.child, c.thread, c.time);
      }
      break;
    }
    case Item::kLowLevel: {
      HOOKPROC proc = nullptr;
      {
        auto& s = state();
        std::lock_guard lock(s.mu);
        auto it = s.ll_hooks.find(item.hook);
        if (it != s.ll_hooks.end()) proc = it->second;
      }
      if (!proc) break;
      const json& d = item.data;
      if (d.value("kind", 0) == WH_KEYBOARD_LL) {
        KBDLLHOOKSTRUCT k;
        k.vkCode = d.value("vk", 0u);
        k.scanCode = d.value("scan", 0u);
        k.flags = d.value("flags", 0u);
        k.time = d.value("time", 0u);
        proc(HC_ACTION, d.value("w", 0u), reinterpret_cast<LPARAM>(&k));
      } else {
        MSLLHOOKSTRUCT m;
        m.pt = {d.value("x", 0), d.value("y", 0)};
        m.mouseData = d.value("data", 0u);
        m.flags = d.value("flags", 0u);
        m.time = d.value("time", 0u);
        proc(HC_ACTION, d.value("w", 0u), reinterpret_cast<LPARAM>(&m));
      }
      break;
    }
    case Item::kPosted:
      break;
  }
}

bool take_sent_events();

void push_item(ThreadQueue& q, Item item) {
  item.seq = q.next_seq++;
  q.items.push_back(std::move(item));
}

bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (m.hwnd) return false;
  } else if (hwnd && m.hwnd != hwnd) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// One pass over the queue: runs sent messages and hook callbacks, then takes a matching posted
// message. Returns 1 with a message, 0 for WM_QUIT, -1 when nothing matched.
// A press on an inactive window, taken from the queue: the window (and, through DefWindowProc, its
// parents) answers WM_MOUSEACTIVATE, then the session activates its top-level window unless refused.
// True: the answer eats the press.
bool mouse_activate_eats(const MSG& press, std::uint64_t root) {
  const LRESULT answer =
      call_proc(press.hwnd, WM_MOUSEACTIVATE, static_cast<WPARAM>(root), static_cast<LPARAM>(MAKELONG(HTCLIENT, press.message)));
  if (answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT)
    (void)client::call({{"op", "click_activate"}, {"hwnd", root}});
  return answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
}

// Takes an item off the queue, settling its hook call's place in the backlog.
Item take_item(ThreadQueue& q, std::deque<Item>::iterator it) {
  Item item = std::move(*it);
  q.items.erase(it);
  if (item.kind == Item::kWinEvent) item.winevent = client::take_winevent(q.hooks, item.winevent);
  if (item.kind == Item::kLowLevel) client::take_low_level_call(q.hooks);
  return item;
}

int pump_once(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  bool drained = false;
  // Hook calls that arrive while this pass runs wait for the next one, and a waiting message is taken
  // after every few calls: neither a storm nor a procedure whose work raises new events, nor a long
  // backlog of slow procedures, may hold back the messages queued behind them.
  std::uint64_t pass_end;
  {
    std::lock_guard lock(q.mu);
    pass_end = q.next_seq;
  }
  std::size_t hook_calls = 0;
  auto in_pass = [&](const Item& i) { return i.hook_call() && i.seq < pass_end; };
  for (;;) {
    std::unique_lock lock(q.mu);
    q.last_pump = Clock::now();
    auto it = std::find_if(q.items.begin(), q.items.end(), [&](const Item& i) {
      return i.kind != Item::kPosted && (!i.hook_call() || (in_pass(i) && hook_calls < client::kHookCallsBeforeAMessage));
    });
    if (it != q.items.end()) {
      if (it->hook_call()) ++hook_calls;
      Item item = take_item(q, it);
      lock.unlock();
      run_item(item);
      continue;
    }
    // Hook calls left for the next pass stay in the queue: only posted messages are taken here.
    it = std::find_if(q.items.begin(), q.items.end(),
                      [&](const Item& i) { return i.kind == Item::kPosted && matches(i.msg, hwnd, lo, hi); });
    if (it != q.items.end()) {
      *out = it->msg;
      const std::uint64_t activate = remove && it->data.is_object() ? it->data.value("activate", std::uint64_t{0}) : 0;
      if (remove) q.items.erase(it);
      if (activate) {
        lock.unlock();
        if (mouse_activate_eats(*out, activate)) continue;
      }
      return out->message == WM_QUIT ? 0 : 1;
    }
    if (hook_calls >= client::kHookCallsBeforeAMessage && std::any_of(q.items.begin(), q.items.end(), in_pass)) {
      hook_calls = 0;  // no message waits for them
      continue;
    }
    // WM_PAINT comes when nothing else is queued (messages the session has already sent included),
    // and stays until the window is validated.
    if (HWND paint = window_to_paint(GetCurrentThreadId(), hwnd, lo, hi)) {
      if (!drained) {
        // Waits for an event the reader is delivering right now, too; then the queue is looked at again.
        lock.unlock();
        take_sent_events();
        drained = true;
        std::lock_guard relock(q.mu);
        pass_end = q.next_seq;
        continue;
      }
      *out = MSG{};
      out->hwnd = paint;
      out->message = WM_PAINT;
      return 1;
    }
    if (q.quit && (lo == 0 && hi == 0)) {
      *out = MSG{};
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(q.quit_code);
      if (remove) q.quit = false;
      return 0;
    }
    return -1;
  }
}

// Answers the messages sent to this thread while it waits for a call (nothing else is taken).
void run_sent_messages(ThreadQueue& q) {
  for (;;) {
    Item item;
    {
      std::lock_guard lock(q.mu);
      q.last_pump = Clock::now();
      auto it = std::find_if(q.items.begin(), q.items.end(), [](const Item& i) { return i.kind == Item::kSent; });
      if (it == q.items.end()) return;
      item = take_item(q, it);
    }
    run_item(item);
  }
}

void deliver(const json& ev);

// Reads and delivers one event frame; false at the end of the stream.
bool deliver_next(int fd, std::string& frame) {
  if (!wire::recv_frame(fd, frame)) return false;
  json ev = json::parse(frame, nullptr, false);
  if (!ev.is_object()) return true;
  try {
    deliver(ev);
  } catch (const std::exception&) {
    // An event with fields of the wrong type is dropped; the reader must outlive it.
  }
  return true;
}

std::size_t unread_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Delivers the frames the session had written to the event connection when called, not those it
// writes meanwhile: under a storm the connection is never empty. Call with `order_mu` held.
void deliver_unread(int fd) {
  std::size_t left = unread_bytes(fd);
  std::string frame;
  while (left > 0 && deliver_next(fd, frame)) left -= std::min(left, frame.size() + 4);  // + its length
}

// Delivers what the session has already written to the event connection; true when there was any.
// Taking `order_mu` also waits for an event the reader is delivering.
bool take_sent_events() {
  auto& s = state();
  std::lock_guard order(s.order_mu);
  int fd;
  {
    std::lock_guard lock(s.mu);
    fd = s.event_fd;
  }
  if (fd < 0 || unread_bytes(fd) == 0) return false;
  deliver_unread(fd);
  return true;
}

// Events are taken from the connection under `order_mu`, by the reader or by a thread posting to a
// queue of this process (which first delivers what the session has already sent, so its own message
// comes after them).
void reader_loop(int fd) {
  auto& s = state();
  std::string frame;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(s.order_mu);
    if (unread_bytes(fd) == 0) {
      char c;
      ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
      continue;  // a poster delivered it first
    }
    if (!deliver_next(fd, frame)) return;
  }
}

// A pointer move joins the one still waiting when no other mouse message came after it, as Windows
// keeps one move per queue.
bool coalesce_move(ThreadQueue& q, const MSG& move) {
  for (auto it = q.items.rbegin(); it != q.items.rend(); ++it) {
    if (it->kind != Item::kPosted || it->msg.message < WM_MOUSEFIRST || it->msg.message > WM_MOUSELAST) continue;
    if (it->msg.message != WM_MOUSEMOVE || it->msg.hwnd != move.hwnd || !it->data.value("input", false)) return false;
    it->msg.wParam = move.wParam;
    it->msg.lParam = move.lParam;
    it->msg.time = move.time;
    return true;
  }
  return false;
}

void deliver(const json& ev) {
  {
    std::string kind = ev.value("ev", "");
    Item item;
    DWORD tid = ev.value("tid", 0u);
    // "notify": sent, with no answer awaited (send_id 0).
    if (kind == "post" || kind == "send" || kind == "notify") {
      item.kind = kind == "post" ? Item::kPosted : Item::kSent;
      if (kind != "post") item.data = ev;
      else if (ev.value("input", false)) item.data = json{{"input", true}, {"activate", ev.value("activate", json(0))}};
      item.msg.hwnd = client::handle<HWND>(ev.value("hwnd", json(0)));
      item.msg.message = ev.value("msg", 0u);
      item.msg.wParam = ev.value("w", static_cast<std::uint64_t>(0));
      item.msg.lParam = ev.value("l", static_cast<std::int64_t>(0));
      item.msg.time = ev.value("time", 0u);
      item.send_id = ev.value("id", static_cast<std::uint64_t>(0));
      if (kind == "send") {
        auto q = queue_of(tid);
        bool hung;
        {
          std::lock_guard lock(q->mu);
          hung = !q->waiting && Clock::now() - q->last_pump > std::chrono::seconds(5);
        }
        if (hung && ev.value("abort_if_hung", false)) {
          send_event_reply({{"op", "reply"}, {"id", item.send_id}, {"hung", true}});
          return;
        }
      }
    } else if (kind == "winevent") {
      item.kind = Item::kWinEvent;
      item.hook = ev.value("hook", static_cast<std::uint64_t>(0));
      item.winevent = client::WinEventCall{item.hook, ev.value("event", 0u), ev.value("hwnd", static_cast<std::uint64_t>(0)),
                                           ev.value("obj", 0), ev.value("child", 0), ev.value("thread", 0u),
                                           ev.value("time", 0u)};
    } else if (kind == "llhook") {
      item.kind = Item::kLowLevel;
      item.hook = ev.value("hook", static_cast<std::uint64_t>(0));
      item.data = ev;
    } else if (kind == "async") {
      item.kind = Item::kAsync;
      item.data = ev;
    } else {
      return;
    }
    bool sent = item.kind == Item::kSent;
    auto q = queue_of(tid);
    {
      std::lock_guard lock(q->mu);
      if (item.kind == Item::kWinEvent) {
        // Skipped when the thread is too far behind, joined to a waiting change of the same object:
        // nothing new to wake it for either way.
        if (client::admit_winevent(q->hooks, item.winevent) != client::Admission::kQueue) return;
      } else if (item.kind == Item::kLowLevel) {
        if (!client::admit_low_level_call(q->hooks)) return;
      }
      if (!(ev.value("input", false) && item.msg.message == WM_MOUSEMOVE && coalesce_move(*q, item.msg)))
        push_item(*q, std::move(item));
    }
    q->notify();
    if (sent) ::eventfd_write(q->sent_ready, 1);
  }
}

int open_connection(const std::string& socket, const json& hello, json* reply) {
  int fd = wire::connect_unix(socket);
  if (fd < 0) return -1;
  std::string frame;
  if (!wire::send_frame(fd, hello.dump()) || !wire::recv_frame(fd, frame)) {
    ::close(fd);
    return -1;
  }
  if (reply) *reply = json::parse(frame, nullptr, false);
  return fd;
}

void detach_state(unsigned exit_code) {
  auto& s = state();
  int fd;
  std::thread reader;
  {
    std::lock_guard lock(s.mu);
    if (!s.attached) return;
    s.attached = false;
    ++s.generation;
    fd = s.event_fd;
    reader = std::move(s.reader);
  }
  {
    std::lock_guard lock(s.event_write_mu);
    wire::send_frame(fd, json{{"op", "bye"}, {"code", exit_code}}.dump());
    ::shutdown(fd, SHUT_RDWR);
  }
  if (reader.joinable()) reader.join();
  {
    std::lock_guard order(s.order_mu);
    std::lock_guard lock(s.event_write_mu);
    ::close(fd);
    s.event_fd = -1;
  }
  std::vector<std::shared_ptr<ThreadQueue>> waiting;
  {
    std::lock_guard lock(s.mu);
    for (auto& [tid, q] : s.queues) waiting.push_back(q);
  }
  for (auto& q : waiting) {
    { std::lock_guard lock(q->mu); }
    q->notify();
  }
  {
    std::lock_guard keys(s.pages_mu);
    keypage::close(std::exchange(s.keys, nullptr));
    focuspage::close(std::exchange(s.focus, nullptr));
  }
  std::lock_guard lock(s.mu);
  s.windows.clear();
  s.winevent_hooks.clear();
  s.ll_hooks.clear();
  s.classes.clear();
  s.queues.clear();
  s.info = json();
  s.root.clear();
  g_root_changes.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

// ---- the client core ----
namespace client {

json result_of(const json& reply) {
  if (!reply.is_object()) return nullptr;
  if (auto e = reply.find("e"); e != reply.end()) t_last_error = e->get<DWORD>();
  auto r = reply.find("r");
  return r == reply.end() ? json(nullptr) : *r;
}

json call(const json& request) { return result_of(call_reply(request)); }

namespace {
HRESULT com_result(json r, json* out) {
  const DWORD e = GetLastError();
  if (e != 0 && r.is_null()) return static_cast<HRESULT>(e) < 0 ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
  if (r.is_boolean() && !r.get<bool>() && e != 0) return static_cast<HRESULT>(e);
  if (out) *out = std::move(r);
  return S_OK;
}
}  // namespace

HRESULT com_request(const json& req, json* out) {
  SetLastError(0);
  return com_result(call(req), out);
}

HRESULT com_request_kept(const json& req, json* out) {
  SetLastError(0);
  return com_result(call_kept(req, Kept::kFacts), out);
}

json call_reply(const json& request, bool pump_sent) {
  auto& s = state();
  std::uint64_t gen;
  std::string socket;
  {
    std::lock_guard lock(s.mu);
    if (!s.attached) {
      t_last_error = ERROR_NOT_READY;
      return nullptr;
    }
    gen = s.generation;
    socket = s.socket;
  }
  while (t_conns.size() <= t_depth) t_conns.push_back(std::make_unique<ThreadConnection>());
  ThreadConnection& conn = *t_conns[t_depth];
  if (conn.fd >= 0 && conn.generation != gen) {
    ::close(conn.fd);
    conn.fd = -1;
  }
  if (conn.fd < 0) {
    int fd = open_connection(socket, {{"op", "hello"}, {"pid", ::getpid()}, {"tid", current_tid()}}, nullptr);
    if (fd < 0) {
      t_last_error = ERROR_NOT_READY;
      return nullptr;
    }
    conn.fd = fd;
    conn.generation = gen;
  }
  auto broken = [&]() -> json {
    ::close(conn.fd);
    conn.fd = -1;
    t_last_error = ERROR_NOT_READY;
    return nullptr;
  };
  if (!wire::send_frame(conn.fd, request.dump())) return broken();
  if (pump_sent) {
    // Until the answer comes, messages other threads send to this thread's windows are answered, as a
    // thread waiting in SendMessage does.
    auto q = queue_of(current_tid());
    {
      std::lock_guard lock(q->mu);
      q->waiting = true;
    }
    bool ready = false;
    while (!ready) {
      pollfd fds[2] = {{conn.fd, POLLIN, 0}, {q->sent_ready, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        eventfd_t n;
        ::eventfd_read(q->sent_ready, &n);
        ++t_depth;
        run_sent_messages(*q);
        --t_depth;
      }
      ready = fds[0].revents != 0;
    }
    std::lock_guard lock(q->mu);
    q->waiting = false;
  }
  std::string frame;
  if (!wire::recv_frame(conn.fd, frame)) return broken();
  json reply = json::parse(frame, nullptr, false);
  if (!reply.is_object() || (reply.contains("e") && !reply["e"].is_number_unsigned())) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  return reply;
}

json call_pumping(const json& request) { return result_of(call_reply(request, true)); }

WINDOWPOS windowpos_from(const json& j, HWND hwnd) {
  WINDOWPOS wp;
  wp.hwnd = hwnd;
  wp.hwndInsertAfter = reinterpret_cast<HWND>(static_cast<LONG_PTR>(j.value("after", static_cast<std::int64_t>(0))));
  wp.x = j.value("x", 0);
  wp.y = j.value("y", 0);
  wp.cx = j.value("cx", 0);
  wp.cy = j.value("cy", 0);
  wp.flags = j.value("flags", 0u);
  return wp;
}

HeldThreadMessages::~HeldThreadMessages() {
  for (auto& m : held) PostThreadMessageW(GetCurrentThreadId(), m.message, m.wParam, m.lParam);
}

json windowpos_json(const WINDOWPOS& wp) {
  return json{{"after", static_cast<std::int64_t>(reinterpret_cast<LONG_PTR>(wp.hwndInsertAfter))},
              {"x", wp.x}, {"y", wp.y}, {"cx", wp.cx}, {"cy", wp.cy}, {"flags", wp.flags}};
}

json session_info() {
  std::lock_guard lock(state().mu);
  return state().info;
}
std::string session_root() {
  std::lock_guard lock(state().mu);
  return state().root;
}
std::uint64_t session_root_changes() { return g_root_changes.load(std::memory_order_acquire); }
std::string socket_path() {
  std::lock_guard lock(state().mu);
  return state().socket;
}

std::optional<SHORT> key_state(int vk, bool async) {
  auto& s = state();
  std::lock_guard lock(s.pages_mu);
  if (!s.keys) return std::nullopt;
  if (vk < 0 || vk >= keypage::kKeys) return SHORT{0};
  const std::uint32_t word = s.keys->keys[vk].load(std::memory_order_acquire);
  if (!async) return static_cast<SHORT>((word & keypage::kDown) ? 0x8000 : 0);
  return keypage::async_state(word, s.keys_seen[vk]);
}

std::optional<focuspage::Facts> focus_facts(std::uint32_t ask) {
  auto& s = state();
  std::lock_guard lock(s.pages_mu);
  if (!s.focus) return std::nullopt;
  return focuspage::read(*s.focus, ask);
}

std::optional<std::uint64_t> file_record_changes() {
  auto& s = state();
  // The attach's generation too: a later session's page counts from 0 again.
  std::uint64_t generation;
  {
    std::lock_guard held(s.mu);
    generation = s.generation;
  }
  std::lock_guard lock(s.pages_mu);
  if (!s.keys) return std::nullopt;
  return (generation << 32) | s.keys->file_records.load(std::memory_order_acquire);
}

namespace {

// `read` of the key page and the attach's generation (a later session's page counts from 0 again),
// the page kept mapped meanwhile; nullopt while the process is detached, the pages are missing or the
// session is ending.
template <class Read>
auto read_live_keys(Read read) -> std::invoke_result_t<Read, const keypage::Page&, std::uint64_t> {
  auto& s = state();
  std::uint64_t generation;
  {
    std::lock_guard held(s.mu);
    if (!s.attached) return std::nullopt;
    generation = s.generation;
  }
  std::lock_guard lock(s.pages_mu);
  if (!s.keys || !s.focus || s.focus->live.load(std::memory_order_acquire) != 1) return std::nullopt;
  return read(*s.keys, generation);
}

struct WindowStamp {
  std::uint64_t facts = 0, order = 0;
};

// Nullopt also while a change is open: every query is asked then.
std::optional<WindowStamp> window_stamp() {
  return read_live_keys([](const keypage::Page& keys, std::uint64_t generation) -> std::optional<WindowStamp> {
    if (keys.window_changes_open.load(std::memory_order_seq_cst) != 0) return std::nullopt;
    const std::uint64_t order = keys.window_order.load(std::memory_order_acquire);
    const std::uint64_t facts = keys.window_facts.load(std::memory_order_acquire);
    return WindowStamp{(generation << 32) | facts, (generation << 32) | order};
  });
}

struct KeptAnswer {
  WindowStamp stamp;
  bool order_too = false;
  json reply;
};
struct KeptAnswers {
  std::mutex mu;
  std::uint64_t facts = 0;
  std::unordered_map<std::string, KeptAnswer> by_request;
};
KeptAnswers g_kept;
constexpr std::size_t kAnswersKept = 256;

}  // namespace

json call_kept(const json& request, Kept kind) {
  const std::optional<WindowStamp> stamp = window_stamp();
  if (!stamp) return call(request);
  std::string key = request.dump();
  {
    std::lock_guard lock(g_kept.mu);
    if (g_kept.facts == stamp->facts)
      if (auto it = g_kept.by_request.find(key); it != g_kept.by_request.end())
        if (it->second.stamp.facts == stamp->facts && (!it->second.order_too || it->second.stamp.order == stamp->order))
          return result_of(it->second.reply);
  }
  json reply = call_reply(request);
  if (reply.is_object() && !reply.contains("files")) {
    const bool order_too = kind == Kept::kOrderToo || reply.contains("order");
    std::lock_guard lock(g_kept.mu);
    if (g_kept.facts != stamp->facts || g_kept.by_request.size() >= kAnswersKept) {
      g_kept.by_request.clear();
      g_kept.facts = stamp->facts;
    }
    g_kept.by_request[std::move(key)] = KeptAnswer{*stamp, order_too, reply};
  }
  return result_of(reply);
}

namespace {

struct ProcessEndStamp {
  const keypage::Page* page = nullptr;
  std::uint32_t count = 0;
  std::uint64_t stamp = 0;  // with the attach's generation
};

std::optional<ProcessEndStamp> process_end_stamp() {
  return read_live_keys([](const keypage::Page& keys, std::uint64_t generation) -> std::optional<ProcessEndStamp> {
    const std::uint32_t count = keys.process_ends.load(std::memory_order_acquire);
    return ProcessEndStamp{&keys, count, (generation << 32) | count};
  });
}

struct KeptWaits {
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::uint64_t> by_handle;  // the stamp of the WAIT_TIMEOUT answer
};
KeptWaits g_waits;

}  // namespace

DWORD wait_for_object(std::uint64_t handle, DWORD ms) {
  const auto ask = [handle](DWORD left, const std::optional<ProcessEndStamp>& stamp) {
    const json reply = call_reply(json{{"op", "WaitForSingleObject"}, {"handle", handle}, {"ms", left}});
    const json r = result_of(reply);
    const DWORD answer = r.is_number() ? r.get<DWORD>() : WAIT_FAILED;
    std::lock_guard lock(g_waits.mu);
    if (stamp && answer == WAIT_TIMEOUT && reply.is_object() && reply.contains("heard"))
      g_waits.by_handle[handle] = stamp->stamp;
    else
      g_waits.by_handle.erase(handle);
    return answer;
  };
  if (ms == 0 || ms == INFINITE) return ask(ms, std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    using std::chrono::milliseconds;
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(std::chrono::ceil<milliseconds>(deadline - now).count());
    const std::optional<ProcessEndStamp> stamp = process_end_stamp();
    bool kept = false;
    if (stamp) {
      std::lock_guard lock(g_waits.mu);
      auto it = g_waits.by_handle.find(handle);
      kept = it != g_waits.by_handle.end() && it->second == stamp->stamp;
    }
    if (!kept) return ask(left, stamp);
    if (left == 0) return WAIT_TIMEOUT;
    if (!keypage::wait_process_ends(*stamp->page, stamp->count, left)) return WAIT_TIMEOUT;
  }
}

void forget_wait(std::uint64_t handle) {
  std::lock_guard lock(g_waits.mu);
  g_waits.by_handle.erase(handle);
}

std::string text(LPCWSTR s) { return s ? wire::utf8(s) : std::string(); }
std::u16string wide(const json& v) { return v.is_string() ? wire::utf16(v.get<std::string>()) : std::u16string(); }

int copy_out(const std::u16string& s, LPWSTR buffer, int count) {
  if (!buffer || count <= 0) return 0;
  int n = static_cast<int>(std::min<size_t>(s.size(), static_cast<size_t>(count - 1)));
  std::copy(s.begin(), s.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

const json* cached_window(std::uint64_t hwnd) {
  auto it = t_cache_index.find(hwnd);
  return it == t_cache_index.end() ? nullptr : &t_cache[it->second];
}

void drop_cache() {
  t_cache = json();
  t_cache_index.clear();
}

}  // namespace client

// ---- attaching ----
Session::Session(Session&& o) noexcept : attached_(o.attached_), exit_code_(o.exit_code_) { o.attached_ = false; }
Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    detach();
    attached_ = o.attached_;
    exit_code_ = o.exit_code_;
    o.attached_ = false;
  }
  return *this;
}
Session::~Session() { detach(); }
void Session::detach() {
  if (!attached_) return;
  attached_ = false;
  detach_state(exit_code_);
}

bool session_attached() {
  std::lock_guard lock(state().mu);
  return state().attached;
}

base::Result<Session> connect(const SessionOptions& options) {
  std::string socket = options.socket_path;
  if (socket.empty()) {
    const char* env = std::getenv("WINSIM_SOCKET");
    if (!env || !*env) return base::err("WINSIM_SOCKET is not set and no socket path was given");
    socket = env;
  }
  auto& s = state();
  {
    std::lock_guard lock(s.mu);
    if (s.attached) return base::err("this process is already attached to a session");
  }
  std::string name = options.process_name;
  if (name.empty()) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "program";
    name = exe.substr(exe.find_last_of('/') + 1);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".exe") name += ".exe";
  }
  // The session records the image GetModuleFileNameW answers, so that what the process says of itself
  // and what others read of it (QueryFullProcessImageNameW) agree.
  std::string image = options.image_path;
  if (image.empty()) {
    std::u16string own(32768, u'\0');
    const DWORD n = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
    if (n > 0 && n < own.size()) image = wire::utf8(std::u16string_view(own.data(), n));
  }
  client::forget_environment_changes();
  json reply;
  int fd = open_connection(socket, {{"op", "attach"}, {"pid", ::getpid()}, {"name", name}, {"image", image}}, &reply);
  if (fd < 0) return base::err("cannot reach the session at " + socket + ": " + std::strerror(errno));
  if (!reply.is_object() || !reply.contains("r")) {
    ::close(fd);
    return base::err("the session refused the attach: " + (reply.is_object() ? reply.value("error", "") : ""));
  }
  {
    std::lock_guard lock(s.mu);
    s.attached = true;
    ++s.generation;
    s.socket = socket;
    s.info = reply["r"];
    s.root = s.info.value("root", "");
    g_root_changes.fetch_add(1, std::memory_order_acq_rel);
    s.event_fd = fd;
    s.reader = std::thread(reader_loop, fd);
  }
  if (const std::string path = reply["r"].value("focus", ""); !path.empty()) {
    std::lock_guard pages(s.pages_mu);
    s.focus = focuspage::open(path);
  }
  if (const std::string path = reply["r"].value("keys", ""); !path.empty()) {
    std::lock_guard keys(s.pages_mu);
    s.keys = keypage::open(path);
    // Presses before the attach are no presses since this process's last call.
    for (int vk = 0; s.keys && vk < keypage::kKeys; ++vk)
      s.keys_seen[vk] = s.keys->keys[vk].load(std::memory_order_acquire) & keypage::kPresses;
  }
  Session session;
  session.attached_ = true;
  return session;
}

// ---- last error ----
DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return current_tid(); }

// ---- classes and windows with local procedures ----
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto key = wire::lower(wc->lpszClassName);
  if (s.classes.count(key)) {
    t_last_error = ERROR_CLASS_ALREADY_EXISTS;
    return 0;
  }
  s.classes[key] = *wc;
  s.class_names[key] = wc->lpszClassName;
  s.classes[key].lpszClassName = nullptr;  // the caller's buffer may go away
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (!class_name || !s.classes.erase(wire::lower(class_name))) {
    t_last_error = ERROR_CLASS_DOES_NOT_EXIST;
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x140000000)); }

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  WNDPROC proc = nullptr;
  HBRUSH background = nullptr;
  std::u16string cls;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!class_name) {
      t_last_error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    auto key = wire::lower(class_name);
    auto it = s.classes.find(key);
    if (it == s.classes.end()) {
      t_last_error = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
      return nullptr;
    }
    proc = it->second.lpfnWndProc;
    background = it->second.hbrBackground;
    cls = s.class_names[key];
  }
  if (x == CW_USEDEFAULT) x = y = 100;
  if (width == CW_USEDEFAULT) width = 800, height = 600;
  client::drop_cache();
  json r = client::call({{"op", "create_window"},
                         {"ex", ex_style},
                         {"class", wire::utf8(cls)},
                         {"title", client::text(window_name)},
                         {"style", style},
                         {"rect", {x, y, x + width, y + height}},
                         {"parent", client::id(parent)},
                         {"id", client::id(menu)}});
  if (!r.is_number()) return nullptr;
  HWND hwnd = client::handle<HWND>(r);
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    LocalWindow lw;
    lw.proc = proc;
    lw.tid = current_tid();
    lw.background = background;
    s.windows[client::id(hwnd)] = lw;
  }
  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  if (!proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // A visible top-level window is shown and activated, as CreateWindowEx does.
  if (style & WS_VISIBLE) {
    int cmd = ((style & WS_CHILD) || (ex_style & WS_EX_NOACTIVATE)) ? SW_SHOWNA : SW_SHOW;
    ShowWindow(hwnd, cmd);
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  client::drop_cache();
  DWORD tid = current_tid();
  bool local = false;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(client::id(hwnd));
    local = it != s.windows.end() && it->second.tid == tid;
  }
  if (!local) {
    t_last_error = IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  json r = client::call({{"op", "destroy_window"}, {"hwnd", client::id(hwnd)}});
  if (!r.is_array()) return FALSE;
  // Children first were destroyed by the session; their procedures still hear WM_DESTROY.
  for (const auto& h : r) {
    HWND w = client::handle<HWND>(h);
    call_proc(w, WM_DESTROY, 0, 0);
    call_proc(w, WM_NCDESTROY, 0, 0);
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.windows.erase(client::id(w));
  }
  return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  if (msg == WM_NCCREATE || msg == WM_QUERYENDSESSION) return TRUE;
  // A child lets its parent decide first, as on Windows.
  if (msg == WM_MOUSEACTIVATE) {
    if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)
      if (HWND parent = GetParent(hwnd))
        if (LRESULT r = SendMessageW(parent, msg, wparam, lparam)) return r;
    return MA_ACTIVATE;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_ERASEBKGND) {
    // Erased with the class's brush; without one the window stays to be erased in WM_PAINT.
    HBRUSH brush = nullptr;
    {
      auto& s = state();
      std::lock_guard lock(s.mu);
      if (auto it = s.windows.find(client::id(hwnd)); it != s.windows.end()) brush = it->second.background;
    }
    RECT r;
    if (!brush || !GetClientRect(hwnd, &r)) return 0;
    return FillRect(reinterpret_cast<HDC>(wparam), &r, brush) ? 1 : 0;
  }
  // The system's move loop runs in the session, which moves the window with the pointer.
  if (msg == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MOVE)
    client::call({{"op", "DefWindowProcW"}, {"hwnd", client::id(hwnd)}, {"msg", msg}, {"w", wparam}, {"l", lparam}});
  return 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return proc ? proc(hwnd, msg, w, l) : 0;
}

namespace client {
// Process-local window longs (GWLP_WNDPROC, GWLP_USERDATA); false when `index` is not one of them.
bool local_long(HWND hwnd, int index, LONG_PTR* value, const LONG_PTR* set) {
  if (index != GWLP_WNDPROC && index != GWLP_USERDATA) return false;
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(id(hwnd));
  if (it == s.windows.end()) {
    *value = 0;
    t_last_error = ERROR_ACCESS_DENIED;
    return true;
  }
  if (index == GWLP_WNDPROC) {
    *value = reinterpret_cast<LONG_PTR>(it->second.proc);
    if (set) it->second.proc = reinterpret_cast<WNDPROC>(*set);
  } else {
    *value = it->second.user_data;
    if (set) it->second.user_data = *set;
  }
  return true;
}

bool owned_by_this_thread(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(id(hwnd));
  return it != s.windows.end() && it->second.tid == current_tid();
}

LRESULT direct_call(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return call_proc(hwnd, msg, w, l); }

bool invalidate(HWND hwnd, bool erase) {
  DWORD tid = 0;
  {
    auto& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(id(hwnd));
    if (it == s.windows.end()) return false;
    it->second.dirty = true;
    it->second.erase = it->second.erase || erase;
    tid = it->second.tid;
  }
  wake_queue(tid);
  return true;
}

bool validate(HWND hwnd, bool* erase) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(id(hwnd));
  if (it == s.windows.end()) return false;
  if (erase) *erase = it->second.erase;
  it->second.dirty = it->second.erase = false;
  return true;
}

bool paint_due(HWND hwnd) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(id(hwnd));
  return it != s.windows.end() && it->second.tid == current_tid() && it->second.dirty && it->second.visible;
}

bool hands_over_paint(HWND hwnd, bool drew) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(id(hwnd));
  if (it == s.windows.end()) return false;
  if (drew) it->second.painted = true;
  return it->second.painted;
}

void set_cache(json rows) {
  t_cache = std::move(rows);
  t_cache_index.clear();
  for (size_t i = 0; i < t_cache.size(); ++i) t_cache_index[t_cache[i][0].get<std::uint64_t>()] = i;
}

void register_winevent_hook(std::uint64_t hook, WINEVENTPROC proc) {
  std::lock_guard lock(state().mu);
  state().winevent_hooks[hook] = proc;
}
void register_ll_hook(std::uint64_t hook, HOOKPROC proc) {
  std::lock_guard lock(state().mu);
  state().ll_hooks[hook] = proc;
}
void forget_hook(std::uint64_t hook) {
  std::lock_guard lock(state().mu);
  state().winevent_hooks.erase(hook);
  state().ll_hooks.erase(hook);
}
}  // namespace client

// ---- message queues ----
namespace {

// A thread has a message queue (others can post to it) once it has called a message function, as on
// Windows: the session learns of the thread with its first request.
void ensure_thread_queue() {
  std::uint64_t generation;
  {
    std::lock_guard lock(state().mu);
    generation = state().generation;
  }
  const bool connected = !t_conns.empty() && t_conns[0]->fd >= 0 && t_conns[0]->generation == generation;
  if (!connected) (void)client::call({{"op", "GetDesktopWindow"}});
}

}  // namespace

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) {
    t_last_error = ERROR_NOACCESS;
    return -1;
  }
  if (!session_attached()) {
    t_last_error = ERROR_NOT_READY;
    return -1;
  }
  ensure_thread_queue();
  auto q = queue_of(current_tid());
  for (;;) {
    int r = pump_once(*q, msg, hwnd, lo, hi, true);
    if (r >= 0) return r;
    std::unique_lock lock(q->mu);
    bool ready = false;
    for (auto& it : q->items)
      if (it.kind != Item::kPosted || matches(it.msg, hwnd, lo, hi)) ready = true;
    if (ready || q->quit || window_to_paint(GetCurrentThreadId(), hwnd, lo, hi)) continue;
    // Checked under the queue's lock: the detach wakes every queue after clearing the flag, so a
    // wait without a limit misses neither a message nor the end of the session.
    if (!session_attached()) {
      t_last_error = ERROR_NOT_READY;
      return -1;
    }
    q->wait(lock);
    if (!session_attached()) {
      t_last_error = ERROR_NOT_READY;
      return -1;
    }
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg || !session_attached()) return FALSE;
  ensure_thread_queue();
  auto q = queue_of(current_tid());
  int r = pump_once(*q, msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0);
  return r >= 0 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code) {
  auto q = queue_of(current_tid());
  {
    std::lock_guard lock(q->mu);
    q->quit = true;
    q->quit_code = exit_code;
  }
  q->notify();
}

namespace {

// A message for a queue of this process goes straight into it instead of travelling to the session and
// back. It takes its place after whatever the session has delivered so far, as any message does.
// `hwnd` set: the queue of the thread that owns it, a window of this process. False when there is no
// such queue here (the session then takes the message).
bool post_locally(DWORD thread_id, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto& s = state();
  std::lock_guard order(s.order_mu);
  std::shared_ptr<ThreadQueue> local;
  int fd = -1;
  {
    std::lock_guard lock(s.mu);
    if (!s.attached) return false;
    if (hwnd) {
      // The owner made the window, so it has a queue, as a message through the session would find.
      auto window = s.windows.find(client::id(hwnd));
      if (window == s.windows.end()) return false;
      auto& q = s.queues[window->second.tid];
      if (!q) q = std::make_shared<ThreadQueue>();
      local = q;
    } else if (auto it = s.queues.find(thread_id); it != s.queues.end()) {
      local = it->second;
    } else {
      return false;
    }
    fd = s.event_fd;
  }
  if (fd < 0) return false;
  deliver_unread(fd);
  Item item;
  item.msg.hwnd = hwnd;
  item.msg.message = msg;
  item.msg.wParam = w;
  item.msg.lParam = l;
  item.msg.time = GetTickCount();
  {
    std::lock_guard lock(local->mu);
    push_item(*local, std::move(item));
  }
  local->notify();
  return true;
}

}  // namespace

namespace client {
bool post_to_own_window(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  return post_locally(hwnd ? 0 : current_tid(), hwnd, msg, w, l);
}
}  // namespace client

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) {
  if (post_locally(thread_id, nullptr, msg, w, l)) return TRUE;
  json r = client::call({{"op", "post_thread"}, {"tid", thread_id}, {"msg", msg}, {"w", w}, {"l", l}});
  return r.is_boolean() && r.get<bool>() ? TRUE : FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD ms, DWORD) {
  // Only the message part is modelled: returns WAIT_OBJECT_0 + count when input arrives.
  if (count > 0 && handles) {
    DWORD r = WaitForSingleObject(handles[0], 0);
    if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0;
  }
  auto q = queue_of(current_tid());
  std::unique_lock lock(q->mu);
  auto deadline = ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  while (q->items.empty() && !q->quit && !window_to_paint(GetCurrentThreadId(), nullptr, 0, 0)) {
    if (!q->wait(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(200))) && Clock::now() >= deadline)
      return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0 + count;
}

}  // namespace win
