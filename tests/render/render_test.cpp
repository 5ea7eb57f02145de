// The renderer on the headless backend's offscreen surface: tiny fixture scenes, pixels checked at
// known places. Coordinates are points from the bottom-left, as the game lays things out.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/backend/headless/headless_view.h"
#include "engine/backend/render/message_box_overlay.h"
#include "engine/backend/render/renderer.h"
#include "engine/input/event_dispatcher.h"
#include "engine/media/fonts.h"
#include "engine/platform/log.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "tests/render/text_pixels.h"
#include "tests/support/engine_harness.h"

namespace {

using engine::Color3B;
using engine::Node;
using engine::Vec2;

// Runs small scenes through the engine and judges the result by colour, by ink bounds and by the
// renderer's own counters. A typical test builds nodes and passes the root to show(), which makes
// it the running scene, advances one frame and returns the picture. at() then turns a place in
// points into a pixel, and near() compares it with the wanted colour. The fixture writes its
// pictures into the harness's data directory before a test body starts. The director, the log sink
// and the platform services are shared by the whole process, so tests that change the last two put
// them back.
struct Rgb {
  int r, g, b;
};
constexpr Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// Writes an RGBA picture whose rows come from `row(y)` and returns its path.
std::string write_picture(const std::string& dir, const std::string& name, int w, int h,
                          const std::function<Rgb(int x, int y)>& colour) {
  // RGBA32 means the bytes lie in memory as R, G, B, A on either endianness, which is what lets
  // the loop below write channels by index.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      // Rows are stepped by pitch, not by w * 4, because SDL may pad a row. Row 0 is the top of
      // the picture, so `colour` sees y growing downwards, unlike the points used by the tests.
      auto* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4;
      p[0] = static_cast<Uint8>(c.r), p[1] = static_cast<Uint8>(c.g), p[2] = static_cast<Uint8>(c.b), p[3] = 255;
    }
  const std::string path = dir + "/" + name;
  EXPECT_EQ(IMG_SavePNG(s, path.c_str()), 0) << IMG_GetError();
  SDL_FreeSurface(s);
  return path;
}

// A scene on a small window; frames read back from the offscreen surface.
class RenderTest : public ::testing::Test {
 protected:
  // The window is given in points and the ratio in pixels per point; {32, 32} at ratio 2 gives a
  // frame of 64 x 64 pixels. The harness must be up before the body runs, since the pictures go
  // into its data directory.
  explicit RenderTest(float ratio = 1.0f, engine::Size window = {64, 64})
      : harness_(testing_support::HarnessOptions{window, ratio}) {
    dir_ = harness_.data_dir();
    // Quadrants: top-left red, top-right green, bottom-left blue, bottom-right yellow.
    quads_ = write_picture(dir_, "quads.png", 8, 8, [](int x, int y) {
      return y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kYellow);
    });
    red_ = write_picture(dir_, "red.png", 8, 8, [](int, int) { return kRed; });
    green_ = write_picture(dir_, "green.png", 8, 8, [](int, int) { return kGreen; });
    blue_ = write_picture(dir_, "blue.png", 8, 8, [](int, int) { return kBlue; });
    white_ = write_picture(dir_, "white.png", 8, 8, [](int, int) { return Rgb{255, 255, 255}; });
  }

  // The cast is unchecked, so it holds only while the director's view is the headless one.
  engine::HeadlessView* view() { return static_cast<engine::HeadlessView*>(engine::Director::instance().gl_view()); }

  // Runs `root` as the scene and reads the frame.
  engine::Image show(Node* root) {
    // A null root leaves the scene empty, which the message box test uses to have nothing behind
    // the boxes. Each call replaces the running scene, so a table of cases can go through one
    // fixture.
    engine::Scene* scene = engine::Scene::create();
    if (root) scene->add_child(root);
    engine::Director::instance().run_with_scene(scene);
    harness_.frames(1);
    engine::Image frame;
    EXPECT_TRUE(view()->read_frame(&frame));
    return frame;
  }

  // The colour of the pixel whose bottom-left corner is at (x, y) points.
  Rgb at(const engine::Image& img, float x, float y) const {
    const float r = engine::Director::instance().content_scale_factor();
    // Points count upwards and image rows downwards, hence the flip. In a 64 pixel high frame at
    // ratio 1, y = 34 is row 64 - 1 - 34 = 29. Fractions are cut after scaling: 23.5 at ratio 2 is
    // 47, so row 16. Nothing is range checked; the place has to lie inside the frame.
    const int px = static_cast<int>(x * r), py = img.height() - 1 - static_cast<int>(y * r);
    const auto* p = img.pixels().data() + (static_cast<std::size_t>(py) * img.width() + px) * 4;
    return {p[0], p[1], p[2]};
  }

  // The tolerance is per channel, not a sum, so a colour may be off by that much in all three and
  // still match.
  static bool near(Rgb a, Rgb b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
  }

  // Declared first so that it is built before the strings filled from it and destroyed after them.
  testing_support::EngineHarness harness_;
  std::string dir_, quads_, red_, green_, blue_, white_;
};

