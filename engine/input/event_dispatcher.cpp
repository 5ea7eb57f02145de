/*
 * Turns queued touches into listener calls. queue_touch() stores events and dispatch_queued()
 * feeds them to dispatch(), which updates the touch's record, offers the event to the modal filter
 * and then walks a sorted copy of the entries. A claim made at the beginning of a touch decides
 * who gets its later phases. Handlers may add or remove listeners meanwhile, so removal only marks
 * an entry, and sweep() erases and releases marked entries once no dispatch is running.
 */
#include "engine/input/event_dispatcher.h"

#include <algorithm>

#include "engine/base/redraw.h"

namespace engine {

TouchListener* TouchListener::create() { return create_auto<TouchListener>(); }

EventDispatcher::~EventDispatcher() { remove_all_listeners(); }

void EventDispatcher::add_listener_with_fixed_priority(TouchListener* listener, int priority, Node* owner) {
  if (!listener) return;
  // Registering a listener again changes nothing, not even its priority; one that is only marked
  // removed gets a fresh entry.
  for (const Entry& e : entries_)
    if (e.listener == listener && !e.removed) return;
  listener->retain();
  Entry e;
  e.listener = listener;
  e.priority = priority;
  e.order = next_order_++;
  if (owner) {
    e.owner = owner->liveness_guard();
    // A non-empty class name also marks the entry as owned: elsewhere the guard is consulted only
    // when this is set.
    e.owner_class = owner->class_name();
  }
  entries_.push_back(std::move(e));
}

void EventDispatcher::remove_listener(TouchListener* listener) {
  for (Entry& e : entries_)
    if (e.listener == listener) e.removed = true;
  std::erase_if(claims_, [&](const Claim& c) { return c.listener == listener; });
  sweep();
}

void EventDispatcher::remove_all_listeners() {
  for (Entry& e : entries_) e.removed = true;
  claims_.clear();
  sweep();
}

void EventDispatcher::sweep() {
  // Listeners whose owner has gone are dropped as if removed.
  for (Entry& e : entries_)
    if (!e.owner_class.empty() && !e.owner.alive()) e.removed = true;
  // A running dispatch keeps its marked entries; the outermost one sweeps again after its count is
  // back to 0.
  if (dispatching_) return;
  std::vector<TouchListener*> gone;
  for (const Entry& e : entries_)
    if (e.removed) gone.push_back(e.listener);
  std::erase_if(entries_, [](const Entry& e) { return e.removed; });
  std::erase_if(claims_, [&](const Claim& c) {
    return std::find(gone.begin(), gone.end(), c.listener) != gone.end();
  });
  // Released last, when neither list names these pointers: a destructor that calls back into the
  // dispatcher finds both consistent.
  for (TouchListener* l : gone) l->release();
}

bool EventDispatcher::is_live(const TouchListener* listener) const {
  for (const Entry& e : entries_)
    if (e.listener == listener && !e.removed && (e.owner_class.empty() || e.owner.alive())) return true;
  return false;
}

std::vector<EventDispatcher::Entry> EventDispatcher::sorted_entries() {
  std::vector<Entry> sorted;
  for (const Entry& e : entries_)
    if (!e.removed) sorted.push_back(e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.order < b.order;
  });
  return sorted;
}

void EventDispatcher::queue_touch(TouchPhase phase, int id, Vec2 location) {
  queue_.push_back({phase, id, location});
  mark_frame_changed();  // a touch may change what is drawn in ways no setter sees (a pressed look)
}

void EventDispatcher::dispatch_queued() {
  std::vector<Queued> batch;
  // Events queued by a handler land in the emptied queue_ and wait for the next call.
  batch.swap(queue_);
  for (const Queued& q : batch) dispatch(q.phase, q.id, q.location);
}

void EventDispatcher::dispatch(TouchPhase phase, int id, Vec2 location) {
  sweep();
  // The touch record keeps its start and previous locations across the gesture.
  auto touch_it = std::find_if(touches_.begin(), touches_.end(), [&](const Touch& t) { return t.id == id; });
  if (phase == TouchPhase::began) {
    // A second beginning with the same id restarts the gesture with a fresh record.
    if (touch_it != touches_.end()) touches_.erase(touch_it);
    touches_.push_back({id, location, location, location});
    touch_it = touches_.end() - 1;
  } else if (touch_it == touches_.end()) {
    return;  // a move or end without a beginning
  } else {
    touch_it->previous_location = touch_it->location;
    touch_it->location = location;
  }
  // Handlers get a copy, since the record may be erased on the next line and a nested dispatch can
  // move the vector's elements.
  Touch touch = *touch_it;
  if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) touches_.erase(touch_it);

  // A modal box takes whole gestures that begin while it is open.
  if (phase == TouchPhase::began && modal_filter_ && modal_filter_(phase, location)) {
    modal_touches_.push_back(id);
    return;
  }
  // The id stays listed until the touch ends, so its remaining phases miss the listeners even if
  // the filter has been cleared meanwhile.
  if (auto m = std::find(modal_touches_.begin(), modal_touches_.end(), id); m != modal_touches_.end()) {
    if (modal_filter_) modal_filter_(phase, location);
    if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) modal_touches_.erase(m);
    return;
  }

  ++dispatching_;
  const std::vector<Entry> order = sorted_entries();
  // The snapshot holds bare pointers; its own references keep the listeners alive until the
  // matching release loop. Listeners added by a handler are not in it and miss this event.
  for (const Entry& e : order) e.listener->retain();
  if (phase == TouchPhase::began) {
    for (const Entry& e : order) {
      // An earlier handler in this same pass may have removed this listener or destroyed its
      // owner.
      if (!is_live(e.listener)) continue;
      bool claimed = e.listener->on_touch_began ? e.listener->on_touch_began(&touch, nullptr) : false;
      // Checked again because the handler may have removed its own listener, and a claim must not
      // outlive the registration.
      if (claimed && is_live(e.listener)) {
        claims_.push_back({id, e.listener});
        // With priorities -1 (not swallowing), 0 (swallowing) and 1, all willing to claim, the
        // first two get the touch and the third is not asked.
        if (e.listener->swallow_touches()) break;
      }
    }
  } else {
    for (const Entry& e : order) {
      const bool has_claim = std::any_of(claims_.begin(), claims_.end(), [&](const Claim& c) {
        return c.touch_id == id && c.listener == e.listener;
      });
      if (!has_claim || !is_live(e.listener)) continue;
      auto& fn = phase == TouchPhase::moved   ? e.listener->on_touch_moved
                 : phase == TouchPhase::ended ? e.listener->on_touch_ended
                                              : e.listener->on_touch_cancelled;
      if (fn) fn(&touch, nullptr);
      if (e.listener->swallow_touches()) break;
    }
    if (phase == TouchPhase::ended || phase == TouchPhase::cancelled)
      std::erase_if(claims_, [&](const Claim& c) { return c.touch_id == id; });
  }
  for (const Entry& e : order) e.listener->release();
  --dispatching_;
  sweep();
}

std::vector<TouchListenerInfo> EventDispatcher::listeners() const {
  std::vector<TouchListenerInfo> out;
  std::vector<const Entry*> live;
  for (const Entry& e : entries_)
    if (!e.removed && (e.owner_class.empty() || e.owner.alive())) live.push_back(&e);
  std::stable_sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) {
    if (a->priority != b->priority) return a->priority < b->priority;
    return a->order < b->order;
  });
  for (const Entry* e : live) out.push_back({e->owner_class, e->priority, e->listener->swallow_touches()});
  return out;
}

}  // namespace engine
