/*
 * Turns frame time into changes on a scene node. An interval action's step adds up seconds and
 * hands update a progress that reaches 1 only at the end; leaf actions map it onto position,
 * scale, rotation or opacity, beginning from what the node held at start_with_target. Sequence,
 * Spawn, Repeat and the easings drive their retained inner actions through update, while
 * RepeatForever steps its own. Starting comes before stepping, and stop drops the target, which
 * loops test because a callback may end the action midway. quiet_seconds asks the same tree how
 * long it can go unstepped.
 */
#include "engine/action/action.h"

#include <algorithm>
#include <cmath>

#include "engine/base/redraw.h"
#include "engine/scene/node.h"

namespace engine {
namespace {
// Frame deltas of 1/60 s must add up to whole durations without losing a frame.
constexpr double kEpsilon = 1e-6;
constexpr double kPi = 3.14159265358979323846;

// Returns b itself at the end, since a + (b - a) can differ from b by a rounding error.
float lerp(float a, float b, float t) { return t >= 1.0f ? b : a + (b - a) * t; }
Vec2 lerp(Vec2 a, Vec2 b, float t) { return t >= 1.0f ? b : Vec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

template <class T>
void retain_all(const std::vector<T*>& v) {
  for (T* a : v) a->retain();
}
template <class T>
void release_all(std::vector<T*>& v) {
  for (T* a : v) a->release();
  v.clear();
}
}  // namespace

void Action::start_with_target(Node* target) { target_ = target; }
void Action::stop() { target_ = nullptr; }
void Action::update(float) {}

// Removes the kinds of change listed in unseen from those this action makes. If none is left it is
// quiet for good, otherwise a step is due at once: with only kChangeOpacity unseen, a FadeTo gives
// kQuietForever and a MoveTo gives 0.
double Action::quiet_seconds(unsigned unseen, bool) const {
  return (changes() & ~unseen) == 0 ? kQuietForever : 0.0;
}

void ActionInstant::start_with_target(Node* target) {
  Action::start_with_target(target);
  done_ = false;
}

void ActionInstant::step(double) {
  update(1.0f);
  done_ = true;
}

CallFunc* CallFunc::create(std::function<void()> fn) {
  CallFunc* a = make_auto<CallFunc>();
  if (a) a->fn_ = std::move(fn);
  return a;
}

void CallFunc::start_with_target(Node* target) {
  ActionInstant::start_with_target(target);
  called_ = false;
}

void CallFunc::update(float) {
  // Progress 1 can arrive twice: Sequence returns without moving on when the callback takes the
  // node off the stage, and sends 1 to the same child if it is updated again. The flag is set
  // before the call, so a callback that leads back here does not run twice either.
  if (called_) return;
  called_ = true;
  if (fn_) fn_();
}

// A callback that has not run is due at its moment even if nothing of the node can be seen, so the
// unseen mask is ignored.
double CallFunc::quiet_seconds(unsigned, bool fresh) const { return fresh || !called_ ? 0.0 : kQuietForever; }

void ActionInterval::start_with_target(Node* target) {
  Action::start_with_target(target);
  elapsed_ = 0;
}

void ActionInterval::step(double dt) {
  elapsed_ += dt;
  float t = 1.0f;
  if (!is_done() && duration_ > 0) t = static_cast<float>(std::clamp(elapsed_ / duration_, 0.0, 1.0));
  // As a float, a quotient such as 0.99999999 rounds to 1, which the composite actions take as the
  // order to finish all their children.
  if (t > 0.999999f && !is_done()) t = 0.999999f;  // 1 only when done, so the end value is exact once
  update(t);
}

// A zero duration is done before the first step. elapsed_ is not cut at the duration, and
// RepeatForever uses the excess.
bool ActionInterval::is_done() const { return elapsed_ + kEpsilon >= duration_; }

DelayTime* DelayTime::create(double duration) {
  DelayTime* a = make_auto<DelayTime>();
  if (a) a->set_duration(duration);
  return a;
}

MoveTo* MoveTo::create(double duration, Vec2 position) {
  MoveTo* a = make_auto<MoveTo>();
  if (a) {
    a->set_duration(duration);
    a->end_ = position;
  }
  return a;
}

void MoveTo::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  // Read at the start, not in create, so a move inside a Sequence sets out from wherever the
  // previous child left the node.
  start_ = target->position();
}

void MoveTo::update(float t) {
  if (target_) target_->set_position(lerp(start_, end_, t));
}

unsigned MoveTo::changes() const { return kChangeGeometry; }

MoveBy* MoveBy::create(double duration, Vec2 delta) {
  MoveBy* a = make_auto<MoveBy>();
  if (a) {
    a->set_duration(duration);
    a->delta_ = delta;
  }
  return a;
}

void MoveBy::start_with_target(Node* target) {
  MoveTo::start_with_target(target);
  // The end is worked out anew at each start, so repeated rounds add up: from x = 10 with a delta
  // of 5, the first round ends at 15 and the second at 20.
  end_ = start_ + delta_;
}

FadeTo* FadeTo::create(double duration, std::uint8_t opacity) {
  FadeTo* a = make_auto<FadeTo>();
  if (a) {
    a->set_duration(duration);
    a->to_ = opacity;
  }
  return a;
}

void FadeTo::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  from_ = target->opacity();
}

