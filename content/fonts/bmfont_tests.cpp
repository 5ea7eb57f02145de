// The bitmap-font format code (packing, writing, parsing, checking) and the font the build made.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "bmfont.h"
#include "png_io.h"

namespace {

using bmfont::Glyph;

// Tests the bitmap-font code from three sides: packing glyph boxes onto a page, writing and
// parsing the text form, and checking a parsed font for faults. Packing tests build their input
// from bare boxes with ids counting up from 32, since position is what pack fills in. Text and
// check tests start from one small sound font and spoil a single spot per case, so an expected
// message can be tied to one cause. The last test reads the font file and page picture produced by
// the build and judges the pixels themselves.
std::vector<Glyph> boxes(std::initializer_list<std::pair<int, int>> sizes) {
  std::vector<Glyph> out;
  std::uint32_t id = 32;
  for (auto [w, h] : sizes) {
    Glyph g;
    g.id = id++;
    g.width = w;
    g.height = h;
    out.push_back(g);
  }
  return out;
}

// A deterministic spread of glyph boxes such as a font gives: a few wide, many narrow, some empty.
std::vector<Glyph> font_like(int n) {
  std::vector<Glyph> out;
  std::uint32_t seed = 12345;
  for (int i = 0; i < n; ++i) {
    // The unsigned product wraps modulo 2^32, which is well defined, so the sequence is the same
    // on each platform. The seed also advances for empty glyphs.
    seed = seed * 1103515245u + 12345u;
    Glyph g;
    g.id = std::uint32_t(32 + i);
    // Index 0, 17, 34 and so on give empty boxes, six of them for n = 95. The others are 10..79
    // wide and 20..99 high.
    g.width = i % 17 == 0 ? 0 : int(10 + (seed >> 16) % 70);
    g.height = g.width == 0 ? 0 : int(20 + (seed >> 8) % 80);
    out.push_back(g);
  }
  return out;
}

// Spacing is demanded between glyphs but not towards the page edge: the 256x256 glyph must fit a
// 256 page although spacing is 2.
TEST(Pack, PlacesEveryGlyphInsideOnePowerOfTwoPageWithSpacing) {
  struct Case {
    const char* name;
    std::vector<Glyph> glyphs;
    int spacing, max_side;
  };
  const Case cases[] = {
      {"font-like set", font_like(95), 2, 4096},
      {"no spacing", font_like(95), 0, 4096},
      {"one glyph as large as the page", boxes({{256, 256}}), 2, 256},
      {"wide spacing, equal boxes", boxes({{30, 30}, {30, 30}, {30, 30}, {30, 30}, {30, 30}}), 16, 4096},
      {"only empty glyphs", boxes({{0, 0}, {0, 0}}), 2, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pack writes x and y into its argument, so it gets a copy and the case stays available for
    // comparing ids and widths by index.
    std::vector<Glyph> g = c.glyphs;
    int w = 0, h = 0;
    ASSERT_TRUE(bmfont::pack(g, c.spacing, c.max_side, w, h));
    // A power of two shares no bit with its predecessor (64 & 63 is 0). Zero would pass that test
    // too, hence the separate check for a positive side.
    EXPECT_TRUE(w > 0 && (w & (w - 1)) == 0 && h > 0 && (h & (h - 1)) == 0) << w << "x" << h;
    EXPECT_LE(std::max(w, h), c.max_side);
    for (std::size_t i = 0; i < g.size(); ++i) {
      EXPECT_EQ(g[i].id, c.glyphs[i].id);
      EXPECT_EQ(g[i].width, c.glyphs[i].width);
      EXPECT_TRUE(g[i].x >= 0 && g[i].y >= 0 && g[i].x + g[i].width <= w && g[i].y + g[i].height <= h)
          << "glyph " << g[i].id;
      for (std::size_t j = i + 1; j < g.size(); ++j) {
        const Glyph &a = g[i], &b = g[j];
        // An empty glyph covers no pixels, so it may share its position with another.
        if (a.width == 0 || b.width == 0) continue;
        // A gap on one axis is enough. With spacing 2, a glyph at x=0 of width 20 lets its
        // right-hand neighbour start at x=22 or later, whatever their rows.
        const bool apart = a.x + a.width + c.spacing <= b.x || b.x + b.width + c.spacing <= a.x ||
                           a.y + a.height + c.spacing <= b.y || b.y + b.height + c.spacing <= a.y;
        EXPECT_TRUE(apart) << "glyphs " << a.id << " and " << b.id << " closer than " << c.spacing;
      }
    }
  }
}

TEST(Pack, ChoosesTheSmallestPageAndIsRepeatable) {
  std::vector<Glyph> one = boxes({{100, 40}});
  int w = 0, h = 0;
  // A width of 100 needs 128 and a height of 40 needs 64; halving either side would cut the glyph.
  ASSERT_TRUE(bmfont::pack(one, 2, 4096, w, h));
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 64);

  std::vector<Glyph> a = font_like(95), b = font_like(95);
  std::reverse(b.begin(), b.end());  // input order must not change where a glyph lands
  int wa = 0, ha = 0, wb = 0, hb = 0;
  ASSERT_TRUE(bmfont::pack(a, 2, 4096, wa, ha));
  ASSERT_TRUE(bmfont::pack(b, 2, 4096, wb, hb));
  EXPECT_EQ(wa, wb);
  EXPECT_EQ(ha, hb);
  for (const Glyph& ga : a) {
    // The second list is reversed, so glyphs are matched by id and not by index. Positions of
    // empty glyphs are not compared.
    auto gb = std::find_if(b.begin(), b.end(), [&](const Glyph& x) { return x.id == ga.id; });
    ASSERT_NE(gb, b.end());
    if (ga.width > 0) {
      EXPECT_TRUE(ga.x == gb->x && ga.y == gb->y) << "glyph " << ga.id;
    }
  }
}

TEST(Pack, RefusesWhatDoesNotFitAndLeavesGlyphsUntouched) {
  // Two ways to fail: one box wider than the page, and five boxes of 40 where two side by side
  // would already need 40 + 2 + 40 = 82 of 64 pixels. The loop variable is a copy because elements
  // of an initializer list are const.
  for (auto glyphs : {boxes({{65, 10}}), boxes({{40, 40}, {40, 40}, {40, 40}, {40, 40}, {40, 40}})}) {
    // The value 7 marks the positions, so a partial result written before the refusal would show.
    for (Glyph& g : glyphs) g.x = g.y = 7;
    const std::vector<Glyph> before = glyphs;
    int w = -1, h = -1;
    EXPECT_FALSE(bmfont::pack(glyphs, 2, 64, w, h));
    EXPECT_EQ(w, -1);
    for (std::size_t i = 0; i < glyphs.size(); ++i) EXPECT_TRUE(glyphs[i].x == 7 && glyphs[i].y == 7);
    EXPECT_EQ(glyphs.size(), before.size());
  }
}

bmfont::Font small_font() {
  bmfont::Font f;
  f.face = "Ridori Round";
  f.size = 40;
  f.bold = true;
  f.padding = {1, 2, 3, 4};
  f.spacing_x = f.spacing_y = 2;
  f.outline = 3;
  f.line_height = 50;
  f.base = 38;
  f.scale_w = f.scale_h = 64;
  f.page_file = "font_0.png";
  f.chars = {{65, 0, 0, 20, 30, -1, 8, 22}, {66, 22, 0, 20, 30, 0, 8, 21}, {32, 0, 0, 0, 0, 0, 0, 9}};
  f.kernings = {{65, 66, -2}};
  return f;
}

TEST(Text, WritesWhatItParsesBack) {
  const bmfont::Font f = small_font();
  const std::string text = bmfont::to_text(f);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "info face=\"Ridori Round\" size=40 bold=1 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=1 aa=1 "
            "padding=1,2,3,4 spacing=2,2 outline=3");
  std::string error;
  const auto back = bmfont::parse(text, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->face, f.face);
  EXPECT_EQ(back->padding, f.padding);
  EXPECT_EQ(back->line_height, 50);
  EXPECT_EQ(back->base, 38);
  EXPECT_EQ(back->page_file, "font_0.png");
  ASSERT_EQ(back->chars.size(), 3u);
  EXPECT_EQ(back->chars[0].xoffset, -1);
  EXPECT_EQ(back->chars[1].x, 22);
  EXPECT_EQ(back->chars[2].xadvance, 9);
  ASSERT_EQ(back->kernings.size(), 1u);
  EXPECT_EQ(back->kernings[0].amount, -2);
  // The range is narrowed to 65..66 because the default 32..126 would report the many code points
  // this font does not have.
  EXPECT_TRUE(bmfont::problems(*back, 64, 64, 65, 66).empty());
}

