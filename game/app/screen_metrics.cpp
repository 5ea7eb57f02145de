/*
 * Turns the window's size into scales, choosing the reference width by aspect ratio; width must
 * not be zero, as it divides twice.
 */
#include "game/app/screen_metrics.h"

namespace ridori {

ScreenMetrics compute_screen_metrics(float width, float height, float pixel_width) {
  ScreenMetrics m;
  const float ratio = pixel_width / width;
  const float aspect = height / width;
  if (aspect < 1.5f) {
    m.sprite_scale = pixel_width / 768.0f;
    m.tall_screen = 0.0f;
  } else if (aspect < 1.75f) {
    m.sprite_scale = pixel_width / 640.0f;
    m.tall_screen = 1.0f;
  } else {
    m.sprite_scale = pixel_width / 640.0f;
    m.tall_screen = 0.0f;
  }
  // A 320 x 480 window 640 pixels wide has ratio 2 and aspect 1.5, so sprite_scale, text_unit and
  // layout_unit all come to 1.
  m.text_unit = 2.0f / ratio;
  m.win_width = width;
  m.win_height = height;
  m.center_x = width / 2.0f;
  m.center_y = height / 2.0f;
  m.layout_unit = m.sprite_scale * m.text_unit;
  return m;
}

}  // namespace ridori
