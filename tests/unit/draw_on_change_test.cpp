// Draw on change: a frame is drawn only when something drawn changed since the last drawn frame.
#include <gtest/gtest.h>

#include <algorithm>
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

// A scene at rest: a picture, a bitmap label and a system label on a layer, and one node kept off
// stage; beside them nodes that draw nothing: a hidden picture with a child, a transparent picture,
// a transparent picture whose child is drawn, a picture outside the window and a transparent label.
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
    // Held by a RefPtr because no parent keeps it; some rows change it off stage, others add it to
    // the layer.
    off_stage = engine::RefPtr<engine::Sprite>(engine::Sprite::create("btn_back.png"));
    hidden = add_picture(layer, {200, 200});
    hidden->set_visible(false);
    hidden_child = add_picture(hidden, {10, 10});
    clear = add_picture(layer, {400, 300});
    clear->set_opacity(0);
    clear_parent = add_picture(layer, {300, 600});
    clear_parent->set_opacity(0);
    drawn_child = add_picture(clear_parent, {10, 10});
    outside = add_picture(layer, {-700, 480});
    clear_text = engine::SystemLabel::create("Quiet", "Arial", 24);
    clear_text->set_position(320, 700);
    clear_text->set_opacity(0);
    layer->add_child(clear_text);
    director().run_with_scene(scene);
    // Lets the frames that draw the new scene go by, so that each test starts from a scene at
    // rest.
    harness.frames(3);
  }
  static engine::Sprite* add_picture(engine::Node* parent, engine::Vec2 at) {
    engine::Sprite* s = engine::Sprite::create("btn_play.png");
    s->set_position(at);
    parent->add_child(s);
    return s;
  }
  // Frames drawn over the next n frames.
  std::uint64_t drawn_in(int n) {
    // The counter only grows with drawn frames, so the difference leaves out frames that ran
    // without drawing.
    const std::uint64_t before = director().frames_drawn();
    harness.frames(n);
    return director().frames_drawn() - before;
  }

  // Declared before off_stage, so it is built first and destroyed last: the harness outlives the
  // reference the fixture holds.
  testing_support::EngineHarness harness;
  engine::Layer* layer = nullptr;
  engine::Sprite* sprite = nullptr;
  engine::BitmapLabel* bitmap = nullptr;
  engine::SystemLabel* text = nullptr;
  engine::RefPtr<engine::Sprite> off_stage;
  engine::Sprite *hidden = nullptr, *hidden_child = nullptr, *clear = nullptr, *clear_parent = nullptr;
  engine::Sprite *drawn_child = nullptr, *outside = nullptr;
  engine::SystemLabel* clear_text = nullptr;
};

// One row of the table: what is done to the scene at rest and whether that can be seen. The name
// becomes the end of the test's name, so it must be unique and keep to letters, digits and
// underscores.
struct Change {
  const char* name;
  std::function<void(DrawOnChange&)> apply;
  bool draws;  // whether the next frame must be drawn
};

class Changes : public DrawOnChange, public ::testing::WithParamInterface<Change> {};

TEST_P(Changes, TheNextFrameIsDrawnOnlyAfterAChange) {
  // Without this check a frame still owed from the set-up could pass for the effect of the change.
  ASSERT_EQ(drawn_in(2), 0u) << "a scene at rest draws nothing";
  GetParam().apply(*this);
  EXPECT_EQ(drawn_in(1), GetParam().draws ? 1u : 0u);
  // A change pays for one frame only; a mark that was never reset would show up here as further
  // drawn frames.
  EXPECT_EQ(drawn_in(2), 0u) << "the frame after is at rest again";
}