std::string str(Rgb c) {
  // The longest text is three 11 character ints, four marks and the terminator, 38 characters, so
  // nothing is cut.
  char text[40];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
  return text;
}

// A place in points and the colour wanted there; the pixel meant is the one whose bottom-left
// corner is at that place.
struct Sample {
  float x, y;
  Rgb colour;
};

struct SpriteCase {
  const char* name;
  std::function<void(engine::Sprite*)> setup;
  std::vector<Sample> samples;
  bool copied;  // drawn by the cheap copy (untinted, opaque), not geometry
};

// Samples sit just inside and just outside the expected edges, so a shift of a pixel or two, a
// swapped axis or a wrong turning direction shows up as a wrong colour.
TEST_F(RenderTest, SpriteTransformsTintAndOpacityLandOnTheRightPixels) {
  // The 8x8 picture sits at the window's centre (28..36) unless a case moves it.
  const std::vector<SpriteCase> cases = {
      {"centred",
       [](engine::Sprite* s) { s->set_position(32, 32); },
       {{29, 34, kRed}, {34, 34, kGreen}, {29, 29, kBlue}, {34, 29, kYellow}, {27, 30, kBlack}, {36, 30, kBlack}},
       true},
      {"bottom-left anchor, scale 2",
       [](engine::Sprite* s) {
         // With the anchor at the corner the picture grows up and to the right: 8 x 2 = 16 points,
         // so it covers 10..26 across and 20..36 up. The black samples at x = 26 and y = 36 are
         // the first pixels past those edges.
         s->set_anchor_point({0, 0});
         s->set_position(10, 20);
         s->set_scale(2);
       },
       {{11, 35, kRed}, {25, 21, kYellow}, {9, 22, kBlack}, {26, 22, kBlack}, {12, 36, kBlack}},
       true},
      {"rotated a quarter turn clockwise",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         // Positive angles turn clockwise: the red pixel at offset (-3, +2) from the centre goes
         // to (+2, +3), so red ends up top-right.
         s->set_rotation(90);
       },
       {{34, 34, kRed}, {34, 29, kGreen}, {29, 29, kYellow}, {29, 34, kBlue}},
       true},
      {"half a turn",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         s->set_rotation(180);
       },
       {{29, 34, kYellow}, {34, 34, kBlue}, {34, 29, kRed}, {29, 29, kGreen}},
       true},
      {"mirrored by a negative x scale",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         // The picture flips about its anchor, here the centre, so it still covers 28..36 and only
         // the columns trade places.
         s->set_scale_x(-1);
       },
       {{29, 34, kGreen}, {34, 34, kRed}, {29, 29, kYellow}, {34, 29, kBlue}},
       true},
      {"upside down by a negative y scale",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         s->set_scale_y(-1);
       },
       {{29, 34, kBlue}, {29, 29, kRed}, {34, 34, kYellow}},
       true},
      {"non-uniform scale",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         // 24 wide and 4 high about the centre: 20..44 across and 30..34 up. Each colour is only
         // two pixels high, so the rows sampled are 33 and 30.
         s->set_scale(3, 0.5f);
       },
       {{21, 33, kRed}, {42, 33, kGreen}, {21, 30, kBlue}, {42, 30, kYellow}, {32, 35, kBlack}, {19, 32, kBlack}},
       true},
      {"an eighth of a turn: corners become tips",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         // Half the diagonal is 4 x 1.414, about 5.7, so the tips reach roughly 26.3 and 37.7 on
         // each axis. The places near the old corners, such as (28, 36), fall outside and have to
         // be black.
         s->set_rotation(45);
       },
       {{32, 35, kRed}, {35, 32, kGreen}, {32, 28, kYellow}, {28, 32, kBlue}, {28, 36, kBlack}, {36, 28, kBlack}},
       true},
      {"tinted: colour multiplies the picture",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         // Each channel becomes picture x tint / 255: yellow (255, 255, 0) turns into (128, 255,
         // 0), and blue keeps 64.
         s->set_color({128, 255, 64});
       },
       {{29, 34, {128, 0, 0}}, {34, 34, {0, 255, 0}}, {34, 29, {128, 255, 0}}, {29, 29, {0, 0, 64}}},
       false},
      {"tinted and rotated a quarter turn",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         s->set_rotation(90);
         s->set_color({128, 128, 128});
       },
       {{34, 34, {128, 0, 0}}, {34, 29, {0, 128, 0}}, {29, 29, {128, 128, 0}}, {29, 34, {0, 0, 128}}},
       false},
      {"half transparent over black",
       [](engine::Sprite* s) {
         s->set_position(32, 32);
         // Over black only the picture's share is left: 255 x 128 / 255 = 128.
         s->set_opacity(128);
       },
       {{29, 34, {128, 0, 0}}, {34, 29, {128, 128, 0}}},
       false},
      {"fully transparent draws nothing", [](engine::Sprite* s) {
         s->set_position(32, 32);
         s->set_opacity(0);
       },
       {{29, 34, kBlack}, {34, 29, kBlack}}, false},
  };
  for (const SpriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sprite per case keeps one case's transform and tint out of the next.
    engine::Sprite* sprite = engine::Sprite::create(quads_);
    c.setup(sprite);
    const engine::Image frame = show(sprite);
    for (const Sample& s : c.samples)
      EXPECT_TRUE(near(at(frame, s.x, s.y), s.colour, 3))
          << "at (" << s.x << "," << s.y << "): " << str(at(frame, s.x, s.y)) << ", want " << str(s.colour);
    const auto stats = view()->renderer()->stats();
    // An invisible sprite is left out of the counter check; for the others exactly one quad is
    // expected, in one counter or the other, so a picture drawn correctly by the wrong path still
    // fails.
    if (sprite->opacity() > 0) {
      EXPECT_EQ(stats.copied_quads, c.copied ? 1u : 0u);
      EXPECT_EQ(stats.geometry_quads, c.copied ? 0u : 1u);
    }
  }
}