void FadeTo::update(float t) {
  if (!target_) return;
  if (t >= 1.0f) {
    target_->set_opacity(to_);
    return;
  }
  // Computing in float lets the opacity fall as well as rise, and the cast drops the fraction:
  // from 255 to 0 at t = 0.25 gives 191.25, stored as 191. The exact end value comes from the
  // branch above.
  const float v = static_cast<float>(from_) + (static_cast<float>(to_) - static_cast<float>(from_)) * t;
  target_->set_opacity(static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)));
}

unsigned FadeTo::changes() const { return kChangeOpacity; }

ScaleTo* ScaleTo::create(double duration, float scale) { return create(duration, scale, scale); }

ScaleTo* ScaleTo::create(double duration, float scale_x, float scale_y) {
  ScaleTo* a = make_auto<ScaleTo>();
  if (a) {
    a->set_duration(duration);
    a->end_x_ = scale_x;
    a->end_y_ = scale_y;
  }
  return a;
}

void ScaleTo::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  start_x_ = target->scale_x();
  start_y_ = target->scale_y();
}

void ScaleTo::update(float t) {
  if (target_) target_->set_scale(lerp(start_x_, end_x_, t), lerp(start_y_, end_y_, t));
}

unsigned ScaleTo::changes() const { return kChangeGeometry; }

ScaleBy* ScaleBy::create(double duration, float factor) { return create(duration, factor, factor); }

ScaleBy* ScaleBy::create(double duration, float factor_x, float factor_y) {
  ScaleBy* a = make_auto<ScaleBy>();
  if (a) {
    a->set_duration(duration);
    a->factor_x_ = factor_x;
    a->factor_y_ = factor_y;
  }
  return a;
}

void ScaleBy::start_with_target(Node* target) {
  ScaleTo::start_with_target(target);
  // The factor applies to the scale found at the start: 0.5 with factor 2 ends at 1, and a second
  // round ends at 2.
  end_x_ = start_x_ * factor_x_;
  end_y_ = start_y_ * factor_y_;
}

RotateBy* RotateBy::create(double duration, float degrees) {
  RotateBy* a = make_auto<RotateBy>();
  if (a) {
    a->set_duration(duration);
    a->delta_ = degrees;
  }
  return a;
}

void RotateBy::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  start_ = target->rotation();
}

void RotateBy::update(float t) {
  if (target_) target_->set_rotation(lerp(start_, start_ + delta_, t));
}

unsigned RotateBy::changes() const { return kChangeGeometry; }

// --- Sequence ---