// The rows come in pairs that differ in one respect. Moving the sprite to x 321 draws, while
// setting the 320 it already has does not. The off-stage node draws when added as it is, but not
// when made transparent first. Opacity 1 is enough to make the clear picture count as drawn. A
// drawn picture that leaves the window still needs a frame, to vanish from its old place. A queued
// touch is expected to bring a frame although the row itself alters no node.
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
        Change{"invisible_action_ends", [](DrawOnChange& f) { f.sprite->run_action(engine::DelayTime::create(0)); }, false},
        // Nodes that draw nothing: their changes draw nothing, until a change makes them drawn.
        Change{"hidden_moves", [](DrawOnChange& f) { f.hidden->set_position(210, 200); f.hidden->set_rotation(30); }, false},
        Change{"hidden_child_fades", [](DrawOnChange& f) { f.hidden_child->set_opacity(100); f.hidden_child->set_picture("btn_back.png"); }, false},
        Change{"hidden_shown", [](DrawOnChange& f) { f.hidden->set_visible(true); }, true},
        Change{"transparent_turns", [](DrawOnChange& f) { f.clear->set_rotation(45); f.clear->set_scale(2); f.clear->set_color({255, 0, 0}); }, false},
        Change{"transparent_shown", [](DrawOnChange& f) { f.clear->set_opacity(1); }, true},
        Change{"transparent_parent_of_drawn_child_moves", [](DrawOnChange& f) { f.clear_parent->set_position(301, 600); }, true},
        Change{"transparent_label_text", [](DrawOnChange& f) { f.clear_text->set_string("Still quiet"); f.clear_text->set_font_size(30); }, false},
        Change{"transparent_child_added", [](DrawOnChange& f) { f.off_stage->set_opacity(0); f.layer->add_child(f.off_stage.get()); }, false},
        Change{"transparent_child_removed", [](DrawOnChange& f) { f.clear->remove_from_parent(); }, false},
        Change{"outside_moves_outside", [](DrawOnChange& f) { f.outside->set_position(-800, 100); f.outside->set_opacity(50); }, false},
        Change{"outside_moves_in", [](DrawOnChange& f) { f.outside->set_position(320, 100); }, true},
        Change{"drawn_moves_out", [](DrawOnChange& f) { f.sprite->set_position(-400, 480); }, true}),
    [](const ::testing::TestParamInfo<Change>& p) { return std::string(p.param.name); });

TEST_F(DrawOnChange, MessageBoxCloseIsDrawn) {
  engine::message_box("text", "title");
  // These frames draw the open box and bring the scene back to rest, so the frame counted below
  // comes from the closing alone.
  harness.frames(2);
  ASSERT_TRUE(engine::PlatformServices::instance().dismiss_front_message_box());
  EXPECT_EQ(drawn_in(1), 1u);
  EXPECT_EQ(drawn_in(2), 0u);
}

TEST_F(DrawOnChange, AnAnimationIsDrawnAtEveryFrameUntilItEnds) {
  // Half a second at 60 frames a second is 30 frames. The last step makes the sprite fully
  // transparent, and that frame must be drawn as well, to remove it from view.
  sprite->run_action(engine::FadeTo::create(0.5f, 0));
  EXPECT_EQ(drawn_in(30), 30u);
  EXPECT_EQ(drawn_in(30), 0u);
}

TEST_F(DrawOnChange, AnAnimationOfAnUnseenNodeDrawsNothingAndLetsTheLoopSleep) {
  // Both actions keep running, one of them without end, but neither node can be seen: one is
  // transparent, the other invisible.
  clear->run_action(engine::RepeatForever::create(engine::RotateBy::create(2, 360)));
  hidden->run_action(engine::MoveBy::create(3, {100, 0}));
  EXPECT_EQ(drawn_in(60), 0u);
  // Running actions alone do not make a frame due, so a loop that asks the Director how long to
  // wait is not woken for them.
  EXPECT_EQ(director().seconds_until_next_frame(), engine::Director::kNoFrameDue);
  // The delay changes nothing visible, so the wait reaches over it to the start of the fade, 0.5 s
  // ahead, and not to the fade's end at 1.5 s.
  clear->run_action(engine::Sequence::create({engine::DelayTime::create(0.5), engine::FadeTo::create(1, 255)}));
  EXPECT_NEAR(director().seconds_until_next_frame(), 0.5, 1e-6) << "the fade is the first step that can be seen";
  // 31 frames are about 0.517 s, one frame past the delay, so the fade has begun and the picture
  // is no longer fully transparent.
  harness.frames(31);
  EXPECT_EQ(director().seconds_until_next_frame(), 0.0) << "a turning picture in view needs every frame";
  EXPECT_EQ(drawn_in(10), 10u);
}

