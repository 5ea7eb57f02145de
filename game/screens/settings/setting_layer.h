// The settings popup over the main menu (z-order 800): the sound switch, the review link, the
// disclaimer and back. It takes and swallows every touch at priority 1 while open; nothing in it
// moves. Never reused: each press of the menu's settings button builds a new one.
#pragma once

#include "engine/base/ref.h"
#include "engine/input/event_dispatcher.h"
#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"

namespace ridori {

class SettingLayer : public engine::Layer {
 public:
  // The popup, set up and auto-released; null when the set-up fails.
  static SettingLayer* create();
  ~SettingLayer() override;
  bool init() override;

  // Touch-down acts on the control under the touch; every touch is taken. Moved and ended do nothing.
  bool touch_began(engine::Touch* touch, engine::Event* event);
  void touch_moved(engine::Touch* touch, engine::Event* event);
  void touch_ended(engine::Touch* touch, engine::Event* event);

  // Hit tests (layer space) for a picture and for the text label.
  bool check_button_click(engine::Sprite* sprite, engine::Vec2 point) const;
  bool check_button_click_label(engine::BitmapLabel* label, engine::Vec2 point) const;

 private:
  friend struct ScreenSetup;
  engine::KeyValueStore* profile = nullptr;
  float center_x = 0, center_y = 0, layout_unit = 0, sprite_scale = 0;
  engine::RefPtr<engine::TouchListener> touch_listener;
  engine::Sprite* back_button = nullptr;
  engine::Sprite* sound_button = nullptr;
  engine::Sprite* review_button = nullptr;
  engine::BitmapLabel* disclaimer_label = nullptr;
};

// The disclaimer shown by the popup, with the contact address on a line of its own.
std::string disclaimer_text(const std::string& contact_email);

}  // namespace ridori
