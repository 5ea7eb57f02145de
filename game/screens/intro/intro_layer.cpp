/*
 * Shows two still pictures, prepares the profile and moves on to the main scene by itself. All the
 * work is done once in init; the only later step is the delayed callback it queues, which replaces
 * the running scene.
 */
#include "game/screens/intro/intro_layer.h"

#include "engine/action/action.h"
#include "engine/media/sound_player.h"
#include "engine/platform/clock.h"
#include "engine/scene/director.h"
#include "engine/scene/sprite.h"
#include "game/app/game_app.h"
#include "game/screens/screen_helpers.h"
#include "game/profile/profile.h"
#include "game/screens/main/main_scene.h"

namespace ridori {

engine::Scene* IntroLayer::scene() { return scene_with<IntroLayer>(); }

IntroLayer* IntroLayer::create() { return engine::create_auto<IntroLayer>(); }

IntroLayer::~IntroLayer() = default;

bool IntroLayer::init() {
  if (!engine::Layer::init()) return false;
  ScreenSetup::take(*this);

  add_picture(this, "background.png", {center_x, center_y}, sprite_scale, 0);

  add_picture(this, "title.png", {center_x, center_y + 20 * layout_unit}, sprite_scale, 100);

  if (profile) {
    const std::int64_t now = engine::wall_clock_seconds();
    apply_first_start_defaults(*profile, now, [] { engine::SoundPlayer::instance().set_effect_volume(0.0f); });
  }

  // The callback captures this without owning it. That holds because the layer runs the action
  // itself, so the action does not outlive its removal from the scene.
  run_action(engine::Sequence::create(
      {engine::DelayTime::create(0.25), engine::CallFunc::create([this] { makeTransition(); })}));
  return true;
}

void IntroLayer::makeTransition() { engine::Director::instance().replace_scene(MainScene::scene()); }

}  // namespace ridori
