/*
 * Starts the game on the test harness and checks its first screen: what it shows, when it gives
 * way to the main scene, that it takes no touches, and how the stored sound switch is applied.
 * Each test builds a harness before it launches the game. Stored values and the starting volume
 * have to be set between those two steps, because the checks look at what the launch made of them.
 */
#include <gtest/gtest.h>

#include "engine/media/sound_player.h"
#include "engine/scene/director.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "game/app/game_app.h"
#include "tests/support/engine_harness.h"

namespace {

// Tells which screen is up by the class of the running scene's first child; empty if no scene runs
// or it has no children.
std::string running_layer_class() {
  engine::Scene* scene = engine::Director::instance().running_scene();
  if (!scene || scene->children().empty()) return "";
  return scene->children().front()->class_name();
}

TEST(Intro, ShowsBackgroundAndTitleThenHandsOverAfterAQuarterSecond) {
  testing_support::EngineHarness harness;
  harness.launch_game();
  ASSERT_EQ(running_layer_class(), "IntroLayer");
  const auto& layer_children = engine::Director::instance().running_scene()->children().front()->children();
  ASSERT_EQ(layer_children.size(), 2u);
  // The casts are unchecked and rely on the order of the children, background first and title
  // second.
  const auto* background = static_cast<const engine::Sprite*>(layer_children[0]);
  const auto* title = static_cast<const engine::Sprite*>(layer_children[1]);
  EXPECT_EQ(background->picture_name(), "background.png");
  EXPECT_EQ(background->position(), (engine::Vec2{320, 480}));
  EXPECT_EQ(title->picture_name(), "title.png");
  EXPECT_EQ(title->local_z_order(), 100);
  // 20 layout units above the centre: 40 points on a 640 x 960 window.
  EXPECT_EQ(title->position(), (engine::Vec2{320, 520}));

  harness.frames(14);  // 0.2333 s
  EXPECT_EQ(running_layer_class(), "IntroLayer");
  harness.frames(1);   // 0.25 s
  EXPECT_EQ(running_layer_class(), "MainScene");
}

TEST(Intro, TakesNoTouches) {
  testing_support::EngineHarness harness;
  harness.launch_game();
  EXPECT_TRUE(engine::Director::instance().event_dispatcher().listeners().empty());
  // The tap lands on the title's own position, where a touch handler would be most likely to
  // react.
  harness.backend().tap({320, 520});
  EXPECT_EQ(running_layer_class(), "IntroLayer");
}

struct SoundSwitchCase {
  const char* name;
  int stored;             // sound_on before the start (0: never written)
  float volume_before;    // what the sound player holds when the game starts
  float volume_after;
  int stored_after;
};

class IntroSoundSwitch : public ::testing::TestWithParam<SoundSwitchCase> {};

TEST_P(IntroSoundSwitch, AppliesTheStoredSwitchBeforeAnySound) {
  const SoundSwitchCase& c = GetParam();
  testing_support::EngineHarness harness;
  // For 0 the key is left unwritten, which stands for a first start.
  if (c.stored != 0) {
    engine::KeyValueStore::shared()->write_int("sound_on", c.stored);
    ASSERT_TRUE(engine::KeyValueStore::shared()->flush());
  }
  engine::SoundPlayer::instance().set_effect_volume(c.volume_before);
  harness.launch_game();
  // Right after the set-up, before any frame could play a sound.
  EXPECT_FLOAT_EQ(engine::SoundPlayer::instance().effect_volume(), c.volume_after);
  EXPECT_EQ(engine::KeyValueStore::shared()->read_int("sound_on"), c.stored_after);
  EXPECT_TRUE(engine::SoundPlayer::instance().played().empty()) << "the intro plays no sound";
}

// A volume of 0.5 would expose a launch that resets it to full. On a first start the stored value
// goes from unwritten to 1, while the volume stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Switches, IntroSoundSwitch,
    ::testing::Values(SoundSwitchCase{"off_mutes", -1, 1.0f, 0.0f, -1},
                      // On leaves the sound player's own volume alone, whatever it is.
                      SoundSwitchCase{"on_leaves_volume", 1, 0.5f, 0.5f, 1},
                      SoundSwitchCase{"first_start_turns_on", 0, 0.5f, 0.5f, 1}),
    [](const ::testing::TestParamInfo<SoundSwitchCase>& p) { return std::string(p.param.name); });

}  // namespace
