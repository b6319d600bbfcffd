// imm32 over the session's per-thread IME windows and input contexts.
#include "platform/win/imm32.h"

#include "platform/win/client.h"

namespace win {

using client::call;
using client::json;

namespace {

std::uint64_t hw(const void* h) { return client::id(h); }
// A reply that is not a JSON boolean, such as null, counts as FALSE.
BOOL as_bool(const json& r) { return r.is_boolean() && r.get<bool>() ? TRUE : FALSE; }

}  // namespace

// Answers from the focus page when it can, which saves a session request. The focus window also
// needs matching thread ids, because the page's IME window belongs to the foreground thread.
HWND ImmGetDefaultIMEWnd(HWND hwnd) {
  // A window of the foreground thread: its IME window is on the focus page once the session made it.
  if (const auto f = client::focus_facts(focuspage::kDefaultImeWindow); f && hwnd && f->foreground &&
      (hw(hwnd) == f->foreground || (hw(hwnd) == f->focus && f->focus_tid == f->foreground_tid))) {
    if (!f->ime_has_window) return nullptr;
    // A zero here, with ime_has_window set, means the window is not on the page yet, so control
    // falls through to the session call.
    if (f->ime_window) return client::handle<HWND>(f->ime_window);
  }
  return client::handle<HWND>(call({{"op", "ImmGetDefaultIMEWnd"}, {"hwnd", hw(hwnd)}}));
}

HIMC ImmGetContext(HWND hwnd) { return client::handle<HIMC>(call({{"op", "ImmGetContext"}, {"hwnd", hw(hwnd)}})); }

BOOL ImmReleaseContext(HWND hwnd, HIMC himc) {
  return as_bool(call({{"op", "ImmReleaseContext"}, {"hwnd", hw(hwnd)}, {"himc", hw(himc)}}));
}

BOOL ImmGetOpenStatus(HIMC himc) { return as_bool(call({{"op", "ImmGetOpenStatus"}, {"himc", hw(himc)}})); }

BOOL ImmGetConversionStatus(HIMC himc, DWORD* conversion, DWORD* sentence) {
  const json r = call({{"op", "ImmGetConversionStatus"}, {"himc", hw(himc)}});
  // On failure the caller's outputs stay untouched; after success a field absent from the reply
  // reads as 0.
  if (!r.is_object()) return FALSE;
  if (conversion) *conversion = r.value("conversion", DWORD{0});
  if (sentence) *sentence = r.value("sentence", DWORD{0});
  return TRUE;
}

UINT ImmGetIMEFileNameW(HKL hkl, LPWSTR buffer, UINT length) {
  const json r = call({{"op", "ImmGetIMEFileNameW"}, {"hkl", hw(hkl)}});
  const std::u16string name = client::wide(r);
  if (name.empty()) return 0;
  // The NUL is not counted: a name of 12 units returns 12, so the caller needs room for 13.
  if (!buffer || length == 0) return static_cast<UINT>(name.size());
  return static_cast<UINT>(client::copy_out(name, buffer, static_cast<int>(length)));
}

}  // namespace win
