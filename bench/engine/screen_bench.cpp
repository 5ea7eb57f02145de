// The game's own screens at 1080x1920: the main menu at rest and the game screen with a question and
// its picture laid out, each drawn by the engine (a full Director frame on the headless backend,
// drawing every frame) against a bare SDL loop that draws the same pictures and text lines at the same
// places with the same software renderer; and the logic update alone (the same frame without drawing).
// Three rounds, engine and bare interleaved, each the median of FRAMES frames; min and median of the
// rounds and their ratios. The question comes from a scripted server on loopback.
//   screen_bench CONTENT_DIR [FRAMES]
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/engine/frame_timing.h"
#include "engine/backend/headless/headless_view.h"
#include "engine/media/fonts.h"
#include "engine/platform/paths.h"
#include "engine/scene/director.h"
#include "engine/scene/draw_order.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "game/app/game_app.h"
#include "protocol/trivia_wire.h"
#include "tests/link/script_server.h"
#include "tests/support/engine_harness.h"

namespace {

constexpr int kW = 1080, kH = 1920;

using bench::median_ms;

// The shown nodes in drawing order, as the renderer walks them.
std::vector<engine::Node*> shown_nodes(engine::Node* root) {
  // The visitor hands out const nodes, while the code that uses this list downcasts them to
  // non-const sprites and labels, hence the cast. The pointers are borrowed from the scene and
  // hold only as long as its nodes live.
  std::vector<engine::Node*> out;
  engine::visit_in_drawing_order(root, [&](const engine::Node* n) {
    out.push_back(const_cast<engine::Node*>(n));
    return false;
  });
  return out;
}

// What the bare loop draws: one copy per picture, glyph or text line, with its colour and opacity.
struct Copy {
  // Borrowed: the texture belongs to BareScreen, either through textures_ or through owned_.
  SDL_Texture* texture;
  SDL_Rect src;
  SDL_FRect dst;
  double angle;
  SDL_Color mod;
};

// A snapshot of a scene as a flat list of texture copies. The constructor walks the nodes once,
// loading pictures and rasterising text, so frame() times drawing alone. Later changes to the
// scene do not reach the list, so it should be built once the screen is at rest.
class BareScreen {
 public:
  explicit BareScreen(engine::Scene* scene) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32);
    sdl_ = SDL_CreateSoftwareRenderer(surface_);
    for (engine::Node* n : shown_nodes(scene)) {
      if (n->opacity() == 0) continue;
      const engine::Color3B c = n->color();
      // Sprites and glyphs are tinted through this modulation. System labels get no mod because
      // add_label bakes their colour into the rendered text.
      const SDL_Color mod{c.r, c.g, c.b, n->opacity()};
      if (n->kind() == engine::NodeKind::sprite) add_sprite(static_cast<engine::Sprite*>(n), mod);
      if (n->kind() == engine::NodeKind::system_label) add_label(static_cast<engine::SystemLabel*>(n));
      if (n->kind() == engine::NodeKind::bitmap_label) add_glyphs(static_cast<engine::BitmapLabel*>(n), mod);
    }
  }
  // Destroying a renderer also frees its textures, so they go first, then the renderer, and last
  // the surface it draws into.
  ~BareScreen() {
    for (auto& [name, t] : textures_) SDL_DestroyTexture(t);
    for (SDL_Texture* t : owned_) SDL_DestroyTexture(t);
    SDL_DestroyRenderer(sdl_);
    SDL_FreeSurface(surface_);
  }
  std::size_t copies() const { return copies_.size(); }
  void frame() {
    SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 255);
    SDL_RenderClear(sdl_);
    for (const Copy& c : copies_) {
      // Colour and alpha modulation are state of the texture, not of the copy. Glyphs of several
      // labels can share one page texture, so both are set again before each copy.
      SDL_SetTextureColorMod(c.texture, c.mod.r, c.mod.g, c.mod.b);
      SDL_SetTextureAlphaMod(c.texture, c.mod.a);
      if (c.angle == 0)
        SDL_RenderCopyF(sdl_, c.texture, &c.src, &c.dst);
      else
        SDL_RenderCopyExF(sdl_, c.texture, &c.src, &c.dst, c.angle, nullptr, SDL_FLIP_NONE);
    }
    // SDL may still hold queued draw commands here; flushing makes the drawing happen inside the
    // timed call.
    SDL_RenderFlush(sdl_);
  }

 private:
  // Loads each file once. A failed load is cached as null too, so it is not tried again, and
  // callers must check for null.
  SDL_Texture* texture(const std::string& file) {
    auto it = textures_.find(file);
    if (it != textures_.end()) return it->second;
    SDL_Texture* t = IMG_LoadTexture(sdl_, file.c_str());
    if (t) SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    return textures_[file] = t;
  }
  // The node-space rectangle (x0, y0)-(x1, y1) on screen, as an upright box and the node's turn.
  static SDL_FRect box(const engine::Node* n, float x0, float y0, float x1, float y1, double* angle) {
    // The midpoint of two opposite corners is the centre of the rectangle however the node is
    // turned. Centre, size and angle are therefore worked out separately, which is the form SDL
    // wants: an upright box turned about its centre.
    const engine::Vec2 a = n->convert_to_world_space({x0, y0}), b = n->convert_to_world_space({x1, y1});
    const engine::Vec2 mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
    double turn = 0;
    for (const engine::Node* p = n; p; p = p->parent()) turn += p->rotation();
    *angle = turn;
    // Scales multiply up the parent chain, as the rotations above add up. A mirrored node has a
    // negative product, so the size takes the absolute value.
    float sx = 1, sy = 1;
    for (const engine::Node* p = n; p; p = p->parent()) sx *= p->scale_x(), sy *= p->scale_y();
    const float w = (x1 - x0) * std::abs(sx), h = (y1 - y0) * std::abs(sy);
    // World y grows upwards and SDL's y downwards, so the top edge is kH minus the upper edge. A
    // 200x100 box centred at (540, 1500) gets x = 540 - 100 = 440 and y = 1920 - 1500 - 50 = 370.
    return SDL_FRect{mid.x - w / 2, kH - mid.y - h / 2, w, h};
  }
  void add_sprite(engine::Sprite* s, SDL_Color mod) {
    std::string file = s->picture_name();
    if (file.empty()) return;
    // A name starting with a slash is used as it stands; others are looked up through the engine's
    // search for content files.
    if (file.front() != '/') file = engine::FileUtils::instance().full_path_for(file);
    SDL_Texture* t = texture(file);
    if (!t) return;
    int w = 0, h = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
    const engine::Size size = s->content_size();
    double angle = 0;
    // The whole picture is stretched over the node's content size. Braced initialisers are
    // evaluated left to right, so box() has filled in angle before the next member reads it; the
    // same holds in add_label and add_glyphs.
    copies_.push_back({t, SDL_Rect{0, 0, w, h}, box(s, 0, 0, size.width, size.height, &angle), angle, mod});
  }
  void add_label(engine::SystemLabel* l) {
    if (l->font_file().empty()) return;
    TTF_Font* font = static_cast<TTF_Font*>(engine::FontLibrary::instance().ttf_font(l->font_file(), l->pixel_size()));
    if (!font) return;
    const engine::Color3B c = l->color();
    for (const auto& line : l->lines()) {
      if (line.text.empty()) continue;
      // Rendered at full alpha in the label's colour; the opacity is applied later by the
      // modulation, whose white leaves the colour alone.
      SDL_Surface* r = TTF_RenderUTF8_Blended(font, line.text.c_str(), SDL_Color{c.r, c.g, c.b, 255});
      if (!r) continue;
      SDL_Texture* t = SDL_CreateTextureFromSurface(sdl_, r);
      owned_.push_back(t);
      // The top of the line in node space. The text picture hangs down from it, since its height
      // may differ from the line height: origin 100, line height 40 and a picture 46 high give a
      // box from 94 to 140.
      const float y1 = line.origin.y + l->line_height();
      double angle = 0;
      copies_.push_back({t, SDL_Rect{0, 0, r->w, r->h},
                         box(l, line.origin.x, y1 - static_cast<float>(r->h), line.origin.x + static_cast<float>(r->w), y1,
                             &angle),
                         angle, SDL_Color{255, 255, 255, l->opacity()}});
      // Freed only now because the copy above still reads the surface's width and height.
      SDL_FreeSurface(r);
    }
  }
  void add_glyphs(engine::BitmapLabel* l, SDL_Color mod) {
    if (!l->font() || l->font()->pages.empty()) return;
    SDL_Texture* page = texture(engine::FileUtils::instance().full_path_for(l->font()->pages.front()));
    if (!page) return;
    for (const auto& q : l->quads()) {
      double angle = 0;
      // The source rectangle is in pixels of the font's first page, the only page used here; the
      // destination is in node space and goes through box().
      copies_.push_back({page,
                         SDL_Rect{static_cast<int>(q.source.origin.x), static_cast<int>(q.source.origin.y),
                                  static_cast<int>(q.source.size.width), static_cast<int>(q.source.size.height)},
                         box(l, q.dest.origin.x, q.dest.origin.y, q.dest.origin.x + q.dest.size.width,
                             q.dest.origin.y + q.dest.size.height, &angle),
                         angle, mod});
    }
  }

  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* sdl_ = nullptr;
  std::map<std::string, SDL_Texture*> textures_;
  // One texture per text line, kept apart from textures_ because no file name identifies it.
  std::vector<SDL_Texture*> owned_;
  std::vector<Copy> copies_;
};