Sequence* Sequence::create(std::initializer_list<FiniteTimeAction*> actions) {
  Sequence* s = make_auto<Sequence>();
  if (!s) return nullptr;
  double total = 0;
  for (FiniteTimeAction* a : actions) {
    // Null entries are skipped, so actions_ and starts_ keep matching indexes. Durations 0.5, 0
    // and 1 give starts 0, 0.5 and 0.5 and a total of 1.5.
    if (!a) continue;
    s->actions_.push_back(a);
    s->starts_.push_back(total);
    total += a->duration();
  }
  retain_all(s->actions_);
  s->set_duration(total);
  return s;
}

Sequence::~Sequence() { release_all(actions_); }

void Sequence::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  // No child is started here; update starts each one when its turn comes, after the earlier ones
  // have changed the node.
  current_ = 0;
  current_started_ = false;
  now_ = 0;
}

void Sequence::stop() {
  if (current_ < actions_.size() && current_started_) actions_[current_]->stop();
  current_started_ = false;
  ActionInterval::stop();
}

void Sequence::update(float t) {
  const bool end = t >= 1.0f;
  const double now = end ? duration_ : t * duration_;
  now_ = now;
  // Finishes every child the time has passed before giving the current one its share, so a long
  // frame skips no callback. With durations 0.5, 0 and 1 at now = 0.75, the first gets 1, the
  // zero-length one gets 1, and the third gets 0.25.
  while (current_ < actions_.size() && target_) {
    FiniteTimeAction* a = actions_[current_];
    const double start = starts_[current_];
    const double d = a->duration();
    if (!current_started_) {
      if (!end && now + kEpsilon < start) break;
      a->start_with_target(target_);
      current_started_ = true;
    }
    const double local = d <= 0 ? 1.0 : (now - start) / d;
    if (end || local + kEpsilon >= 1.0) {
      a->update(1.0f);
      if (!target_ || !target_->is_running()) return;  // a callback took the node off the stage
      a->stop();
      ++current_;
      current_started_ = false;
      continue;
    }
    a->update(static_cast<float>(std::clamp(local, 0.0, 1.0)));
    break;
  }
}

// Finds the first child that will need a step and returns the wait until it starts plus its own
// quiet time. With a child that is quiet throughout its 2 seconds, then a callback, the answer at
// now = 0.5 is 1.5. A child not yet running is asked as fresh, since its flags may date from an
// earlier round.
double Sequence::quiet_seconds(unsigned unseen, bool fresh) const {
  const double now = fresh ? 0.0 : now_;
  for (std::size_t i = fresh ? 0 : current_; i < actions_.size(); ++i) {
    const bool running = !fresh && i == current_ && current_started_;
    const double q = actions_[i]->quiet_seconds(unseen, !running);
    if (q != kQuietForever) return std::max(0.0, starts_[i] - now) + q;
  }
  return kQuietForever;
}

// --- Spawn ---

Spawn* Spawn::create(std::initializer_list<FiniteTimeAction*> actions) {
  Spawn* s = make_auto<Spawn>();
  if (!s) return nullptr;
  double longest = 0;
  for (FiniteTimeAction* a : actions) {
    if (!a) continue;
    s->actions_.push_back(a);
    longest = std::max(longest, a->duration());
  }
  retain_all(s->actions_);
  s->set_duration(longest);
  return s;
}

Spawn::~Spawn() { release_all(actions_); }

void Spawn::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  finished_.assign(actions_.size(), false);
  // All children start together, so each reads the node as it was before any of them changed it.
  for (FiniteTimeAction* a : actions_) a->start_with_target(target);
}

void Spawn::stop() {
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (!finished_[i]) actions_[i]->stop();
  // Marking all as finished keeps a second stop from reaching the children again.
  finished_.assign(actions_.size(), true);
  ActionInterval::stop();
}