// Swaps the first occurrence of `from`. A search string that is absent fails the test, because the
// unchanged text would otherwise be parsed as a good file. EXPECT is used since ASSERT cannot
// return from a function with a result.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Text, RejectsBrokenFilesNamingTheLine) {
  // The lines are info 1, common 2, page 3, chars 4, char 5..7, kernings 8 and kerning 9.
  const std::string good = bmfont::to_text(small_font());
  struct Case {
    std::string from, to, error;
  };
  const Case cases[] = {
      {"chars count=3", "chars count=4", "chars count=4 but 3 char records"},
      {"kernings count=1", "kernings count=0", "kernings count=0 but 1 kerning records"},
      {"char id=66 x=22", "char id=66 x=2z", "line 6: char: 'x' is not an integer"},
      {" width=20 height=30 xoffset=-1", " height=30 xoffset=-1", "line 5: char: missing key 'width'"},
      {"pages=1", "pages=2", "line 2: common: pages=2"},
      {"xadvance=21 page=0", "xadvance=21 page=1", "line 6: char: page=1 does not exist"},
      {"file=\"font_0.png\"", "file=\"font_0.png", "line 3: page: unterminated quote"},
      {"common ", "commons ", "line 2: unknown record 'commons'"},
      {"page id=0 file=\"font_0.png\"\n", "", "no page record"},
      {"amount=-2", "amount=-2 amount=3", "line 9: kerning: key 'amount' given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(bmfont::parse(replaced(good, c.from, c.to), error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// Each case spoils a fresh copy of the sound font. Moving glyph 66 to x=45 ends it at 65, one past
// the page; moving it to x=19 makes it share just column 19 with glyph 65. The 48-pixel case
// changes the declared and the real width together, so the two still agree and the size itself is
// at fault.
TEST(Check, FindsGlyphsOffThePageOverlapsAndMissingCodePoints) {
  struct Case {
    const char* fault;
    void (*spoil)(bmfont::Font&, int& page_w);
    std::uint32_t last = 66;  // code points 65..last must be there
  };
  const Case cases[] = {
      {"char 66 lies outside the 64x64 page", [](bmfont::Font& f, int&) { f.chars[1].x = 45; }},
      {"char 65 lies outside", [](bmfont::Font& f, int&) { f.chars[0].y = -1; }},
      {"chars 65 and 66 overlap", [](bmfont::Font& f, int&) { f.chars[1].x = 19; }},
      {"char 65 given twice", [](bmfont::Font& f, int&) { f.chars[1].id = 65; }},
      {"kerning 65,67 names a missing char", [](bmfont::Font& f, int&) { f.kernings[0].second = 67; }},
      {"page picture is 32x64, common says 64x64", [](bmfont::Font&, int& w) { w = 32; }},
      {"not a power of two", [](bmfont::Font& f, int& w) { f.scale_w = w = 48; }},
      {"base 60 does not lie within lineHeight 50", [](bmfont::Font& f, int&) { f.base = 60; }},
      {"code point 67 is missing", [](bmfont::Font&, int&) {}, 67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    bmfont::Font f = small_font();
    int page_w = 64;
    c.spoil(f, page_w);
    const auto found = bmfont::problems(f, page_w, 64, 65, c.last);
    // One change may cause several faults: giving glyph 66 the id 65 also leaves 66 missing. So
    // the expected message may stand anywhere in the list.
    const bool named = std::any_of(found.begin(), found.end(),
                                   [&](const std::string& p) { return p.find(c.fault) != std::string::npos; });
    EXPECT_TRUE(named) << (found.empty() ? "no fault found" : found.front());
  }
}

// The font the build rasterised: line height for small on-screen text, white glyphs on a dark rim.
TEST(BuiltFont, IsLargeWhiteAndOutlined) {
  std::ifstream in(RIDORI_FONT_FILE);
  ASSERT_TRUE(in) << RIDORI_FONT_FILE;
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto font = bmfont::parse(text.str(), error);
  ASSERT_TRUE(font) << error;
  EXPECT_GE(font->line_height, 90);
  EXPECT_LE(font->line_height, 110);
  EXPECT_FALSE(font->kernings.empty());

  std::string dir = RIDORI_FONT_FILE;
  // Keeps the path up to and including the last slash. Without a slash, rfind gives npos, adding 1
  // wraps to 0 and the directory becomes empty.
  dir.erase(dir.rfind('/') + 1);
  bmfont::Rgba page;
  ASSERT_TRUE(bmfont::read_png(dir + font->page_file, page, error)) << error;
  for (std::uint32_t id : {std::uint32_t('I'), std::uint32_t('O'), std::uint32_t('#')}) {
    auto g = std::find_if(font->chars.begin(), font->chars.end(), [&](const Glyph& x) { return x.id == id; });
    ASSERT_NE(g, font->chars.end());
    int white = 0, dark = 0, clear_edge = 0;
    for (int y = g->y; y < g->y + g->height; ++y)
      for (int x = g->x; x < g->x + g->width; ++x) {
        const std::uint8_t* p = &page.pixels[std::size_t((y * page.width + x) * 4)];
        if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
        // The limits admit the default outline colour of make_bmfont, 0,47,47.
        if (p[3] == 255 && p[0] < 40 && p[1] < 80 && p[2] < 80) ++dark;
        const bool edge = x == g->x || y == g->y || x == g->x + g->width - 1 || y == g->y + g->height - 1;
        // Counts border pixels that are less than half opaque. A 40x90 rectangle has 256 of them
        // and more than 40 must be clear; a shape sliced off by its rectangle would leave opaque
        // pixels along the cut.
        if (edge && p[3] < 128) ++clear_edge;
      }
    EXPECT_GT(white, g->width * 2) << "glyph " << id << " has no white fill";
    EXPECT_GT(dark, g->width) << "glyph " << id << " has no dark outline";
    EXPECT_GT(clear_edge, g->width) << "glyph " << id << " is cut at its rectangle";
  }
}

}  // namespace