TEST_F(RenderTest, ChildrenFollowTheirParentInZOrderWithoutInheritingOpacityOrColour) {
  struct TreeCase {
    const char* name;
    // Called inside the loop, so a case's nodes are created right before they are shown, not when
    // the table is built.
    std::function<Node*()> build;
    std::vector<Sample> samples;
  };
  const std::vector<TreeCase> cases = {
      {"a child is placed in its parent's space",
       [&] {
         Node* parent = Node::create();
         parent->set_position(10, 10);
         parent->set_scale(2);
         engine::Sprite* child = engine::Sprite::create(quads_);
         child->set_anchor_point({0, 0});
         child->set_position(5, 5);  // world (20, 20), 16 x 16
         parent->add_child(child);
         return parent;
       },
       {{21, 35, kRed}, {35, 21, kYellow}, {19, 21, kBlack}, {21, 37, kBlack}}},
      {"negative z under the parent, positive z over it",
       [&] {
         engine::Sprite* parent = engine::Sprite::create(red_);
         parent->set_position(32, 32);
         engine::Sprite* under = engine::Sprite::create(blue_);
         // The parent covers 28..36, so its (4, 4) is world (32, 32) and the blue child lies
         // exactly behind it. Any blue at (29, 29) would mean the order is wrong.
         under->set_position(4, 4);  // right under the parent
         parent->add_child(under, -1);
         engine::Sprite* over = engine::Sprite::create(green_);
         // World (36, 36), covering 32..40: (34, 34) tests the overlap with the parent and (38,
         // 38) the part that sticks out beyond it.
         over->set_position(8, 8);  // centred on the parent's top-right corner
         parent->add_child(over, 1);
         return parent;
       },
       {{29, 29, kRed}, {34, 34, kGreen}, {38, 38, kGreen}, {29, 34, kRed}}},
      {"equal z: the later child is drawn over the earlier",
       [&] {
         Node* root = Node::create();
         for (const std::string* pic : {&red_, &green_, &blue_}) {
           engine::Sprite* s = engine::Sprite::create(*pic);
           s->set_position(32, 32);
           // All three share a place and a z, so only the order of adding can decide; blue is
           // added last.
           root->add_child(s, 3);
         }
         return root;
       },
       {{32, 32, kBlue}}},
      {"a transparent, tinted parent leaves its child as it is",
       [&] {
         engine::Sprite* parent = engine::Sprite::create(red_);
         parent->set_position(32, 32);
         // Zero opacity or a black tint, if either were passed down, would turn the white child at
         // 32..40 black.
         parent->set_opacity(0);
         parent->set_color({0, 0, 0});
         engine::Sprite* child = engine::Sprite::create(white_);
         child->set_anchor_point({0, 0});
         child->set_position(4, 4);
         parent->add_child(child);
         return parent;
       },
       {{34, 34, {255, 255, 255}}, {29, 29, kBlack}}},
      {"a tint does not carry over to a later plain sprite of the same picture",
       [&] {
         Node* root = Node::create();
         engine::Sprite* tinted = engine::Sprite::create(white_);
         tinted->set_position(16, 32);
         // SDL keeps colour modulation on the texture, not on the draw call. The tinted sprite is
         // added first so that a tint left behind would colour the plain one drawn after it.
         tinted->set_color({128, 255, 128});
         root->add_child(tinted);
         engine::Sprite* plain = engine::Sprite::create(white_);
         plain->set_position(48, 32);
         root->add_child(plain);
         return root;
       },
       {{16, 32, {128, 255, 128}}, {48, 32, {255, 255, 255}}}},
      {"an invisible parent hides its subtree",
       [&] {
         engine::Sprite* parent = engine::Sprite::create(red_);
         parent->set_position(32, 32);
         parent->set_visible(false);
         engine::Sprite* child = engine::Sprite::create(green_);
         parent->add_child(child);
         return parent;
       },
       {{32, 32, kBlack}, {29, 29, kBlack}}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const engine::Image frame = show(c.build());
    for (const Sample& s : c.samples)
      EXPECT_TRUE(near(at(frame, s.x, s.y), s.colour))
          << "at (" << s.x << "," << s.y << "): " << str(at(frame, s.x, s.y)) << ", want " << str(s.colour);
  }
}

TEST_F(RenderTest, AMissingPictureDrawsNothingAndAnEmptySceneIsBlack) {
  engine::Sprite* sprite = engine::Sprite::create(dir_ + "/no-such.png");
  sprite->set_position(32, 32);
  const engine::Image frame = show(sprite);
  ASSERT_EQ(frame.width(), 64);
  // Walks every pixel, four bytes at a time. The three channels cannot be negative, so a sum of 0
  // means each is 0; alpha must still be opaque.
  for (std::size_t i = 0; i < frame.pixels().size(); i += 4) {
    ASSERT_EQ(frame.pixels()[i] + frame.pixels()[i + 1] + frame.pixels()[i + 2], 0) << "pixel " << i / 4;
    ASSERT_EQ(frame.pixels()[i + 3], 255);
  }
}

// At 2 pixels a point a picture shows at half its pixel size in points, and the frame has twice the pixels.
class RenderAtRatio2 : public RenderTest {
 protected:
  RenderAtRatio2() : RenderTest(2.0f, {32, 32}) {}
};

TEST_F(RenderAtRatio2, PicturesKeepTheirPixelsAndLayoutStaysInPoints) {
  engine::Sprite* sprite = engine::Sprite::create(quads_);
  // 8 picture pixels / 2 pixels a point = 4 points, so the sprite covers 10..14 across and 20..24
  // up.
  EXPECT_EQ(sprite->content_size(), (engine::Size{4, 4}));
  sprite->set_anchor_point({0, 0});
  sprite->set_position(10, 20);  // pixels 20..28 across, rows 64-48..64-40
  const engine::Image frame = show(sprite);
  ASSERT_EQ(frame.width(), 64);
  ASSERT_EQ(frame.height(), 64);
  // 23.5 x 2 = 47, which is row 64 - 1 - 47 = 16, the picture's top row. Half points are needed to
  // reach the second pixel within a point.
  EXPECT_TRUE(near(at(frame, 10, 23.5f), kRed));
  EXPECT_TRUE(near(at(frame, 13.5f, 23.5f), kGreen));
  EXPECT_TRUE(near(at(frame, 10, 20), kBlue));
  EXPECT_TRUE(near(at(frame, 13.5f, 20), kYellow));
  // 9.5 and 14 become columns 19 and 28, the pixels directly beside the picture's 20..27.
  EXPECT_TRUE(near(at(frame, 9.5f, 20), kBlack));
  EXPECT_TRUE(near(at(frame, 14, 20), kBlack));
}

// --- labels ---

// The ink of a frame: the smallest rectangle (in points) holding every non-black pixel.
struct Ink {
  bool any = false;
  // The bounds start inside out so that the first pixel found replaces them all. They mean nothing
  // while `any` is false.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
};

Ink ink_of(const engine::Image& img, float ratio) {
  Ink ink;
  for (int py = 0; py < img.height(); ++py)
    for (int px = 0; px < img.width(); ++px) {
      const auto* p = img.pixels().data() + (static_cast<std::size_t>(py) * img.width() + px) * 4;
      // Pixels whose channels add up to less than 60 count as background, so the faintest
      // smoothing at a glyph's edge does not widen the ink.
      if (p[0] + p[1] + p[2] < 60) continue;
      ink.any = true;
      // y is the upper edge of the pixel row and the lower edge is one pixel less: at ratio 1 in a
      // 64 high frame, row 43 spans 20..21.
      const float x = static_cast<float>(px) / ratio, y = static_cast<float>(img.height() - py) / ratio;
      ink.x0 = std::min(ink.x0, x), ink.x1 = std::max(ink.x1, x + 1 / ratio);
      ink.y0 = std::min(ink.y0, y - 1 / ratio), ink.y1 = std::max(ink.y1, y);
    }
  return ink;
}

TEST_F(RenderTest, BitmapLabelsAreSizedFromTheFontAndDrawnInTheirColour) {
  const std::string fnt = std::string(RIDORI_SOURCE_DIR) + "/tests/fixtures/bmfont/tiny.fnt";
  // "A" advances 7, the pair AB kerns by -1, "B" advances 8: 14 wide; one line is 10 high.
  struct SizeCase {
    const char* text;
    engine::Size size;
  };
  // Two lines take the wider width, max(7, 8) = 8, and twice the height. "A A" leaves 18 - 7 - 7 =
  // 4 for the space. Empty text has no width but keeps the height of one line.
  for (const SizeCase& c : std::vector<SizeCase>{{"AB", {14, 10}}, {"A\nB", {8, 20}}, {"A A", {18, 10}}, {"", {0, 10}}}) {
    engine::BitmapLabel* label = engine::BitmapLabel::create(c.text, fnt);
    ASSERT_TRUE(label->font());
    EXPECT_EQ(label->content_size(), c.size) << c.text;
  }

  engine::BitmapLabel* label = engine::BitmapLabel::create("AB", fnt);
  label->set_anchor_point({0, 0});
  label->set_position(10, 10);
  label->set_color({255, 0, 0});
  const engine::Image frame = show(label);
  // "A" covers x 10..16 and y 11..19 (its top hangs 1 below the line's top at 20).
  EXPECT_TRUE(near(at(frame, 12, 15), kRed));
  // The glyph's bottom-left pixel. The next two samples are the first row above it (19.5 is cut to
  // 19) and the first column to its right.
  EXPECT_TRUE(near(at(frame, 10, 11), kRed));
  EXPECT_TRUE(near(at(frame, 12, 19.5f), kBlack));
  EXPECT_TRUE(near(at(frame, 16, 15), kBlack));
  // "B" starts at pen 6 (after kerning) plus its offset 1.
  EXPECT_TRUE(near(at(frame, 17.5f, 15), kRed));
  // The label is 14 wide and ends at 24, but the last column of B's advance carries no ink.
  EXPECT_TRUE(near(at(frame, 23, 15), kBlack));
}

// Takes SDL_ttf's own measurements as the truth: the same font file is opened directly at the same
// size and the label has to agree with it.
TEST_F(RenderTest, SystemLabelsMeasureAsTheFontDoesAtEveryPixelRatio) {
  const std::string file = engine::FontLibrary::instance().resolve("Arial");
  ASSERT_FALSE(file.empty());
  // Starts SDL_ttf only if it is not already running; TTF_OpenFont fails without it.
  ASSERT_EQ(TTF_WasInit() > 0 || TTF_Init() == 0, true);
  struct Case {
    const char* text;
    float size;
  };
  // The second text has characters of several bytes in UTF-8, so counting bytes or reading them as
  // Latin-1 would give another width.
  const std::vector<Case> cases = {{"Hello, Ridori", 20}, {"Größe ½ – ÉÀ", 31}, {"W", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TTF_Font* font = TTF_OpenFont(file.c_str(), static_cast<int>(c.size));
    ASSERT_TRUE(font);
    int w = 0, h = 0;
    ASSERT_EQ(TTF_SizeUTF8(font, c.text, &w, &h), 0);
    engine::SystemLabel* label = engine::SystemLabel::create(c.text, "Arial", c.size);
    EXPECT_EQ(label->font_file(), file);
    EXPECT_FLOAT_EQ(label->content_size().width, static_cast<float>(w));
    EXPECT_FLOAT_EQ(label->line_height(), static_cast<float>(TTF_FontLineSkip(font)));
    // None of the texts has a line break, so the label's height is a single line skip.
    EXPECT_FLOAT_EQ(label->content_size().height, static_cast<float>(TTF_FontLineSkip(font)));
    TTF_CloseFont(font);
  }
}

TEST_F(RenderTest, SystemLabelInkStaysInsideItsBoxAndIsCutAtIt) {
  struct Case {
    const char* name;
    const char* text;
    engine::Size box;
    engine::TextHAlign align;
  };
  const std::vector<Case> cases = {
      {"as large as its text", "Hx", {}, engine::TextHAlign::left},
      {"centred in a wide box", "Hx", {50, 20}, engine::TextHAlign::center},
      {"a word wider than its box is cut", "WWWWWW", {20, 20}, engine::TextHAlign::left},
      {"more lines than the box holds are cut", "Hx\nHx\nHx\nHx", {40, 14}, engine::TextHAlign::right},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::SystemLabel* label = engine::SystemLabel::create(c.text, "Arial", 12, c.box, c.align);
    label->set_anchor_point({0, 0});
    label->set_position(6, 20);
    // Full coverage adds up to 510, so ink_of, which drops sums under 60, ignores only pixels
    // covered by less than about an eighth.
    label->set_color({255, 255, 0});
    const engine::Size size = label->content_size();
    const engine::Image frame = show(label);
    const Ink ink = ink_of(frame, 1.0f);
    // Needed before the bounds: with no ink they stay at plus and minus 1e9, and every comparison
    // below would pass for a blank label.
    ASSERT_TRUE(ink.any);
    EXPECT_GE(ink.x0, 6.0f);
    EXPECT_LE(ink.x1, 6.0f + size.width);
    EXPECT_GE(ink.y0, 20.0f);
    EXPECT_LE(ink.y1, 20.0f + size.height);
    // The text starts at 6 + (50 - w) / 2, which is past 16 as long as it is narrower than 30
    // points.
    if (c.align == engine::TextHAlign::center) {
      EXPECT_GT(ink.x0, 6.0f + 10);  // pushed in from the left edge
    }
  }
}

TEST_F(RenderTest, APictureIsDecodedStraightIntoItsTextureAndAnotherRendererDecodesItAgain) {
  engine::Sprite* sprite = engine::Sprite::create(quads_);
  sprite->set_anchor_point({0, 0});
  sprite->set_position(8, 8);
  // Held apart from the sprite so that the same picture can be examined before the draw, after it
  // and after the second renderer's draw.
  std::shared_ptr<const engine::Picture> picture = sprite->picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(sprite->content_size(), (engine::Size{8, 8})) << "known by its header's size";
  EXPECT_FALSE(picture->image.has_pixels()) << "not decoded before it is drawn";
  const engine::Image frame = show(sprite);
  EXPECT_TRUE(near(at(frame, 9, 15), kRed));
  EXPECT_TRUE(near(at(frame, 15, 9), kYellow));
  EXPECT_FALSE(picture->image.has_pixels()) << "the texture alone holds them";
  EXPECT_EQ(picture->image.width(), 8);
  EXPECT_EQ(picture->image.height(), 8);

  // A second renderer (on its own surface) has no texture yet: it reads the file again.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
  {
    // Lives in its own block so that it is gone before the SDL renderer it draws with is
    // destroyed. It draws the scene that show() left running.
    engine::Renderer other(sdl);
    other.draw_frame(engine::Director::instance().running_scene(), {64, 64}, 1.0f);
    EXPECT_EQ(other.stats().picture_textures, 1u);
  }
  // SDL queues draw calls; the surface can be read only after they have been carried out.
  SDL_RenderFlush(sdl);
  // Row 64 - 15 = 49 is the second row of a picture that covers rows 48..55, and column 9 its
  // second column, so this is the red quadrant.
  const auto* p = static_cast<const Uint8*>(surface->pixels) + (64 - 15) * surface->pitch + 9 * 4;
  EXPECT_TRUE(near({p[0], p[1], p[2]}, kRed));
  EXPECT_FALSE(picture->image.has_pixels());
  // The software renderer draws into the surface, so it goes first.
  SDL_DestroyRenderer(sdl);
  SDL_FreeSurface(surface);
}

// Pictures the header alone cannot vouch for: a PNG whose body is damaged behind a sound header
// (it shows nothing, is logged once with its path, and the pictures beside it still draw), a
// picture whose file changed size after it was read, and a format without a header probe (BMP:
// decoded when read, its pixels released once the texture holds them).
TEST_F(RenderTest, PicturesTheHeaderCannotVouchForAreLoggedOnceOrDecodedWhenRead) {
  std::string png;
  {
    std::FILE* f = std::fopen(quads_.c_str(), "rb");
    ASSERT_TRUE(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) png.append(buf, n);
    std::fclose(f);
  }
  const auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  };
  // A PNG's signature and header chunk take 8 + 25 = 33 bytes. Keeping 40 leaves the size readable
  // and breaks off inside the start of the next chunk.
  const std::string damaged = write("damaged.png", png.substr(0, 40) + std::string(200, '\x55'));
  const std::string resized = write_picture(dir_, "resized.png", 8, 8, [](int, int) { return kBlue; });
  const std::string bmp = dir_ + "/green.bmp";
  {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 255, 0, 255));
    ASSERT_EQ(SDL_SaveBMP(s, bmp.c_str()), 0);
    SDL_FreeSurface(s);
  }
  std::vector<std::string> errors;
  // Set before the sprites are created, so that errors raised while reading are counted along with
  // those raised while drawing.
  engine::log::set_sink([&](engine::log::Level level, const std::string&, const std::string& text) {
    if (level == engine::log::Level::error) errors.push_back(text);
  });
  engine::Layer* layer = engine::Layer::create();
  // The pictures are 8 wide and placed 16 apart, so none overlaps another and a sample one point
  // in from each corner belongs to one sprite only.
  const auto add = [&](const std::string& path, float x, float y) {
    engine::Sprite* s = engine::Sprite::create(path);
    s->set_anchor_point({0, 0});
    s->set_position(x, y);
    layer->add_child(s);
    return s;
  };
  engine::Sprite* bad = add(damaged, 0, 0);
  engine::Sprite* moved = add(resized, 16, 0);
  engine::Sprite* other = add(bmp, 32, 0);
  engine::Sprite* good = add(red_, 48, 0);
  ASSERT_TRUE(bad->picture() && moved->picture() && other->picture() && good->picture());
  EXPECT_EQ(bad->content_size(), (engine::Size{8, 8})) << "the header's size, until it is drawn";
  EXPECT_TRUE(other->picture()->image.has_pixels()) << "a BMP is decoded when it is read";
  // Has to come between the two steps: the sprite has already taken 8 x 8 from the old file, and
  // nothing has been drawn yet.
  write_picture(dir_, "resized.png", 4, 4, [](int, int) { return kBlue; });
  engine::Image frame = show(layer);
  // Two more frames after the one in show(), so that an error repeated on every frame would be
  // counted three times.
  harness_.frames(2);
  ASSERT_TRUE(view()->read_frame(&frame));
  // The sink writes to the local `errors`, so it is removed before that goes out of scope.
  engine::log::set_sink({});
  EXPECT_TRUE(near(at(frame, 1, 1), kBlack)) << "the damaged picture shows nothing";
  EXPECT_TRUE(near(at(frame, 17, 1), kBlack)) << "nor does one whose file changed size";
  EXPECT_TRUE(near(at(frame, 33, 1), kGreen));
  EXPECT_FALSE(other->picture()->image.has_pixels()) << "the texture holds the BMP's pixels";
  EXPECT_TRUE(near(at(frame, 49, 1), kRed));
  // Counts messages that contain the path; several mentions within one message count once.
  const auto count = [&](const std::string& path) {
    int n = 0;
    for (const std::string& e : errors) n += e.find(path) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count(damaged), 1) << "logged once with its path, not every frame";
  EXPECT_EQ(count(resized), 1);
  EXPECT_EQ(count(bmp), 0);
}

