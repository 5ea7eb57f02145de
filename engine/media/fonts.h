// System fonts: names resolved to font files (through a font table where one is loaded, else
// through fontconfig), measured with SDL_ttf.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

class FontLibrary {
 public:
  static FontLibrary& instance();

  // Adds a fontconfig file of aliases shipped with the content (for example, which installed face
  // stands in for a requested family). It is parsed with fontconfig's configuration at the first
  // lookup (logged then if it does not parse); false, logged, when it cannot be read.
  [[nodiscard]] bool load_aliases(const std::string& fonts_conf_path);
  // Reads a font table: one `family = file` a line (`#` starts a comment line; a file relative to
  // the table's folder), for platforms without fontconfig that ship their fonts. Families it names
  // resolve to its files from then on. False, logged with the path and line, when the file cannot
  // be read or a line is malformed; the table loaded before stays then.
  [[nodiscard]] bool load_table(const std::string& path);
  // Forgets the loaded table (a new run in the same process).
  void clear_table();
  // The font file that best matches a family name such as "Arial" or "Arial Rounded MT Bold":
  // the table's file for a family it names, else fontconfig's match (a "Bold" in the name asks for
  // a bold weight); "" when nothing matches (logged once) or fontconfig cannot be loaded (logged
  // once; it is loaded at the first lookup) or is not part of this build.
  std::string resolve(const std::string& family);
  // Width and height in pixels of one line of UTF-8 text at `pixel_size`; false when the font
  // cannot be opened.
  bool measure(const std::string& file, int pixel_size, std::string_view text, int* width, int* height);
  // Distance between two baselines, in pixels.
  int line_skip(const std::string& file, int pixel_size);

  // The SDL_ttf font (TTF_Font*) for backends; null when it cannot be opened. SDL_ttf is loaded
  // at the first font opened (a missing library: logged once, every font null).
  void* ttf_font(const std::string& file, int pixel_size);
  // One line of UTF-8 text in `font` (from ttf_font) in an opaque colour, alpha-blended: an
  // SDL_Surface* the caller frees, or null (the reason in SDL_GetError()).
  void* render_line(void* font, const std::string& text, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  ~FontLibrary();

  // The fontconfig library loaded at the first lookup.
  static constexpr char kFontconfigLibrary[] = "libfontconfig.so.1";
  // The text renderer loaded at the first font opened.
  static constexpr char kTtfLibrary[] = "libSDL2_ttf-2.0.so.0";

 private:
  FontLibrary() = default;
  struct Impl;
  Impl& impl();
  bool fontconfig_ready();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
