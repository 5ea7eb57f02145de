// make_bmfont: rasterises an outline font into a bitmap font, a BMFont text file plus one PNG page.
// Glyphs are filled white (so a label's colour tints them) over a baked dark outline, straight alpha.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <hb.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bmfont.h"
#include "png_io.h"

namespace fs = std::filesystem;

namespace {

// Turns an outline font into a text description and a page picture. Arguments are parsed into one
// options record, which then drives a single pass: each code point is loaded, stroked, rendered to
// coverage maps and composed into a coloured raster, after which all rasters are packed and copied
// onto the page. Pair kerning is measured separately with HarfBuzz from the same font file.
// Rasters, code points and packed glyphs are parallel lists joined by index, so their order must
// stay the same throughout. Errors travel back as a value carrying the exit status, and the output
// files get their final names last.
constexpr const char* kUsage =
    "usage: make_bmfont --font FILE --out DIR [options]\n"
    "Rasterises FILE (TrueType/OpenType) into DIR/NAME.fnt (BMFont text format) and DIR/NAME_0.png\n"
    "(one power-of-two RGBA page, straight alpha): white glyphs over a dark outline.\n"
    "\n"
    "  --font FILE     outline font to rasterise (required)\n"
    "  --out DIR       output directory, created when missing (required)\n"
    "  --name NAME     file name stem (default: font)\n"
    "  --face NAME     face name written into the info record (default: the font's family name)\n"
    "  --size PX       em size in pixels, 8..400 (default: 80)\n"
    "  --outline PX    outline thickness in pixels, 0..32 (default: 5)\n"
    "  --colour R,G,B  outline colour (default: 0,47,47)\n"
    "  --first CP      first code point (default: 32)\n"
    "  --last CP       last code point, at most first+1023 (default: 126)\n"
    "  --spacing PX    free pixels between glyphs on the page, 0..16 (default: 2)\n"
    "  --max-page PX   largest page side, a power of two 64..8192 (default: 4096)\n"
    "  --help          show this text\n"
    "\n"
    "Code points the font lacks are left out and counted on stderr. The same inputs always give\n"
    "byte-identical files; nothing is written unless both files could be made.\n";

// The defaults are repeated in the usage text, so change both together. The code points are long
// because the number parser writes straight into them.
struct Options {
  std::string font, out, name = "font", face;
  int size = 80, outline = 5, spacing = 2, max_page = 4096;
  int colour[3] = {0, 47, 47};
  long first = 32, last = 126;
};

// A one-line error for the caller; the value tells the exit status (2: usage, 1: failure).
struct Failure {
  int status;
  std::string message;
};

// Succeeds when the whole string is one decimal number: "12px", "+5", " 5" and an empty string are
// refused, and so is a value too large for long. Negative numbers pass, so callers check the
// range.
bool parse_int(std::string_view s, long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Fills `o` from the arguments and returns nothing on success. A help request also returns
// nothing, sets `help` and leaves the rest unread, so the caller must look at `help` before using
// the options. When an option is repeated, the last value wins.
std::optional<Failure> parse_args(int argc, char** argv, Options& o, bool& help) {
  auto usage = [](std::string m) { return Failure{2, std::move(m)}; };
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
      return std::nullopt;
    }
    if (a.substr(0, 2) != "--") return usage("unexpected argument '" + std::string(a) + "' (see --help)");
    if (i + 1 >= argc) return usage("option " + std::string(a) + " needs a value");
    // The next argument is taken as the value whatever it looks like, even if it starts with two
    // dashes.
    std::string_view v = argv[++i];
    // Writes `out` before checking the range, so on failure it may hold a refused value; the
    // caller then gives up on the options altogether.
    auto number = [&](long lo, long hi, long& out) -> std::optional<Failure> {
      if (!parse_int(v, out) || out < lo || out > hi)
        return usage("option " + std::string(a) + " wants a whole number in " + std::to_string(lo) + ".." +
                     std::to_string(hi) + ", got '" + std::string(v) + "'");
      return std::nullopt;
    };
    long n = 0;
    // An empty `bad` means the number was accepted, which is why the branches below store the
    // option when the assignment yields nothing.
    std::optional<Failure> bad;
    if (a == "--font") o.font = v;
    else if (a == "--out") o.out = v;
    else if (a == "--name") o.name = v;
    else if (a == "--face") o.face = v;
    else if (a == "--size") { if (!(bad = number(8, 400, n))) o.size = int(n); }
    else if (a == "--outline") { if (!(bad = number(0, 32, n))) o.outline = int(n); }
    else if (a == "--spacing") { if (!(bad = number(0, 16, n))) o.spacing = int(n); }
    else if (a == "--max-page") {
      if (!(bad = number(64, 8192, n))) {
        // A power of two has a single bit set: 64 & 63 is 0, while 96 & 95 is 64 and is refused.
        // The range check has already excluded zero.
        if (n & (n - 1)) return usage("option --max-page wants a power of two, got '" + std::string(v) + "'");
        o.max_page = int(n);
      }
    } else if (a == "--first") bad = number(0, 0x10FFFF, o.first);
    else if (a == "--last") bad = number(0, 0x10FFFF, o.last);
    else if (a == "--colour") {
      std::string s(v);
      long c[3];
      // For "0,47,47" the commas are at 1 and 4, giving the parts "0", "47" and "47". A fourth
      // number would stay in the last part, "47,9", and fail to parse.
      std::size_t p0 = s.find(','), p1 = p0 == std::string::npos ? p0 : s.find(',', p0 + 1);
      // The order matters: the positions are checked before they are used for cutting, and the
      // range test comes last because c is uninitialised until all three parts have parsed.
      if (p1 == std::string::npos || !parse_int(std::string_view(s).substr(0, p0), c[0]) ||
          !parse_int(std::string_view(s).substr(p0 + 1, p1 - p0 - 1), c[1]) ||
          !parse_int(std::string_view(s).substr(p1 + 1), c[2]) ||
          std::any_of(c, c + 3, [](long x) { return x < 0 || x > 255; }))
        return usage("option --colour wants R,G,B with each 0..255, got '" + s + "'");
      for (int k = 0; k < 3; ++k) o.colour[k] = int(c[k]);
    } else
      return usage("unknown option '" + std::string(a) + "' (see --help)");
    if (bad) return bad;
  }
  if (o.font.empty()) return usage("--font FILE is required (see --help)");
  if (o.out.empty()) return usage("--out DIR is required (see --help)");
  // The name becomes part of the output paths and of the quoted page name in the text file, so it
  // may hold neither a slash nor a double quote.
  if (o.name.empty() || o.name.find('/') != std::string::npos || o.name.find('"') != std::string::npos ||
      o.name == "." || o.name == "..")
    return usage("--name must be a plain file name stem, got '" + o.name + "'");
  if (o.face.find('"') != std::string::npos) return usage("--face must not contain a double quote");
  // Checked after the loop because the two options may come in either order. The default 32..126
  // has a difference of 94 and means 95 code points.
  if (o.last < o.first || o.last - o.first > 1023)
    return usage("--first/--last must give 1..1024 code points, got " + std::to_string(o.first) + ".." +
                 std::to_string(o.last));
  return std::nullopt;
}

