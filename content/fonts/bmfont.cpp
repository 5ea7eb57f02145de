/*
 * Lays glyph boxes out on a single texture page and writes, reads and checks the font description
 * in BMFont text form. pack() tries page sizes from small to large, running the shelf packer on a
 * copy of the glyphs each time; the positions and page size it yields belong in the Font before
 * to_text() writes it. parse() goes the other way: it splits each line into a tag and key=value
 * pairs, then pulls typed fields out through Reader, stopping at the first error. It checks syntax
 * and record counts, while problems() judges geometry and coverage and gathers its findings in a
 * list.
 */
#include "bmfont.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <utility>

namespace bmfont {
namespace {

// v & (v - 1) clears the lowest set bit, so nothing is left when there was just one: 64 & 63 is 0,
// but 96 & 95 is 64. Zero and negative values are ruled out first.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Candidate pages from small to large; for equal area the wider one first.
std::vector<std::pair<int, int>> page_sizes(int max_side) {
  // Sides double from 16, and only squares and pages twice as wide as high are kept. For max_side
  // 64 that gives 16x16, 32x16, 32x32, 64x32 and 64x64. Below 16 the list is empty, and pack()
  // then fails.
  std::vector<std::pair<int, int>> sizes;
  for (int w = 16; w <= max_side; w *= 2)
    for (int h = 16; h <= max_side; h *= 2)
      if (h <= w && w <= 2 * h) sizes.emplace_back(w, h);
  std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) {
    long aa = long(a.first) * a.second, bb = long(b.first) * b.second;
    return aa != bb ? aa < bb : a.first > b.first;
  });
  return sizes;
}

// Shelf packing in the given order; false when a glyph does not fit.
bool shelf(std::vector<Glyph>& glyphs, const std::vector<std::size_t>& order, int spacing, int w, int h) {
  // x and y are the next free corner and shelf_h the tallest glyph on the current shelf. Positions
  // are written as it goes, so a false return leaves the glyphs partly changed; callers should
  // pass a copy.
  int x = 0, y = 0, shelf_h = 0;
  for (std::size_t i : order) {
    Glyph& g = glyphs[i];
    // Blank glyphs, such as a space, take no room and no spacing; they only get a defined
    // position.
    if (g.width == 0 || g.height == 0) {
      g.x = g.y = 0;
      continue;
    }
    // Spacing is kept between glyphs but not demanded at the right edge. With w 32 and spacing 1,
    // widths 15 and 10 start at 0 and 16; a width of 6 would start at 27 and end at 33, so it
    // opens a new shelf. An empty shelf is never wrapped, which leaves a glyph wider than the page
    // to the test below.
    if (x > 0 && x + g.width > w) {
      y += shelf_h + spacing;
      x = 0;
      shelf_h = 0;
    }
    if (g.width > w || y + g.height > h) return false;
    g.x = x;
    g.y = y;
    x += g.width + spacing;
    shelf_h = std::max(shelf_h, g.height);
  }
  return true;
}

// key=value pairs of one record; values may be quoted and then hold spaces.
struct Record {
  std::string tag;
  // The transparent comparator lets Reader look keys up by string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
};

std::optional<Record> split_record(std::string_view line, std::string& error) {
  Record r;
  std::size_t i = 0;
  // A carriage return counts as blank, so files with CRLF line ends parse the same way.
  auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  };
  skip();
  std::size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
  r.tag = std::string(line.substr(start, i - start));
  for (skip(); i < line.size(); skip()) {
    start = i;
    while (i < line.size() && line[i] != '=' && line[i] != ' ') ++i;
    // The equals sign must follow the key directly: "x =5" is refused.
    if (i >= line.size() || line[i] != '=') {
      error = r.tag + ": expected key=value near '" + std::string(line.substr(start, 20)) + "'";
      return std::nullopt;
    }
    std::string key(line.substr(start, i - start));
    ++i;
    std::string value;
    if (i < line.size() && line[i] == '"') {
      // There are no escapes: a quoted value runs to the very next quote and may be empty.
      std::size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) {
        error = r.tag + ": unterminated quote in '" + key + "'";
        return std::nullopt;
      }
      value = std::string(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      value = std::string(line.substr(start, i - start));
    }
    // emplace() does not overwrite, so a repeated key shows up here and is reported instead of one
    // value quietly winning.
    if (!r.values.emplace(key, value).second) {
      error = r.tag + ": key '" + key + "' given twice";
      return std::nullopt;
    }
  }
  return r;
}