void Spawn::update(float t) {
  const bool end = t >= 1.0f;
  const double now = end ? duration_ : t * duration_;
  // Each child's progress is measured against its own duration: at now = 1.5, a 1-second child
  // finishes and a 2-second one gets 0.75. The target is tested on each pass because a child's
  // callback may stop the whole Spawn.
  for (std::size_t i = 0; i < actions_.size() && target_; ++i) {
    if (finished_[i]) continue;
    FiniteTimeAction* a = actions_[i];
    const double d = a->duration();
    const double local = d <= 0 ? 1.0 : now / d;
    if (end || local + kEpsilon >= 1.0) {
      a->update(1.0f);
      finished_[i] = true;
      a->stop();
    } else {
      a->update(static_cast<float>(std::clamp(local, 0.0, 1.0)));
    }
  }
}

double Spawn::quiet_seconds(unsigned unseen, bool fresh) const {
  if (finished_.size() != actions_.size()) fresh = true;  // not started yet
  double soonest = kQuietForever;
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (fresh || !finished_[i]) soonest = std::min(soonest, actions_[i]->quiet_seconds(unseen, fresh));
  return soonest;
}

// --- Repeat ---

Repeat* Repeat::create(FiniteTimeAction* action, unsigned times) {
  if (!action) return nullptr;
  Repeat* r = make_auto<Repeat>();
  if (!r) return nullptr;
  r->inner_ = action;
  action->retain();
  // Zero times counts as one, so completed_ < times_ holds at the start and the inner action runs
  // at least once.
  r->times_ = std::max(1u, times);
  r->set_duration(action->duration() * r->times_);
  return r;
}

Repeat::~Repeat() {
  if (inner_) inner_->release();
}

void Repeat::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  completed_ = 0;
  now_ = 0;
  inner_->start_with_target(target);
  inner_running_ = true;
}

void Repeat::stop() {
  if (inner_running_) inner_->stop();
  inner_running_ = false;
  ActionInterval::stop();
}

// With a 1-second inner action, 3 rounds and t = 0.5, now is 1.5: round one is finished with
// progress 1, then the inner action restarts and gets 0.5. The restart makes it read the node
// again. A zero-length inner action never meets the break, so all its rounds run in one update.
void Repeat::update(float t) {
  const double d = inner_->duration();
  const double now = t >= 1.0f ? duration_ : t * duration_;
  now_ = now;
  // Finish every round that the time has passed, then apply the progress of the current one.
  while (completed_ < times_ && target_) {
    const double round_end = d * (completed_ + 1);
    if (t < 1.0f && now + kEpsilon < round_end && d > 0) break;
    if (!inner_running_) {
      inner_->start_with_target(target_);
      inner_running_ = true;
    }
    inner_->update(1.0f);
    inner_->stop();
    inner_running_ = false;
    ++completed_;
  }
  if (completed_ < times_ && target_ && d > 0) {
    if (!inner_running_) {
      inner_->start_with_target(target_);
      inner_running_ = true;
    }
    inner_->update(static_cast<float>(std::clamp((now - d * completed_) / d, 0.0, 1.0)));
  }
}

double Repeat::quiet_seconds(unsigned unseen, bool fresh) const {
  // Every round runs the same inner action: a round that is quiet from its start is quiet each time.
  const double q = inner_->quiet_seconds(unseen, fresh || !inner_running_);
  if (q != kQuietForever || fresh || completed_ + 1 >= times_) return q;
  // The rest of this round is quiet, but the next brings the inner action's moments back. With a
  // 2-second round, a callback at 0.5 and now_ at 0.8, that is 1.2 left plus 0.5, or 1.7. now_ is
  // needed because update does not advance the inner action's elapsed time.
  const double round_left = std::max(0.0, inner_->duration() * (completed_ + 1) - now_);
  const double next = inner_->quiet_seconds(unseen, true);
  return next == kQuietForever ? kQuietForever : round_left + next;
}

// --- RepeatForever ---

