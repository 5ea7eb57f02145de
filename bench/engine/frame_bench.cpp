// Frame cost offscreen: a scene of 200 sprites and 20 labels drawn by the engine (a full Director
// frame on the headless backend, drawing every frame) against a bare SDL loop that draws the same
// textured quads with the same software renderer. In geometry mode every sprite is tinted and
// translucent: the engine draws them as geometry, the bare loop as copies with colour and alpha
// modulation (the cheapest way SDL offers to show the same thing). Three rounds, interleaved, each
// the median of FRAMES frames; prints min and median milliseconds per frame and the ratios.
//   frame_bench CONTENT_DIR [WxH] [copy|geometry] [FRAMES]
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/engine/frame_timing.h"
#include "engine/backend/headless/headless_backend.h"
#include "engine/backend/headless/headless_view.h"
#include "engine/backend/render/renderer.h"
#include "engine/media/fonts.h"
#include "engine/platform/engine_setup.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"

namespace {

// Draws one layout through two paths and times them on the same machine state. The command line
// fixes the frame size first, since the layout depends on it; the engine is then started, a
// generated picture is written to a temporary folder, and a static scene is built from it. After
// one engine frame, the bare side takes its glyph rectangles from the engine's own labels and its
// font from the engine's library, so the engine must stay up until the bare loop is done. Both
// sides are then timed in turn, and the figures are reduced to a minimum and a median.
int g_w = 1080, g_h = 1920;  // the frame, from the command line
constexpr int kSprites = 200, kLabels = 20, kPicture = 64, kRounds = 3;
constexpr engine::Color3B kTint{255, 190, 150};
constexpr std::uint8_t kAlpha = 200;

// Position is in the scene's coordinates, with y growing upwards; the bare loop flips it for SDL.
// Rotation is in degrees, and both sides get the same number.
struct Placed {
  float x, y, rotation;
};

// The same layout for both sides: a fixed pseudo-random spread, every other sprite turned.
std::vector<Placed> layout(int n, unsigned seed) {
  // The frame must be more than 100 wide and high, or the modulo below breaks; main accepts
  // nothing under 200. At a width of 1080, x is 0..979 plus 50, so 50..1029, which keeps positions
  // 50 from the edges.
  std::vector<Placed> out;
  unsigned s = seed;
  // The shift binds tighter than the mask, so this takes bits 8 to 23 of the state, leaving out
  // the low bits, which repeat quickly in such a generator. Unsigned overflow wraps, so a seed
  // gives the same sequence on each run.
  auto next = [&] { return (s = s * 1103515245u + 12345u) >> 8 & 0xffff; };
  for (int i = 0; i < n; ++i)
    out.push_back({static_cast<float>(next() % (g_w - 100) + 50), static_cast<float>(next() % (g_h - 100) + 50),
                   i % 2 ? static_cast<float>(next() % 360) : 0.0f});
  return out;
}

// Both sides build their system-font lines from this, so the strings they draw match.
std::string label_text(int i) { return "Level " + std::to_string(i + 1) + " - 42 gems"; }

// A round, soft-edged 64x64 picture with alpha, written where the engine can load it.
std::string write_picture(const std::string& dir) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kPicture, kPicture, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < kPicture; ++y)
    for (int x = 0; x < kPicture; ++x) {
      // Rows are stepped by pitch, which may be larger than the width times four. RGBA32 means the
      // bytes lie in the order R, G, B, A on either endianness.
      auto* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4;
      // 31.5 is the middle of pixels 0..63. It and the radius of 32 below are tied to kPicture
      // being 64, as is the red ramp, which peaks at 60 + 63 * 3 = 249 and would pass 255 from x =
      // 66.
      const float d = std::hypot(x - 31.5f, y - 31.5f);
      p[0] = static_cast<Uint8>(60 + x * 3), p[1] = static_cast<Uint8>(120 + y), p[2] = 200;
      // Alpha is full up to about 28 pixels from the middle and falls to 0 at 32. At d = 30 it is
      // 2 * 64 = 128; in the corners, where d is about 44.5, the negative value is clamped to 0.
      p[3] = static_cast<Uint8>(std::clamp((32.0f - d) * 64.0f, 0.0f, 255.0f));
    }
  const std::string path = dir + "/bench_sprite.png";
  IMG_SavePNG(s, path.c_str());
  SDL_FreeSurface(s);
  return path;
}

