// File icons as PNG data URLs ("data:image/png;base64," + Base64 of an 8-bit RGBA PNG): the converter
// from an icon handle, icons by index inside a file, copies of someone else's icon, and the icon of any
// path, shortcut, URI target or shell item through an ordered chain of sources. Each outcome is a data
// URL, none (no icon, or its pixels could not be read) or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.h"
#include "base/result.h"
#include "platform/win/types.h"

namespace files {

using IconOutcome = base::Result<std::optional<std::string>>;

// Never destroys `icon`; deletes the bitmaps and the device context reading it made.
IconOutcome icon_to_png_data_url(win::HICON icon);
// SHDefExtractIconW at 256 pixels; the icon obtained is destroyed after converting.
IconOutcome icon_from_file_index(std::string_view path, int index);
// Converts a private copy (CopyIcon) and destroys it; `icon` is left as it was.
IconOutcome icon_from_hicon_copy(win::HICON icon);
IconOutcome icon_for_path(std::string_view path);

// The pure part of the conversion. `bgra` are the colour pixels as GetDIBits reads them (32 bpp,
// top-down); `mask`, when given, the mask bitmap read the same way. Alpha comes from the pixels when
// any is non-zero, else from the mask (0 where it is set), else 255.
base::RgbaImage icon_pixels_to_rgba(const std::vector<std::uint8_t>& bgra, const std::vector<std::uint8_t>* mask,
                                    std::uint32_t width, std::uint32_t height);
// Pixels with alpha 9 or more are visible. An image whose visible box covers at least 0.55 of both
// sides is kept whole, as is one without visible pixels; otherwise the box, padded by 2 and clamped,
// is placed in the middle of a transparent square (a box larger than the square keeps the whole image).
base::RgbaImage trim_to_visible(const base::RgbaImage& image);

}  // namespace files
