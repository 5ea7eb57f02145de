/*
 * Places table-driven pictures on a screen and takes a finished screen out of the tree.
 */
#include "game/screens/screen_helpers.h"

#include "engine/action/action.h"

namespace ridori {

engine::Vec2 row_position(const ScreenMetrics& m, float dx, float dy, float tall_dy) {
  const float u = m.layout_unit, T = m.tall_screen;
  // The tall-screen part is scaled by T: dy -170 with tall_dy 10 gives -170 units at T 0 and -160
  // at T 1.
  return {m.center_x + dx * u, m.center_y + dy * u + tall_dy * T * u};
}

engine::Sprite* add_row(engine::Node* screen, const ScreenMetrics& m, const LayoutRow& row) {
  engine::Sprite* sprite =
      add_picture(screen, row.picture, row_position(m, row.dx, row.dy, row.tall_dy), row.scale * m.sprite_scale, row.z_order);
  if (!sprite) return nullptr;
  sprite->set_opacity(row.opacity);
  // A row without a fade time keeps its starting opacity, as the popup rows do at 255.
  if (row.fade_time > 0)
    sprite->run_action(engine::Sequence::create(
        {engine::DelayTime::create(row.fade_delay), engine::FadeTo::create(row.fade_time, 255)}));
  return sprite;
}

void leave_screen(engine::Node* screen, engine::TouchListener* listener) {
  if (listener) engine::Director::instance().event_dispatcher().remove_listener(listener);
  // Screens leave from their own handlers: keep the object until the frame ends.
  screen->retain();
  // Balances the retain above, so the extra reference is only temporary.
  screen->autorelease();
  screen->remove_from_parent();
}

}  // namespace ridori
