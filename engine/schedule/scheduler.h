// Per-node repeating timers on the frame clock. Owned by the Director; nodes schedule through
// Node::schedule. Timers of a node that is off stage wait; cleanup of the node removes them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/scene/node.h"

namespace engine {

class Scheduler {
 public:
  // A timer calls `callback(elapsed)` first after delay + interval, then every interval, `repeat`
  // times in all (kRepeatForever for no end). A timer added during frame N first counts in frame N+1.
  TimerId schedule(Node* target, std::function<void(float)> callback, float interval, unsigned repeat,
                   float delay, bool paused);
  void unschedule(TimerId id);
  void unschedule_all(Node* target);
  void pause_target(Node* target);
  void resume_target(Node* target);
  // Number of live timers of a node (tests and the dump).
  std::size_t timer_count(const Node* target) const;
  // Frame-clock seconds until the next live, unpaused timer is due (0 for an every-frame timer);
  // a negative value when none is waiting.
  double seconds_until_next_due() const;

  // Advances every timer by dt seconds (called by the Director once per frame, before actions).
  void update(double dt, std::uint64_t frame);

 private:
  struct Timer {
    TimerId id = 0;
    Node* target = nullptr;
    std::function<void(float)> callback;
    double interval = 0, delay = 0, elapsed = 0, since_last = 0;
    unsigned remaining = 0;
    bool first = true, paused = false, dead = false;
    std::uint64_t added_frame = 0;
  };
  std::vector<Timer> timers_;
  TimerId next_id_ = 1;
  std::uint64_t current_frame_ = 0;
  bool updating_ = false;
};

}  // namespace engine
