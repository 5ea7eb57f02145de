// Draw on change: a frame is drawn only when something drawn changed since the last drawn frame.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/action/action.h"
#include "engine/backend/headless/headless_view.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "tests/support/engine_harness.h"
#include "tests/support/files.h"

namespace {

engine::Director& director() { return engine::Director::instance(); }

// A scene at rest: a picture, a bitmap label and a system label on a layer, and one node kept off stage.
class DrawOnChange : public ::testing::Test {
 public:
  void SetUp() override {
    engine::Scene* scene = engine::Scene::create();
    layer = engine::Layer::create();
    scene->add_child(layer);
    sprite = engine::Sprite::create("btn_play.png");
    sprite->set_position(320, 480);
    layer->add_child(sprite);
    bitmap = engine::BitmapLabel::create("12", "fonts/font.fnt");
    bitmap->set_position(100, 100);
    layer->add_child(bitmap);
    text = engine::SystemLabel::create("Hello", "Arial", 24);
    text->set_position(320, 800);
    layer->add_child(text);
    off_stage = engine::RefPtr<engine::Sprite>(engine::Sprite::create("btn_back.png"));
    director().run_with_scene(scene);
    harness.frames(3);
  }
  // Frames drawn over the next n frames.
  std::uint64_t drawn_in(int n) {
    const std::uint64_t before = director().frames_drawn();
    harness.frames(n);
    return director().frames_drawn() - before;
  }

