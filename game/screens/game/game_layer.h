// The game screen: one question per screen.
#pragma once

#include "engine/scene/node.h"
#include "engine/store/key_value_store.h"

namespace ridori {

class GameLayer : public engine::Layer {
 public:
  // The screen, set up and auto-released; null when the set-up fails.
  static GameLayer* create();
  ~GameLayer() override;
  bool init() override;

 private:
  friend struct ScreenSetup;
  engine::KeyValueStore* profile = nullptr;
};

}  // namespace ridori