// Actions on nodes nobody sees, stepped once a frame at 60 frames a second or by the elapsed time
// whenever the Director says a frame is due (as a loop that sleeps in between does): the same
// places and turns, and the same callbacks at the same times, including one that shows a node.
TEST_F(DrawOnChange, UnseenActionsSteppedByTheElapsedTimeEndAsAtSixtyFramesASecond) {
  // What one run leaves behind, to be compared between the two ways of stepping: the final places
  // and turns, the times of the callbacks and the number of main loop passes.
  struct Outcome {
    float turn, x, y, shown_turn;
    std::vector<double> calls;
    int frames;
  };
  // Plays the same 4.5 s once per call, with nodes made afresh each time. With sleeping false each
  // step is one animation interval; with true each step is as long as the Director allows.
  const auto play = [&](bool sleeping) {
    Outcome out{};
    // The three nodes are unseen for different reasons: the spinner is transparent, the walker has
    // a hidden parent, and the last one is itself invisible until its callback shows it.
    engine::Sprite* spinner = add_picture(layer, {100, 700});
    spinner->set_opacity(0);
    engine::Sprite* walker = add_picture(hidden, {0, 0});
    engine::Sprite* shown_later = add_picture(layer, {500, 700});
    shown_later->set_visible(false);
    const auto call = [&out] { out.calls.push_back(director().total_time()); };
    spinner->run_action(engine::RepeatForever::create(engine::RotateBy::create(2, 360)));
    // Callbacks fall at 1.5 s and at 1.5 + 0.75 = 2.25 s. The last move starts after the second
    // and ends at 2.75 s, so the walker should rest at x 90 - 20 = 70 and y 30.
    walker->run_action(engine::Sequence::create(
        {engine::EaseSineInOut::create(engine::MoveBy::create(1.5, {90, 30})), engine::CallFunc::create(call),
         engine::DelayTime::create(0.75), engine::CallFunc::create(call), engine::MoveBy::create(0.5, {-20, 0})}));
    // Runs beside the sequence above on the same node and adds callbacks at 0.4, 0.8 and 1.2 s, so
    // that a long step has to stop for the events of two actions.
    walker->run_action(engine::Repeat::create(
        engine::Sequence::create({engine::DelayTime::create(0.4), engine::CallFunc::create(call)}), 3));
    // The turning starts while the node is invisible, so when it is shown at 3 s its angle must
    // already include the time that was slept through.
    shown_later->run_action(engine::RepeatForever::create(engine::RotateBy::create(1, 90)));
    shown_later->run_action(engine::Sequence::create(
        {engine::DelayTime::create(3), engine::CallFunc::create([shown_later, call] {
           call();
           shown_later->set_visible(true);
         })}));
    const double start = director().total_time(), end = start + 4.5;
    const double interval = director().animation_interval();
    // The small margin absorbs rounding in the summed steps, which could otherwise add one more
    // frame at the end.
    while (director().total_time() < end - 1e-9) {
      double dt = interval;
      if (sleeping) {
        const double due = director().seconds_until_next_frame();
        // A step is at least one interval, even when a frame is due at once, and is cut at the end
        // time, so both runs cover the same span even if no frame is due.
        dt = std::min(std::max(due, interval), end - director().total_time());
      }
      director().main_loop(dt);
      ++out.frames;
    }
    // The second run starts at a later total time, so the callback times are made relative to
    // their own start.
    for (double& t : out.calls) t -= start;
    out.turn = spinner->rotation();
    out.x = walker->position().x, out.y = walker->position().y;
    out.shown_turn = shown_later->rotation();
    // Takes the nodes out again so that the second run meets the same scene as the first, with
    // none of these actions still running.
    for (engine::Node* n : {static_cast<engine::Node*>(spinner), static_cast<engine::Node*>(walker),
                            static_cast<engine::Node*>(shown_later)})
      n->remove_from_parent();
    return out;
  };
  const Outcome every = play(false), slept = play(true);
  // 4.5 s at 60 frames a second.
  EXPECT_EQ(every.frames, 270);
  // From 3 s on the turning node is in view and needs every frame, 1.5 s or 90 frames. That leaves
  // fewer than ten for the first 3 s, enough for the callbacks but not for steady stepping.
  EXPECT_LT(slept.frames, 100) << "frames wait while nothing of it is seen";
  EXPECT_NEAR(slept.turn, every.turn, 1e-2);
  EXPECT_NEAR(slept.x, every.x, 1e-3);
  EXPECT_NEAR(slept.y, every.y, 1e-3);
  EXPECT_NEAR(slept.shown_turn, every.shown_turn, 1e-2);
  ASSERT_EQ(slept.calls.size(), every.calls.size());
  // Two callbacks from the walker's sequence, three from its repeat and one from the node shown
  // later. The sizes are checked before the loop below indexes both lists.
  ASSERT_EQ(every.calls.size(), 6u);
  for (std::size_t i = 0; i < every.calls.size(); ++i)
    EXPECT_NEAR(slept.calls[i], every.calls[i], 1e-6) << "callback " << i;
}

