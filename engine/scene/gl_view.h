// The window the Director draws into, as the backends provide it: its size in points, the ratio of
// pixels to points, and the drawing of a frame. Platform types stay in the backends.
#pragma once

#include <functional>
#include <string>

#include "engine/base/ref.h"
#include "engine/base/types.h"

namespace engine {

class Scene;

// The GL surface's attributes: bits of red, green, blue, alpha, depth and stencil.
struct GLContextAttrs {
  int red_bits = 8, green_bits = 8, blue_bits = 8, alpha_bits = 8, depth_bits = 24, stencil_bits = 8;
  bool operator==(const GLContextAttrs&) const = default;
};

class GLView : public Ref {
 public:
  GLView(std::string title, Size frame_size, float pixel_ratio);
  const std::string& title() const { return title_; }
  // Window size in points.
  Size frame_size() const { return frame_size_; }
  float pixel_ratio() const { return pixel_ratio_; }
  Size frame_size_in_pixels() const { return {frame_size_.width * pixel_ratio_, frame_size_.height * pixel_ratio_}; }

  // Draws one frame of `scene` (may be null) and the open message boxes; the default draws nothing.
  virtual void render(Scene* scene);
  // Shows the drawn frame.
  virtual void present();
  // True when every frame must be drawn, changed or not (benchmarks, --draw-every-frame).
  virtual bool draws_every_frame() const { return false; }
  // Writes the last drawn frame as PNG at the window's pixel size; false with a reason otherwise.
  [[nodiscard]] virtual bool save_screenshot(const std::string& path, std::string* error);

  // The attributes the backend applies when it makes the GL surface (set by the application).
  static void set_gl_context_attrs(GLContextAttrs attrs);
  static GLContextAttrs gl_context_attrs();
  // Makes a view through the platform (Platform::make_view); null when it makes none.
  static GLView* create(const std::string& title);

 protected:
  ~GLView() override;
  void set_frame_size(Size s) { frame_size_ = s; }
  void set_pixel_ratio(float r) { pixel_ratio_ = r; }

 private:
  std::string title_;
  Size frame_size_;
  float pixel_ratio_ = 1.0f;
};

}  // namespace engine
