#include "engine/schedule/scheduler.h"

#include <algorithm>

namespace engine {
namespace {
// Float accumulation of 1/60 s frames must not postpone a timer by a frame.
constexpr double kEpsilon = 1e-6;
}  // namespace

TimerId Scheduler::schedule(Node* target, std::function<void(float)> callback, float interval, unsigned repeat,
                            float delay, bool paused) {
  if (!target || !callback || repeat == 0) return 0;
  Timer t;
  t.id = next_id_++;
  t.target = target;
  t.callback = std::move(callback);
  t.interval = std::max(0.0f, interval);
  t.delay = std::max(0.0f, delay);
  t.remaining = repeat;
  t.paused = paused;
  t.added_frame = current_frame_;
  timers_.push_back(std::move(t));
  return timers_.back().id;
}

void Scheduler::unschedule(TimerId id) {
  for (auto& t : timers_)
    if (t.id == id) t.dead = true;
  if (!updating_) std::erase_if(timers_, [](const Timer& t) { return t.dead; });
}

void Scheduler::unschedule_all(Node* target) {
  for (auto& t : timers_)
    if (t.target == target) t.dead = true;
  if (!updating_) std::erase_if(timers_, [](const Timer& t) { return t.dead; });
}

void Scheduler::pause_target(Node* target) {
  for (auto& t : timers_)
    if (t.target == target) t.paused = true;
}

void Scheduler::resume_target(Node* target) {
  for (auto& t : timers_)
    if (t.target == target) t.paused = false;
}

std::size_t Scheduler::timer_count(const Node* target) const {
  return static_cast<std::size_t>(
      std::count_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.target == target && !t.dead; }));
}

double Scheduler::seconds_until_next_due() const {
  double next = -1;
  for (const Timer& t : timers_) {
    if (t.dead || t.paused) continue;
    const double due = t.first ? t.delay + t.interval : t.interval;
    const double left = due - t.elapsed > 0 ? due - t.elapsed : 0;
    if (next < 0 || left < next) next = left;
  }
  return next;
}

void Scheduler::update(double dt, std::uint64_t frame) {
  current_frame_ = frame;
  updating_ = true;
  // Timers added by callbacks land at the end and are skipped by their frame stamp.
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].dead || timers_[i].paused || timers_[i].added_frame >= frame) continue;
    timers_[i].elapsed += dt;
    timers_[i].since_last += dt;
    // Fire as often as the elapsed time allows (a long frame can owe several calls).
    while (!timers_[i].dead && !timers_[i].paused) {
      Timer& t = timers_[i];
      const double due = t.first ? t.delay + t.interval : t.interval;
      if (t.elapsed + kEpsilon < due) break;
      t.elapsed -= due;
      if (t.elapsed < 0) t.elapsed = 0;
      t.first = false;
      const float passed = static_cast<float>(t.since_last);
      t.since_last = 0;
      if (t.remaining != kRepeatForever && --t.remaining == 0) t.dead = true;
      auto callback = t.callback;  // the vector may grow inside the call
      Node* target = t.target;
      target->retain();  // the callback may remove its own node from the tree
      callback(passed);
      target->release();
      if (timers_[i].interval <= 0) break;  // an every-frame timer fires once per frame
    }
  }
  updating_ = false;
  std::erase_if(timers_, [](const Timer& t) { return t.dead; });
}

}  // namespace engine