class TextPixels : public RenderTest, public ::testing::WithParamInterface<float> {
 protected:
  // gtest sets the parameter before it constructs the fixture, so the ratio can be passed on here.
  // The window is larger than the default because the helper places text as far up as y = 300.
  TextPixels() : RenderTest(GetParam(), {320, 480}) {}
};

TEST_P(TextPixels, TextAtRestStartsOnWholePixels) {
  engine::Layer* layer = engine::Layer::create();
  const std::size_t lines = render_test::add_text_between_pixels(layer);
  show(layer);
  // The picture itself is not looked at. The renderer reports where it put each line of text;
  // there must be as many as the labels have lines, each starting within a thousandth of a whole
  // pixel.
  render_test::expect_on_whole_pixels(view()->renderer()->stats().text_destinations, lines);
}

// Test names allow only letters, digits and underscores, hence x1 and x2. The ratio is cut to an
// int, so adding 1.5 would produce a second x1 and clash.
INSTANTIATE_TEST_SUITE_P(Ratios, TextPixels, ::testing::Values(1.0f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& p) { return "x" + std::to_string(static_cast<int>(p.param)); });

// --- the message box ---

class MessageBoxTest : public RenderTest {
 protected:
  MessageBoxTest() : RenderTest(1.0f, {320, 480}) {}
  // The records live in a process-wide object; boxes left there would show up in the next test.
  void TearDown() override { engine::PlatformServices::instance().clear_records(); }
};

