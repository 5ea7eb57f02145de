// Runs the actions of all nodes on the frame clock. Owned by the Director; nodes use run_action.
// Actions of a node that is off stage wait; an action added during frame N first advances in N+1.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class Action;
class Node;

class ActionManager {
 public:
  ~ActionManager();
  // Starts `action` on `target` (both retained until the action ends or is removed).
  void add_action(Action* action, Node* target, bool paused);
  // Removes one action of `target`; a no-op when it is not running there.
  void remove_action(Action* action, Node* target);
  void remove_all_actions_from_target(Node* target);
  void pause_target(Node* target);
  void resume_target(Node* target);
  std::size_t number_of_running_actions(const Node* target) const;
  // True while any action of a node on the stage still runs.
  bool has_running_actions() const;
  // Seconds until a running action next makes a change that can be seen or calls back: 0 when the
  // next frame must step one; kQuietForever when each running action only changes what nobody
  // sees (or none runs). Until then frames may wait and step the actions by the elapsed time.
  double seconds_until_seen_change() const;
  // Advances every running action by dt (called by the Director once per frame, after timers).
  void update(double dt, std::uint64_t frame);
  // Drops every action (shutdown).
  void clear();

 private:
  struct Entry {
    Action* action = nullptr;
    Node* target = nullptr;
    std::uint64_t added_frame = 0;
    bool paused = false, dead = false;
  };
  void sweep();
  std::vector<Entry> entries_;
  std::uint64_t current_frame_ = 0;
  int updating_ = 0;
};

}  // namespace engine
