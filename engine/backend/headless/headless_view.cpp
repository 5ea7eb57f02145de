/*
 * Makes an offscreen surface, an SDL software renderer on it and the engine's Renderer at the
 * first need, then keeps them for the view's life. Screenshots, read_frame() and, if asked for,
 * each render() go through draw_now(), which draws the director's running scene afresh before the
 * pixels are used.
 */
#include "engine/backend/headless/headless_view.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstring>
#include <cstdio>

#include "engine/backend/render/renderer.h"
#include "engine/platform/log.h"
#include "engine/scene/director.h"
#include "engine/scene/node.h"

namespace engine {

struct HeadlessView::Surface {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* sdl = nullptr;
  std::unique_ptr<Renderer> renderer;
  // Torn down in reverse order of making: the Renderer's textures belong to the SDL renderer,
  // which in turn draws into the surface.
  ~Surface() {
    renderer.reset();
    if (sdl) SDL_DestroyRenderer(sdl);
    if (surface) SDL_FreeSurface(surface);
  }
};

HeadlessView* HeadlessView::create(const std::string& title, Size size, float pixel_ratio) {
  return make_auto<HeadlessView>(title, size, pixel_ratio);
}

HeadlessView::HeadlessView(const std::string& title, Size size, float pixel_ratio) : GLView(title, size, pixel_ratio) {}

bool HeadlessView::make_surface() {
  if (surface_) return true;
  if (surface_failed_) return false;
  const Size px = frame_size_in_pixels();
  const int w = static_cast<int>(std::lround(px.width)), h = static_cast<int>(std::lround(px.height));
  auto s = std::make_unique<Surface>();
  s->surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  // If a step fails, s frees whatever was already made; surface_ is set only once all parts exist.
  if (s->surface) s->sdl = SDL_CreateSoftwareRenderer(s->surface);
  if (!s->sdl) {
    ENGINE_LOG_ERROR("render", "no offscreen surface of %dx%d pixels: %s", w, h, SDL_GetError());
    surface_failed_ = true;
    return false;
  }
  s->renderer = std::make_unique<Renderer>(s->sdl);
  surface_ = std::move(s);
  return true;
}

HeadlessView::~HeadlessView() = default;

Renderer* HeadlessView::renderer() { return make_surface() ? surface_->renderer.get() : nullptr; }

bool HeadlessView::draw_now() {
  if (!make_surface()) return false;
  surface_->renderer->draw_frame(Director::instance().running_scene(), frame_size(), pixel_ratio());
  // SDL may hold draw calls back in a batch; the flush puts them into the surface before its
  // pixels are read directly.
  SDL_RenderFlush(surface_->sdl);
  ++frames_drawn_;
  return true;
}

void HeadlessView::render(Scene*) {
  if (draw_every_frame_) draw_now();
}

bool HeadlessView::save_screenshot(const std::string& path, std::string* error) {
  if (!draw_now()) {
    if (error) *error = "no offscreen surface to draw on";
    return false;
  }
  if (IMG_SavePNG(surface_->surface, path.c_str()) != 0) {
    if (error) *error = "cannot write '" + path + "': " + IMG_GetError();
    return false;
  }
  return true;
}

bool HeadlessView::read_frame(Image* out) {
  if (!draw_now()) return false;
  SDL_Surface* s = surface_->surface;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(s->w) * s->h * 4);
  // Copied row by row because surface rows may be padded: pitch can exceed the w * 4 bytes that a
  // row of the packed result takes.
  for (int y = 0; y < s->h; ++y)
    std::memcpy(rgba.data() + static_cast<std::size_t>(y) * s->w * 4,
                static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch,
                static_cast<std::size_t>(s->w) * 4);
  out->set_pixels(s->w, s->h, std::move(rgba));
  return true;
}

}  // namespace engine