TEST_F(MessageBoxTest, AnOpenBoxTakesEveryTouchUntilItsOkIsTapped) {
  // A scene that claims every touch it is offered.
  engine::Layer* layer = engine::Layer::create();
  engine::Sprite* backdrop = engine::Sprite::create(white_);
  backdrop->set_anchor_point({0, 0});
  // 8 x 40 = 320 and 8 x 60 = 480, so the white backdrop fills the window and dimming can be seen
  // anywhere beside the panel.
  backdrop->set_scale(40, 60);
  layer->add_child(backdrop);
  int began = 0;
  engine::TouchListener* listener = engine::TouchListener::create();
  // The counter goes up before the comparison, so this is true every time and the touch is
  // claimed.
  listener->on_touch_began = [&](engine::Touch*, engine::Event*) { return ++began > 0; };
  engine::Director::instance().event_dispatcher().add_listener_with_fixed_priority(listener, 10, layer);
  const engine::Image plain = show(layer);

  engine::message_box("Something went wrong. Please try again later.", "Network");
  engine::Image boxed;
  // No harness frame is run after the box is opened; the picture read here is already expected to
  // show it.
  ASSERT_TRUE(view()->read_frame(&boxed));
  engine::MessageBoxOverlay& box = engine::MessageBoxOverlay::instance();
  // Called with the window's size before the button and panel are asked for, as their places
  // depend on it.
  ASSERT_TRUE(box.update({320, 480}));
  const engine::Rect ok = box.button();
  const engine::Rect panel = box.panel();
  EXPECT_GT(panel.origin.x, 0);
  EXPECT_LT(panel.origin.x + panel.size.width, 320);
  EXPECT_TRUE(panel.contains({ok.origin.x, ok.origin.y}));
  // The backdrop dims the scene; the panel is light; the title and text are drawn on it.
  EXPECT_LT(at(boxed, 2, 2).r, at(plain, 2, 2).r - 80);
  EXPECT_GT(at(boxed, panel.origin.x + 3, panel.origin.y + 3).r, 200);
  EXPECT_TRUE(box.title_label()->visible());
  EXPECT_GT(box.text_label()->lines().size(), 1u);  // wrapped to the panel

  auto* backend = &harness_.backend();
  const Vec2 ok_centre{ok.origin.x + ok.size.width / 2, ok.origin.y + ok.size.height / 2};
  backend->tap({10, 10});  // beside the panel
  backend->tap({panel.origin.x + 5, panel.origin.y + panel.size.height - 5});  // on the panel, off the button
  backend->touch(engine::TouchPhase::began, ok_centre);  // pressed on OK, released elsewhere
  backend->touch(engine::TouchPhase::ended, {10, 10});
  // Zero after three gestures: the box has to swallow touches beside it and on it, not just those
  // on its button, and a press that slides off OK must not close it.
  EXPECT_EQ(began, 0);
  ASSERT_TRUE(engine::PlatformServices::instance().front_message_box());

  backend->tap(ok_centre);
  EXPECT_EQ(began, 0) << "the tap that closes the box is the box's";
  EXPECT_FALSE(engine::PlatformServices::instance().front_message_box());
  // Closing does not delete the record; it stays in the list with `open` false and merely stops
  // being the front box.
  ASSERT_EQ(engine::PlatformServices::instance().message_boxes().size(), 1u);
  EXPECT_FALSE(engine::PlatformServices::instance().message_boxes()[0].open);

  // The same place again, now with no box. That it arrives shows that the listener was working and
  // that the zeros above were the box's doing.
  backend->tap(ok_centre);
  EXPECT_EQ(began, 1);
  engine::Image after;
  ASSERT_TRUE(view()->read_frame(&after));
  // Compares the whole frame, so any trace of the overlay left behind fails.
  EXPECT_EQ(after.pixels(), plain.pixels());
}

