// One finger (or the mouse) on the screen, in points from the window's bottom-left corner.
#pragma once

#include "engine/base/types.h"

namespace engine {

struct Touch {
  int id = 0;
  Vec2 location;
  Vec2 previous_location;
  Vec2 start_location;
};

enum class TouchPhase { began, moved, ended, cancelled };

}  // namespace engine
