#include "engine/backend/render/renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/backend/render/message_box_overlay.h"
#include "engine/media/fonts.h"
#include "engine/media/texture_cache.h"
#include "engine/platform/log.h"
#include "engine/scene/draw_order.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"

namespace engine {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Caches are swept this often; rendered text not drawn for kTextIdleFrames is dropped.
constexpr std::uint64_t kSweepEvery = 120;
constexpr std::uint64_t kTextIdleFrames = 240;

struct TextureDeleter {
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

bool is_plain(Color3B color, std::uint8_t opacity) { return opacity == 255 && color == Color3B::white(); }

}  // namespace

struct Renderer::Impl {
  SDL_Renderer* sdl = nullptr;
  struct PictureTexture {
    std::weak_ptr<const Picture> picture;
    TexturePtr texture;
  };
  std::map<std::uint64_t, PictureTexture> pictures;
  struct TextTexture {
    TexturePtr texture;
    int width = 0, height = 0;
    std::uint64_t last_used = 0;
  };
  std::map<std::string, TextTexture> texts;
  std::uint64_t frame = 0;
  Stats last;

  // The window in pixels: world points -> pixels, y flipped (pixels grow downwards).
  AffineTransform to_pixels;
  float ratio = 1;

  // Vertices of quads that share one texture, sent in one call.
  SDL_Texture* batch_texture = nullptr;
  std::vector<SDL_Vertex> batch_vertices;
  std::vector<int> batch_indices;

  SDL_Texture* picture_texture(const std::shared_ptr<const Picture>& picture);
  const TextTexture* text_texture(const std::string& file, int pixel_size, const std::string& text, Color3B color);
  void sweep();

  void draw_tree(const Node* node, const AffineTransform& parent_to_pixels);
  void draw_node(const Node* node, const AffineTransform& node_to_pixels);
  void draw_sprite(const Sprite* sprite, const AffineTransform& m);
  void draw_bitmap_label(const BitmapLabel* label, const AffineTransform& m);
  void draw_system_label(const SystemLabel* label, const AffineTransform& m);
  void draw_message_box(Size points);

