// The pictures the simulated session draws for icons: one design per kind of file (its colour taken
// from the lower-case extension), folders, executables, the Recycle Bin empty and full, This PC,
// packaged applications and plain application icons. Deterministic, so a test can compare what a
// program read with what the session drew. Internal to platform/win and platform/winsim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win::icon_art {

// Pixels as GetDIBits reads a 32-bpp top-down bitmap: B, G, R, A; the mask one byte per pixel
// (1: transparent, 0: drawn), empty when the icon has an all-zero mask.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask;
};

// Designs: "document", "image", "video", "audio", "archive", "shortcut", "file", "folder",
// "executable", "recycle_bin_empty", "recycle_bin_full", "computer", "packaged_app", "application".
Pixels draw(std::string_view design, std::uint32_t rgb, std::uint32_t size);
// A colour from a text (an extension, an application id), never black.
std::uint32_t colour_of(std::string_view text);
// The design of a file by its last extension (lower-cased ASCII), or of a folder.
std::string design_of_file(std::string_view name, bool directory);

}  // namespace win::icon_art