// These deleters let unique_ptr own FreeType handles, so the early returns in run need no cleanup
// code. unique_ptr does not call a deleter for a null handle.
struct FtLibraryDeleter { void operator()(FT_Library l) const { FT_Done_FreeType(l); } };
struct FtFaceDeleter { void operator()(FT_Face f) const { FT_Done_Face(f); } };
struct FtStrokerDeleter { void operator()(FT_Stroker s) const { FT_Stroker_Done(s); } };
struct FtGlyphDeleter { void operator()(FT_Glyph g) const { FT_Done_Glyph(g); } };
using FtLibrary = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;
using FtStroker = std::unique_ptr<std::remove_pointer_t<FT_Stroker>, FtStrokerDeleter>;
using FtGlyph = std::unique_ptr<std::remove_pointer_t<FT_Glyph>, FtGlyphDeleter>;

// HarfBuzz objects are reference counted: destroy gives up one reference, and a face keeps its
// blob alive by holding its own.
struct HbBlobDeleter { void operator()(hb_blob_t* b) const { hb_blob_destroy(b); } };
struct HbFaceDeleter { void operator()(hb_face_t* f) const { hb_face_destroy(f); } };
struct HbFontDeleter { void operator()(hb_font_t* f) const { hb_font_destroy(f); } };
struct HbBufferDeleter { void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); } };

