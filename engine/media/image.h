// Decoded pictures (8-bit RGBA, rows top to bottom) and the checks made before decoding outside data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct ImageSize {
  int width = 0, height = 0;
};

class Image {
 public:
  // Width and height read from a PNG or JPEG header alone; nullopt for other or damaged data.
  static std::optional<ImageSize> probe_size(std::string_view bytes);
  // Width and height read from the header of a PNG or JPEG file (its first 64 KiB); nullopt for
  // other formats, a damaged header or a file that cannot be read.
  static std::optional<ImageSize> probe_file(const std::string& path);
  // Decodes a picture file (any format SDL_image reads) and hands its pixels, 8-bit RGBA rows
  // `pitch` bytes apart, to `use` while the decoder's buffer lives: nothing is copied or kept.
  // False when the file does not decode (logged with the path) or when `use` returns false.
  using PixelsUser = std::function<bool(int width, int height, const std::uint8_t* rgba, int pitch)>;
  [[nodiscard]] static bool decode_file(const std::string& path, const PixelsUser& use);

  // Decodes a picture file (any format SDL_image reads). False, logged with the path, on failure;
  // the image is left unchanged then.
  [[nodiscard]] bool load_file(const std::string& path);
  // Decodes PNG or JPEG bytes whose header declares at most max_width x max_height; anything else is
  // refused before decoding. A picture larger than `fit` (when not 0 x 0) is scaled down to fit it,
  // aspect kept, never up. False (with a reason in *error) on refusal or failure; unchanged then.
  [[nodiscard]] bool load_bytes(std::string_view bytes, int max_width, int max_height, std::string* error,
                                ImageSize fit = {});
  // Writes the picture as PNG without an alpha channel, whole or not at all (encoded in memory,
  // then write_file_atomically): on failure no file is left and an earlier one stays as it was.
  [[nodiscard]] bool save_png_rgb(const std::string& path, std::string* error) const;

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  // width * height * 4 bytes, RGBA, straight alpha; none once released.
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  bool has_pixels() const { return !empty() && !pixels_.empty(); }
  // Sets the size and the pixels (empty: a picture known by its size alone, decoded later).
  void set_pixels(int width, int height, std::vector<std::uint8_t> rgba);
  // Frees the pixels and keeps the size (a picture whose texture holds them; decode the file again
  // to have them back).
  void release_pixels();

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// The size of a `size` picture scaled down to fit within `box`, aspect kept (each side at least one
// pixel); `size` itself when it fits already.
ImageSize fitted_size(ImageSize size, ImageSize box);

// Initialises SDL_image (no window needed); safe to call repeatedly.
void init_image_codecs();

}  // namespace engine
