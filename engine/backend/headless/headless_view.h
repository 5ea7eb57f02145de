// The headless backend's window: fixed size and pixel ratio, no screen. It draws with a software
// renderer onto an offscreen RGBA surface of its pixel size (points x pixel ratio).
//
// The surface is made at the first drawing. By default a frame is drawn only when it is looked at (a screenshot or read_frame), from the scene
// as the last frame left it: long scripted runs then cost no drawing. draw_every_frame(true) draws at
// every frame, as a window does (benchmarks).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/media/image.h"
#include "engine/scene/gl_view.h"

namespace engine {

class Renderer;

class HeadlessView : public GLView {
 public:
  // An auto-released view of `size` points at `pixel_ratio` pixels per point.
  static HeadlessView* create(const std::string& title, Size size, float pixel_ratio);
  HeadlessView(const std::string& title, Size size, float pixel_ratio);

  void render(Scene* scene) override;
  // Draws the running scene now and writes it as PNG at the view's pixel size, byte for byte the
  // same for the same scene.
  [[nodiscard]] bool save_screenshot(const std::string& path, std::string* error) override;

  void set_draw_every_frame(bool every) { draw_every_frame_ = every; }
  bool draws_every_frame() const override { return draw_every_frame_; }
  // Draws the running scene now and copies the frame into *out (RGBA); false without a surface.
  [[nodiscard]] bool read_frame(Image* out);
  // The renderer (null when the surface could not be made).
  Renderer* renderer();
  // Frames drawn so far.
  std::uint64_t frames_drawn() const { return frames_drawn_; }

 protected:
  ~HeadlessView() override;

 private:
  struct Surface;
  bool make_surface();
  bool draw_now();
  std::unique_ptr<Surface> surface_;
  bool surface_failed_ = false;  // logged once
  bool draw_every_frame_ = false;
  std::uint64_t frames_drawn_ = 0;
};

}  // namespace engine
