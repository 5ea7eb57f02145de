// The home screen: the title, the HUD along the top edge (banner, the tag with the game's name and the
// level, the gem counter and the energy bar) and four buttons with press feedback: play (a game
// screen 1 s after release), more games, the social page and settings (a popup over the menu).
// Added by the main scene at z-order 100, and again by a game screen that returns to the menu; never
// reused: it removes itself when play was released.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/ref.h"
#include "engine/input/event_dispatcher.h"
#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "game/hud/top_bar.h"

namespace ridori {

class MainMenuLayer : public engine::Layer, private TopBarHolder {
 public:
  // The menu, set up and auto-released; null when the set-up fails.
  static MainMenuLayer* create();
  ~MainMenuLayer() override;
  bool init() override;

  // Touch handlers: down takes every touch and presses a button that has faded in; moved releases a
  // press that slid off; ended acts on the button still pressed.
  bool touch_began(engine::Touch* touch, engine::Event* event);
  void touch_moved(engine::Touch* touch, engine::Event* event);
  void touch_ended(engine::Touch* touch, engine::Event* event);

  // Rewrites the level label from the profile (every 0.5 s).
  void level_counter(float dt);
  // The energy bar's 1 s tick.
  void life_increase_counter(float dt);
  // True when `point` (layer space) falls on the picture.
  bool check_button_click(engine::Sprite* sprite, engine::Vec2 point) const;
  // Replaces the menu with a game screen (1 s after play was released).
  void makeTransition();

 private:
  friend struct ScreenSetup;
  // A button: its picture, its name in `pressed_button`, and what its release does.
  struct Button {
    engine::Sprite* sprite;
    const char* name;
    void (MainMenuLayer::*action)();
  };
  // The releases: play leaves for a game screen, more games and the social page open their links,
  // settings opens the popup.
  void play();
  void open_more_games();
  void open_social_page();
  void open_settings();
  void add_hud();
  void add_buttons();
  // The buttons in the order touches test them.
  std::array<Button, 4> buttons() const;

  engine::KeyValueStore* profile = nullptr;
  float center_x = 0, center_y = 0, layout_unit = 0, sprite_scale = 0, text_unit = 0, tall_screen = 0;
  int leaving = 0;
  engine::RefPtr<engine::TouchListener> touch_listener;
  std::string pressed_button;
  engine::Sprite* title_sprite = nullptr;
  engine::Sprite* play_button = nullptr;
  engine::Sprite* more_games_button = nullptr;
  engine::Sprite* setting_button = nullptr;
  engine::Sprite* facebook_button = nullptr;
};

}  // namespace ridori