// 'text', built by appending (GCC 12 misreads "'" + std::string(...) as an overlapping copy).
std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text);
  out += '\'';
  return out;
}

// Typed access to one record. Each method returns false after writing a message with the record's
// tag, so calls can be chained with || and stop at the first failure. It keeps references only:
// the record and the error string must outlive it.
class Reader {
 public:
  Reader(const Record& r, std::string& error) : r_(r), error_(error) {}

  bool integer(std::string_view key, int& out) {
    auto it = r_.values.find(key);
    if (it == r_.values.end()) return fail("missing key " + quoted(key));
    const std::string& v = it->second;
    // from_chars skips no blanks and stops at the first character it cannot use, so end must reach
    // the end of the value. "12px", an empty value and a number too large for int are all refused.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size())
      return fail(quoted(key) + " is not an integer: " + quoted(v));
    return true;
  }
  // Read as int first, so a minus sign is reported as such; the largest code accepted is
  // 2147483647.
  bool code(std::string_view key, std::uint32_t& out) {
    int v = 0;
    if (!integer(key, v)) return false;
    if (v < 0) return fail(quoted(key) + " is negative");
    out = std::uint32_t(v);
    return true;
  }
  bool text(std::string_view key, std::string& out) {
    auto it = r_.values.find(key);
    if (it == r_.values.end()) return fail("missing key " + quoted(key));
    out = it->second;
    return true;
  }
  bool list(std::string_view key, int* out, std::size_t n) {
    std::string v;
    if (!text(key, v)) return false;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Every value but the last must end at a comma, and the last takes all the rest. For n = 2,
      // "1" fails here for want of a comma, while "1,2,3" fails below because "2,3" is not one
      // integer.
      std::size_t end = k + 1 < n ? v.find(',', pos) : v.size();
      if (end == std::string::npos) return fail(quoted(key) + " needs " + std::to_string(n) + " values");
      auto [p, ec] = std::from_chars(v.data() + pos, v.data() + end, out[k]);
      if (ec != std::errc() || p != v.data() + end) return fail(quoted(key) + " is not a list of integers");
      pos = end + 1;
    }
    return true;
  }

 private:
  bool fail(std::string msg) {
    error_ = r_.tag + ": " + std::move(msg);
    return false;
  }
  const Record& r_;
  std::string& error_;
};

}  // namespace

bool pack(std::vector<Glyph>& glyphs, int spacing, int max_side, int& page_w, int& page_h) {
  // Indices are sorted rather than glyphs, so the caller's order survives the packing.
  std::vector<std::size_t> order(glyphs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Tall glyphs first keeps glyphs of like height on one shelf and wastes little space above them.
  // Width and then id settle ties, so the layout does not depend on the input order when ids are
  // unique.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Glyph &ga = glyphs[a], &gb = glyphs[b];
    if (ga.height != gb.height) return ga.height > gb.height;
    if (ga.width != gb.width) return ga.width > gb.width;
    return ga.id < gb.id;
  });
  for (auto [w, h] : page_sizes(max_side)) {
    // Each size starts from a fresh copy, because a failed shelf() has already moved some glyphs.
    // When no size fits, glyphs, page_w and page_h are left untouched.
    std::vector<Glyph> trial = glyphs;
    if (shelf(trial, order, spacing, w, h)) {
      glyphs = std::move(trial);
      page_w = w;
      page_h = h;
      return true;
    }
  }
  return false;
}

