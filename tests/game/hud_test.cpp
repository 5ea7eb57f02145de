/*
 * Checks when a point counts as a hit on a scene node, and how stored counters turn into shown
 * text. The first test builds a bare node with no engine running and moves one node through
 * several scales and anchors. The label test starts an engine harness first, as its box comes from
 * text laid out with a font. The counter test calls plain functions and needs neither.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/base/ref.h"
#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "game/hud/hud.h"
#include "tests/support/engine_harness.h"

namespace {

struct HitCase {
  float px, py;
  bool hit;
};

// A 100 x 50 box at (200, 300): the box is centred on the position whatever the anchor, scaled by
// the node's factors, and its edges are outside.
TEST(HitTest, StrictlyInsideTheScaledBoxCentredOnThePosition) {
  engine::RefPtr<engine::Node> node(engine::Node::create());
  node->set_content_size({100, 50});
  node->set_position(200, 300);
  const struct {
    float sx, sy;
    engine::Vec2 anchor;
    std::vector<HitCase> cases;
  } tables[] = {
      {2, 2, {0.5f, 0.5f}, {{100.5f, 300, true}, {299.5f, 300, true}, {100, 300, false}, {300, 300, false},
                            {200, 250, false}, {200, 350, false}, {200, 251, true}}},
      {2, 1, {0, 0}, {{100.5f, 300, true}, {299.5f, 324.9f, true}, {200, 275, false}, {200, 325, false},
                      {200, 276, true}}},
      {0, 0, {0.5f, 0.5f}, {{200, 300, false}}},
  };
  // Scale 2 x 2 makes the box 200 x 100, so x runs from 100 to 300 and y from 250 to 350, with
  // those limits themselves missing. Scale 0 leaves no inside, so even the centre misses.
  for (const auto& t : tables) {
    node->set_scale(t.sx, t.sy);
    node->set_anchor_point(t.anchor);
    for (const HitCase& c : t.cases)
      EXPECT_EQ(ridori::hit_test(node.get(), {c.px, c.py}), c.hit)
          << "scale " << t.sx << "x" << t.sy << " at (" << c.px << ", " << c.py << ")";
  }
  EXPECT_FALSE(ridori::hit_test(nullptr, {0, 0}));
  node->set_content_size({0, 0});
  node->set_scale(1);
  EXPECT_FALSE(ridori::hit_test(node.get(), {200, 300})) << "zero size is never hit";
  node.reset();
  engine::AutoreleasePool::instance().drain();  // no engine runs frames here to drain it
}

TEST(HitTest, ALabelIsHitByItsLaidOutText) {
  testing_support::EngineHarness harness;
  engine::RefPtr<engine::BitmapLabel> label(engine::BitmapLabel::create("Disclaimer", "fonts/font.fnt"));
  label->set_position(400, 100);
  label->set_scale(0.3f);
  const engine::Size s = label->content_size();
  ASSERT_GT(s.width, 0);
  const float half = s.width * 0.3f / 2;
  EXPECT_TRUE(ridori::hit_test(label.get(), {400 + half - 0.5f, 100}));
  EXPECT_FALSE(ridori::hit_test(label.get(), {400 + half + 0.5f, 100}));
}

TEST(HudTexts, CountersShowStoredValuesInTheirFormats) {
  EXPECT_EQ(ridori::level_text(1), "# 1");
  // The shown count is one below the stored one: 81 gives 80. INT64_MIN has nothing below it and
  // is shown as it is.
  EXPECT_EQ(ridori::gem_text(81), "80");
  EXPECT_EQ(ridori::gem_text(1), "0");
  EXPECT_EQ(ridori::gem_text(INT64_MIN), std::to_string(INT64_MIN)) << "saturates, never overflows";
}

}  // namespace
