// DWM live thumbnails: each call is one request; the session keeps the thumbnails and draws them.
#include "platform/win/client.h"
#include "platform/win/dwmapi.h"
#include "platform/win/kernel32.h"

namespace win {
namespace {

using client::json;

// The request's HRESULT (the session answers failures as the last error) and its value.
HRESULT request(const json& req, json* out = nullptr) {
  // client::call sets the last error only when a reply carries one, so an old value left here
  // would be taken for this request's failure.
  SetLastError(0);
  json r = client::call(req);
  const DWORD e = GetLastError();
  // A value with the top bit set is already an HRESULT and passes unchanged, as 0x80070057 does; a
  // plain Windows error is wrapped, so 5 becomes 0x80070005.
  if (e != 0) return static_cast<HRESULT>(e) < 0 ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
  if (out) *out = std::move(r);
  return S_OK;
}

}  // namespace

HRESULT DwmRegisterThumbnail(HWND destination, HWND source, HTHUMBNAIL* thumbnail) {
  // Checked before the request, so the session never makes a thumbnail whose handle could not be
  // returned.
  if (!thumbnail) return E_INVALIDARG;
  *thumbnail = nullptr;
  json r;
  const HRESULT hr = request({{"op", "DwmRegisterThumbnail"}, {"dest", client::id(destination)}, {"src", client::id(source)}}, &r);
  if (SUCCEEDED(hr)) *thumbnail = client::handle<HTHUMBNAIL>(r);
  return hr;
}

HRESULT DwmUnregisterThumbnail(HTHUMBNAIL thumbnail) {
  return request({{"op", "DwmUnregisterThumbnail"}, {"id", client::id(thumbnail)}});
}

HRESULT DwmQueryThumbnailSourceSize(HTHUMBNAIL thumbnail, SIZE* size) {
  if (!size) return E_INVALIDARG;
  json r;
  const HRESULT hr = request({{"op", "DwmQueryThumbnailSourceSize"}, {"id", client::id(thumbnail)}}, &r);
  // `size` is written only on success; a missing member of the reply counts as 0.
  if (!SUCCEEDED(hr)) return hr;
  *size = SIZE{r.value("cx", 0), r.value("cy", 0)};
  return S_OK;
}

HRESULT DwmUpdateThumbnailProperties(HTHUMBNAIL thumbnail, const DWM_THUMBNAIL_PROPERTIES* p) {
  if (!p) return E_INVALIDARG;
  json req{{"op", "DwmUpdateThumbnailProperties"}, {"id", client::id(thumbnail)}};
  // A field goes into the request only when its flag is set, so the session can tell an unset
  // property from one set to zero or false.
  if (p->dwFlags & DWM_TNP_RECTDESTINATION)
    req["rect"] = {p->rcDestination.left, p->rcDestination.top, p->rcDestination.right, p->rcDestination.bottom};
  if (p->dwFlags & DWM_TNP_OPACITY) req["opacity"] = p->opacity;
  if (p->dwFlags & DWM_TNP_VISIBLE) req["visible"] = p->fVisible != FALSE;
  if (p->dwFlags & DWM_TNP_SOURCECLIENTAREAONLY) req["client_only"] = p->fSourceClientAreaOnly != FALSE;
  return request(req);
}

}  // namespace win
