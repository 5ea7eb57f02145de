// The window's metrics, computed once at launch; every screen positions and scales from them.
#pragma once

namespace ridori {

struct ScreenMetrics {
  float win_width = 0;     // window width in points
  float win_height = 0;    // window height in points
  float sprite_scale = 0;  // uniform scale of every picture
  float text_unit = 0;     // unit of HUD font sizes and offsets inside HUD bars
  float tall_screen = 0;   // 1 when 1.5 <= height/width < 1.75, else 0
  float center_x = 0;
  float center_y = 0;
  float layout_unit = 0;   // unit of every offset from the window centre
};

// Metrics of a window of width x height points that is pixel_width pixels wide (single precision).
ScreenMetrics compute_screen_metrics(float width, float height, float pixel_width);

}  // namespace ridori