  // Draws the part `src` (texture pixels, from the top-left) of `texture` onto `dest` (node space,
  // points from the bottom-left). Untinted opaque quads are copied; the rest go through geometry.
  void draw_quad(SDL_Texture* texture, int tex_w, int tex_h, const SDL_Rect& src, const Rect& dest,
                 const AffineTransform& m, Color3B color, std::uint8_t opacity);
  // True when `dest` (node space) maps by `m` onto an upright rectangle of src's own pixel size;
  // *out is then that rectangle with its corner on the nearest whole pixel.
  bool at_own_pixel_size(const AffineTransform& m, const Rect& dest, const SDL_Rect& src, SDL_FRect* out) const;
  static SDL_FRect pixel_bounds(const AffineTransform& m, const Rect& r);
  // Draws `src` onto the pixel rectangle `px` as it stands (copied when opaque, else geometry).
  void draw_on_pixels(SDL_Texture* texture, int tex_w, int tex_h, const SDL_Rect& src, const SDL_FRect& px,
                      std::uint8_t opacity);
  bool copy_quad(SDL_Texture* texture, const SDL_Rect& src, const Rect& dest, const AffineTransform& m);
  void add_geometry(SDL_Texture* texture, int tex_w, int tex_h, const SDL_Rect& src, const Rect& dest,
                    const AffineTransform& m, SDL_Color color);
  void flush();
  void fill_rect(const Rect& points_rect, SDL_Color color);
};

Renderer::Renderer(SDL_Renderer* renderer) : impl_(std::make_unique<Impl>()) { impl_->sdl = renderer; }

Renderer::~Renderer() = default;

Renderer::Stats Renderer::stats() const {
  Stats s = impl_->last;
  s.picture_textures = impl_->pictures.size();
  s.text_textures = impl_->texts.size();
  return s;
}

void Renderer::draw_frame(const Node* root, Size points, float pixel_ratio) {
  Impl& im = *impl_;
  ++im.frame;
  im.last = {};
  im.ratio = pixel_ratio > 0 ? pixel_ratio : 1.0f;
  im.to_pixels = {im.ratio, 0, 0, -im.ratio, 0, points.height * im.ratio};
  SDL_SetRenderDrawBlendMode(im.sdl, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(im.sdl, 0, 0, 0, 255);
  SDL_RenderClear(im.sdl);
  if (root) im.draw_tree(root, im.to_pixels);
  im.flush();
  im.draw_message_box(points);
  im.flush();
  if (im.frame % kSweepEvery == 0) im.sweep();
}

// --- caches ---

SDL_Texture* Renderer::Impl::picture_texture(const std::shared_ptr<const Picture>& picture) {
  if (!picture || picture->image.empty()) return nullptr;
  auto it = pictures.find(picture->id);
  if (it != pictures.end()) return it->second.texture.get();
  const Image& image = picture->image;
  const int w = image.width(), h = image.height();
  TexturePtr texture;
  const auto upload = [&](const std::uint8_t* rgba, int pitch) {
    texture.reset(SDL_CreateTexture(sdl, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h));
    if (!texture || SDL_UpdateTexture(texture.get(), nullptr, rgba, pitch) != 0) {
      ENGINE_LOG_ERROR("render", "cannot make a texture of '%s': %s", picture->path.c_str(), SDL_GetError());
      texture.reset();
      return false;
    }
    return true;
  };
  if (image.has_pixels()) {
    // Decoded when it was read (a format without a header probe): the texture holds the pixels
    // from now on (the window's driver or the software renderer's surface).
    if (upload(image.pixels().data(), w * 4)) TextureCache::instance().release_pixels(*picture);
  } else {
    // Decoded now, straight into the texture: no copy of the pixels outlives this call. A picture
    // whose pixels another renderer released comes this way too.
    (void)Image::decode_file(picture->path, [&](int dw, int dh, const std::uint8_t* rgba, int pitch) {
      if (dw == w && dh == h) return upload(rgba, pitch);
      ENGINE_LOG_ERROR("render", "cannot make a texture of '%s': it decodes at %dx%d, not the %dx%d it was read at",
                       picture->path.c_str(), dw, dh, w, h);
      return false;
    });
  }
  if (texture) {
    SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture.get(), SDL_ScaleModeLinear);
  }
  // A failure is remembered too (a null texture), so it is logged once per picture.
  SDL_Texture* raw = texture.get();
  pictures.emplace(picture->id, PictureTexture{picture, std::move(texture)});
  return raw;
}

const Renderer::Impl::TextTexture* Renderer::Impl::text_texture(const std::string& file, int pixel_size,
                                                                 const std::string& text, Color3B color) {
  std::string key = file;
  key += '\x1f';
  key += std::to_string(pixel_size);
  key += '\x1f';
  key += std::to_string((color.r << 16) | (color.g << 8) | color.b);
  key += '\x1f';
  key += text;
  auto it = texts.find(key);
  if (it == texts.end()) {
    TextTexture entry;
    void* font = FontLibrary::instance().ttf_font(file, pixel_size);
    if (font) {
      SurfacePtr surface(static_cast<SDL_Surface*>(FontLibrary::instance().render_line(font, text, color.r, color.g, color.b)));
      if (surface) {
        entry.texture.reset(SDL_CreateTextureFromSurface(sdl, surface.get()));
        entry.width = surface->w;
        entry.height = surface->h;
      }
      if (!entry.texture) {
        ENGINE_LOG_ERROR("render", "cannot render text in '%s': %s", file.c_str(), SDL_GetError());
      } else {
        SDL_SetTextureBlendMode(entry.texture.get(), SDL_BLENDMODE_BLEND);
        // At rest text lands on whole pixels at its own size (one texel per pixel either way);
        // scaled by an action it is filtered rather than doubling or dropping columns.
        SDL_SetTextureScaleMode(entry.texture.get(), SDL_ScaleModeLinear);
      }
    }
    it = texts.emplace(std::move(key), std::move(entry)).first;
  }
  it->second.last_used = frame;
  return it->second.texture ? &it->second : nullptr;
}

void Renderer::Impl::sweep() {
  for (auto it = pictures.begin(); it != pictures.end();)
    it = it->second.picture.expired() ? pictures.erase(it) : std::next(it);
  for (auto it = texts.begin(); it != texts.end();)
    it = frame - it->second.last_used > kTextIdleFrames ? texts.erase(it) : std::next(it);
}

// --- the tree ---

void Renderer::Impl::draw_tree(const Node* node, const AffineTransform& parent_to_pixels) {
  walk_in_drawing_order(
      node, parent_to_pixels,
      [](const Node* n, const AffineTransform& outer) { return outer * n->node_to_parent_transform(); },
      [this](const Node* n, const AffineTransform& m) {
        draw_node(n, m);
        return false;
      });
}

void Renderer::Impl::draw_node(const Node* node, const AffineTransform& m) {
  switch (node->kind()) {
    case NodeKind::sprite: draw_sprite(static_cast<const Sprite*>(node), m); break;
    case NodeKind::bitmap_label: draw_bitmap_label(static_cast<const BitmapLabel*>(node), m); break;
    case NodeKind::system_label: draw_system_label(static_cast<const SystemLabel*>(node), m); break;
    default: break;
  }
}

void Renderer::Impl::draw_sprite(const Sprite* sprite, const AffineTransform& m) {
  if (sprite->opacity() == 0) return;
  SDL_Texture* texture = picture_texture(sprite->picture());
  if (!texture) return;
  const Rect r = sprite->texture_rect();
  const SDL_Rect src{static_cast<int>(r.origin.x), static_cast<int>(r.origin.y), static_cast<int>(r.size.width),
                     static_cast<int>(r.size.height)};
  const Size size = sprite->content_size();
  draw_quad(texture, sprite->picture()->image.width(), sprite->picture()->image.height(), src,
            Rect(0, 0, size.width, size.height), m, sprite->color(), sprite->opacity());
}

void Renderer::Impl::draw_bitmap_label(const BitmapLabel* label, const AffineTransform& m) {
  const auto& font = label->font();
  if (!font || label->opacity() == 0) return;
  std::vector<std::shared_ptr<const Picture>> pages(font->pages.size());
  for (const BitmapLabel::Quad& q : label->quads()) {
    if (q.page < 0 || static_cast<std::size_t>(q.page) >= pages.size()) continue;
    auto& page = pages[static_cast<std::size_t>(q.page)];
    if (!page) page = TextureCache::instance().get(font->pages[static_cast<std::size_t>(q.page)]);
    SDL_Texture* texture = picture_texture(page);
    if (!texture) continue;
    const SDL_Rect src{static_cast<int>(q.source.origin.x), static_cast<int>(q.source.origin.y),
                       static_cast<int>(q.source.size.width), static_cast<int>(q.source.size.height)};
    draw_quad(texture, page->image.width(), page->image.height(), src, q.dest, m, label->color(), label->opacity());
  }
}

void Renderer::Impl::draw_system_label(const SystemLabel* label, const AffineTransform& m) {
  if (label->opacity() == 0 || label->font_file().empty()) return;
  // A label with a box shows only what lies inside it.
  const bool clip = label->dimensions().width > 0;
  const Size box = label->content_size();
  for (const SystemLabel::Line& line : label->lines()) {
    if (line.text.empty()) continue;
    // A line wholly outside the box is not rasterised at all.
    if (clip && (line.origin.y >= box.height || line.origin.y + label->line_height() <= 0 ||
                 line.origin.x >= box.width || line.origin.x + line.width <= 0))
      continue;
    const TextTexture* t = text_texture(label->font_file(), label->pixel_size(), line.text, label->color());
    if (!t) continue;
    // The rendered line hangs from the top of its line box.
    const float w = static_cast<float>(t->width) / ratio, h = static_cast<float>(t->height) / ratio;
    float x0 = line.origin.x, x1 = x0 + w;
    float y1 = line.origin.y + label->line_height(), y0 = y1 - h;
    SDL_Rect src{0, 0, t->width, t->height};
    if (clip) {
      const float cx0 = std::max(x0, 0.0f), cx1 = std::min(x1, box.width);
      const float cy0 = std::max(y0, 0.0f), cy1 = std::min(y1, box.height);
      if (cx1 <= cx0 || cy1 <= cy0) continue;
      // Whole texture pixels only, so the visible part keeps its one-to-one scale.
      const int left = static_cast<int>(std::ceil((cx0 - x0) * ratio - 1e-3f));
      const int right = static_cast<int>(std::ceil((x1 - cx1) * ratio - 1e-3f));
      const int top = static_cast<int>(std::ceil((y1 - cy1) * ratio - 1e-3f));
      const int bottom = static_cast<int>(std::ceil((cy0 - y0) * ratio - 1e-3f));
      src = {left, top, t->width - left - right, t->height - top - bottom};
      if (src.w <= 0 || src.h <= 0) continue;
      x0 += static_cast<float>(left) / ratio;
      x1 -= static_cast<float>(right) / ratio;
      y1 -= static_cast<float>(top) / ratio;
      y0 += static_cast<float>(bottom) / ratio;
    }
    // Text is rendered in its colour already: only the opacity remains to apply.
    const Rect dest(x0, y0, x1 - x0, y1 - y0);
    SDL_FRect px{};
    if (at_own_pixel_size(m, dest, src, &px)) {
      draw_on_pixels(t->texture.get(), t->width, t->height, src, px, label->opacity());
    } else {
      draw_quad(t->texture.get(), t->width, t->height, src, dest, m, Color3B::white(), label->opacity());
      px = pixel_bounds(m, dest);
    }
    last.text_destinations.push_back(Rect(px.x, px.y, px.w, px.h));
  }
}

// --- text at rest ---

bool Renderer::Impl::at_own_pixel_size(const AffineTransform& m, const Rect& dest, const SDL_Rect& src,
                                       SDL_FRect* out) const {
  // Upright and unmirrored (pixels grow downwards, so d is negative), one texture pixel per pixel.
  constexpr float kEps = 1e-3f;
  if (std::abs(m.b) > kEps || std::abs(m.c) > kEps || m.a <= 0 || m.d >= 0) return false;
  if (std::abs(m.a * dest.size.width - static_cast<float>(src.w)) > kEps * 10 ||
      std::abs(-m.d * dest.size.height - static_cast<float>(src.h)) > kEps * 10)
    return false;
  // The top-left corner (node y points up) on the nearest whole pixel: a line centred in its box
  // may start half a pixel in, and a texture copied there with nearest sampling doubles some stems.
  const Vec2 top_left = m.apply({dest.origin.x, dest.origin.y + dest.size.height});
  *out = SDL_FRect{std::round(top_left.x), std::round(top_left.y), static_cast<float>(src.w), static_cast<float>(src.h)};
  return true;
}

SDL_FRect Renderer::Impl::pixel_bounds(const AffineTransform& m, const Rect& r) {
  const float x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  float left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const Vec2& corner : {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x0, y1}, Vec2{x1, y1}}) {
    const Vec2 p = m.apply(corner);
    left = first ? p.x : std::min(left, p.x), right = first ? p.x : std::max(right, p.x);
    top = first ? p.y : std::min(top, p.y), bottom = first ? p.y : std::max(bottom, p.y);
    first = false;
  }
  return SDL_FRect{left, top, right - left, bottom - top};
}