TEST_F(DrawOnChange, ASceneAtRestDrawsNothingWhileItsTimersFireOnTime) {
  std::vector<std::uint64_t> silent, ticking;  // frames of the calls
  // This timer changes nothing that is drawn, so its calls must happen without causing a drawn
  // frame.
  sprite->schedule([&](float) { silent.push_back(director().frame_index()); }, 1.0f);
  int left = 10;
  bitmap->schedule([&](float) {
    ticking.push_back(director().frame_index());
    bitmap->set_string(std::to_string(--left));  // a countdown: one change a second
  }, 1.0f, 10);
  const std::uint64_t start = director().frame_index();  // they count from the next frame on
  // 600 frames are ten seconds, room for ten calls of each one-second timer.
  const std::uint64_t drawn = drawn_in(600);
  ASSERT_EQ(silent.size(), 10u);
  ASSERT_EQ(ticking.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // The first call is expected at start + 60 and the tenth at start + 600, the last frame of the
    // run; timers that drifted while nothing is drawn would miss these numbers.
    EXPECT_EQ(silent[i], start + 60 * (i + 1)) << "timer call " << i;
    EXPECT_EQ(ticking[i], start + 60 * (i + 1)) << "countdown call " << i;
  }
  EXPECT_EQ(drawn, 10u) << "only the countdown's changes are drawn";
  EXPECT_NEAR(director().seconds_until_next_timer(), 1.0, 1e-6) << "the silent timer is due a second after its last call";
}

TEST_F(DrawOnChange, DrawEveryFrameDrawsAtRestAndTheScreenshotsAgree) {
  const std::string dir = harness.data_dir();
  // Taken at rest, so this picture shows what was drawn last, before drawing at every frame is
  // switched on.
  ASSERT_TRUE(harness.backend().screenshot(dir + "/rest.png", nullptr));
  // The cast is unchecked and relies on the harness running with the headless view.
  auto* view = static_cast<engine::HeadlessView*>(director().gl_view());
  view->set_draw_every_frame(true);
  EXPECT_EQ(drawn_in(3), 3u);
  ASSERT_TRUE(harness.backend().screenshot(dir + "/every.png", nullptr));
  // Switching back must also bring back the rest state, with no frame left owing.
  view->set_draw_every_frame(false);
  EXPECT_EQ(drawn_in(3), 0u);
  const std::string rest = testing_support::read_file(dir + "/rest.png");
  // Two empty reads would compare equal below, so the first picture must have content.
  EXPECT_FALSE(rest.empty());
  EXPECT_EQ(rest, testing_support::read_file(dir + "/every.png"));
}

}  // namespace
