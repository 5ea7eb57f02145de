// Straight-alpha RGBA PNG files through libpng's simplified API (no time or text chunks, so the
// same pixels always give the same bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmfont {

/// Pixels of one picture, row by row, 4 bytes (R, G, B, A) per pixel.
struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

/// Writes `image` to `path`; false with `error` set (one line) when libpng or the file refuses.
[[nodiscard]] bool write_png(const std::string& path, const Rgba& image, std::string& error);

/// Reads `path` as RGBA; refuses pictures larger than max_side on a side before decoding them.
[[nodiscard]] bool read_png(const std::string& path, Rgba& image, std::string& error, int max_side = 8192);

}  // namespace bmfont
