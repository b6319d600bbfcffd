/*
 * Paints icons as plain rectangles in a square BGRA buffer and derives the design and colour to
 * paint from a file name or text. A caller usually gets a design from design_of_file and a colour
 * from colour_of, then passes both to draw with a size. Later rectangles overwrite earlier ones,
 * so the order of the rect calls is the stacking order. The mask stays empty, and unpainted pixels
 * keep alpha 0.
 */
#include "platform/win/icon_art.h"

#include <algorithm>
#include <array>

namespace win::icon_art {
namespace {

struct Canvas {
  std::uint32_t size;
  Pixels p;
  explicit Canvas(std::uint32_t s) : size(s) {
    p.width = p.height = s;
    p.bgra.assign(static_cast<std::size_t>(s) * s * 4, 0);
  }
  // A rectangle in fractions of the side, filled with one colour and full alpha.
  void rect(double x0, double y0, double x1, double y1, std::uint32_t rgb) {
    // Edges truncate to whole pixels and the far edge is exclusive: at size 16, 0.08 to 0.45
    // covers pixels 1 to 6.
    auto at = [&](double f) { return static_cast<std::int64_t>(f * size); };
    for (std::int64_t y = std::max<std::int64_t>(at(y0), 0); y < std::min<std::int64_t>(at(y1), size); ++y)
      for (std::int64_t x = std::max<std::int64_t>(at(x0), 0); x < std::min<std::int64_t>(at(x1), size); ++x) {
        std::uint8_t* px = &p.bgra[static_cast<std::size_t>((y * size + x) * 4)];
        px[0] = rgb & 0xFF;
        px[1] = (rgb >> 8) & 0xFF;
        px[2] = (rgb >> 16) & 0xFF;
        px[3] = 0xFF;
      }
  }
};

std::uint32_t darker(std::uint32_t rgb) {
  // The mask drops the bit each channel shifts into the one below: 0xF2C14E becomes 0x796027.
  return ((rgb >> 1) & 0x7F7F7F);
}

constexpr std::uint32_t kWhite = 0xFFFFFF, kGrey = 0x9AA0A6, kDark = 0x30343A, kFolder = 0xF2C14E, kBlue = 0x2F7BEA;

struct KindRow {
  std::string_view design;
  std::array<std::string_view, 10> extensions;
};
constexpr KindRow kKinds[] = {
    {"document", {"doc", "docx", "pdf", "ppt", "pptx", "xls", "xlsx", "txt", "md", "rtf"}},
    {"image", {"png", "jpg", "jpeg", "gif", "bmp", "webp", "svg", "ico"}},
    {"video", {"mp4", "mov", "avi", "mkv", "wmv"}},
    {"audio", {"mp3", "wav", "flac", "ogg"}},
    {"archive", {"zip", "rar", "7z", "tar", "gz"}},
    {"shortcut", {"lnk", "url"}},
    {"executable", {"exe", "com", "bat", "cmd", "msi"}},
};

}  // namespace

std::uint32_t colour_of(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  // Setting 0x40 in each channel keeps it at 64 or more.
  return static_cast<std::uint32_t>(h & 0xFFFFFF) | 0x404040;  // never too dark to see
}

std::string design_of_file(std::string_view name, bool directory) {
  if (directory) return "folder";
  const std::size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".txt", counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return "file";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Short rows are padded with empty views; without the empty test, a name ending in a dot would
  // match the padding of "image".
  for (const KindRow& row : kKinds)
    for (std::string_view e : row.extensions)
      if (!e.empty() && e == ext) return std::string(row.design);
  return "file";
}

Pixels draw(std::string_view design, std::uint32_t rgb, std::uint32_t size) {
  // Size 0 is raised to 1, so the result has at least one pixel.
  Canvas c(std::max<std::uint32_t>(size, 1));
  if (design == "folder") {
    c.rect(0.08, 0.18, 0.45, 0.28, darker(kFolder));
    c.rect(0.08, 0.26, 0.92, 0.84, kFolder);
  } else if (design == "executable" || design == "application") {
    c.rect(0.08, 0.14, 0.92, 0.86, rgb);
    c.rect(0.08, 0.14, 0.92, 0.28, darker(rgb));
    c.rect(0.16, 0.36, 0.84, 0.78, kWhite);
  } else if (design == "recycle_bin_empty" || design == "recycle_bin_full") {
    c.rect(0.30, 0.16, 0.70, 0.22, kGrey);  // narrow: trimmed to a square by the icon converter
    c.rect(0.34, 0.24, 0.66, 0.84, kGrey);
    if (design == "recycle_bin_full") c.rect(0.38, 0.10, 0.62, 0.30, kBlue);
  } else if (design == "computer") {
    c.rect(0.06, 0.12, 0.94, 0.70, kDark);
    c.rect(0.10, 0.16, 0.90, 0.64, kBlue);
    c.rect(0.40, 0.70, 0.60, 0.80, kDark);
    c.rect(0.26, 0.80, 0.74, 0.86, kDark);
  } else if (design == "packaged_app") {
    c.rect(0.10, 0.10, 0.90, 0.90, rgb);
    c.rect(0.34, 0.34, 0.66, 0.66, kWhite);
  } else {
    // A page with its corner folded; the kind shows as a band in the file's colour.
    c.rect(0.20, 0.08, 0.66, 0.92, kWhite);
    c.rect(0.66, 0.24, 0.80, 0.92, kWhite);
    c.rect(0.66, 0.08, 0.80, 0.24, kGrey);
    // Designs without a branch of their own, "file" included, put the band at 0.75 to 0.89, still
    // inside the page.
    const double band = design == "document" ? 0.30 : design == "image" ? 0.45 : design == "video" ? 0.55
                        : design == "audio" ? 0.60 : design == "archive" ? 0.65 : design == "shortcut" ? 0.70 : 0.75;
    c.rect(0.24, band, 0.76, band + 0.14, rgb);
  }
  // A member of a local is not moved implicitly; without std::move the pixels would be copied.
  return std::move(c.p);
}

}  // namespace win::icon_art
