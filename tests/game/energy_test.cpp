// Energy regeneration: the catch-up of a screen's set-up, the countdown start and the 1 s tick, on a
// real store and the headless wall clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/base/ref.h"
#include "engine/platform/clock.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/store/key_value_store.h"
#include "game/hud/energy.h"
#include "tests/support/engine_harness.h"

namespace {

using ridori::energy::Bar;

struct Profile {
  std::int64_t energy, max_energy, next;  // energy as stored (shown + 1)
};

// The harness is declared first, so the engine is up before the constructor body takes the shared
// store and creates labels, and the labels are released before the engine goes down.
class EnergyHarness {
 public:
  explicit EnergyHarness(std::int64_t now) : harness_(make_options(now)) {
    store_ = engine::KeyValueStore::shared();
    energy_label_.reset(engine::SystemLabel::create("", "Arial", 20));
    timer_label_.reset(engine::SystemLabel::create(ridori::energy::kMaxText, "Arial", 20));
  }
  // Flushes so that get(), which reads the saved file, sees these values too. A failed ASSERT here
  // leaves only this function; the calling test goes on.
  void set(const Profile& p) {
    store_->write_int("energy", p.energy);
    store_->write_int("max_energy", p.max_energy);
    store_->write_int("next_energy_added", p.next);
    ASSERT_TRUE(store_->flush());
  }
  // As flushed (a second handle on the file).
  Profile get() {
    using testing_support::saved_int;
    return {saved_int("energy"), saved_int("max_energy"), saved_int("next_energy_added")};
  }
  // Built anew for each call over the same store and labels, so label texts persist from one call
  // to the next.
  Bar bar() { return {*store_, energy_label_.get(), timer_label_.get(), countdown_}; }
  std::string timer_text() const { return timer_label_->string(); }
  std::string energy_text() const { return energy_label_->string(); }
  // Moves the virtual wall clock by running frames.
  void advance(double seconds) { harness_.run_for(seconds); }
  // Sets the wall clock to `seconds` since the epoch.
  void set_clock(std::int64_t seconds) { ASSERT_TRUE(harness_.backend().set_clock(seconds, false, nullptr)); }
  std::int64_t countdown_ = -1;

 private:
  // Static because it runs while harness_ is being initialised, before the other members exist.
  static testing_support::HarnessOptions make_options(std::int64_t now) {
    testing_support::HarnessOptions o;
    o.clock = now;
    return o;
  }
  testing_support::EngineHarness harness_;
  engine::KeyValueStore* store_ = nullptr;
  engine::RefPtr<engine::SystemLabel> energy_label_, timer_label_;
};

// One row of the table. Times are offsets, so the same row runs at every T.
struct SetUpCase {
  const char* name;
  std::int64_t offset;     // set-up at T + offset
  Profile before;          // next relative to T
  Profile after;           // next relative to T
  // The expected result of start_countdown; where it is false, the timer label still reads "max".
  bool timer;
  const char* timer_text;
};

class EnergySetUp : public ::testing::TestWithParam<std::tuple<SetUpCase, std::int64_t>> {};

// Shown energy 2 of 5 due at T, set up at several moments; the same rules past 2038.
TEST_P(EnergySetUp, CatchUpThenCountdown) {
  const auto& [c, t] = GetParam();
  EnergyHarness h(t + c.offset);
  h.set({c.before.energy, c.before.max_energy, t + c.before.next});
  const std::int64_t now = ridori::energy::catch_up(*engine::KeyValueStore::shared());
  EXPECT_EQ(now, t + c.offset);
  // Read before start_countdown runs, so these values show what the catch-up alone saved.
  const Profile after = h.get();
  EXPECT_EQ(after.energy, c.after.energy);
  EXPECT_EQ(after.next, t + c.after.next);
  EXPECT_EQ(ridori::energy::start_countdown(h.bar(), now), c.timer);
  EXPECT_EQ(h.timer_text(), c.timer_text);
}

// A point is due at next and another every 180 s after it, and the stored cap is max + 1 = 6. For
// fills_up, 400 / 180 + 1 = 3 points take 3 to 6 and next to 3 * 180 = 540. For capped, 1000 / 180
// + 1 = 6 points overshoot, so energy stops at 6 and next becomes the current time. For
// clock_back, 180 + 3600 = 3780 s remain, shown as 63:00.
INSTANTIATE_TEST_SUITE_P(
    WorkedExample, EnergySetUp,
    ::testing::Combine(
        ::testing::Values(SetUpCase{"before_due", -50, {3, 5, 0}, {3, 5, 0}, true, "00:50"},
                          SetUpCase{"exactly_due", 0, {3, 5, 0}, {4, 5, 180}, true, "03:00"},
                          SetUpCase{"one_due", 100, {3, 5, 0}, {4, 5, 180}, true, "01:20"},
                          SetUpCase{"fills_up", 400, {3, 5, 0}, {6, 5, 540}, false, "max"},
                          SetUpCase{"capped", 1000, {3, 5, 0}, {6, 5, 1000}, false, "max"},
                          // The clock set back an hour after a spend from full: up to 63:00, nothing credited.
                          SetUpCase{"clock_back", -3600, {5, 5, 180}, {5, 5, 180}, true, "63:00"},
                          SetUpCase{"full", 50, {6, 5, 0}, {6, 5, 50}, false, "max"}),
        // 2038-01-19T03:14:08Z is the first second a 32-bit clock cannot hold.
        ::testing::Values(std::int64_t{1700000000}, std::int64_t{2147483648} + 7)),
    [](const auto& p) {
      // Each row runs once per T and test names must be unique, so the later T adds a suffix.
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) > 2147483647 ? "_after_2038" : "");
    });

