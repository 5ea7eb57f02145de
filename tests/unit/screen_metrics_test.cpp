/*
 * Checks how window size and pixel width become the game's scale factors, and what the launched
 * game does with the engine around it. The table calls compute_screen_metrics directly and needs
 * no engine. The lifecycle tests launch the game in a harness, then look at the frame loop, the
 * running scene and the GL settings through process-wide state.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/scene/director.h"
#include "game/app/game_app.h"
#include "game/app/screen_metrics.h"
#include "tests/support/engine_harness.h"

namespace {

// One window and the metrics expected for it. Width and height are in points; pixel_width is the
// same width in pixels, so the two differ only when the pixel ratio is not 1.
struct MetricsCase {
  const char* name;
  float width, height, pixel_width;
  float sprite_scale, tall_screen, text_unit, layout_unit;
};

class ScreenMetricsTable : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(ScreenMetricsTable, FollowsTheAspectThresholds) {
  const MetricsCase& c = GetParam();
  const ridori::ScreenMetrics m = ridori::compute_screen_metrics(c.width, c.height, c.pixel_width);
  EXPECT_FLOAT_EQ(m.sprite_scale, c.sprite_scale);
  EXPECT_FLOAT_EQ(m.tall_screen, c.tall_screen);
  EXPECT_FLOAT_EQ(m.text_unit, c.text_unit);
  EXPECT_FLOAT_EQ(m.layout_unit, c.layout_unit);
  EXPECT_FLOAT_EQ(m.win_width, c.width);
  EXPECT_FLOAT_EQ(m.win_height, c.height);
  EXPECT_FLOAT_EQ(m.center_x, c.width / 2);
  EXPECT_FLOAT_EQ(m.center_y, c.height / 2);
}

// The aspect A is height over width: 960 / 640 = 1.5 and 1260 / 720 = 1.75. For 1080x1920 the
// sprite scale is 1080 / 640 = 1.6875 and the layout unit twice that, 3.375.
INSTANTIATE_TEST_SUITE_P(
    Windows, ScreenMetricsTable,
    ::testing::Values(
        // A = 1.5 exactly takes the tall branch.
        MetricsCase{"w640x960", 640, 960, 640, 1.0f, 1.0f, 2.0f, 2.0f},
        MetricsCase{"w768x1024", 768, 1024, 768, 1.0f, 0.0f, 2.0f, 2.0f},
        MetricsCase{"w1080x1920", 1080, 1920, 1080, 1.6875f, 0.0f, 2.0f, 3.375f},
        // A = 1.75 exactly is no longer tall: the upper bound is exclusive.
        MetricsCase{"w720x1260", 720, 1260, 720, 1.125f, 0.0f, 2.0f, 2.25f},
        // Twice as many pixels as points: sprites scale up, text units halve, layout stays.
        MetricsCase{"w640x960_ratio2", 640, 960, 1280, 2.0f, 1.0f, 1.0f, 2.0f}),
    [](const ::testing::TestParamInfo<MetricsCase>& p) { return std::string(p.param.name); });

TEST(GameAppLifecycle, BackgroundStopsOnlyTheFrameLoopAndKeepsTheMetrics) {
  testing_support::EngineHarness harness;
  harness.launch_game();
  ridori::GameApp* app = ridori::GameApp::instance();
  ASSERT_NE(app, nullptr);
  // Taken by value, so it keeps the numbers from before the background switch even if the app's
  // own copy changes.
  const ridori::ScreenMetrics before = app->screen_metrics();
  engine::Scene* scene = engine::Director::instance().running_scene();
  harness.backend().enter_background();
  EXPECT_FALSE(engine::Director::instance().is_animating());
  const auto frame = engine::Director::instance().frame_index();
  // Two seconds pass on the harness while paused; with the loop still running the frame index
  // would move.
  harness.run_for(2.0);
  EXPECT_EQ(engine::Director::instance().frame_index(), frame) << "no frame runs in the background";
  harness.backend().enter_foreground();
  EXPECT_TRUE(engine::Director::instance().is_animating());
  EXPECT_EQ(engine::Director::instance().running_scene(), scene);
  // Compares every byte, so even a recalculation that moved a float by its last bit would fail.
  EXPECT_EQ(std::memcmp(&before, &app->screen_metrics(), sizeof before), 0);
}

TEST(GameAppLifecycle, DeclaresTheGlContextAttributes) {
  testing_support::EngineHarness harness;
  // The attributes are static and may hold values from an earlier launch in this process, so they
  // are zeroed first; the values read below must then come from this launch.
  engine::GLView::set_gl_context_attrs({0, 0, 0, 0, 0, 0});
  harness.launch_game();
  const engine::GLContextAttrs a = engine::GLView::gl_context_attrs();
  EXPECT_EQ((std::array<int, 6>{a.red_bits, a.green_bits, a.blue_bits, a.alpha_bits, a.depth_bits, a.stencil_bits}),
            (std::array<int, 6>{8, 8, 8, 8, 24, 8}));
  // One sixtieth of a second, the interval for 60 frames a second.
  EXPECT_DOUBLE_EQ(engine::Director::instance().animation_interval(), 0.016666666666666666);
}

}  // namespace