void Renderer::Impl::draw_on_pixels(SDL_Texture* texture, int tex_w, int tex_h, const SDL_Rect& src,
                                    const SDL_FRect& px, std::uint8_t opacity) {
  if (opacity == 255) {
    flush();
    SDL_SetTextureColorMod(texture, 255, 255, 255);
    SDL_SetTextureAlphaMod(texture, 255);
    SDL_RenderCopyF(sdl, texture, &src, &px);
    ++last.copied_quads;
    return;
  }
  // Pixels are already the drawing space: the vertices go in as they are.
  add_geometry(texture, tex_w, tex_h, src, Rect(px.x, -(px.y + px.h), px.w, px.h), AffineTransform{1, 0, 0, -1, 0, 0},
               SDL_Color{255, 255, 255, opacity});
}

// --- quads ---

void Renderer::Impl::draw_quad(SDL_Texture* texture, int tex_w, int tex_h, const SDL_Rect& src, const Rect& dest,
                               const AffineTransform& m, Color3B color, std::uint8_t opacity) {
  if (src.w <= 0 || src.h <= 0 || dest.size.width <= 0 || dest.size.height <= 0) return;
  if (is_plain(color, opacity) && copy_quad(texture, src, dest, m)) return;
  add_geometry(texture, tex_w, tex_h, src, dest, m, SDL_Color{color.r, color.g, color.b, opacity});
}

