// Small pieces every screen builds with: the fields a screen takes at its set-up, a scene holding one
// screen layer, and a picture placed as a row of a layout table says (centre anchor, position,
// uniform scale, z-order).
#pragma once

#include <string>

#include "engine/scene/node.h"
#include "engine/scene/sprite.h"
#include "game/app/game_app.h"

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

// A new scene with one layer made by ScreenLayer::create() as its only child (default z-order).
template <class ScreenLayer>
engine::Scene* scene_with() {
  engine::Scene* scene = engine::Scene::create();
  if (!scene) return nullptr;
  if (ScreenLayer* layer = ScreenLayer::create()) scene->add_child(layer);
  return scene;
}

// Adds a sprite of `picture` to `parent`, anchored at its centre; returns it (owned by the tree).
engine::Sprite* add_picture(engine::Node* parent, const std::string& picture, engine::Vec2 position, float scale,
                            int z_order);

}  // namespace ridori
