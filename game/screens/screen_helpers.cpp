#include "game/screens/screen_helpers.h"

namespace ridori {

void leave_screen(engine::Node* screen, engine::TouchListener* listener) {
  if (listener) engine::Director::instance().event_dispatcher().remove_listener(listener);
  // Screens leave from their own handlers: keep the object until the frame ends.
  screen->retain();
  screen->autorelease();
  screen->remove_from_parent();
}

}  // namespace ridori