std::string to_text(const Font& f) {
  std::ostringstream o;
  // The face and page file names go out between quotes unescaped, so they must not contain a quote
  // or a line break if parse() is to read them back.
  o << "info face=\"" << f.face << "\" size=" << f.size << " bold=" << (f.bold ? 1 : 0)
    << " italic=0 charset=\"\" unicode=1 stretchH=100 smooth=1 aa=1 padding=" << f.padding[0] << ','
    << f.padding[1] << ',' << f.padding[2] << ',' << f.padding[3] << " spacing=" << f.spacing_x << ','
    << f.spacing_y << " outline=" << f.outline << '\n';
  // One page with id 0 is all that parse() accepts, so these numbers are fixed here and in the
  // char records.
  o << "common lineHeight=" << f.line_height << " base=" << f.base << " scaleW=" << f.scale_w
    << " scaleH=" << f.scale_h << " pages=1 packed=0\n";
  o << "page id=0 file=\"" << f.page_file << "\"\n";
  // The counts come from the vectors themselves and therefore match the records below, which
  // parse() insists on.
  o << "chars count=" << f.chars.size() << '\n';
  for (const Glyph& g : f.chars)
    o << "char id=" << g.id << " x=" << g.x << " y=" << g.y << " width=" << g.width << " height=" << g.height
      << " xoffset=" << g.xoffset << " yoffset=" << g.yoffset << " xadvance=" << g.xadvance
      << " page=0 chnl=15\n";
  o << "kernings count=" << f.kernings.size() << '\n';
  for (const Kerning& k : f.kernings)
    o << "kerning first=" << k.first << " second=" << k.second << " amount=" << k.amount << '\n';
  return o.str();
}

// Returns the font, or nullopt with error set to the line number and cause. Keys that no Reader
// call asks for are ignored, but an unknown record tag is an error.
std::optional<Font> parse(std::string_view text, std::string& error) {
  Font f;
  bool seen_info = false, seen_common = false, seen_page = false;
  std::optional<int> declared_chars, declared_kernings;
  int line_no = 0;
  auto fail = [&](const std::string& msg) {
    error = "line " + std::to_string(line_no) + ": " + msg;
    return std::nullopt;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    // Blank lines are skipped after being counted, so reported line numbers match the file.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    std::string msg;
    auto rec = split_record(line, msg);
    if (!rec) return fail(msg);
    // The reader writes its failure text into msg, which fail() then prefixes with the line
    // number.
    Reader r(*rec, msg);
    if (rec->tag == "info") {
      int bold = 0;
      if (!r.text("face", f.face) || !r.integer("size", f.size) || !r.integer("bold", bold) ||
          !r.list("padding", f.padding.data(), 4) || !r.integer("outline", f.outline))
        return fail(msg);
      int spacing[2];
      if (!r.list("spacing", spacing, 2)) return fail(msg);
      f.spacing_x = spacing[0];
      f.spacing_y = spacing[1];
      f.bold = bold != 0;
      seen_info = true;
    } else if (rec->tag == "common") {
      int pages = 0;
      if (!r.integer("lineHeight", f.line_height) || !r.integer("base", f.base) ||
          !r.integer("scaleW", f.scale_w) || !r.integer("scaleH", f.scale_h) || !r.integer("pages", pages))
        return fail(msg);
      if (pages != 1) return fail("common: pages=" + std::to_string(pages) + ", only one page is supported");
      seen_common = true;
    } else if (rec->tag == "page") {
      int id = 0;
      if (!r.integer("id", id) || !r.text("file", f.page_file)) return fail(msg);
      if (id != 0 || seen_page) return fail("page: only page id=0 is supported");
      if (f.page_file.empty()) return fail("page: empty file name");
      seen_page = true;
    } else if (rec->tag == "chars") {
      int n = 0;
      if (!r.integer("count", n)) return fail(msg);
      // Only remembered here and compared after the loop, so the count may stand before or after
      // the char records.
      declared_chars = n;
    } else if (rec->tag == "char") {
      Glyph g;
      int page = 0;
      if (!r.code("id", g.id) || !r.integer("x", g.x) || !r.integer("y", g.y) || !r.integer("width", g.width) ||
          !r.integer("height", g.height) || !r.integer("xoffset", g.xoffset) || !r.integer("yoffset", g.yoffset) ||
          !r.integer("xadvance", g.xadvance) || !r.integer("page", page))
        return fail(msg);
      if (page != 0) return fail("char: page=" + std::to_string(page) + " does not exist");
      f.chars.push_back(g);
    } else if (rec->tag == "kernings") {
      int n = 0;
      if (!r.integer("count", n)) return fail(msg);
      declared_kernings = n;
    } else if (rec->tag == "kerning") {
      Kerning k;
      if (!r.code("first", k.first) || !r.code("second", k.second) || !r.integer("amount", k.amount))
        return fail(msg);
      f.kernings.push_back(k);
    } else {
      return fail("unknown record '" + rec->tag + "'");
    }
  }
  line_no = 0;
  if (!seen_info) return fail("no info record");
  if (!seen_common) return fail("no common record");
  if (!seen_page) return fail("no page record");
  if (!declared_chars) return fail("no chars record");
  // A negative count turns into a huge unsigned number and so cannot match either.
  if (std::size_t(*declared_chars) != f.chars.size())
    return fail("chars count=" + std::to_string(*declared_chars) + " but " + std::to_string(f.chars.size()) +
                " char records");
  // The kernings record may be left out, which counts as 0; kerning records without it are then an
  // error.
  if (std::size_t(declared_kernings.value_or(0)) != f.kernings.size())
    return fail("kernings count=" + std::to_string(declared_kernings.value_or(0)) + " but " +
                std::to_string(f.kernings.size()) + " kerning records");
  return f;
}

