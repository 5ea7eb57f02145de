#include "game/screens/screen_helpers.h"

#include "game/hud/top_bar.h"

namespace ridori {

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

void leave_screen(engine::Node* screen, engine::TouchListener* listener) {
  if (listener) engine::Director::instance().event_dispatcher().remove_listener(listener);
  // Screens leave from their own handlers: keep the object until the frame ends.
  screen->retain();
  screen->autorelease();
  screen->remove_from_parent();
}

}  // namespace ridori
