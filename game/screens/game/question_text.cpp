#include "game/screens/game/question_text.h"

#include <array>

#include "engine/base/ref.h"
#include "engine/scene/label.h"

namespace ridori {
namespace {

// Every size the tables use, largest first; a text that does not fit steps down this ladder.
constexpr std::array<float, 7> kLadder = {20, 18, 16, 14, 12, 11, 10};

// Layout slack, in points: line widths and heights come from rounded pixel metrics.
constexpr float kSlack = 0.5f;

}  // namespace

float table_font_units(TextSlot slot, std::size_t bytes) {
  switch (slot) {
    case TextSlot::answer:
      return bytes <= 24 ? 16 : 12;
    case TextSlot::question_with_picture:
      if (bytes <= 39) return 16;
      if (bytes <= 79) return 14;
      if (bytes <= 159) return 11;
      return 10;
    case TextSlot::question:
      if (bytes <= 99) return 20;
      if (bytes <= 149) return 18;
      if (bytes <= 199) return 16;
      if (bytes <= 299) return 14;
      if (bytes <= 419) return 12;
      if (bytes <= 499) return 11;
      return 10;
  }
  return kSmallestTextUnits;
}

engine::Size text_box_units(TextSlot slot) {
  switch (slot) {
    case TextSlot::question:
      return {230, 170};
    case TextSlot::question_with_picture:
      return {230, 50};
    case TextSlot::answer:
      return {220, 40};
  }
  return {};
}

bool text_fits(TextSlot slot, const std::string& text, float font_units, float layout_unit) {
  const engine::Size box_units = text_box_units(slot);
  const engine::Size box{box_units.width * layout_unit, box_units.height * layout_unit};
  // A label laid out exactly as the game screen makes it; never added to a scene.
  engine::RefPtr<engine::SystemLabel> label(engine::SystemLabel::create(
      text, kQuestionFont, font_units * layout_unit, box, engine::TextHAlign::center, engine::TextVAlign::center));
  if (!label || label->overflows()) return false;
  float widest = 0;
  for (const auto& line : label->lines()) widest = std::max(widest, line.width);
  const float height = label->line_height() * static_cast<float>(label->lines().size());
  return widest <= box.width + kSlack && height <= box.height + kSlack;
}

FittedText fit_text(TextSlot slot, const std::string& text, float layout_unit) {
  const float start = table_font_units(slot, text.size());
  for (float size : kLadder) {
    if (size > start) continue;
    if (text_fits(slot, text, size, layout_unit)) return {size, true};
  }
  return {kSmallestTextUnits, false};
}

}  // namespace ridori