// Collects every finding instead of stopping at the first; an empty result means all checks
// passed. page_w and page_h are the measured size of the page picture, and each code point from
// first to last, both included, must have a char.
std::vector<std::string> problems(const Font& f, int page_w, int page_h, std::uint32_t first, std::uint32_t last) {
  std::vector<std::string> out;
  if (page_w != f.scale_w || page_h != f.scale_h)
    out.push_back("page picture is " + std::to_string(page_w) + "x" + std::to_string(page_h) + ", common says " +
                  std::to_string(f.scale_w) + "x" + std::to_string(f.scale_h));
  if (!power_of_two(f.scale_w) || !power_of_two(f.scale_h)) out.push_back("page size is not a power of two");
  if (f.line_height <= 0 || f.base <= 0 || f.base > f.line_height)
    out.push_back("base " + std::to_string(f.base) + " does not lie within lineHeight " +
                  std::to_string(f.line_height));
  std::set<std::uint32_t> ids;
  for (const Glyph& g : f.chars) {
    const std::string name = "char " + std::to_string(g.id);
    if (!ids.insert(g.id).second) out.push_back(name + " given twice");
    // Touching the edge is allowed: x 48 with width 16 ends at 64, which still fits a page 64
    // wide.
    if (g.width < 0 || g.height < 0 || g.x < 0 || g.y < 0 || g.x + g.width > f.scale_w ||
        g.y + g.height > f.scale_h)
      out.push_back(name + " lies outside the " + std::to_string(f.scale_w) + "x" + std::to_string(f.scale_h) +
                    " page");
    if (g.xadvance < 0) out.push_back(name + " has a negative xadvance");
  }
  for (std::size_t i = 0; i < f.chars.size(); ++i)
    for (std::size_t j = i + 1; j < f.chars.size(); ++j) {
      const Glyph &a = f.chars[i], &b = f.chars[j];
      // A box without area covers no pixels, yet lying inside another glyph it would meet the test
      // below.
      if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) continue;
      // Two boxes overlap only if they do so on both axes. The strict comparisons let neighbours
      // share an edge: a glyph at x 0 with width 10 and one at x 10 do not collide.
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
        out.push_back("chars " + std::to_string(a.id) + " and " + std::to_string(b.id) + " overlap on the page");
    }
  for (std::uint32_t c = first; c <= last; ++c)
    if (!ids.count(c)) out.push_back("code point " + std::to_string(c) + " is missing");
  for (const Kerning& k : f.kernings)
    if (!ids.count(k.first) || !ids.count(k.second))
      out.push_back("kerning " + std::to_string(k.first) + "," + std::to_string(k.second) + " names a missing char");
  return out;
}

}  // namespace bmfont
