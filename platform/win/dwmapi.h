// dwmapi: window attributes of the Desktop Window Manager (cloaking, frame bounds) and live
// thumbnails: a source window drawn, scaled, inside a rectangle of a destination window of this
// process. A thumbnail dies with either window.
#pragma once

#include "platform/win/types.h"

namespace win {

HRESULT DwmGetWindowAttribute(HWND hwnd, DWORD attribute, LPVOID value, DWORD size);

struct HTHUMBNAIL__ {
  int unused;
};
using HTHUMBNAIL = HTHUMBNAIL__*;

constexpr DWORD DWM_TNP_RECTDESTINATION = 0x1;
constexpr DWORD DWM_TNP_RECTSOURCE = 0x2;
constexpr DWORD DWM_TNP_OPACITY = 0x4;
constexpr DWORD DWM_TNP_VISIBLE = 0x8;
constexpr DWORD DWM_TNP_SOURCECLIENTAREAONLY = 0x10;

struct DWM_THUMBNAIL_PROPERTIES {
  DWORD dwFlags = 0;
  RECT rcDestination{};
  RECT rcSource{};
  BYTE opacity = 255;
  BOOL fVisible = FALSE;
  BOOL fSourceClientAreaOnly = FALSE;
};

// E_INVALIDARG for a destination that is not a top-level window of this process or a source that is
// no window.
HRESULT DwmRegisterThumbnail(HWND destination, HWND source, HTHUMBNAIL* thumbnail);
HRESULT DwmUnregisterThumbnail(HTHUMBNAIL thumbnail);
// The source window's size (its restored size when minimised).
HRESULT DwmQueryThumbnailSourceSize(HTHUMBNAIL thumbnail, SIZE* size);
HRESULT DwmUpdateThumbnailProperties(HTHUMBNAIL thumbnail, const DWM_THUMBNAIL_PROPERTIES* properties);

}  // namespace win