constexpr int kRounds = 3;

struct Figures {
  std::vector<double> engine_ms, logic_ms, bare_ms;  // one per round
  std::size_t copies = 0;
};

// Needs the harness running with the screen to be measured already at rest, since the bare copy is
// taken once before the rounds. Drawing on every frame is left switched off on return.
Figures measure(testing_support::EngineHarness& harness, int frames) {
  auto* view = static_cast<engine::HeadlessView*>(engine::Director::instance().gl_view());
  Figures f;
  BareScreen bare(engine::Director::instance().running_scene());
  f.copies = bare.copies();
  // Taking the three measurements in turn within each round spreads slow drift of the machine over
  // all of them instead of loading it onto one.
  for (int r = 0; r < kRounds; ++r) {
    view->set_draw_every_frame(true);
    f.engine_ms.push_back(median_ms(frames, [&] { harness.frames(1); }));
    view->set_draw_every_frame(false);
    f.logic_ms.push_back(median_ms(frames, [&] { harness.frames(1); }));
    f.bare_ms.push_back(median_ms(frames, [&] { bare.frame(); }));
  }
  return f;
}

void print(const char* screen, const Figures& f, int frames) {
  using bench::median_of;
  using bench::min_of;
  // The ratios are engine time over bare time, so 6.00 ms against 4.00 ms prints 1.50. Logic time
  // is converted from milliseconds to microseconds: 0.05 becomes 50.0.
  std::printf("%s %dx%d, %d rounds of %d frames: engine min %.2f median %.2f ms (logic alone %.1f us), bare SDL "
              "min %.2f median %.2f ms (%zu copies), ratio %.2f / %.2f (min / median)\n",
              screen, kW, kH, kRounds, frames, min_of(f.engine_ms), median_of(f.engine_ms),
              median_of(f.logic_ms) * 1000, min_of(f.bare_ms), median_of(f.bare_ms), f.copies,
              min_of(f.engine_ms) / min_of(f.bare_ms), median_of(f.engine_ms) / median_of(f.bare_ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: screen_bench CONTENT_DIR [FRAMES]\n");
    return 2;
  }
  const std::string content = argv[1];
  // Text that is not a number reads as 0 and is raised to the minimum of 10 frames.
  const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
  const std::string flag = content + "/packs/world/flag-dk.png";
  std::string picture;
  if (FILE* f = std::fopen(flag.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) picture.append(buf, n);
    std::fclose(f);
  }
  const std::string M(trivia_wire::kResultMarker), S(trivia_wire::kFieldSeparator);
  const std::string question = M + "4" + S + "Which country's flag is this?" + S + "Denmark" + S + "Scotland" + S +
                               "Hungary" + S + "San Marino" + S + "1" + S;
  // The handler captures question, picture and M by reference. They are declared before the server
  // and so outlive it.
  link_test::ScriptServer server([&](const link_test::SeenRequest& r) {
    if (r.target == trivia_wire::kRegisterPath) return link_test::Reply::text(M + "42");
    if (r.target == trivia_wire::kCountPath) return link_test::Reply::text(M + "1201");
    if (r.target == trivia_wire::kQuestionPath) return link_test::Reply::text(question);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0) return link_test::Reply::text(picture);
    return link_test::Reply::text(M + "1");
  });

  testing_support::HarnessOptions options;
  options.window = {kW, kH};
  // Declared after the server, so it is destroyed first, while the server still exists.
  testing_support::EngineHarness harness(options);
  harness.launch_game(server.base_url(), "0123456789abcdef0123456789abcdef");
  harness.run_for(2.5);  // the menu after its entrance
  const Figures menu = measure(harness, frames);

  // Play: the game screen 1 s later, its question and picture, every card at rest 5 s after that.
  engine::Node* play = nullptr;
  for (engine::Node* n : shown_nodes(engine::Director::instance().running_scene()))
    if (n->kind() == engine::NodeKind::sprite && static_cast<engine::Sprite*>(n)->picture_name() == "btn_play.png")
      play = n;
  if (!play) {
    std::fprintf(stderr, "screen_bench: no play button on the menu\n");
    return 1;
  }
  // A node's position is given in its parent's space, so the parent does the conversion to the
  // world point to tap.
  harness.backend().tap(play->parent()->convert_to_world_space(play->position()));
  harness.run_for(7.0);
  const Figures game = measure(harness, frames);

  print("main menu", menu, frames);
  print("game screen", game, frames);
  return 0;
}
