/*
 * Turns SDL mouse and finger events into one touch stream, always with id 0, on the Director's
 * event dispatcher. A press claims the stream for its device, and moves and releases pass only
 * from that owner until it lets go. Both kinds of position go through the same conversion to
 * points with y up.
 */
#include "engine/backend/sdl/sdl_touch.h"

#include "engine/backend/sdl/sdl_backend.h"
#include "engine/input/touch.h"
#include "engine/scene/director.h"

namespace engine {

Vec2 window_to_points(float x, float y, Size window_units, Size points) {
  // A zero or negative window side falls back to scale 1, which avoids dividing by zero.
  const float sx = window_units.width > 0 ? points.width / window_units.width : 1.0f;
  const float sy = window_units.height > 0 ? points.height / window_units.height : 1.0f;
  // With units 720x1280 and points 360x640, (360, 320) scales by 0.5 to (180, 160) and flips to
  // (180, 480).
  return {x * sx, points.height - y * sy};
}

bool SdlSingleTouch::handle(const SDL_Event& e, Size units, Size points) {
  EventDispatcher& dispatcher = Director::instance().event_dispatcher();
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      // SDL can also report a finger as a mouse with this id; taking both would count one touch
      // twice.
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) return true;
      if (pointer_ != Pointer::none) return true;
      pointer_ = Pointer::mouse;
      dispatcher.queue_touch(TouchPhase::began, 0, window_to_points(static_cast<float>(e.button.x),
                                                                     static_cast<float>(e.button.y), units, points));
      return true;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID || pointer_ != Pointer::mouse) return true;
      dispatcher.queue_touch(TouchPhase::moved, 0, window_to_points(static_cast<float>(e.motion.x),
                                                                     static_cast<float>(e.motion.y), units, points));
      return true;
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) return true;
      // A release without an accepted press is dropped, so each ended follows a began.
      if (pointer_ != Pointer::mouse) return true;
      pointer_ = Pointer::none;
      dispatcher.queue_touch(TouchPhase::ended, 0, window_to_points(static_cast<float>(e.button.x),
                                                                     static_cast<float>(e.button.y), units, points));
      return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Finger positions are fractions, so they are scaled to units first to share the mouse's
      // conversion.
      const Vec2 p = window_to_points(e.tfinger.x * units.width, e.tfinger.y * units.height, units, points);
      if (e.type == SDL_FINGERDOWN) {
        if (pointer_ != Pointer::none) return true;  // single touch: later fingers are ignored
        pointer_ = Pointer::finger;
        finger_ = e.tfinger.fingerId;
        dispatcher.queue_touch(TouchPhase::began, 0, p);
      } else if (pointer_ == Pointer::finger && e.tfinger.fingerId == finger_) {
        const bool up = e.type == SDL_FINGERUP;
        if (up) pointer_ = Pointer::none;
        dispatcher.queue_touch(up ? TouchPhase::ended : TouchPhase::moved, 0, p);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace engine
