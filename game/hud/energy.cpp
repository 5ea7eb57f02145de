/*
 * Refills energy points with wall-clock time and keeps the energy bar in step. The profile holds
 * one more than the number shown, along with the time the next point is due. catch_up credits the
 * time that passed while nothing was counting and returns the clock reading for start_countdown;
 * from then on tick does the crediting, and spend_one or resume_if_needed begins a new period when
 * no countdown is under way. Changes are flushed before these functions return.
 */
#include "game/hud/energy.h"

#include <cinttypes>
#include <cstdio>

#include "engine/platform/clock.h"
#include "engine/scene/label.h"
#include "engine/store/key_value_store.h"
#include "game/hud/hud.h"
#include "game/profile/profile.h"

namespace ridori::energy {
namespace {

// A stored 1 is shown as 0, and a full bar is stored as the maximum plus 1.
std::int64_t shown_energy(engine::KeyValueStore& profile) { return sat_sub(profile.read_int(keys::energy), 1); }

// Points due at `now` for a due time `next` (now >= next): one for the due time itself, one per
// whole period since.
std::int64_t points_due(std::int64_t now, std::int64_t next) { return sat_sub(now, next) / kPeriodSeconds + 1; }

void show_energy(const Bar& bar, std::int64_t shown) {
  if (bar.energy_label) bar.energy_label->set_string(number_text(shown));
}

void show_countdown(const Bar& bar, std::int64_t seconds) {
  bar.energy_countdown = seconds;
  if (bar.energy_timer_label) bar.energy_timer_label->set_string(countdown_text(seconds));
}

// Writes the due time without flushing; both callers flush afterwards.
void start_fresh_period(const Bar& bar, std::int64_t now, const std::function<void()>& start_timer) {
  bar.profile.write_int(keys::next_energy_added, sat_add(now, kPeriodSeconds));
  show_countdown(bar, kPeriodSeconds);
  if (start_timer) start_timer();
}

}  // namespace

// Minutes are not folded into hours: 3725 gives "62:05".
std::string countdown_text(std::int64_t seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
  return text;
}

void Timer::start(engine::Node* owner, std::function<void(float)> tick_fn) {
  // An id of 0 means no timer, so a second start while one runs is ignored and cannot schedule two
  // ticks.
  if (id_ != 0 || !owner) return;
  id_ = owner->schedule(std::move(tick_fn), 1.0f);
}

void Timer::stop(engine::Node* owner) {
  if (id_ != 0 && owner) owner->unschedule(id_);
  id_ = 0;
}

std::int64_t catch_up(engine::KeyValueStore& profile) {
  const std::int64_t shown = shown_energy(profile);
  const std::int64_t now = engine::wall_clock_seconds();
  const std::int64_t next = profile.read_int(keys::next_energy_added);
  // Nothing is due yet, so the profile is neither written nor flushed.
  if (now < next) return now;
  // Exactly at the due time this is 1; one full period later it is 2.
  const std::int64_t due = points_due(now, next);
  const std::int64_t max = profile.read_int(keys::max_energy);
  if (sat_add(shown, due) <= max) {
    profile.write_int(keys::energy, sat_add(sat_add(shown, due), 1));
    // Moves on from the old due time by whole periods, so a part-period already waited still
    // counts: 10 seconds after the due time, one point is credited and the next is due in a period
    // less 10 seconds.
    profile.write_int(keys::next_energy_added, sat_add(next, sat_mul(due, kPeriodSeconds)));
  } else {
    profile.write_int(keys::energy, sat_add(max, 1));
    profile.write_int(keys::next_energy_added, now);
  }
  profile.flush();
  return now;
}

bool start_countdown(Bar bar, std::int64_t now) {
  if (shown_energy(bar.profile) >= bar.profile.read_int(keys::max_energy)) return false;
  show_countdown(bar, sat_sub(bar.profile.read_int(keys::next_energy_added), now));
  return true;
}

bool tick(Bar bar) {
  std::int64_t shown = shown_energy(bar.profile);
  show_energy(bar, shown);
  const std::int64_t now = engine::wall_clock_seconds();
  const std::int64_t max = bar.profile.read_int(keys::max_energy);
  bool keep_running = true;
  const std::int64_t next = bar.profile.read_int(keys::next_energy_added);
  if (now >= next) {
    const std::int64_t due = points_due(now, next);
    // Landing exactly on the maximum still takes this branch and keeps the timer running; only a
    // later point that no longer fits makes tick return false.
    if (sat_add(shown, due) <= max) {
      bar.profile.write_int(keys::energy, sat_add(sat_add(shown, due), 1));
      bar.profile.write_int(keys::next_energy_added, sat_add(now, kPeriodSeconds));
    } else {
      bar.profile.write_int(keys::energy, sat_add(max, 1));
      keep_running = false;
    }
    bar.profile.flush();
    // Read again so that the label and the test below use the credited value.
    shown = shown_energy(bar.profile);
    show_energy(bar, shown);
  }
  if (shown < max) {
    show_countdown(bar, sat_sub(bar.profile.read_int(keys::next_energy_added), now));
  } else if (bar.energy_timer_label) {
    bar.energy_timer_label->set_string(kMaxText);
  }
  return keep_running;
}

// Returns the stored value from before the spend. It does not check that a point is left, so the
// caller must.
std::int64_t spend_one(Bar bar, const Timer& timer, const std::function<void()>& start_timer) {
  const std::int64_t e = bar.profile.read_int(keys::energy);
  const std::int64_t after = sat_sub(e, 1);  // the profile value after the spend
  show_energy(bar, sat_sub(after, 1));
  const std::int64_t max = bar.profile.read_int(keys::max_energy);
  // With a maximum of 5, a full bar is stored as 6 and becomes 5 after the spend, hence the
  // comparison with max itself.
  const bool was_full = after == max;
  // Below the cap with no timer to count: a spend must start one, as from full.
  const bool stalled = !timer.running() && sat_sub(after, 1) < max;
  if (was_full || stalled) start_fresh_period(bar, engine::wall_clock_seconds(), start_timer);
  bar.profile.write_int(keys::energy, after);
  // One flush commits the new due time and the spent point together.
  bar.profile.flush();
  return e;
}

// Overwrites the due time with a full period from now, so catch_up has to come first if time
// already passed is to be credited.
bool resume_if_needed(Bar bar, const Timer& timer, const std::function<void()>& start_timer) {
  if (timer.running()) return false;
  if (shown_energy(bar.profile) >= bar.profile.read_int(keys::max_energy)) return false;
  start_fresh_period(bar, engine::wall_clock_seconds(), start_timer);
  bar.profile.flush();
  return true;
}

}  // namespace ridori::energy
