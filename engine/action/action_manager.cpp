/*
 * Keeps one entry for each added action and, at each update, steps those that are neither dead nor
 * paused. Removal only marks entries dead; sweep() takes them out and drops the references, but
 * holds off while update() is walking the list. A step may therefore add or remove actions, its
 * own included, without shifting the entries under the loop.
 */
#include "engine/action/action_manager.h"

#include <algorithm>

#include "engine/action/action.h"
#include "engine/scene/node.h"

namespace engine {

ActionManager::~ActionManager() { clear(); }

void ActionManager::add_action(Action* action, Node* target, bool paused) {
  if (!action || !target) return;
  for (const Entry& e : entries_)
    if (e.action == action && !e.dead) return;  // one action object runs once at a time
  action->retain();
  target->retain();
  // The stamp is the frame of the last update begun: an action added by a step in frame 7 gets 7,
  // so the loop, which does reach the new entry, passes over it until frame 8.
  entries_.push_back({action, target, current_frame_, paused, false});
  action->start_with_target(target);
}

void ActionManager::remove_action(Action* action, Node* target) {
  for (Entry& e : entries_)
    if (e.action == action && e.target == target) e.dead = true;
  sweep();
}

void ActionManager::remove_all_actions_from_target(Node* target) {
  for (Entry& e : entries_)
    if (e.target == target) e.dead = true;
  sweep();
}

void ActionManager::pause_target(Node* target) {
  for (Entry& e : entries_)
    if (e.target == target) e.paused = true;
}

void ActionManager::resume_target(Node* target) {
  for (Entry& e : entries_)
    if (e.target == target) e.paused = false;
}

std::size_t ActionManager::number_of_running_actions(const Node* target) const {
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [&](const Entry& e) { return e.target == target && !e.dead; }));
}

bool ActionManager::has_running_actions() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.dead && !e.paused; });
}

double ActionManager::seconds_until_seen_change() const {
  double soonest = kQuietForever;
  for (const Entry& e : entries_) {
    if (e.dead || e.paused) continue;
    // The smallest quiet time wins: 2 and 0.5 give 0.5 seconds.
    soonest = std::min(soonest, e.action->quiet_seconds(e.target->unseen_changes(), false));
    if (soonest <= 0) return 0;
  }
  return soonest;
}

void ActionManager::update(double dt, std::uint64_t frame) {
  current_frame_ = frame;
  ++updating_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].dead || entries_[i].paused || entries_[i].added_frame >= frame) continue;
    // Copied out first, since a step that adds an action may reallocate entries_; the entry's
    // reference keeps the object alive until the sweep after the loop.
    Action* action = entries_[i].action;
    action->step(dt);
    // The entry may have been removed (and the vector grown) inside the step.
    if (!entries_[i].dead && action->is_done()) {
      entries_[i].dead = true;
      action->stop();
    }
  }
  --updating_;
  sweep();
}

void ActionManager::sweep() {
  if (updating_) return;
  std::vector<Entry> dead;
  // Stable, so the remaining actions keep stepping in the order they were added.
  auto it = std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.dead; });
  dead.assign(it, entries_.end());
  entries_.erase(it, entries_.end());
  // Releasing may destroy nodes, whose destruction may come back here: the list is already clean.
  for (Entry& e : dead) {
    e.action->release();
    e.target->release();
  }
}

void ActionManager::clear() {
  for (Entry& e : entries_) e.dead = true;
  sweep();
}

}  // namespace engine
