// One-by-one touch listeners with fixed priorities. A lower priority number sees a touch first
// (ties: the earlier registration). A listener claims a touch by returning true from on_touch_began
// and then receives that touch's moves and its end; a swallowing listener that claims a touch hides
// it from the listeners after it. A listener removed during dispatch receives no further events.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/base/ref.h"
#include "engine/input/touch.h"
#include "engine/scene/node.h"

namespace engine {

class Event;  // reserved for future use: handlers receive nullptr

class TouchListener : public Ref {
 public:
  // A fresh listener that does not swallow.
  static TouchListener* create();
  std::function<bool(Touch*, Event*)> on_touch_began;
  std::function<void(Touch*, Event*)> on_touch_moved;
  std::function<void(Touch*, Event*)> on_touch_ended;
  std::function<void(Touch*, Event*)> on_touch_cancelled;
  void set_swallow_touches(bool swallow) { swallow_ = swallow; }
  bool swallow_touches() const { return swallow_; }
  bool init() { return true; }

 private:
  bool swallow_ = false;
};

struct TouchListenerInfo {
  std::string owner_class;
  int priority = 0;
  bool swallows = false;
};

class EventDispatcher {
 public:
  ~EventDispatcher();
  // Registers `listener` (retained) at a fixed priority. `owner` is the node whose handlers it calls:
  // when the owner leaves the stage without removing its listener, the listener is dropped.
  void add_listener_with_fixed_priority(TouchListener* listener, int priority, Node* owner);
  // Unregisters (a no-op when not registered); safe inside a handler.
  void remove_listener(TouchListener* listener);
  void remove_all_listeners();

  // Queues a touch event from the backend; delivered at the next frame's input phase.
  void queue_touch(TouchPhase phase, int id, Vec2 location);
  // Delivers the queued events (the Director's input phase).
  void dispatch_queued();
  // Delivers one event now.
  void dispatch(TouchPhase phase, int id, Vec2 location);

  // Registered listeners in dispatch order (for the state dump).
  std::vector<TouchListenerInfo> listeners() const;
  // When set, a touch-began is offered here first; true means it was taken (a modal message box).
  void set_modal_filter(std::function<bool(TouchPhase, Vec2)> filter) { modal_filter_ = std::move(filter); }

 private:
  struct Entry {
    TouchListener* listener = nullptr;
    int priority = 0;
    std::uint64_t order = 0;
    LivenessGuard owner;
    std::string owner_class;
    bool removed = false;
  };
  struct Claim {
    int touch_id = 0;
    TouchListener* listener = nullptr;
  };
  struct Queued {
    TouchPhase phase;
    int id;
    Vec2 location;
  };
  void sweep();
  std::vector<Entry> sorted_entries();
  bool is_live(const TouchListener* listener) const;

  std::vector<Entry> entries_;
  std::vector<Claim> claims_;
  std::vector<Queued> queue_;
  std::vector<Touch> touches_;
  std::function<bool(TouchPhase, Vec2)> modal_filter_;
  std::uint64_t next_order_ = 1;
  int dispatching_ = 0;
  std::vector<int> modal_touches_;
};

}  // namespace engine