TEST_F(MessageBoxTest, BoxesCloseFrontFirstAndALongTextStaysInTheWindow) {
  std::string long_text;
  // 200 x 11 = 2200 characters, far more than the window can show, so the panel's limits are
  // really put to the test.
  for (int i = 0; i < 200; ++i) long_text += "many words ";
  engine::message_box("first", "First");
  engine::message_box(long_text, "");
  show(nullptr);
  engine::MessageBoxOverlay& box = engine::MessageBoxOverlay::instance();
  ASSERT_TRUE(box.update({320, 480}));
  // The box opened last is in front, and its title is empty, so no title is shown.
  EXPECT_FALSE(box.title_label()->visible());
  EXPECT_GE(box.panel().origin.y, 0);
  EXPECT_LE(box.panel().origin.y + box.panel().size.height, 480);

  // Copied before the tap, since the overlay is laid out anew for the next box.
  const engine::Rect ok = box.button();
  harness_.backend().tap({ok.origin.x + ok.size.width / 2, ok.origin.y + ok.size.height / 2});
  const auto* front = engine::PlatformServices::instance().front_message_box();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->title, "First");
  // Needed again after the tap: the labels are checked only once the overlay has taken up the box
  // that is now in front.
  ASSERT_TRUE(box.update({320, 480}));
  EXPECT_EQ(box.title_label()->string(), "First");
}

}  // namespace
