// Requests standing for the input-method calls: user32's keyboard layout and GUI thread info, imm32's
// IME windows and input contexts, msctf's profiles, with their sim.* controls. One input method is
// active for every thread, as is Windows' default, so every thread reports the same profile.
#include "platform/winsim/ops.h"

namespace winsim {

using namespace win;

namespace {

constexpr DWORD kInvalidArg = 0x80070057;  // E_INVALIDARG
constexpr UINT kImeControl = 0x0283;        // WM_IME_CONTROL
// Values of wp that ime_control distinguishes when msg is kImeControl. The same numbers serve as
// bit positions in ImeState::hangs.
constexpr std::uint64_t kGetConversionMode = 0x0001, kGetOpenStatus = 0x0005;
constexpr DWORD kProfileInputProcessor = 1, kProfileKeyboardLayout = 2;

// The stored index may lie past the end of the list, so it wraps: with three methods, index 4
// selects the method at 1. An empty list gives null, which every caller has to handle. The pointer
// goes into the vector and must not be kept across on_set_input_methods, which replaces it.
const InputMethod* active(const State& s) {
  if (s.input_methods.empty()) return nullptr;
  return &s.input_methods[s.active_input_method % s.input_methods.size()];
}

// A method with a class id counts as a text service, one without as a plain keyboard layout; the
// profile type reported to callers rests on this alone.
bool text_service(const InputMethod& m) { return !m.clsid.empty(); }

// A thread's own entry replaces the defaults as a whole; the two are not merged field by field.
const ImeState& ime_state(const State& s, DWORD tid) {
  auto it = s.ime_states.find(tid);
  return it == s.ime_states.end() ? s.ime_defaults : it->second;
}

json on_keyboard_layout(Call& c) {
  const InputMethod* m = active(c.s);
  return ok(m ? m->layout : 0);
}

json on_gui_thread_info(Call& c) {
  State& s = c.s;
  DWORD tid = number(c.req, "tid", DWORD{0});
  const Window* fg = find_window(s, s.foreground);
  // Thread 0 means the foreground window's thread. With no foreground window it stays 0 and the
  // next check refuses the request.
  if (tid == 0) tid = fg ? fg->tid : 0;
  if (!tid || !s.threads.count(tid)) return fail(ERROR_INVALID_PARAMETER, false);
  // A handle whose window belongs to another thread, or no longer exists, is reported as 0, so the
  // answer holds only windows of the thread asked about.
  auto of_thread = [&](std::uint64_t hwnd) -> std::uint64_t {
    const Window* w = find_window(s, hwnd);
    return w && w->tid == tid ? hwnd : 0;
  };
  return ok(json{{"active", of_thread(s.foreground)}, {"focus", of_thread(s.focus)}, {"capture", of_thread(s.capture)}});
}

// The window is made at the first request for a thread and reused afterwards. It takes the process
// and thread of the window asked about, which is how ime_control later finds the right ImeState.
json default_ime_window(Call& c, Window& w) {
  State& s = c.s;
  if (!ime_state(s, w.tid).has_window) return ok(0);
  auto known = s.ime_windows.find(w.tid);
  // The recorded handle can outlive its window, so it is looked up again; if the window is gone, a
  // new one is created and takes over the record.
  if (known != s.ime_windows.end() && find_window(s, known->second)) return ok(known->second);
  Window ime;
  ime.cls = "IME";
  ime.title = "Default IME";
  ime.pid = w.pid;
  ime.tid = w.tid;
  ime.message_only = true;
  ime.ime = true;
  const std::uint64_t h = create_window(s, std::move(ime), false);
  s.ime_windows[w.tid] = h;
  // The published facts include this handle when the thread is in the foreground, so they are
  // renewed once it is recorded.
  publish_focus(s);
  return ok(h);
}

// A thread's input context stands for the thread's IME state as long as the thread lives.
json context_of(Call& c, Window& w) {
  State& s = c.s;
  if (!ime_state(s, w.tid).has_context) return ok(0);
  // Only a newly added entry draws an id, so repeated requests for one thread return the same
  // handle. Turning has_context off hides the entry without removing it, and the old handle
  // returns when it is turned on again.
  auto [it, added] = s.ime_contexts.try_emplace(w.tid, 0);
  if (added) it->second = s.next_id++;
  return ok(it->second);
}

// The thread of an input context, 0 when it is not one.
DWORD context_thread(const State& s, std::uint64_t himc) {
  // 0 is what context_of answers when there is no context, so it never names a thread.
  if (!himc) return 0;
  for (const auto& [tid, h] : s.ime_contexts)
    if (h == himc) return tid;
  return 0;
}

// Nothing is freed: the answer only says whether the handle is known, and the context stays valid
// for later calls.
json on_release_context(Call& c) { return ok(context_thread(c.s, c.u64("himc")) != 0); }

json on_open_status(Call& c) {
  const DWORD tid = context_thread(c.s, c.u64("himc"));
  // An unknown handle reads as closed here, whereas on_conversion_status fails for it.
  return ok(tid && ime_state(c.s, tid).open);
}

json on_conversion_status(Call& c) {
  const DWORD tid = context_thread(c.s, c.u64("himc"));
  if (!tid) return fail(ERROR_INVALID_HANDLE, false);
  return ok(json{{"conversion", ime_state(c.s, tid).conversion}, {"sentence", 0}});
}

json on_ime_file_name(Call& c) {
  const std::uint64_t hkl = c.u64("hkl");
  // Methods may share a layout, so one without a file name is passed over in favour of a later
  // match that has one.
  for (const InputMethod& m : c.s.input_methods)
    if (m.layout == hkl && !m.ime_file.empty()) return ok(m.ime_file);
  return ok("");
}

json on_create(Call&) { return ok(true); }

json on_active_profile(Call& c) {
  const InputMethod* m = active(c.s);
  if (!m) return fail(kInvalidArg);
  if (text_service(*m))
    return ok(json{{"type", kProfileInputProcessor}, {"langid", m->langid}, {"clsid", m->clsid}, {"profile", m->profile}, {"hkl", 0}});
  // A keyboard layout is identified by its hkl and carries no clsid or profile; a text service is
  // the reverse, with hkl 0.
  return ok(json{{"type", kProfileKeyboardLayout}, {"langid", m->langid}, {"hkl", m->layout}});
}

json on_thread_profiles(Call& c) {
  const DWORD tid = number(c.req, "tid", DWORD{0});
  if (tid && !c.s.threads.count(tid)) return fail(kInvalidArg);
  return ok(tid);
}

json on_enum_info(Call&) { return ok(true); }

// The registered text services in install order, each once.
json on_enum_next(Call& c) {
  // The list is rebuilt for each call and the position comes from the request, so the session
  // keeps no enumerator. With class ids A, A, B, index 0 gives A, 1 gives B and 2 gives null.
  std::vector<std::string> seen;
  for (const InputMethod& m : c.s.input_methods)
    if (text_service(m) && std::find(seen.begin(), seen.end(), m.clsid) == seen.end()) seen.push_back(m.clsid);
  const std::size_t at = number(c.req, "index", std::size_t{0});
  return ok(at < seen.size() ? json(seen[at]) : json());
}

json on_active_language_profile(Call& c) {
  const InputMethod* m = active(c.s);
  const std::string clsid = c.req.value("clsid", "");
  if (!m || !text_service(*m) || lower8(m->clsid) != lower8(clsid)) return ok(nullptr);  // S_FALSE
  return ok(json{{"langid", m->langid}, {"profile", m->profile}});
}

json on_set_input_methods(Call& c) {
  const json& list = field(c.req, "methods");
  if (!list.is_array()) return fail(ERROR_INVALID_PARAMETER, false);
  // The new list is built apart and moved in only when complete, so the session never holds a
  // half-read one.
  std::vector<InputMethod> methods;
  for (const json& v : list) {
    InputMethod m;
    m.layout = number(v, "layout", std::uint64_t{0});
    m.clsid = v.value("clsid", "");
    m.profile = v.value("profile", "");
    // Without a langid, the low 16 bits of the layout are used: 0x04110411 gives 0x0411.
    m.langid = static_cast<std::uint16_t>(number(v, "langid", static_cast<unsigned>(m.layout & 0xFFFF)));
    m.ime_file = v.value("ime_file", "");
    methods.push_back(std::move(m));
  }
  c.s.input_methods = std::move(methods);
  c.s.active_input_method = number(c.req, "active", std::size_t{0});
  publish_focus(c.s);
  return ok(true);
}

json on_set_ime_state(Call& c) {
  // Starts from a fresh state, so a member the request omits gets the default below, not the
  // thread's earlier value.
  ImeState st;
  st.has_window = c.req.value("window", true);
  st.has_context = c.req.value("context", true);
  st.open = c.req.value("open", true);
  st.conversion = number(c.req, "conversion", DWORD{1});
  st.hangs = number(c.req, "hangs", 0u);
  const DWORD tid = number(c.req, "tid", DWORD{0});
  // Thread 0 sets the defaults and drops the per-thread entries, which would otherwise go on
  // hiding them.
  if (tid == 0) {
    c.s.ime_defaults = st;
    c.s.ime_states.clear();
  } else {
    c.s.ime_states[tid] = st;
  }
  publish_focus(c.s);
  return ok(true);
}

}  // namespace

// Rebuilds all the facts from the session state, so code that changes any of the state read here
// has to call it afterwards. Without a page it does nothing.
void publish_focus(State& s) {
  if (!s.focus_page) return;
  win::focuspage::Facts f;
  for (const auto& [op, failure] : s.call_failures)
    if (failure.count > 0) f.asked |= win::focuspage::ask_bit(op);
  const Window* fg = find_window(s, s.foreground);
  const auto tid_of = [&](std::uint64_t hwnd) -> std::uint32_t {
    const Window* w = find_window(s, hwnd);
    return w ? w->tid : 0;
  };
  if (fg) {
    f.foreground = fg->hwnd;
    f.foreground_pid = fg->pid;
    f.foreground_tid = fg->tid;
    const ImeState& ime = ime_state(s, fg->tid);
    f.ime_has_window = ime.has_window;
    f.ime_open = ime.open;
    f.ime_conversion = ime.conversion;
    f.ime_hangs = ime.hangs;
    // Publishing never creates the IME window; the handle appears only after default_ime_window
    // has made one and while that window exists.
    if (auto it = s.ime_windows.find(fg->tid); ime.has_window && it != s.ime_windows.end() && find_window(s, it->second))
      f.ime_window = it->second;
  }
  f.focus = s.focus;
  f.focus_tid = tid_of(s.focus);
  f.capture = s.capture;
  f.capture_tid = tid_of(s.capture);
  f.cursor_x = s.cursor.x;
  f.cursor_y = s.cursor.y;
  if (const InputMethod* m = active(s)) {
    f.layout = m->layout;
    f.langid = m->langid;
    f.profile_type = text_service(*m) ? kProfileInputProcessor : kProfileKeyboardLayout;
    if (text_service(*m)) {
      // std::string::copy writes no terminator, so the last byte is left alone and a longer id is
      // cut short.
      m->clsid.copy(f.clsid, sizeof f.clsid - 1);
      m->profile.copy(f.profile, sizeof f.profile - 1);
    }
  }
  win::focuspage::publish(*s.focus_page, f);
}

// Writes *result only when it returns kAnswered; for kNotIme and kHangs the caller's value is
// untouched.
ImeAnswer ime_control(State& s, const Window& w, UINT msg, std::uint64_t wp, std::int64_t* result) {
  if (!w.ime) return ImeAnswer::kNotIme;
  if (msg != kImeControl) {
    *result = 0;
    return ImeAnswer::kAnswered;
  }
  const ImeState& st = ime_state(s, w.tid);
  // Each bit of hangs stalls the request of that number: 0x20 stalls wp 5, the open status, while
  // wp 1 is still answered. The bound comes first because shifting a 32-bit value by 32 or more is
  // undefined.
  if (wp < 32 && (st.hangs & (1u << wp))) return ImeAnswer::kHangs;
  *result = wp == kGetOpenStatus ? (st.open ? 1 : 0) : wp == kGetConversionMode ? st.conversion : 0;
  return ImeAnswer::kAnswered;
}

void register_input_method_ops(OpTable& t) {
  t.add("GetKeyboardLayout", on_keyboard_layout);
  t.add("GetGUIThreadInfo", on_gui_thread_info);
  // Handlers that take a Window are wrapped in on_window; the rest read what they need from the
  // request themselves.
  t.add("ImmGetDefaultIMEWnd", on_window<default_ime_window>);
  t.add("ImmGetContext", on_window<context_of>);
  t.add("ImmReleaseContext", on_release_context);
  t.add("ImmGetOpenStatus", on_open_status);
  t.add("ImmGetConversionStatus", on_conversion_status);
  t.add("ImmGetIMEFileNameW", on_ime_file_name);
  t.add("msctf.create_profile_mgr", on_create);
  t.add("msctf.create_lang_bar_mgr", on_create);
  t.add("msctf.GetActiveProfile", on_active_profile);
  t.add("msctf.GetInputProcessorProfiles", on_thread_profiles);
  t.add("msctf.EnumInputProcessorInfo", on_enum_info);
  t.add("msctf.EnumGUID.Next", on_enum_next);
  t.add("msctf.GetActiveLanguageProfile", on_active_language_profile);
  t.add("sim.set_input_methods", on_set_input_methods);
  t.add("sim.set_ime_state", on_set_ime_state);
}

}  // namespace winsim
