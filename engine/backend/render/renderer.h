// Draws the running scene and the open message box with an SDL renderer: the window renderer on the
// desktop, a software renderer on an offscreen surface in headless mode. The same code path serves
// both, so a headless frame shows what the window shows.
//
// Lifetime: a Renderer borrows its SDL_Renderer (which must outlive it) and owns the textures it
// makes from pictures and text; they are freed with it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/base/types.h"

struct SDL_Renderer;

namespace engine {

class Node;

class Renderer {
 public:
  explicit Renderer(SDL_Renderer* renderer);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Clears to black and draws `root` (may be null) for a window of `points` at `pixel_ratio`
  // pixels per point, then the front open message box over it.
  void draw_frame(const Node* root, Size points, float pixel_ratio);

  struct Stats {
    std::size_t picture_textures = 0;  // textures made from pictures, by picture id
    std::size_t text_textures = 0;     // rendered lines of system-font text
    std::size_t geometry_quads = 0;    // quads of the last frame drawn as geometry (tinted or translucent)
    std::size_t copied_quads = 0;      // quads of the last frame copied (untinted and opaque)
    // Where the last frame's lines of system-font text went, in pixels from the top-left corner
    // (their bounds when scaled or turned); at rest they start on whole pixels.
    std::vector<Rect> text_destinations;
  };
  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