// One rendered coverage map with its place relative to the pen (top is above the baseline).
struct Coverage {
  int left = 0, top = 0, width = 0, rows = 0;
  std::vector<std::uint8_t> values;
};

// Turns `glyph` into a bitmap glyph in place and copies its coverage map.
bool render(FtGlyph& glyph, Coverage& out) {
  // FreeType replaces the pointer and, with the last argument 1, frees the outline on success.
  // Ownership is therefore released first; otherwise the outline would be freed twice.
  FT_Glyph g = glyph.release();
  const FT_Error e = FT_Glyph_To_Bitmap(&g, FT_RENDER_MODE_NORMAL, nullptr, 1);
  glyph.reset(g);  // the bitmap on success, the outline untouched on failure
  if (e) return false;
  auto* bm = reinterpret_cast<FT_BitmapGlyph>(g);
  out.left = bm->left;
  out.top = bm->top;
  out.width = int(bm->bitmap.width);
  out.rows = int(bm->bitmap.rows);
  out.values.assign(std::size_t(out.width) * std::size_t(out.rows), 0);
  // Source rows lie `pitch` bytes apart, which may be more than the width, while the copy is
  // packed with no gap between rows.
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.width; ++x)
      out.values[std::size_t(y * out.width + x)] = bm->bitmap.buffer[y * bm->bitmap.pitch + x];
  return true;
}

struct Raster {
  bmfont::Glyph glyph;  // width/height/offsets/advance; x/y come from packing
  std::vector<std::uint8_t> rgba;
};

// Fill over outline, straight alpha; fully clear pixels take the outline colour so that filtering
// at glyph edges blends towards the outline and never towards black.
Raster compose(std::uint32_t id, const Coverage& fill, const Coverage* border, const int colour[3], int advance,
               int base) {
  Raster r;
  r.glyph.id = id;
  r.glyph.xadvance = advance;
  // A glyph without ink, such as a space, keeps its id and advance and gets a 0x0 rectangle with
  // no pixels.
  if (fill.width == 0 && (!border || border->width == 0)) return r;
  // Coordinates are relative to the pen with y pointing up; right and bottom are exclusive. A fill
  // at left 3, top 30 of 20x30 and a border at left -2, top 35 of 30x40 join to -2..28 by -5..35,
  // so the canvas is 30x40.
  int left = fill.left, top = fill.top, right = fill.left + fill.width, bottom = fill.top - fill.rows;
  if (border && border->width > 0) {
    left = std::min(left, border->left);
    top = std::max(top, border->top);
    right = std::max(right, border->left + border->width);
    bottom = std::min(bottom, border->top - border->rows);
  }
  const int w = right - left, h = top - bottom;
  r.glyph.width = w;
  r.glyph.height = h;
  r.glyph.xoffset = left;
  // Turns the height above the baseline into a distance down from the top of the line: with base
  // 50 and top 35 the glyph starts 15 pixels down.
  r.glyph.yoffset = base - top;
  r.rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0);
  auto sample = [&](const Coverage& c, int x, int y) -> double {
    // Canvas row y and map row r both lie (top - y) = (c.top - r) pixels above the baseline.
    const int cx = x + left - c.left, cy = y + c.top - top;
    // The fill is usually smaller than the canvas, so a position outside a map counts as no
    // coverage.
    if (cx < 0 || cy < 0 || cx >= c.width || cy >= c.rows) return 0.0;
    return c.values[std::size_t(cy * c.width + cx)] / 255.0;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double af = sample(fill, x, y);
      const double ao = border ? sample(*border, x, y) : 0.0;
      // The fill lies over the outline, which shows through where the fill is partial. With af 0.5
      // and ao 1 the alpha is 1, and a channel whose outline value is 47 becomes 127.5 + 23.5 =
      // 151.
      const double a = af + ao * (1.0 - af);
      std::uint8_t* p = &r.rgba[std::size_t((y * w + x) * 4)];
      for (int k = 0; k < 3; ++k) {
        // Dividing by the alpha turns the weighted sum back into a straight colour. The test for a
        // > 0 avoids a division by zero on clear pixels.
        const double c = a > 0.0 ? (255.0 * af + colour[k] * ao * (1.0 - af)) / a : colour[k];
        p[k] = std::uint8_t(std::lround(std::clamp(c, 0.0, 255.0)));
      }
      p[3] = std::uint8_t(std::lround(a * 255.0));
    }
  return r;
}

