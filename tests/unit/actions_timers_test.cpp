/*
 * Checks how actions and timers behave on nodes when time moves in exact frames. Each test gets a
 * fresh engine and a running scene from the fixture, hangs nodes on its layer, starts actions or
 * timers, and steps the harness by a number of frames. At 60 frames to the second a duration turns
 * directly into a frame number, so the tests can name the very frame on which something has to
 * happen. Others cover what happens when nodes join or leave the stage, or when an action or timer
 * is stopped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/action/action.h"
#include "engine/scene/director.h"
#include "engine/scene/node.h"
#include "tests/support/engine_harness.h"

namespace {

using engine::Vec2;

// A running scene with one layer to hang test nodes on, stepped at 1/60 s.
class VirtualTime : public ::testing::Test {
 protected:
  // harness_ is a member and so is built before SetUp runs; the Director is ready by then.
  void SetUp() override {
    engine::Scene* scene = engine::Scene::create();
    stage_ = engine::Layer::create();
    scene->add_child(stage_);
    engine::Director::instance().run_with_scene(scene);
  }
  engine::Node* add_node() {
    engine::Node* n = engine::Node::create();
    stage_->add_child(n);
    return n;
  }
  testing_support::EngineHarness harness_;
  engine::Layer* stage_ = nullptr;
};

// The checks use plain equality where they can, because an end value that is only nearly reached
// would break later comparisons with the resting value.
TEST_F(VirtualTime, IntervalActionsLandExactlyOnTheirEndValues) {
  engine::Node* n = add_node();
  n->set_position(10, 10);
  n->set_opacity(0);
  // 1.6875 is 27/16, which a float holds exactly.
  n->set_scale(1.6875f);
  const float k = 1.6875f;
  n->run_action(engine::EaseSineOut::create(engine::MoveTo::create(0.5, {110, 60})));
  n->run_action(engine::FadeTo::create(0.5, 128));
  // The answer-card pulse: up to 1.1 times the resting scale and back, eased.
  n->run_action(engine::Sequence::create(
      {engine::EaseSineInOut::create(engine::ScaleTo::create(0.5, static_cast<float>(k * 1.1))),
       engine::EaseSineInOut::create(engine::ScaleTo::create(0.5, k))}));
  // One frame short of the end: nothing may have arrived yet.
  harness_.frames(29);
  EXPECT_NE(n->position(), (Vec2{110, 60}));
  EXPECT_LT(n->opacity(), 128);
  harness_.frames(1);  // 30 frames = 0.5 s
  EXPECT_EQ(n->position(), (Vec2{110, 60}));
  EXPECT_EQ(n->opacity(), 128);
  EXPECT_FLOAT_EQ(n->scale(), static_cast<float>(k * 1.1));
  harness_.frames(30);
  EXPECT_EQ(n->scale(), k) << "a finished pulse must compare equal to the resting scale";
  EXPECT_EQ(n->number_of_running_actions(), 0u);
}

// 0.25 s at 60 frames a second is frame 15. The five frames after it would reveal a second call.
TEST_F(VirtualTime, SequenceCallsBackOnTheFrameTheDelayEnds) {
  engine::Node* n = add_node();
  int calls = 0;
  std::uint64_t frame_of_call = 0;
  const auto start = engine::Director::instance().frame_index();
  n->run_action(engine::Sequence::create({engine::DelayTime::create(0.25), engine::CallFunc::create([&] {
                                            ++calls;
                                            frame_of_call = engine::Director::instance().frame_index();
                                          })}));
  harness_.frames(20);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(frame_of_call - start, 15u);
}

// Parallel actions on one node each keep their own time, and an endless one outlives the rest.
TEST_F(VirtualTime, MovesAndRotationsCompose) {
  engine::Node* n = add_node();
  n->set_position(0, 0);
  n->run_action(engine::Spawn::create({engine::MoveBy::create(2.0, {0, 30}),
                                       engine::Sequence::create({engine::DelayTime::create(1.0), engine::FadeOut::create(1.0)})}));
  n->run_action(engine::RepeatForever::create(engine::RotateBy::create(2.0, 360)));
  // After 1 s the move is halfway (15 of 30), the turn is at 180 degrees, and the fade's delay has
  // only just ended, so the opacity is still full.
  harness_.frames(60);
  EXPECT_EQ(n->opacity(), 255);
  EXPECT_NEAR(n->position().y, 15, 0.01);
  EXPECT_NEAR(n->rotation(), 180, 0.01);
  harness_.frames(60);
  EXPECT_EQ(n->position(), (Vec2{0, 30}));
  EXPECT_EQ(n->opacity(), 0);
  EXPECT_NEAR(n->rotation(), 360, 0.01);
  EXPECT_EQ(n->number_of_running_actions(), 1u) << "only the endless turn is left";
  harness_.frames(30);
  // The angle is not wrapped at a full turn: half a second at 180 degrees a second adds 90 to 360.
  EXPECT_NEAR(n->rotation(), 450, 0.01);
}

// A loop that slept while nothing of a turning node was seen steps its endless turn once by all the
// time that passed: every round of it runs, as many short steps would have run them.
TEST_F(VirtualTime, OneLongStepOfAnEndlessTurnRunsEveryRoundItPassed) {
  engine::Node* n = add_node();
  n->run_action(engine::RepeatForever::create(engine::RotateBy::create(0.01, 3)));
  engine::Director::instance().main_loop(25.005);
  // 25.005 s hold 2500.5 rounds of 0.01 s at 3 degrees each, so 7501.5 degrees. The tolerance of
  // 0.5 is less than the half round of 1.5 degrees, so losing that remainder would fail.
  EXPECT_NEAR(n->rotation(), 2500.5 * 3, 0.5);
}

TEST_F(VirtualTime, ActionsAndTimersWaitUntilTheNodeIsOnStage) {
  // The node has no parent yet, so this reference is what keeps it alive.
  engine::RefPtr<engine::Node> off(engine::Node::create());
  off->set_opacity(0);
  int ticks = 0;
  off->run_action(engine::FadeIn::create(0.5));
  off->schedule([&](float) { ++ticks; }, 0.5f);
  // 90 frames are 1.5 s, long enough for the whole fade and three ticks if time counted off stage.
  harness_.frames(90);
  EXPECT_EQ(off->opacity(), 0);
  EXPECT_EQ(ticks, 0);
  stage_->add_child(off.get());
  // Both clocks start from zero when the node is added: 30 frames complete the fade and bring
  // exactly one tick.
  harness_.frames(30);
  EXPECT_EQ(off->opacity(), 255);
  EXPECT_EQ(ticks, 1);
}

TEST_F(VirtualTime, TimersRepeatOnIntervalDelayAndCount) {
  engine::Node* n = add_node();
  std::vector<int> every_half, delayed_twice;
  auto frame = [] { return static_cast<int>(engine::Director::instance().frame_index()); };
  const int start = frame();
  n->schedule([&](float) { every_half.push_back(frame() - start); }, 0.5f);
  // The delay comes before the first interval: 1.0 s + 0.5 s is frame 90, and the next call
  // follows at 120. With a count of 2, frame 150 brings no third call.
  n->schedule([&](float) { delayed_twice.push_back(frame() - start); }, 0.5f, 2, 1.0f);
  harness_.frames(150);
  EXPECT_EQ(every_half, (std::vector<int>{30, 60, 90, 120, 150}));
  EXPECT_EQ(delayed_twice, (std::vector<int>{90, 120}));
}

TEST_F(VirtualTime, ATimerCanStopItselfOnItsFirstCall) {
  engine::Node* n = add_node();
  int calls = 0;
  // Declared ahead of the lambda, which captures it by reference and reads it only when the timer
  // fires, after schedule() has returned the id.
  engine::TimerId id = 0;
  id = n->schedule([&](float) {
    ++calls;
    n->unschedule(id);
  }, 1.8f);
  // 1.8 s are 108 frames, so a timer that went on would fire at 108, 216 and 324 within these 360.
  harness_.frames(60 * 6);
  EXPECT_EQ(calls, 1);
}

TEST_F(VirtualTime, RemovalStopsActionsAndTimersOfTheWholeSubtree) {
  engine::Node* parent = add_node();
  engine::Node* child = engine::Node::create();
  parent->add_child(child);
  int parent_ticks = 0, child_ticks = 0, callbacks = 0;
  parent->schedule([&](float) { ++parent_ticks; }, 0.1f);
  child->schedule([&](float) { ++child_ticks; }, 0.1f);
  child->run_action(engine::Sequence::create({engine::DelayTime::create(1.0), engine::CallFunc::create([&] { ++callbacks; })}));
  // The reference keeps the action alive beyond its node for the last step of the test; at 5 s it
  // is still unfinished when the node goes.
  engine::RefPtr<engine::Action> kept(child->run_action(engine::RotateBy::create(5, 90)));
  const engine::LivenessGuard guard = child->liveness_guard();
  // 12 frames are 0.2 s, two ticks of 0.1 s.
  harness_.frames(12);
  EXPECT_EQ(parent_ticks, 2);
  parent->remove_from_parent();
  EXPECT_FALSE(guard.alive());
  // Two more seconds would take the child's sequence past its 1 s delay if it were still running.
  harness_.frames(120);
  EXPECT_EQ(parent_ticks, 2);
  EXPECT_EQ(child_ticks, 2);
  EXPECT_EQ(callbacks, 0);
  // Stopping an action whose node has gone is a no-op.
  stage_->stop_action(kept.get());
}

TEST_F(VirtualTime, ACallbackMayRemoveItsOwnNode) {
  engine::Node* by_action = add_node();
  engine::Node* by_timer = add_node();
  int after = 0, ticks = 0;
  // The second callback takes no time and would follow the first directly, so the sequence has to
  // notice the removal between two of its steps.
  by_action->run_action(engine::Sequence::create(
      {engine::DelayTime::create(0.1), engine::CallFunc::create([by_action] { by_action->remove_from_parent(); }),
       engine::CallFunc::create([&] { ++after; })}));
  // 0.05 s are 3 frames, so without the removal 30 frames would bring ten ticks.
  by_timer->schedule([by_timer, &ticks](float) {
    ++ticks;
    by_timer->remove_from_parent();
  }, 0.05f);
  harness_.frames(30);
  EXPECT_EQ(after, 0) << "nothing of a sequence runs after its node left the stage";
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(stage_->children().empty());
}

TEST_F(VirtualTime, StoppingAKeptActionBeforeAndAfterItEnds) {
  // The fade ends at 1.8 s (frame 108); a second action on the node runs on either way.
  for (const auto& [stop_frame, opacity] : {std::pair{60, 0}, std::pair{150, 255}}) {
    SCOPED_TRACE(stop_frame);
    engine::Node* n = add_node();
    n->set_opacity(0);
    engine::RefPtr<engine::Action> fade(
        engine::Sequence::create({engine::DelayTime::create(1.3), engine::FadeTo::create(0.5, 255)}));
    n->run_action(fade.get());
    n->run_action(engine::RotateBy::create(5, 90));
    harness_.frames(stop_frame);
    n->stop_action(fade.get());
    // In the first round this goes on to frame 120, past the point where a fade that had not
    // really stopped would show.
    harness_.frames(60);
    EXPECT_EQ(n->opacity(), opacity);
    EXPECT_EQ(n->number_of_running_actions(), 1u) << "only the fade is gone";
    n->stop_action(fade.get());  // stopped or ended already: nothing happens
    harness_.frames(1);
    // The turn lasts 300 frames and the longer round ends after 211, so it is still running here.
    EXPECT_EQ(n->number_of_running_actions(), 1u);
    EXPECT_GT(n->rotation(), 0.0f);
  }
}

TEST_F(VirtualTime, TimersRunBeforeActionsInTheSameFrame) {
  engine::Node* n = add_node();
  std::vector<std::string> order;
  std::vector<std::uint64_t> frames;
  const auto frame = [] { return engine::Director::instance().frame_index(); };
  n->schedule([&](float) { order.push_back("timer"); frames.push_back(frame()); }, 0.5f);
  n->run_action(engine::Sequence::create({engine::DelayTime::create(0.5), engine::CallFunc::create([&] {
                                            order.push_back("action");
                                            frames.push_back(frame());
                                          })}));
  harness_.frames(30);
  // An ASSERT, because the next line reads two elements that exist only if both callbacks ran.
  ASSERT_EQ(order, (std::vector<std::string>{"timer", "action"}));
  EXPECT_EQ(frames[0], frames[1]) << "both fall due in the same frame";
}

}  // namespace