  testing_support::EngineHarness harness;
  engine::Layer* layer = nullptr;
  engine::Sprite* sprite = nullptr;
  engine::BitmapLabel* bitmap = nullptr;
  engine::SystemLabel* text = nullptr;
  engine::RefPtr<engine::Sprite> off_stage;
};

struct Change {
  const char* name;
  std::function<void(DrawOnChange&)> apply;
  bool draws;  // whether the next frame must be drawn
};

class Changes : public DrawOnChange, public ::testing::WithParamInterface<Change> {};

TEST_P(Changes, TheNextFrameIsDrawnOnlyAfterAChange) {
  ASSERT_EQ(drawn_in(2), 0u) << "a scene at rest draws nothing";
  GetParam().apply(*this);
  EXPECT_EQ(drawn_in(1), GetParam().draws ? 1u : 0u);
  EXPECT_EQ(drawn_in(2), 0u) << "the frame after is at rest again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Changes,
    ::testing::Values(
        Change{"move", [](DrawOnChange& f) { f.sprite->set_position(321, 480); }, true},
        Change{"scale", [](DrawOnChange& f) { f.sprite->set_scale(1.1f); }, true},
        Change{"scale_y", [](DrawOnChange& f) { f.sprite->set_scale_y(0.5f); }, true},
        Change{"rotate", [](DrawOnChange& f) { f.sprite->set_rotation(10); }, true},
        Change{"anchor", [](DrawOnChange& f) { f.sprite->set_anchor_point({0, 0}); }, true},
        Change{"fade", [](DrawOnChange& f) { f.sprite->set_opacity(128); }, true},
        Change{"tint", [](DrawOnChange& f) { f.sprite->set_color({255, 0, 0}); }, true},
        Change{"hide", [](DrawOnChange& f) { f.sprite->set_visible(false); }, true},
        Change{"z_order", [](DrawOnChange& f) { f.sprite->set_local_z_order(5); }, true},
        Change{"label_text", [](DrawOnChange& f) { f.text->set_string("World"); }, true},
        Change{"label_font_size", [](DrawOnChange& f) { f.text->set_font_size(30); }, true},
        Change{"label_box", [](DrawOnChange& f) { f.text->set_dimensions({200, 100}); }, true},
        Change{"bitmap_text", [](DrawOnChange& f) { f.bitmap->set_string("13"); }, true},
        Change{"picture_swap", [](DrawOnChange& f) { f.sprite->set_picture("btn_back.png"); }, true},
        Change{"add_child", [](DrawOnChange& f) { f.layer->add_child(f.off_stage.get()); }, true},
        Change{"remove_child", [](DrawOnChange& f) { f.sprite->remove_from_parent(); }, true},
        Change{"message_box_open", [](DrawOnChange&) { engine::message_box("text", "title"); }, true},
        Change{"touch", [](DrawOnChange&) { director().event_dispatcher().queue_touch(engine::TouchPhase::began, 0, {1, 1}); }, true},
        Change{"scene_switch", [](DrawOnChange&) { director().replace_scene(engine::Scene::create()); }, true},
        Change{"same_position", [](DrawOnChange& f) { f.sprite->set_position(320, 480); }, false},
        Change{"same_text", [](DrawOnChange& f) { f.text->set_string("Hello"); }, false},
        Change{"same_opacity", [](DrawOnChange& f) { f.sprite->set_opacity(255); }, false},
        Change{"off_stage_node", [](DrawOnChange& f) { f.off_stage->set_position(1, 2); f.off_stage->set_picture("btn_play.png"); }, false},
        Change{"invisible_action_ends", [](DrawOnChange& f) { f.sprite->run_action(engine::DelayTime::create(0)); }, false}),
    [](const ::testing::TestParamInfo<Change>& p) { return std::string(p.param.name); });

TEST_F(DrawOnChange, MessageBoxCloseIsDrawn) {
  engine::message_box("text", "title");
  harness.frames(2);
  ASSERT_TRUE(engine::PlatformServices::instance().dismiss_front_message_box());
  EXPECT_EQ(drawn_in(1), 1u);
  EXPECT_EQ(drawn_in(2), 0u);
}

TEST_F(DrawOnChange, AnAnimationIsDrawnAtEveryFrameUntilItEnds) {
  sprite->run_action(engine::FadeTo::create(0.5f, 0));
  EXPECT_EQ(drawn_in(30), 30u);
  EXPECT_EQ(drawn_in(30), 0u);
}

TEST_F(DrawOnChange, ASceneAtRestDrawsNothingWhileItsTimersFireOnTime) {
  std::vector<std::uint64_t> silent, ticking;  // frames of the calls
  sprite->schedule([&](float) { silent.push_back(director().frame_index()); }, 1.0f);
  int left = 10;
  bitmap->schedule([&](float) {
    ticking.push_back(director().frame_index());
    bitmap->set_string(std::to_string(--left));  // a countdown: one change a second
  }, 1.0f, 10);
  const std::uint64_t start = director().frame_index();  // they count from the next frame on
  const std::uint64_t drawn = drawn_in(600);
  ASSERT_EQ(silent.size(), 10u);
  ASSERT_EQ(ticking.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(silent[i], start + 60 * (i + 1)) << "timer call " << i;
    EXPECT_EQ(ticking[i], start + 60 * (i + 1)) << "countdown call " << i;
  }
  EXPECT_EQ(drawn, 10u) << "only the countdown's changes are drawn";
  EXPECT_NEAR(director().seconds_until_next_timer(), 1.0, 1e-6) << "the silent timer is due a second after its last call";
}

TEST_F(DrawOnChange, DrawEveryFrameDrawsAtRestAndTheScreenshotsAgree) {
  const std::string dir = harness.data_dir();
  ASSERT_TRUE(harness.backend().screenshot(dir + "/rest.png", nullptr));
  auto* view = static_cast<engine::HeadlessView*>(director().gl_view());
  view->set_draw_every_frame(true);
  EXPECT_EQ(drawn_in(3), 3u);
  ASSERT_TRUE(harness.backend().screenshot(dir + "/every.png", nullptr));
  view->set_draw_every_frame(false);
  EXPECT_EQ(drawn_in(3), 0u);
  const std::string rest = testing_support::read_file(dir + "/rest.png");
  EXPECT_FALSE(rest.empty());
  EXPECT_EQ(rest, testing_support::read_file(dir + "/every.png"));
}

}  // namespace
