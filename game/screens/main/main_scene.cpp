#include "game/screens/main/main_scene.h"

#include "engine/scene/sprite.h"
#include "game/app/game_app.h"

namespace ridori {

engine::Scene* MainScene::scene() {
  engine::Scene* s = engine::Scene::create();
  if (!s) return nullptr;
  if (MainScene* layer = MainScene::create()) s->add_child(layer);
  return s;
}

MainScene* MainScene::create() { return engine::create_auto<MainScene>(); }

MainScene::~MainScene() = default;

bool MainScene::init() {
  if (!engine::Layer::init()) return false;
  profile = GameApp::profile();
  const ScreenMetrics& m = GameApp::instance()->screen_metrics();
  center_x = m.center_x;
  center_y = m.center_y;
  layout_unit = m.layout_unit;
  sprite_scale = m.sprite_scale;

  engine::Sprite* background = engine::Sprite::create("background.png");
  background->set_anchor_point({0.5f, 0.5f});
  background->set_position(center_x, center_y);
  background->set_scale(sprite_scale);
  add_child(background, 0);
  return true;
}

}  // namespace ridori
