// The intro screen: the background with the title, the profile's first-start defaults, the sound
// switch applied to the engine, and after 0.25 s the main scene.
#pragma once

#include "engine/scene/node.h"
#include "engine/store/key_value_store.h"

namespace ridori {

class IntroLayer : public engine::Layer {
 public:
  // A new scene holding one IntroLayer.
  static engine::Scene* scene();
  // The layer, set up and auto-released; null when the set-up fails.
  static IntroLayer* create();
  ~IntroLayer() override;
  bool init() override;
  // Replaces the running scene with the main scene (called once by the delayed action).
  void makeTransition();

 private:
  friend struct ScreenSetup;
  float center_x = 0;
  float center_y = 0;
  float layout_unit = 0;
  float sprite_scale = 0;
  engine::KeyValueStore* profile = nullptr;
};

}  // namespace ridori