TEST(EnergyTick, CreditsTheLastPointThenWindsDownOnePeriodAndStops) {
  const std::int64_t t = 1700000000;
  EnergyHarness h(t);
  // Stored 5 plus one point lands exactly on the cap of 6. That still counts as a credit, so the
  // tick returns true and sets a new due time.
  h.set({5, 5, t});  // shown 4 of 5, due now
  EXPECT_TRUE(ridori::energy::tick(h.bar()));
  EXPECT_EQ(h.get().energy, 6);
  EXPECT_EQ(h.get().next, t + 180) << "the tick starts a new period at its own time";
  EXPECT_EQ(h.timer_text(), "max");
  EXPECT_EQ(h.energy_text(), "5");
  h.advance(179);
  EXPECT_TRUE(ridori::energy::tick(h.bar())) << "winding down until the next due time";
  h.advance(1);
  // At t + 180 another point would make 7, above the cap of 6, so nothing is added and tick
  // returns false.
  EXPECT_FALSE(ridori::energy::tick(h.bar())) << "no room at the due time: the timer stops";
  EXPECT_EQ(h.get().energy, 6);
  EXPECT_EQ(h.get().next, t + 180) << "the cap branch of the tick leaves the due time";
}

TEST(EnergyTick, LateTickStartsTheNextPeriodAtTheTickWhereTheCatchUpCarriesOver) {
  const std::int64_t t = 1700000000;
  {
    EnergyHarness h(t + 500);
    // 500 / 180 + 1 = 3 points are due, so stored 2 becomes 5 by either route. Only the next due
    // time differs: the tick counts 180 s from now, giving t + 680, while the catch-up keeps the
    // old rhythm, giving t + 3 * 180.
    h.set({2, 5, t});  // shown 1 of 5, the first tick 500 s after the due time
    EXPECT_TRUE(ridori::energy::tick(h.bar()));
    EXPECT_EQ(h.get().energy, 5) << "three points: shown 4";
    EXPECT_EQ(h.get().next, t + 500 + 180);
    EXPECT_EQ(h.timer_text(), "03:00");
  }
  EnergyHarness h(t + 500);
  h.set({2, 5, t});
  ridori::energy::catch_up(*engine::KeyValueStore::shared());
  EXPECT_EQ(h.get().energy, 5);
  EXPECT_EQ(h.get().next, t + 540) << "40 s ahead of the catch-up";
}

TEST(EnergyTick, ShowsAnotherScreensWriteAtTheNextTickAndCapsAClockSetForward) {
  const std::int64_t t = 1700000000;
  EnergyHarness h(t);
  h.set({2, 5, t + 100});
  EXPECT_TRUE(ridori::energy::tick(h.bar()));
  EXPECT_EQ(h.energy_text(), "1");
  // Written behind the Bar's back, with no flush: the next tick has to read the shared store again
  // rather than rely on a value it showed before.
  engine::KeyValueStore::shared()->write_int("energy", 4);  // the popup's refill, say
  EXPECT_TRUE(ridori::energy::tick(h.bar()));
  EXPECT_EQ(h.energy_text(), "3");
  // The due time was t + 100, so 99900 / 180 + 1 = 556 points are owed. That overshoots the cap,
  // hence false, unlike a credit that just reaches it.
  h.set_clock(t + 100000);
  EXPECT_FALSE(ridori::energy::tick(h.bar()));
  EXPECT_EQ(h.get().energy, 6) << "capped at the maximum";
  EXPECT_EQ(h.energy_text(), "5");
}

