// The headless backend's window: fixed size and pixel ratio, no screen.
#pragma once

#include "engine/scene/gl_view.h"

namespace engine {

class HeadlessView : public GLView {
 public:
  // An auto-released view of `size` points at `pixel_ratio` pixels per point.
  static HeadlessView* create(const std::string& title, Size size, float pixel_ratio);
  HeadlessView(const std::string& title, Size size, float pixel_ratio);
};

}  // namespace engine