// Pair adjustments from the font's positioning tables, in whole pixels at the raster size.
std::vector<bmfont::Kerning> kernings(const std::string& path, const std::vector<std::uint32_t>& ids, int size) {
  std::vector<bmfont::Kerning> out;
  std::unique_ptr<hb_blob_t, HbBlobDeleter> blob(hb_blob_create_from_file(path.c_str()));
  std::unique_ptr<hb_face_t, HbFaceDeleter> face(hb_face_create(blob.get(), 0));
  std::unique_ptr<hb_font_t, HbFontDeleter> font(hb_font_create(face.get()));
  const int upem = int(hb_face_get_upem(face.get()));
  if (upem <= 0) return out;
  // With the scale set to the units per em, positions come back in font units, so rounding to
  // pixels happens just once, at the end.
  hb_font_set_scale(font.get(), upem, upem);
  hb_feature_t features[4];
  // Ligatures and contextual alternates are switched off so that a pair stays two separate glyphs;
  // kerning is asked for explicitly.
  const char* names[] = {"liga=0", "clig=0", "calt=0", "kern=1"};
  for (int i = 0; i < 4; ++i) hb_feature_from_string(names[i], -1, &features[i]);
  std::unique_ptr<hb_buffer_t, HbBufferDeleter> buf(hb_buffer_create());
  // Order counts in a pair, so both (a, b) and (b, a) are shaped, as well as a letter with itself.
  // The work grows with the square of the count: 95 code points mean up to 9025 shapings.
  for (std::uint32_t a : ids) {
    hb_codepoint_t ga = 0;
    if (!hb_font_get_nominal_glyph(font.get(), a, &ga)) continue;
    const hb_position_t alone = hb_font_get_glyph_h_advance(font.get(), ga);
    for (std::uint32_t b : ids) {
      // Clearing also drops direction, script and language, so they are set again for each pair.
      hb_buffer_clear_contents(buf.get());
      const std::uint32_t pair[2] = {a, b};
      hb_buffer_add_utf32(buf.get(), pair, 2, 0, 2);
      hb_buffer_set_direction(buf.get(), HB_DIRECTION_LTR);
      hb_buffer_set_script(buf.get(), HB_SCRIPT_LATIN);
      hb_buffer_set_language(buf.get(), hb_language_from_string("en", -1));
      hb_shape(font.get(), buf.get(), features, 4);
      unsigned n = 0;
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf.get(), &n);
      // If shaping still merged or split the pair, the positions no longer belong to the two
      // characters one to one.
      if (n != 2) continue;
      // A font may kern by changing the first glyph's advance or by shifting the second, so both
      // are added. With 1000 units per em and size 80, an advance of 550 instead of 600 gives -50
      // * 80 / 1000 = -4 pixels; a delta of -5 gives -0.4, rounds to 0 and is dropped.
      const long delta = long(pos[0].x_advance) + long(pos[1].x_offset) - long(alone);
      const int px = int(std::lround(double(delta) * size / upem));
      if (px != 0) out.push_back({a, b, px});
    }
  }
  return out;
}

bool write_file(const fs::path& path, const std::string& data, std::string& error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
  // Closing flushes the buffer, so a write error that appears only then is still caught by the
  // test below. A failed open leaves the stream in a failed state and ends up there too.
  f.close();
  if (!f) {
    error = "cannot write '" + path.string() + "'";
    return false;
  }
  return true;
}

