// Energy regeneration, written once for every screen with an energy bar: the catch-up at set-up,
// the countdown start, the 1 s tick and the spending of one point. One point falls due every 180 s
// of wall-clock time up to `max_energy`; nothing runs while no such screen is shown, so each set-up
// catches up from the profile. All arithmetic is 64-bit and saturating (a hand-edited store cannot
// reach undefined behaviour); the rules are otherwise exactly the game's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/scene/node.h"

namespace engine {
class KeyValueStore;
class SystemLabel;
}  // namespace engine

namespace ridori::energy {

// Seconds from one point to the next.
inline constexpr std::int64_t kPeriodSeconds = 180;
// The text the timer label shows at the cap.
inline constexpr char kMaxText[] = "max";

// "%02d:%02d" with whole minutes (not folded into hours) and the remaining seconds.
std::string countdown_text(std::int64_t seconds);

// A screen's energy bar: the profile, its two labels (either may be null while it is being built)
// and the screen's `energy_countdown` field. Refers to the screen's own members.
struct Bar {
  engine::KeyValueStore& profile;
  engine::SystemLabel* energy_label;
  engine::SystemLabel* energy_timer_label;
  std::int64_t& energy_countdown;
};

// At most one repeating 1 s energy timer on a screen: start() while it runs does nothing, and
// stop() forgets it. Lives in the screen; the timer ends with the screen's node anyway.
class Timer {
 public:
  void start(engine::Node* owner, std::function<void(float)> tick);
  void stop(engine::Node* owner);
  bool running() const { return id_ != 0; }

 private:
  engine::TimerId id_ = 0;
};

// The catch-up of a screen's set-up: credits every point due since `next_energy_added`, up to the
// cap, and flushes when it wrote. Returns its clock reading, which the countdown start reuses.
std::int64_t catch_up(engine::KeyValueStore& profile);

// The countdown start, right after the timer label was added with "max": below the cap it writes
// the countdown and returns true (the screen then starts its timer); at the cap it returns false.
bool start_countdown(Bar bar, std::int64_t now);

// One tick of `life_increase_counter`: refreshes the shown energy, credits due points by the tick's
// rules, writes the countdown or "max". Returns false when the timer must stop (the cap was passed).
bool tick(Bar bar);

// The energy part of a wrong answer from level 5: writes the new shown energy into the label; when
// the energy was exactly full, or when it drops below the cap while `timer` does not run, the next
// point falls due 180 s from now, the label shows 03:00 and `start_timer` runs; then writes and
// flushes `energy`. Returns the profile's `energy` value before the spend.
std::int64_t spend_one(Bar bar, const Timer& timer, const std::function<void()>& start_timer);

// When the shown energy is below the cap and `timer` does not run (the no-more-energy popup set it
// there while this screen's timer had stopped at the cap), starts a fresh period as a spend from
// full does: `next_energy_added` = now + 180, 03:00, `start_timer`. True when it did.
bool resume_if_needed(Bar bar, const Timer& timer, const std::function<void()>& start_timer);

}  // namespace ridori::energy
