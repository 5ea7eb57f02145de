// Window coordinates (SDL's: y down, window units) to points from the bottom-left.
#include <gtest/gtest.h>

#include "engine/backend/sdl/sdl_backend.h"

namespace {

TEST(WindowToPoints, FlipsYAndScalesWindowUnitsToPoints) {
  struct Case {
    const char* name;
    engine::Size units, points;
    engine::Vec2 window, expected;
  };
  const Case cases[] = {
      {"units are points", {640, 960}, {640, 960}, {100, 100}, {100, 860}},
      {"top-left corner", {640, 960}, {640, 960}, {0, 0}, {0, 960}},
      {"bottom-right corner", {640, 960}, {640, 960}, {640, 960}, {640, 0}},
      // A display that does not scale: the window is opened at twice the points in its own units.
      {"pixel ratio 2, window in pixels", {1280, 1920}, {640, 960}, {200, 100}, {100, 910}},
      {"pixel ratio 2, far corner", {1280, 1920}, {640, 960}, {1280, 1920}, {640, 0}},
      // A scaling display keeps window units in points while the drawable has twice the pixels.
      {"pixel ratio 2, window in points", {640, 960}, {640, 960}, {200, 100}, {200, 860}},
      {"window not yet sized", {0, 0}, {640, 960}, {5, 5}, {5, 955}},
  };
  for (const Case& c : cases) {
    const engine::Vec2 p = engine::window_to_points(c.window.x, c.window.y, c.units, c.points);
    EXPECT_FLOAT_EQ(p.x, c.expected.x) << c.name;
    EXPECT_FLOAT_EQ(p.y, c.expected.y) << c.name;
  }
}

}  // namespace
