// Bitmap fonts in the BMFont text format: a .fnt file of glyph records plus page pictures.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

struct BMGlyph {
  int x = 0, y = 0, width = 0, height = 0;  // rectangle on the page, pixels from the top-left
  int xoffset = 0, yoffset = 0;             // from the pen position and the line's top
  int xadvance = 0;
  int page = 0;
};

struct BMFont {
  std::string face;
  int size = 0;
  int line_height = 0;
  int base = 0;
  int scale_w = 0, scale_h = 0;
  std::vector<std::string> pages;  // full paths of the page pictures
  std::unordered_map<char32_t, BMGlyph> glyphs;
  std::map<std::pair<char32_t, char32_t>, int> kernings;

  // Parses the text format; `dir` is prepended to page file names. False with a reason ("NAME:LINE:
  // what", `name` naming the text) and the font unchanged on a malformed file: a record without its
  // required keys, a glyph off its page.
  [[nodiscard]] bool parse(std::string_view text, const std::string& dir, const std::string& name, std::string* error);
  int kerning(char32_t first, char32_t second) const;
};

// Parsed fonts by content name ("fonts/font.fnt"); null when missing or malformed (logged once).
std::shared_ptr<const BMFont> load_bmfont(const std::string& name);

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace engine
