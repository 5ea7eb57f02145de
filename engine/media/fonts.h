// System fonts: names resolved through fontconfig to installed files, measured with SDL_ttf.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace engine {

class FontLibrary {
 public:
  static FontLibrary& instance();

  // Loads a fontconfig file of aliases shipped with the content (for example, which installed face
  // stands in for a requested family). False, logged, when the file does not parse.
  [[nodiscard]] bool load_aliases(const std::string& fonts_conf_path);
  // The font file that best matches a family name such as "Arial" or "Arial Rounded MT Bold"
  // (a "Bold" in the name asks for a bold weight); "" when fontconfig finds nothing (logged once).
  std::string resolve(const std::string& family);
  // Width and height in pixels of one line of UTF-8 text at `pixel_size`; false when the font
  // cannot be opened.
  bool measure(const std::string& file, int pixel_size, std::string_view text, int* width, int* height);
  // Distance between two baselines, in pixels.
  int line_skip(const std::string& file, int pixel_size);

  // The SDL_ttf font (TTF_Font*) for backends; null when it cannot be opened.
  void* ttf_font(const std::string& file, int pixel_size);

  ~FontLibrary();

 private:
  FontLibrary() = default;
  struct Impl;
  Impl& impl();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
