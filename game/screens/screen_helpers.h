// Small pieces every screen builds with: a scene holding one screen layer, and a picture placed as a
// row of a layout table says (centre anchor, position, uniform scale, z-order).
#pragma once

#include <string>

#include "engine/scene/node.h"
#include "engine/scene/sprite.h"

namespace ridori {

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
