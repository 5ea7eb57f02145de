#include "game/screens/game/game_layer.h"

#include "game/screens/screen_helpers.h"

namespace ridori {

GameLayer* GameLayer::create() { return engine::create_auto<GameLayer>(); }

GameLayer::~GameLayer() = default;

bool GameLayer::init() {
  if (!engine::Layer::init()) return false;
  ScreenSetup::take(*this);
  return true;
}

}  // namespace ridori
