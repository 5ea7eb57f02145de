// The main scene's layer: the background, and the host of every later screen.
#pragma once

#include "engine/scene/node.h"
#include "engine/store/key_value_store.h"

namespace ridori {

class MainScene : public engine::Layer {
 public:
  // A new scene holding one MainScene layer.
  static engine::Scene* scene();
  // The layer, set up and auto-released; null when the set-up fails.
  static MainScene* create();
  ~MainScene() override;
  bool init() override;

 private:
  float center_x = 0;
  float center_y = 0;
  float layout_unit = 0;
  float sprite_scale = 0;
  engine::KeyValueStore* profile = nullptr;
};

}  // namespace ridori
