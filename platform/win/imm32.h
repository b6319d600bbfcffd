// imm32: the input-method manager's calls on a thread's input context and its default "IME" window.
// The session keeps, per thread, an IME window answering WM_IME_CONTROL's open-state and
// conversion-mode queries, and an input context with the same two states (see sim::set_ime_state).
#pragma once

#include "platform/win/user32.h"

namespace win {

using HIMC = struct HIMC__*;

constexpr WPARAM IMC_GETCONVERSIONMODE = 0x0001;
constexpr WPARAM IMC_GETOPENSTATUS = 0x0005;
constexpr DWORD IME_CMODE_ALPHANUMERIC = 0x0000;
constexpr DWORD IME_CMODE_NATIVE = 0x0001;

// The thread's default IME window (class "IME"); null when the window's thread has none.
HWND ImmGetDefaultIMEWnd(HWND hwnd);
// Null when the window's thread has no input context; give it back with ImmReleaseContext.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC himc);
BOOL ImmGetOpenStatus(HIMC himc);
BOOL ImmGetConversionStatus(HIMC himc, DWORD* conversion, DWORD* sentence);
// The IME file of a layout (units copied, without the NUL; the length needed with no buffer); 0 for a
// layout without an IME file.
UINT ImmGetIMEFileNameW(HKL hkl, LPWSTR buffer, UINT length);

}  // namespace win