TEST(EnergyTick, HandEditedExtremesSaturateInsteadOfOverflowing) {
  EnergyHarness h(INT64_MAX - 10);
  // The time from next to now is nearly 2^64 s, more than a signed 64-bit value holds, and the cap
  // of max + 1 would overflow as well.
  h.set({INT64_MIN, INT64_MAX, INT64_MIN});
  EXPECT_EQ(ridori::energy::catch_up(*engine::KeyValueStore::shared()), INT64_MAX - 10);
  EXPECT_TRUE(ridori::energy::tick(h.bar()));
  h.set({INT64_MAX, INT64_MIN, INT64_MIN});
  EXPECT_FALSE(ridori::energy::tick(h.bar())) << "far above the cap: capped, the timer stops";
  // The cap is max + 1, here INT64_MIN + 1, so the stored energy is brought down to it.
  EXPECT_EQ(h.get().energy, INT64_MIN + 1);
}

// The due time is kept only when energy is below the cap and a timer is already running; otherwise
// the spend starts a period of its own.
TEST(EnergySpend, AFreshPeriodFromFullOrWhenNoTimerCountsBelowTheCap) {
  const std::int64_t t = 1700000000;
  struct Case {
    const char* name;
    Profile before;  // next relative to t
    bool timer_running;
    bool fresh_period;  // next = now + 180, 03:00, the timer started
  };
  const Case cases[] = {
      {"from_full", {6, 5, 0}, false, true},
      {"below_cap_counting", {4, 5, 60}, true, false},
      {"below_cap_stalled", {4, 5, 60}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnergyHarness h(t);
    h.set({c.before.energy, c.before.max_energy, t + c.before.next});
    engine::RefPtr<engine::Node> screen(engine::Node::create());
    ridori::energy::Timer timer;
    // The empty callback only makes the timer count as running, which is what separates the two
    // rows below the cap.
    if (c.timer_running) timer.start(screen.get(), [](float) {});
    int started = 0;
    // Returns the stored value from before the spend. The callback only counts the request to
    // start a timer; it starts none.
    EXPECT_EQ(ridori::energy::spend_one(h.bar(), timer, [&] { ++started; }), c.before.energy);
    EXPECT_EQ(h.get().energy, c.before.energy - 1);
    // One less for the spend and one less because the stored value is the shown one plus 1: stored
    // 6 shows "4" afterwards.
    EXPECT_EQ(h.energy_text(), std::to_string(c.before.energy - 2));
    EXPECT_EQ(h.get().next, c.fresh_period ? t + 180 : t + c.before.next);
    EXPECT_EQ(started, c.fresh_period ? 1 : 0);
    // The label was created with kMaxText, so finding it unchanged shows that a spend during a
    // running countdown leaves the text to the tick.
    EXPECT_EQ(h.timer_text(), c.fresh_period ? "03:00" : ridori::energy::kMaxText);
  }
}

TEST(EnergyResume, AClosedPopupRestartsACountdownThatStoppedAtTheCap) {
  const std::int64_t t = 1700000000;
  struct Case {
    const char* name;
    std::int64_t energy;  // stored, of 5
    bool timer_running, resumed;
  };
  const Case cases[] = {{"below_cap_stopped", 2, false, true},
                        {"below_cap_counting", 2, true, false},
                        {"at_cap", 6, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnergyHarness h(t);
    // The due time is already 30 s past, so a restart is visible as t + 180 and an untouched
    // profile as t - 30.
    h.set({c.energy, 5, t - 30});
    engine::RefPtr<engine::Node> screen(engine::Node::create());
    ridori::energy::Timer timer;
    if (c.timer_running) timer.start(screen.get(), [](float) {});
    int started = 0;
    // Resuming needs both room below the cap and no running timer; each of the other two rows
    // breaks one of these conditions.
    EXPECT_EQ(ridori::energy::resume_if_needed(h.bar(), timer, [&] { ++started; }), c.resumed);
    EXPECT_EQ(h.get().next, c.resumed ? t + 180 : t - 30);
    EXPECT_EQ(started, c.resumed ? 1 : 0);
  }
}

TEST(EnergyTimer, OneTimerPerScreenAndStoppingForgetsIt) {
  EnergyHarness h(1700000000);
  engine::RefPtr<engine::Node> screen(engine::Node::create());
  ridori::energy::Timer timer;
  int ticks = 0;
  timer.start(screen.get(), [&](float) { ++ticks; });
  // A second start while running must not add another timer: the scheduler still counts one for
  // this node.
  timer.start(screen.get(), [&](float) { ticks += 100; });
  EXPECT_TRUE(timer.running());
  EXPECT_EQ(engine::Director::instance().scheduler().timer_count(screen.get()), 1u);
  timer.stop(screen.get());
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(engine::Director::instance().scheduler().timer_count(screen.get()), 0u);
  // After a stop the same Timer object can be started again.
  timer.start(screen.get(), [&](float) { ++ticks; });
  EXPECT_EQ(engine::Director::instance().scheduler().timer_count(screen.get()), 1u);
}

}  // namespace
