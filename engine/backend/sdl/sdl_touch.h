// SDL's mouse and finger events as the game's single touches, for the backends built on SDL (the
// window and the browser): the left button or the first finger down drives the touch until it is
// released; other fingers and buttons are ignored.
#pragma once

#include <SDL.h>

#include "engine/base/types.h"

namespace engine {

class SdlSingleTouch {
 public:
  // Queues the touch `e` stands for, if any. Mouse positions are in `units` (the frame's pixels
  // with a logical size), finger positions fractions of it; `points` is the frame's size in points.
  // True when the event was a pointer event (used or ignored).
  bool handle(const SDL_Event& e, Size units, Size points);

 private:
  enum class Pointer { none, mouse, finger } pointer_ = Pointer::none;
  SDL_FingerID finger_ = 0;
};

}  // namespace engine