// Does the whole conversion and returns nothing on success. The owning handles are declared after
// the library they come from, so they are destroyed before it.
std::optional<Failure> run(const Options& o) {
  auto fail = [](std::string m) { return Failure{1, std::move(m)}; };
  FT_Library lib_raw = nullptr;
  if (FT_Init_FreeType(&lib_raw)) return fail("FreeType does not start");
  FtLibrary lib(lib_raw);
  FT_Face face_raw = nullptr;
  if (FT_Error e = FT_New_Face(lib.get(), o.font.c_str(), 0, &face_raw))
    return fail("cannot open font '" + o.font + "' (FreeType error " + std::to_string(e) + ")");
  FtFace face(face_raw);
  if (!FT_IS_SCALABLE(face.get())) return fail("font '" + o.font + "' has no outlines");
  if (FT_Set_Pixel_Sizes(face.get(), 0, FT_UInt(o.size))) return fail("cannot size font '" + o.font + "'");
  FT_Stroker stroker_raw = nullptr;
  if (FT_Stroker_New(lib.get(), &stroker_raw)) return fail("FreeType has no stroker");
  FtStroker stroker(stroker_raw);
  // The radius is in 1/64 pixel: an outline of 5 becomes 320.
  FT_Stroker_Set(stroker.get(), FT_Fixed(o.outline) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);

  // These metrics are in 1/64 pixel and hold for the size set above, so they must be read after
  // it.
  const FT_Size_Metrics& m = face->size->metrics;
  const int ascender = int(std::lround(m.ascender / 64.0));
  const int line = int(std::lround(m.height / 64.0));
  // The baseline moves down by the outline so that the rim of a glyph reaching the ascender still
  // starts at or below the top of the line.
  const int base = ascender + o.outline;

  std::vector<Raster> rasters;
  std::vector<std::uint32_t> ids;
  int missing = 0;
  for (long cp = o.first; cp <= o.last; ++cp) {
    const FT_UInt index = FT_Get_Char_Index(face.get(), FT_ULong(cp));
    // Index 0 is the font's glyph for missing characters; drawing it would fill the page with
    // placeholder boxes.
    if (index == 0) {
      ++missing;
      continue;
    }
    if (FT_Load_Glyph(face.get(), index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
      return fail("cannot load the glyph of code point " + std::to_string(cp));
    // The linear advance is unhinted and in 1/65536 pixel. The outline is not added to it, so the
    // rim does not widen the text.
    const int advance = int(std::lround(face->glyph->linearHoriAdvance / 65536.0));
    FT_Glyph raw = nullptr;
    // The face has one glyph slot that the next load overwrites, so the glyph is copied out.
    if (FT_Get_Glyph(face->glyph, &raw)) return fail("cannot copy glyph " + std::to_string(cp));
    FtGlyph fill_glyph(raw), border_glyph;
    if (o.outline > 0) {
      // Stroking consumes its input, and the fill is still needed, hence a second copy.
      if (FT_Glyph_Copy(fill_glyph.get(), &raw)) return fail("cannot copy glyph " + std::to_string(cp));
      // The arguments 0 and 1 ask for the outer border and for freeing the input. Filled, that
      // border is a solid, fatter glyph, and the white fill is laid over it.
      const FT_Error e = FT_Glyph_StrokeBorder(&raw, stroker.get(), 0, 1);
      border_glyph.reset(raw);  // the border on success, the copy on failure
      if (e) return fail("cannot stroke glyph " + std::to_string(cp));
    }
    Coverage fill, border;
    // Without an outline there is no border glyph, so the second render is skipped and compose
    // gets a null border.
    if (!render(fill_glyph, fill) || (border_glyph && !render(border_glyph, border)))
      return fail("cannot render glyph " + std::to_string(cp));
    rasters.push_back(compose(std::uint32_t(cp), fill, border_glyph ? &border : nullptr, o.colour, advance, base));
    ids.push_back(std::uint32_t(cp));
  }
  if (rasters.empty()) return fail("font '" + o.font + "' has none of the code points asked for");

  std::vector<bmfont::Glyph> glyphs;
  for (const Raster& r : rasters) glyphs.push_back(r.glyph);
  int page_w = 0, page_h = 0;
  // pack sets x and y in place and must keep the order, since glyph i is later matched with raster
  // i.
  if (!bmfont::pack(glyphs, o.spacing, o.max_page, page_w, page_h))
    return fail("the glyphs do not fit on one " + std::to_string(o.max_page) + "x" + std::to_string(o.max_page) +
                " page; lower --size or raise --max-page");

  bmfont::Rgba page;
  page.width = page_w;
  page.height = page_h;
  page.pixels.resize(std::size_t(page_w) * std::size_t(page_h) * 4);
  // Free page area gets the outline colour at zero alpha, like the clear pixels inside a glyph, so
  // filtering across a rectangle's edge brings in no black.
  for (std::size_t i = 0; i < page.pixels.size(); i += 4) {
    for (int k = 0; k < 3; ++k) page.pixels[i + std::size_t(k)] = std::uint8_t(o.colour[k]);
    page.pixels[i + 3] = 0;
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const bmfont::Glyph& g = glyphs[i];
    // Copies row by row at 4 bytes per pixel. On a page 1024 wide, a glyph at (10, 3) starts at
    // byte (3 * 1024 + 10) * 4 = 12328. Empty glyphs have no rows, so their empty pixel list is
    // not touched.
    for (int y = 0; y < g.height; ++y)
      std::copy_n(&rasters[i].rgba[std::size_t(y * g.width * 4)], std::size_t(g.width) * 4,
                  &page.pixels[(std::size_t(g.y + y) * std::size_t(page_w) + std::size_t(g.x)) * 4]);
  }

  bmfont::Font font;
  font.face = o.face.empty() ? std::string(face->family_name ? face->family_name : "") : o.face;
  font.size = o.size;
  font.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  font.padding = {0, 0, 0, 0};
  font.spacing_x = font.spacing_y = o.spacing;
  font.outline = o.outline;
  // The rim adds its thickness above and below, so a line of 94 with an outline of 5 becomes 104.
  font.line_height = line + 2 * o.outline;
  font.base = base;
  font.scale_w = page_w;
  font.scale_h = page_h;
  font.page_file = o.name + "_0.png";
  font.chars = glyphs;
  font.kernings = kernings(o.font, ids, o.size);

  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) return fail("cannot create '" + o.out + "': " + ec.message());
  const fs::path dir(o.out);
  const fs::path fnt = dir / (o.name + ".fnt"), png = dir / font.page_file;
  // The temporary files sit in the target directory so that the final rename stays within one file
  // system.
  const fs::path fnt_tmp = dir / ("." + o.name + ".fnt.part"), png_tmp = dir / ("." + font.page_file + ".part");
  std::string error;
  if (!bmfont::write_png(png_tmp.string(), page, error) || !write_file(fnt_tmp, bmfont::to_text(font), error)) {
    fs::remove(png_tmp, ec);
    fs::remove(fnt_tmp, ec);
    return fail(error);
  }
  // The picture is moved first, so the text file does not appear under its new name ahead of the
  // page it refers to.
  fs::rename(png_tmp, png, ec);
  if (!ec) fs::rename(fnt_tmp, fnt, ec);
  if (ec) {
    fs::remove(png_tmp, ec);
    fs::remove(fnt_tmp, ec);
    return fail("cannot move the results into '" + o.out + "'");
  }
  // Missing code points are reported but do not count as failure.
  if (missing > 0)
    std::fprintf(stderr, "make_bmfont: %d code points are not in '%s' and were left out\n", missing, o.font.c_str());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  std::optional<Failure> f = parse_args(argc, argv, o, help);
  // Help is tested first because parse_args returns no failure for it, even though the required
  // options may be unset.
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!f) f = run(o);
  if (f) {
    std::fprintf(stderr, "make_bmfont: %s\n", f->message.c_str());
    return f->status;
  }
  return 0;
}
