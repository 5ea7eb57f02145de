// Small pieces every screen builds with: the fields a screen takes at its set-up, its touch listener,
// leaving, and a scene holding one screen layer. (Pictures and bitmap text are placed with the HUD's
// add_picture and add_bitmap_text.)
#pragma once

#include <cstdint>
#include <string>

#include "engine/input/event_dispatcher.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "game/app/game_app.h"
#include "game/hud/hud.h"  // add_picture, add_bitmap_text

namespace ridori {

// Fills a screen's `profile` handle and those of its metric fields that it declares (each screen
// keeps the ones it needs, under the metrics' own names). Screens befriend this struct.
struct ScreenSetup {
  template <class Screen>
  static void take(Screen& s) {
    s.profile = GameApp::profile();
    const ScreenMetrics& m = GameApp::instance()->screen_metrics();
    if constexpr (requires { s.win_width; }) s.win_width = m.win_width;
    if constexpr (requires { s.win_height; }) s.win_height = m.win_height;
    if constexpr (requires { s.center_x; }) s.center_x = m.center_x;
    if constexpr (requires { s.center_y; }) s.center_y = m.center_y;
    if constexpr (requires { s.layout_unit; }) s.layout_unit = m.layout_unit;
    if constexpr (requires { s.sprite_scale; }) s.sprite_scale = m.sprite_scale;
    if constexpr (requires { s.text_unit; }) s.text_unit = m.text_unit;
    if constexpr (requires { s.tall_screen; }) s.tall_screen = m.tall_screen;
  }
};

// A one-by-one touch listener bound to the screen's touch_began / touch_moved / touch_ended,
// registered at a fixed priority with the screen as its owner; the dispatcher keeps it.
template <class Screen>
engine::TouchListener* listen_to_touches(Screen* screen, int priority, bool swallow) {
  engine::TouchListener* listener = engine::TouchListener::create();
  if (!listener) return nullptr;
  listener->set_swallow_touches(swallow);
  listener->on_touch_began = [screen](engine::Touch* t, engine::Event* e) { return screen->touch_began(t, e); };
  listener->on_touch_moved = [screen](engine::Touch* t, engine::Event* e) { screen->touch_moved(t, e); };
  listener->on_touch_ended = [screen](engine::Touch* t, engine::Event* e) { screen->touch_ended(t, e); };
  engine::Director::instance().event_dispatcher().add_listener_with_fixed_priority(listener, priority, screen);
  return listener;
}

// A screen leaves: its listener is unregistered, then it is removed from its parent, which ends its
// timers and actions; the object itself lives on until the end of the frame, so a handler of the
// screen may call this.
void leave_screen(engine::Node* screen, engine::TouchListener* listener);

// One picture of a screen's layout table: where it sits as offsets from the window's centre in
// layout units (dy raised by `tall_dy` more on a tall screen), its scale in sprite-scale units, its
// z-order and starting opacity, and its entrance: a fade to 255 that waits `fade_delay` seconds and
// takes `fade_time` (none when fade_time is 0).
struct LayoutRow {
  const char* picture;
  float dx, dy, tall_dy;
  float scale;
  int z_order;
  std::uint8_t opacity;
  double fade_delay, fade_time;
};
// The two popups' backdrop (the dimmed window) and card; the no-more-energy popup stretches the card.
inline constexpr LayoutRow kPopupBackdropRow{"alert_view_back.png", 0, 0, 0, 200, -100, 255, 0, 0};
inline constexpr LayoutRow kPopupCardRow{"card_question.png", 0, 15, 0, 1, -90, 255, 0, 0};

// Where `row` puts its picture: (cx + dx u, cy + dy u + tall_dy T u).
engine::Vec2 row_position(const ScreenMetrics& m, float dx, float dy, float tall_dy);
// Adds the row's picture to `screen` and starts its entrance; returns it (owned by the tree).
engine::Sprite* add_row(engine::Node* screen, const ScreenMetrics& m, const LayoutRow& row);

// A new scene with one layer made by ScreenLayer::create() as its only child (default z-order).
template <class ScreenLayer>
engine::Scene* scene_with() {
  engine::Scene* scene = engine::Scene::create();
  if (!scene) return nullptr;
  if (ScreenLayer* layer = ScreenLayer::create()) scene->add_child(layer);
  return scene;
}

}  // namespace ridori
