/*
 * Turns stored counters into HUD text, tests a point against a node's box, and builds the sprites
 * and labels that screens place. The three builders work alike: create the object, return null
 * with `parent` untouched if that failed, set it up, then attach it to `parent`.
 */
#include "game/hud/hud.h"

#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "game/profile/profile.h"

namespace ridori {

std::string level_text(std::int64_t level) { return "# " + std::to_string(level); }

// Saturating, so the smallest 64-bit value stays put instead of overflowing; a stored 251 shows as
// "250".
std::string gem_text(std::int64_t points) { return std::to_string(sat_sub(points, 1)); }

std::string number_text(std::int64_t value) { return std::to_string(value); }

bool hit_test(const engine::Node* node, engine::Vec2 point) {
  if (!node) return false;
  const engine::Vec2 p = node->position();
  const engine::Size size = node->content_size();
  // Half extents: a node 200 wide at scale 0.4 gives 40, so at x = 100 it is hit strictly between
  // 60 and 140.
  const float a = (size.width * node->scale_x()) / 2;
  const float b = (size.height * node->scale_y()) / 2;
  return p.x - a < point.x && point.x < p.x + a && p.y - b < point.y && point.y < p.y + b;
}

engine::Sprite* add_picture(engine::Node* parent, const std::string& picture, engine::Vec2 position, float scale,
                            int z_order) {
  engine::Sprite* sprite = engine::Sprite::create(picture);
  if (!sprite) return nullptr;
  sprite->set_anchor_point({0.5f, 0.5f});
  sprite->set_position(position);
  sprite->set_scale(scale);
  parent->add_child(sprite, z_order);
  return sprite;
}

engine::BitmapLabel* add_bitmap_text(engine::Node* parent, const std::string& text, engine::Vec2 position, float scale,
                                     int z_order) {
  engine::BitmapLabel* label = engine::BitmapLabel::create(text, kBitmapFont, engine::TextHAlign::left);
  if (!label) return nullptr;
  label->set_position(position);
  label->set_scale(scale);
  parent->add_child(label, z_order);
  return label;
}

engine::SystemLabel* add_hud_label(engine::Node* parent, const std::string& text, const std::string& font,
                                   float font_size, engine::Vec2 position, int z_order) {
  engine::SystemLabel* label = engine::SystemLabel::create(text, font, font_size);
  if (!label) return nullptr;
  // Anchored at the middle of the right edge, so `position` is where the text ends and longer
  // numbers grow to the left.
  label->set_anchor_point({1.0f, 0.5f});
  label->set_color(kHudInk);
  label->set_position(position);
  parent->add_child(label, z_order);
  return label;
}

}  // namespace ridori
