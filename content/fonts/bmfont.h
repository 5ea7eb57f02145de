// The BMFont text format as our content tools write and check it: one page, one record per line.
// Plain values only; nothing here owns outside resources.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bmfont {

/// One glyph: its rectangle on the page and how it sits on the line (all in page pixels).
struct Glyph {
  std::uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int xoffset = 0, yoffset = 0, xadvance = 0;
};

/// Extra advance added between two glyphs.
struct Kerning {
  std::uint32_t first = 0, second = 0;
  int amount = 0;
};

/// A whole font description: the info, common and page records plus its glyphs and kernings.
struct Font {
  std::string face;
  int size = 0;
  bool bold = false;
  std::array<int, 4> padding{};
  int spacing_x = 0, spacing_y = 0;
  int outline = 0;
  int line_height = 0, base = 0;
  int scale_w = 0, scale_h = 0;
  std::string page_file;
  std::vector<Glyph> chars;
  std::vector<Kerning> kernings;
};

/// Places every glyph (width/height set) on the smallest power-of-two page, no side above max_side,
/// with `spacing` pixels between glyphs; writes x/y and the page size. False (glyphs untouched) when
/// they do not fit. Glyph order decides nothing but ties, so the result is deterministic.
[[nodiscard]] bool pack(std::vector<Glyph>& glyphs, int spacing, int max_side, int& page_w, int& page_h);

/// The font as a text file, records in the order info, common, page, chars, char..., kernings, kerning...
[[nodiscard]] std::string to_text(const Font& font);

/// Parses a text file of one page. On failure returns nothing and sets `error` to one line naming
/// the line number and the fault.
[[nodiscard]] std::optional<Font> parse(std::string_view text, std::string& error);

/// Faults of a parsed font against the page picture it names (page_w x page_h): glyphs outside the
/// page or overlapping, duplicate ids, kernings of unknown glyphs, a page size that is not the
/// declared one or not a power of two, a missing code point of first..last. Empty when sound.
[[nodiscard]] std::vector<std::string> problems(const Font& font, int page_w, int page_h,
                                                std::uint32_t first = 32, std::uint32_t last = 126);

}  // namespace bmfont
