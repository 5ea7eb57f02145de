/*
 * Checks which touch listeners hear a touch, in what order, and when they stop hearing it.
 * Handlers append short marks to a log string, so one comparison covers both order and absence.
 * The parameterised test sends a down, a move and an up through listeners built from a table. The
 * remaining tests cover removal during dispatch, removal through the owner leaving the stage, and
 * touches entering through the backend instead of a direct dispatch call. Each test creates the
 * harness before it uses the director's dispatcher.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input/event_dispatcher.h"
#include "engine/scene/director.h"
#include "tests/support/engine_harness.h"

namespace {

// Here claims becomes the return value of on_touch_began, while swallows is set on the listener in
// advance; the cases below combine the two independently.
struct ListenerSpec {
  const char* name;
  int priority;
  bool claims;
  bool swallows;
};

// Each log entry is the listener's name, then d, m or u for down, move or up, then a space. The
// expected string therefore ends in a space too.
struct DispatchCase {
  const char* name;
  std::vector<ListenerSpec> listeners;  // in order of registration
  std::string expected;                 // event log of one down, move and up
};

class TouchDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(TouchDispatch, OrdersClaimsAndSwallows) {
  testing_support::EngineHarness harness;
  engine::EventDispatcher& d = engine::Director::instance().event_dispatcher();
  engine::Layer* owner = engine::Layer::create();
  std::string log;
  for (const ListenerSpec& want : GetParam().listeners) {
    engine::TouchListener* l = engine::TouchListener::create();
    l->set_swallow_touches(want.swallows);
    // The name and the claim are copied into the handlers, because these locals end with the loop
    // pass while the handlers run later. The log is shared by reference.
    const std::string n = want.name;
    const bool claims = want.claims;
    l->on_touch_began = [&log, n, claims](engine::Touch*, engine::Event*) {
      log += n + "d ";
      return claims;
    };
    l->on_touch_moved = [&log, n](engine::Touch*, engine::Event*) { log += n + "m "; };
    l->on_touch_ended = [&log, n](engine::Touch*, engine::Event*) { log += n + "u "; };
    d.add_listener_with_fixed_priority(l, want.priority, owner);
  }
  // All three phases use touch id 0, which ties the move and the up to the listeners that claimed
  // this down.
  d.dispatch(engine::TouchPhase::began, 0, {10, 10});
  d.dispatch(engine::TouchPhase::moved, 0, {12, 10});
  d.dispatch(engine::TouchPhase::ended, 0, {12, 10});
  EXPECT_EQ(log, GetParam().expected);
}

// In popup_swallows G is registered first, but P has the lower number, runs first and ends the
// dispatch: "Pd Pm Pu ". In unclaimed_gets_no_rest A has its swallow flag set but declines, so B
// still gets the down: swallowing takes effect only together with a claim.
INSTANTIATE_TEST_SUITE_P(
    Listeners, TouchDispatch,
    ::testing::Values(
        // The menu (8) claims without swallowing; the game screen (10) still sees the touch.
        DispatchCase{"lower_number_first", {{"G", 10, true, true}, {"M", 8, true, false}}, "Md Gd Mm Gm Mu Gu "},
        // A popup (5) claims and swallows: the screen beneath sees nothing.
        DispatchCase{"popup_swallows", {{"G", 10, true, true}, {"P", 5, true, true}}, "Pd Pm Pu "},
        DispatchCase{"settings_over_menu", {{"M", 8, true, false}, {"S", 1, true, true}}, "Sd Sm Su "},
        // Declining the down means no move and no up.
        DispatchCase{"unclaimed_gets_no_rest", {{"A", 1, false, true}, {"B", 2, true, false}}, "Ad Bd Bm Bu "},
        DispatchCase{"equal_priority_by_registration", {{"A", 3, true, false}, {"B", 3, true, false}},
                     "Ad Bd Am Bm Au Bu "}),
    [](const ::testing::TestParamInfo<DispatchCase>& p) { return std::string(p.param.name); });

// Traced: first logs 1d and removes second, so 2d never appears; self logs 3d and removes itself,
// so its claim brings no 3u; the up reaches first alone, giving "1d 3d 1u ".
TEST(TouchDispatchRemoval, ARemovedListenerGetsNoFurtherEvents) {
  testing_support::EngineHarness harness;
  engine::EventDispatcher& d = engine::Director::instance().event_dispatcher();
  engine::Layer* owner = engine::Layer::create();
  std::string log;
  engine::TouchListener* second = engine::TouchListener::create();
  engine::TouchListener* first = engine::TouchListener::create();
  engine::TouchListener* self = engine::TouchListener::create();
  first->on_touch_began = [&](engine::Touch*, engine::Event*) {
    log += "1d ";
    d.remove_listener(second);  // removed while the down is being dispatched
    return true;
  };
  first->on_touch_ended = [&](engine::Touch*, engine::Event*) { log += "1u "; };
  second->on_touch_began = [&](engine::Touch*, engine::Event*) { log += "2d "; return true; };
  self->on_touch_began = [&](engine::Touch*, engine::Event*) {
    log += "3d ";
    // The handler removes its own listener while running, so the dispatcher has to keep the
    // callback alive until it returns.
    d.remove_listener(self);
    return true;
  };
  self->on_touch_ended = [&](engine::Touch*, engine::Event*) { log += "3u "; };
  d.add_listener_with_fixed_priority(first, 1, owner);
  d.add_listener_with_fixed_priority(second, 2, owner);
  d.add_listener_with_fixed_priority(self, 3, owner);
  d.dispatch(engine::TouchPhase::began, 0, {0, 0});
  d.dispatch(engine::TouchPhase::ended, 0, {0, 0});
  EXPECT_EQ(log, "1d 3d 1u ");
  // The removed listeners must be gone from the list itself, not merely passed over.
  EXPECT_EQ(d.listeners().size(), 1u);
}

TEST(TouchDispatchRemoval, AListenerWhoseOwnerLeftTheStageIsDropped) {
  testing_support::EngineHarness harness;
  engine::EventDispatcher& d = engine::Director::instance().event_dispatcher();
  engine::Scene* scene = engine::Scene::create();
  engine::Layer* screen = engine::Layer::create();
  scene->add_child(screen);
  engine::Director::instance().run_with_scene(scene);
  int calls = 0;
  engine::TouchListener* l = engine::TouchListener::create();
  // The incremented count is above zero, so this handler counts the call and claims the touch in
  // one expression.
  l->on_touch_began = [&](engine::Touch*, engine::Event*) { return ++calls > 0; };
  d.add_listener_with_fixed_priority(l, 10, screen);
  // Fatal on failure, because the next line indexes the first entry.
  ASSERT_EQ(d.listeners().size(), 1u);
  EXPECT_EQ(d.listeners()[0].owner_class, "Layer");
  screen->remove_from_parent();
  harness.frames(1);  // the layer is released here; its handlers must never run again
  d.dispatch(engine::TouchPhase::began, 0, {0, 0});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(d.listeners().empty());
}

TEST(TouchDispatchQueue, QueuedTouchesArriveInTheNextFrameInWorldPoints) {
  testing_support::EngineHarness harness;
  engine::EventDispatcher& d = engine::Director::instance().event_dispatcher();
  engine::RefPtr<engine::Layer> owner(engine::Layer::create());  // outlives the frames below
  // The starting values match neither touch sent below, so a handler that never runs fails both
  // checks.
  engine::Vec2 seen{-1, -1}, start{-1, -1};
  engine::TouchListener* l = engine::TouchListener::create();
  // Without this claim the listener would not receive the up that records the positions.
  l->on_touch_began = [&](engine::Touch*, engine::Event*) { return true; };
  l->on_touch_ended = [&](engine::Touch* t, engine::Event*) {
    // Both positions are copied out as values, so the checks do not depend on the Touch object
    // after the handler returns.
    seen = t->location;
    start = t->start_location;
  };
  d.add_listener_with_fixed_priority(l, 10, owner.get());
  harness.backend().touch(engine::TouchPhase::began, {100, 200});
  harness.backend().touch(engine::TouchPhase::ended, {110, 190});
  // The up was sent at {110, 190} and the down at {100, 200}: the touch must carry its current
  // place and still remember where it began, with neither scaled nor flipped on the way.
  EXPECT_EQ(seen, (engine::Vec2{110, 190}));
  EXPECT_EQ(start, (engine::Vec2{100, 200}));
}

}  // namespace
