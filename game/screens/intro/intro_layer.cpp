#include "game/screens/intro/intro_layer.h"

#include "engine/action/action.h"
#include "engine/media/sound_player.h"
#include "engine/platform/clock.h"
#include "engine/scene/director.h"
#include "engine/scene/sprite.h"
#include "game/app/game_app.h"
#include "game/profile/profile.h"
#include "game/screens/main/main_scene.h"

namespace ridori {

engine::Scene* IntroLayer::scene() {
  engine::Scene* s = engine::Scene::create();
  if (!s) return nullptr;
  if (IntroLayer* layer = IntroLayer::create()) s->add_child(layer);
  return s;
}

IntroLayer* IntroLayer::create() { return engine::create_auto<IntroLayer>(); }

IntroLayer::~IntroLayer() = default;

bool IntroLayer::init() {
  if (!engine::Layer::init()) return false;
  GameApp* app = GameApp::instance();
  profile = GameApp::profile();
  const ScreenMetrics& m = app->screen_metrics();
  center_x = m.center_x;
  center_y = m.center_y;
  layout_unit = m.layout_unit;
  sprite_scale = m.sprite_scale;

  engine::Sprite* background = engine::Sprite::create("background.png");
  background->set_anchor_point({0.5f, 0.5f});
  background->set_position(center_x, center_y);
  background->set_scale(sprite_scale);
  add_child(background, 0);

  engine::Sprite* title = engine::Sprite::create("title.png");
  title->set_anchor_point({0.5f, 0.5f});
  title->set_position(center_x, center_y + 20 * layout_unit);
  title->set_scale(sprite_scale);
  add_child(title, 100);

  if (profile) {
    const auto now = static_cast<std::int32_t>(engine::wall_clock_seconds());
    apply_first_start_defaults(*profile, now, [] { engine::SoundPlayer::instance().set_effect_volume(0.0f); });
  }

  run_action(engine::Sequence::create(
      {engine::DelayTime::create(0.25), engine::CallFunc::create([this] { makeTransition(); })}));
  return true;
}

void IntroLayer::makeTransition() { engine::Director::instance().replace_scene(MainScene::scene()); }

}  // namespace ridori
