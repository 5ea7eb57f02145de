// How the game screen sizes its question and answer texts: the byte-length tables, the text boxes,
// and the step down to a smaller size when a text does not fit its box. Shared with the pack checker,
// so that a pack is judged by the same rule the game lays it out with.
#pragma once

#include <cstddef>
#include <string>

#include "engine/base/types.h"

namespace ridori {

// Where a text of the game screen is shown.
enum class TextSlot { question, question_with_picture, answer };

// The font used for question and answer texts.
inline constexpr char kQuestionFont[] = "Arial";
// No text is set smaller than this many layout units.
inline constexpr float kSmallestTextUnits = 10.0f;

// The font size, in layout units, that the byte-length table gives a text of `bytes` bytes.
float table_font_units(TextSlot slot, std::size_t bytes);
// The slot's text box in layout units: question 230 x 170, with a picture 230 x 50, answer 220 x 40.
engine::Size text_box_units(TextSlot slot);

struct FittedText {
  float font_units = 0;  // the size to use, in layout units
  bool fits = false;     // false when the text overflows its box even at the smallest size
};

// The table's size for `text`, or the next smaller sizes (20 18 16 14 12 11 10) while the text, laid
// out in kQuestionFont in the slot's box at `layout_unit` points per unit, does not fit it; never
// below 10. Needs the font aliases loaded (engine::FontLibrary) to measure as the game does.
FittedText fit_text(TextSlot slot, const std::string& text, float layout_unit);

// True when `text` laid out at `font_units` fits the slot's box (no line wider than the box, all
// lines within its height).
bool text_fits(TextSlot slot, const std::string& text, float font_units, float layout_unit);

}  // namespace ridori
