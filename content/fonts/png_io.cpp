/*
 * Moves whole pictures between Rgba and PNG files through libpng's png_image, and each failure
 * leaves one line in `error` after the png_image is freed.
 */
#include "png_io.h"

#include <png.h>

#include <cstring>
#include <utility>

namespace bmfont {

bool write_png(const std::string& path, const Rgba& image, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width);
  png.height = png_uint_32(image.height);
  png.format = PNG_FORMAT_RGBA;
  // A row stride of 0 tells libpng the rows are packed tightly, so `pixels` must hold width *
  // height * 4 bytes.
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
    error = "cannot write '" + path + "': " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

bool read_png(const std::string& path, Rgba& image, std::string& error, int max_side) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    error = "cannot read '" + path + "': " + png.message;
    png_image_free(&png);
    return false;
  }
  // Only the header has been read here, so an oversized picture is refused before memory is
  // allocated for its pixels.
  if (png.width == 0 || png.height == 0 || png.width > png_uint_32(max_side) || png.height > png_uint_32(max_side)) {
    error = "'" + path + "' is " + std::to_string(png.width) + "x" + std::to_string(png.height) +
            ", outside 1.." + std::to_string(max_side);
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGBA;
  // Decoding into a local keeps the caller's `image` unchanged when the decode fails.
  Rgba out;
  out.width = int(png.width);
  out.height = int(png.height);
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    error = "cannot decode '" + path + "': " + png.message;
    png_image_free(&png);
    return false;
  }
  image = std::move(out);
  return true;
}

}  // namespace bmfont