using bench::median_ms;
using bench::median_of;
using bench::min_of;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_bench CONTENT_DIR [WxH] [copy|geometry] [FRAMES]\n");
    return 2;
  }
  const std::string content = argv[1];
  if (argc > 2 && (std::sscanf(argv[2], "%dx%d", &g_w, &g_h) != 2 || g_w < 200 || g_h < 200)) {
    std::fprintf(stderr, "frame_bench: WxH, not '%s'\n", argv[2]);
    return 2;
  }
  const bool geometry = argc > 3 && std::string(argv[3]) == "geometry";
  // Text that is not a number reads as 0 and so becomes 10 frames.
  const int frames = argc > 4 ? std::max(10, std::atoi(argv[4])) : 200;
  const std::string dir = (std::filesystem::temp_directory_path() / "ridori-frame-bench").string();
  std::filesystem::create_directories(dir);

  engine::HeadlessConfig config;
  config.window = {static_cast<float>(g_w), static_cast<float>(g_h)};
  // The scene does not change once built, so drawing has to be asked for on every step, here and
  // on the view, for each timed step to include it.
  config.draw_every_frame = true;
  engine::HeadlessBackend backend(config);
  engine::EngineSetup setup;
  setup.resource_roots = {content};
  setup.writable_dir = dir + "/data";
  setup.platform = backend.platform();
  std::string error;
  if (!engine::start_engine(setup, &error)) {
    std::fprintf(stderr, "frame_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string picture = write_picture(dir);
  // Needs the final g_w and g_h, so it comes after the size is parsed. Different seeds keep labels
  // from landing on the sprites' positions in step.
  const std::vector<Placed> sprites = layout(kSprites, 7), labels = layout(kLabels, 11);

  std::vector<double> engine_ms, bare_ms;
  {
    engine::Director& director = engine::Director::instance();
    auto* view = engine::HeadlessView::create("bench", {static_cast<float>(g_w), static_cast<float>(g_h)}, 1.0f);
    view->set_draw_every_frame(true);
    director.set_gl_view(view);
    engine::Scene* scene = engine::Scene::create();
    for (const Placed& p : sprites) {
      engine::Sprite* s = engine::Sprite::create(picture);
      s->set_position(p.x, p.y);
      s->set_rotation(p.rotation);
      if (geometry) {
        s->set_color(kTint);
        s->set_opacity(kAlpha);
      }
      scene->add_child(s);
    }
    // Half system-font labels, half bitmap-font labels, all upright and untinted.
    std::vector<engine::BitmapLabel*> bitmap_labels;
    // Odd indexes are system-font labels and even ones bitmap-font labels. The cast below and the
    // bare loop's text loop rely on the same parity.
    for (int i = 0; i < kLabels; ++i) {
      engine::Node* label = i % 2 ? static_cast<engine::Node*>(engine::SystemLabel::create(label_text(i), "Arial", 36))
                                  : engine::BitmapLabel::create(label_text(i), "fonts/font.fnt");
      // With the anchor at the lower left corner, the position is that corner, which the bare
      // side's flipped rectangles count on.
      label->set_anchor_point({0, 0});
      label->set_position(labels[i].x * 0.5f, labels[i].y);
      scene->add_child(label, 1);
      if (i % 2 == 0) bitmap_labels.push_back(static_cast<engine::BitmapLabel*>(label));
    }
    director.run_with_scene(scene);
    // One step before reading the statistics, so that they describe a drawn frame.
    backend.step_frame();
    const auto stats = view->renderer()->stats();
    std::printf("engine frame: %zu quads copied, %zu through geometry\n", stats.copied_quads, stats.geometry_quads);

    // The bare loop: the same quads, drawn straight with SDL on a surface of its own.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, g_w, g_h, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    SDL_Texture* sprite_tex = IMG_LoadTexture(sdl, picture.c_str());
    SDL_Texture* page_tex = IMG_LoadTexture(sdl, (content + "/fonts/font_0.png").c_str());
    SDL_SetTextureScaleMode(sprite_tex, SDL_ScaleModeLinear);
    // Modulation belongs to the texture, so setting it once covers each sprite copy.
    if (geometry) {
      SDL_SetTextureColorMod(sprite_tex, kTint.r, kTint.g, kTint.b);
      SDL_SetTextureAlphaMod(sprite_tex, kAlpha);
    }
    // The font is the engine library's, so it is not closed here. Family and size must match the
    // SystemLabel call above.
    TTF_Font* font = static_cast<TTF_Font*>(
        engine::FontLibrary::instance().ttf_font(engine::FontLibrary::instance().resolve("Arial"), 36));
    struct Text {
      SDL_Texture* texture;
      SDL_FRect dst;
    };
    std::vector<Text> texts;
    for (int i = 1; i < kLabels; i += 2) {
      SDL_Surface* t = TTF_RenderUTF8_Blended(font, label_text(i).c_str(), SDL_Color{255, 255, 255, 255});
      texts.push_back({SDL_CreateTextureFromSurface(sdl, t),
                       SDL_FRect{labels[i].x * 0.5f, g_h - labels[i].y - static_cast<float>(t->h), static_cast<float>(t->w),
                                 static_cast<float>(t->h)}});
      SDL_FreeSurface(t);
    }
    struct Glyph {
      SDL_Rect src;
      SDL_FRect dst;
    };
    std::vector<Glyph> glyphs;
    for (const engine::BitmapLabel* l : bitmap_labels)
      for (const auto& q : l->quads()) {
        // A quad's destination is relative to its label, so the label's position is added before y
        // is flipped.
        const engine::Vec2 o = l->position();
        glyphs.push_back({SDL_Rect{static_cast<int>(q.source.origin.x), static_cast<int>(q.source.origin.y),
                                   static_cast<int>(q.source.size.width), static_cast<int>(q.source.size.height)},
                          SDL_FRect{o.x + q.dest.origin.x, g_h - (o.y + q.dest.origin.y + q.dest.size.height),
                                    q.dest.size.width, q.dest.size.height}});
      }
    const auto bare_frame = [&] {
      SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
      SDL_RenderClear(sdl);
      for (const Placed& p : sprites) {
        // Sprites are placed by their centre, hence half a picture off each way; SDL also turns a
        // copy about the middle of its rectangle when no centre is given.
        const SDL_FRect dst{p.x - kPicture / 2.0f, g_h - p.y - kPicture / 2.0f, kPicture, kPicture};
        if (p.rotation == 0)
          SDL_RenderCopyF(sdl, sprite_tex, nullptr, &dst);
        else
          SDL_RenderCopyExF(sdl, sprite_tex, nullptr, &dst, p.rotation, nullptr, SDL_FLIP_NONE);
      }
      for (const Glyph& g : glyphs) SDL_RenderCopyF(sdl, page_tex, &g.src, &g.dst);
      for (const Text& t : texts) SDL_RenderCopyF(sdl, t.texture, nullptr, &t.dst);
      // SDL may queue draw calls; the flush makes the software renderer do the work inside the
      // timed call.
      SDL_RenderFlush(sdl);
    };
    for (int r = 0; r < kRounds; ++r) {
      // Alternating the sides within a round spreads slow drift of the machine over both. With 200
      // frames, each call runs 210 steps, the first 10 untimed.
      engine_ms.push_back(median_ms(frames, [&] { backend.step_frame(); }));
      bare_ms.push_back(median_ms(frames, bare_frame));
    }
    std::printf("bare loop: %zu sprites, %zu glyphs, %zu text lines\n", sprites.size(), glyphs.size(), texts.size());
    // Textures go before their renderer, because destroying the renderer frees them too, and the
    // surface goes last, because the renderer draws into it.
    for (const Text& t : texts) SDL_DestroyTexture(t.texture);
    SDL_DestroyTexture(sprite_tex);
    SDL_DestroyTexture(page_tex);
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
    engine::stop_engine();
  }
  // A ratio above 1 means the engine took longer. The minimums may come from different rounds: 5,
  // 6, 7 against 4, 3, 5 gives 5 / 3 = 1.67 and, for the medians, 6 / 4 = 1.50.
  std::printf("frame %dx%d %s, %d sprites + %d labels, %d rounds of %d frames: engine min %.2f median %.2f ms, "
              "bare SDL min %.2f median %.2f ms, ratio %.2f / %.2f (min / median)\n",
              g_w, g_h, geometry ? "tinted+translucent" : "opaque", kSprites, kLabels, kRounds, frames,
              min_of(engine_ms), median_of(engine_ms), min_of(bare_ms), median_of(bare_ms),
              min_of(engine_ms) / min_of(bare_ms), median_of(engine_ms) / median_of(bare_ms));
  std::filesystem::remove_all(dir);
  return 0;
}