bool Renderer::Impl::copy_quad(SDL_Texture* texture, const SDL_Rect& src, const Rect& dest, const AffineTransform& m) {
  // Picture space (x right, y down) -> pixels. The picture's x axis runs along m's first column,
  // its y axis against the second (node y points up).
  const double ux = m.a, uy = m.b, vx = -m.c, vy = -m.d;
  const double su = std::hypot(ux, uy), sv = std::hypot(vx, vy);
  if (su * dest.size.width < 1e-4 || sv * dest.size.height < 1e-4) return true;  // nothing to see
  if (std::abs(ux * vx + uy * vy) > 1e-4 * su * sv) return false;                 // skewed: geometry
  double angle = std::atan2(uy, ux);
  int flip = (ux * vy - uy * vx) < 0 ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE;
  // Half a turn is both flips, which the copy does without rotating.
  if (std::abs(std::abs(angle) - kPi) < 1e-6) {
    angle = 0;
    flip ^= SDL_FLIP_HORIZONTAL | SDL_FLIP_VERTICAL;
  }
  const Vec2 centre = m.apply({dest.origin.x + dest.size.width / 2, dest.origin.y + dest.size.height / 2});
  const double w = su * dest.size.width, h = sv * dest.size.height;
  const SDL_FRect dst{static_cast<float>(centre.x - w / 2), static_cast<float>(centre.y - h / 2), static_cast<float>(w),
                      static_cast<float>(h)};
  flush();
  // The software renderer draws some geometry as a copy with the texture's colour and alpha
  // modulation set to the vertex colour: a plain copy must not inherit an earlier tint.
  SDL_SetTextureColorMod(texture, 255, 255, 255);
  SDL_SetTextureAlphaMod(texture, 255);
  if (std::abs(angle) < 1e-6 && flip == SDL_FLIP_NONE)
    SDL_RenderCopyF(sdl, texture, &src, &dst);
  else
    SDL_RenderCopyExF(sdl, texture, &src, &dst, angle * 180.0 / kPi, nullptr, static_cast<SDL_RendererFlip>(flip));
  ++last.copied_quads;
  return true;
}

