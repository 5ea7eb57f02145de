#include <gtest/gtest.h>

#include <string>

#include "game/screens/game/question_text.h"
#include "tests/support/engine_harness.h"

namespace {

using ridori::TextSlot;

struct TableCase {
  TextSlot slot;
  std::size_t bytes;
  float units;
};

TEST(QuestionText, ByteLengthThresholds) {
  const TableCase cases[] = {
      {TextSlot::question, 0, 20},   {TextSlot::question, 99, 20},  {TextSlot::question, 100, 18},
      {TextSlot::question, 149, 18}, {TextSlot::question, 150, 16}, {TextSlot::question, 199, 16},
      {TextSlot::question, 200, 14}, {TextSlot::question, 299, 14}, {TextSlot::question, 300, 12},
      {TextSlot::question, 419, 12}, {TextSlot::question, 420, 11}, {TextSlot::question, 499, 11},
      {TextSlot::question, 500, 10}, {TextSlot::question, 5000, 10},
      {TextSlot::question_with_picture, 39, 16},  {TextSlot::question_with_picture, 40, 14},
      {TextSlot::question_with_picture, 79, 14},  {TextSlot::question_with_picture, 80, 11},
      {TextSlot::question_with_picture, 159, 11}, {TextSlot::question_with_picture, 160, 10},
      {TextSlot::answer, 24, 16},    {TextSlot::answer, 25, 12},
  };
  for (const TableCase& c : cases)
    EXPECT_EQ(ridori::table_font_units(c.slot, c.bytes), c.units)
        << "slot " << static_cast<int>(c.slot) << ", " << c.bytes << " bytes";
}

// Words of five letters and a space: n bytes of ordinary text.
std::string words(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += s.size() % 6 == 5 ? ' ' : 'a' + static_cast<char>(s.size() % 6);
  return s;
}

TEST(QuestionText, StepsDownOnlyWhenTheTextOverflowsItsBox) {
  testing_support::EngineHarness harness;  // fonts and their aliases, as the game has them
  for (float u : {2.0f, 3.375f}) {
    // Short texts keep the table's size.
    EXPECT_EQ(ridori::fit_text(TextSlot::question, words(60), u).font_units, 20) << u;
    EXPECT_EQ(ridori::fit_text(TextSlot::answer, "Paris", u).font_units, 16) << u;
    // 150 bytes under a picture: the table says 11u, but three lines of 11u overflow a 50u box.
    const ridori::FittedText long_caption = ridori::fit_text(TextSlot::question_with_picture, words(150), u);
    EXPECT_TRUE(long_caption.fits) << u;
    EXPECT_LT(long_caption.font_units, 11) << u;
    EXPECT_GE(long_caption.font_units, 10) << u;
    // A single word wider than the box cannot wrap and never fits.
    const ridori::FittedText word = ridori::fit_text(TextSlot::answer, std::string(60, 'W'), u);
    EXPECT_FALSE(word.fits) << u;
    EXPECT_EQ(word.font_units, 10) << u;
  }
}

}  // namespace