RepeatForever* RepeatForever::create(ActionInterval* action) {
  if (!action) return nullptr;
  RepeatForever* r = make_auto<RepeatForever>();
  if (!r) return nullptr;
  r->inner_ = action;
  action->retain();
  return r;
}

RepeatForever::~RepeatForever() {
  if (inner_) inner_->release();
}

void RepeatForever::start_with_target(Node* target) {
  Action::start_with_target(target);
  inner_->start_with_target(target);
}

void RepeatForever::stop() {
  inner_->stop();
  Action::stop();
}

void RepeatForever::step(double dt) {
  if (!target_) return;
  inner_->step(dt);
  // A zero-length inner action would spin forever; it simply restarts once per frame. A step
  // longer than a round (frames that waited while nothing of it could be seen) runs each round it
  // passed, up to a bound that only rounds far below a millisecond reach.
  int guard = 0;
  while (target_ && inner_->is_done() && guard++ < 1000000) {
    // The surplus must be read before the restart sets elapsed time to zero. Carrying it over
    // keeps the rhythm: a 0.5-second round at 0.4 that gets a step of 0.25 starts its next round
    // 0.15 in.
    const double over = inner_->duration() > 0 ? inner_->elapsed() - inner_->duration() : 0.0;
    inner_->stop();
    inner_->start_with_target(target_);
    if (over <= 0 || inner_->duration() <= 0) break;
    inner_->step(over);
  }
}

double RepeatForever::quiet_seconds(unsigned unseen, bool fresh) const {
  const double q = inner_->quiet_seconds(unseen, fresh);
  if (q != kQuietForever || fresh) return q;
  // Works like Repeat but has no last round, and can use the inner action's elapsed time because
  // step advances it directly.
  const double round_left = std::max(0.0, inner_->duration() - inner_->elapsed());
  const double next = inner_->quiet_seconds(unseen, true);
  return next == kQuietForever ? kQuietForever : round_left + next;
}

// --- easing ---

bool ActionEase::init_with(ActionInterval* inner) {
  if (!inner) return false;
  inner_ = inner;
  inner->retain();
  // The wrapper takes over the duration and keeps the time itself; the inner action only receives
  // eased progress.
  set_duration(inner->duration());
  return true;
}

ActionEase::~ActionEase() {
  // inner_ is null when init_with refused a null action, in which case create returns null too.
  if (inner_) inner_->release();
}

void ActionEase::start_with_target(Node* target) {
  ActionInterval::start_with_target(target);
  inner_->start_with_target(target);
}

void ActionEase::stop() {
  inner_->stop();
  ActionInterval::stop();
}

// The end bypasses the curve, so rounding in ease cannot leave the inner action short of its final
// value.
void ActionEase::update(float t) { inner_->update(t >= 1.0f ? 1.0f : ease(t)); }

double ActionEase::quiet_seconds(unsigned unseen, bool fresh) const {
  // Easing moves the inner action's moments in time: only a wholly quiet one is known to stay so.
  return inner_->quiet_seconds(unseen, fresh) == kQuietForever ? kQuietForever : 0.0;
}

EaseSineOut* EaseSineOut::create(ActionInterval* action) {
  EaseSineOut* e = make_auto<EaseSineOut>();
  if (e && !e->init_with(action)) return nullptr;
  return e;
}

// Fast at first, slowing towards the end: t = 0.5 already gives about 0.71.
float EaseSineOut::ease(float t) const { return static_cast<float>(std::sin(t * kPi / 2)); }

EaseSineInOut* EaseSineInOut::create(ActionInterval* action) {
  EaseSineInOut* e = make_auto<EaseSineInOut>();
  if (e && !e->init_with(action)) return nullptr;
  return e;
}

// Slow at both ends: t = 0.25 gives about 0.15, t = 0.5 gives 0.5 and t = 0.75 about 0.85.
float EaseSineInOut::ease(float t) const { return static_cast<float>(-0.5 * (std::cos(kPi * t) - 1.0)); }

}  // namespace engine