void Renderer::Impl::add_geometry(SDL_Texture* texture, int tex_w, int tex_h, const SDL_Rect& src, const Rect& dest,
                                  const AffineTransform& m, SDL_Color color) {
  if (texture != batch_texture) flush();
  batch_texture = texture;
  const float u0 = static_cast<float>(src.x) / static_cast<float>(tex_w);
  const float u1 = static_cast<float>(src.x + src.w) / static_cast<float>(tex_w);
  const float v0 = static_cast<float>(src.y) / static_cast<float>(tex_h);
  const float v1 = static_cast<float>(src.y + src.h) / static_cast<float>(tex_h);
  const float x0 = dest.origin.x, x1 = x0 + dest.size.width;
  const float y0 = dest.origin.y, y1 = y0 + dest.size.height;
  const auto vertex = [&](float x, float y, float u, float v) {
    const Vec2 p = m.apply({x, y});
    return SDL_Vertex{SDL_FPoint{p.x, p.y}, color, SDL_FPoint{u, v}};
  };
  const int base = static_cast<int>(batch_vertices.size());
  batch_vertices.push_back(vertex(x0, y1, u0, v0));  // top-left of the picture
  batch_vertices.push_back(vertex(x1, y1, u1, v0));
  batch_vertices.push_back(vertex(x1, y0, u1, v1));
  batch_vertices.push_back(vertex(x0, y0, u0, v1));
  for (int i : {0, 1, 2, 0, 2, 3}) batch_indices.push_back(base + i);
  ++last.geometry_quads;
}

void Renderer::Impl::flush() {
  if (batch_texture && !batch_vertices.empty())
    SDL_RenderGeometry(sdl, batch_texture, batch_vertices.data(), static_cast<int>(batch_vertices.size()),
                       batch_indices.data(), static_cast<int>(batch_indices.size()));
  batch_texture = nullptr;
  batch_vertices.clear();
  batch_indices.clear();
}

void Renderer::Impl::fill_rect(const Rect& r, SDL_Color color) {
  const Vec2 top_left = to_pixels.apply({r.origin.x, r.origin.y + r.size.height});
  const SDL_FRect px{top_left.x, top_left.y, r.size.width * ratio, r.size.height * ratio};
  SDL_SetRenderDrawBlendMode(sdl, color.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(sdl, color.r, color.g, color.b, color.a);
  SDL_RenderFillRectF(sdl, &px);
}

void Renderer::Impl::draw_message_box(Size points) {
  MessageBoxOverlay& box = MessageBoxOverlay::instance();
  if (!box.update(points)) return;
  fill_rect(Rect(0, 0, points.width, points.height), SDL_Color{0, 0, 0, 150});
  const Rect p = box.panel();
  const float edge = 1.5f;
  fill_rect(Rect(p.origin.x - edge, p.origin.y - edge, p.size.width + 2 * edge, p.size.height + 2 * edge),
            SDL_Color{120, 120, 120, 255});
  fill_rect(p, SDL_Color{248, 248, 246, 255});
  fill_rect(box.button(), SDL_Color{46, 112, 230, 255});
  for (const SystemLabel* label : {box.title_label(), box.text_label(), box.button_label()})
    if (label && label->visible()) draw_system_label(label, to_pixels * label->node_to_parent_transform());
}

}  // namespace engine
