#include "tests/render/text_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/scene/label.h"

namespace render_test {

std::size_t add_text_between_pixels(engine::Node* parent) {
  std::size_t lines = 0;
  const auto add = [&](engine::Node* to, engine::SystemLabel* label, engine::Vec2 at) {
    label->set_position(at);
    to->add_child(label);
    lines += label->lines().size();
    return label;
  };
  // A line centred in a box one pixel wider than itself starts half a pixel in (the answer cards'
  // "Bolivian Boliviano" in 440 pixels started at 94.5).
  const std::string text = "Bolivian Boliviano";
  const float width = engine::SystemLabel::create(text, "Arial", 24)->content_size().width;
  add(parent, engine::SystemLabel::create(text, "Arial", 24, {width + 1, 40}, engine::TextHAlign::center,
                                          engine::TextVAlign::center),
      {20, 300})
      ->set_anchor_point({0, 0});
  // At a position between pixels, and centred over two lines of different widths.
  add(parent, engine::SystemLabel::create("Dzongkha", "Arial", 17), {70.25f, 200.6f});
  add(parent, engine::SystemLabel::create("Which currency is\nused in Paraguay?", "Arial", 15, {181, 81},
                                          engine::TextHAlign::center, engine::TextVAlign::center),
      {160.3f, 120.45f});
  // Translucent (drawn as geometry), on a parent between pixels, and cut at a box narrower than it.
  engine::SystemLabel* faint = add(parent, engine::SystemLabel::create("03:00", "Arial", 13), {40.5f, 60.5f});
  faint->set_opacity(128);
  engine::Node* holder = engine::Node::create();
  holder->set_position(10.75f, 5.5f);
  parent->add_child(holder);
  engine::SystemLabel* right = add(holder, engine::SystemLabel::create("9999", "Arial", 19), {200.1f, 20.2f});
  right->set_anchor_point({1, 0.5f});
  add(parent, engine::SystemLabel::create("Disclaimer", "Arial", 14, {41, 30}, engine::TextHAlign::center),
      {250.5f, 40.5f});
  return lines;
}

void expect_on_whole_pixels(const std::vector<engine::Rect>& destinations, std::size_t lines) {
  EXPECT_EQ(destinations.size(), lines);
  for (const engine::Rect& r : destinations) {
    EXPECT_NEAR(r.origin.x, std::round(r.origin.x), 1e-3) << "a line at " << r.origin.x << ", " << r.origin.y;
    EXPECT_NEAR(r.origin.y, std::round(r.origin.y), 1e-3) << "a line at " << r.origin.x << ", " << r.origin.y;
  }
}

}  // namespace render_test
