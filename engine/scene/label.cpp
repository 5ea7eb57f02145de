#include "engine/scene/label.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "engine/media/fonts.h"
#include "engine/scene/director.h"

namespace engine {

// --- BitmapLabel ---

BitmapLabel* BitmapLabel::create(const std::string& text, const std::string& fnt_file, TextHAlign align,
                                 float max_line_width) {
  return create_auto_with<BitmapLabel>(
      [&](BitmapLabel& l) { return l.init_with(text, fnt_file, align, max_line_width); });
}

bool BitmapLabel::init_with(const std::string& text, const std::string& fnt_file, TextHAlign align,
                            float max_line_width) {
  set_anchor_point({0.5f, 0.5f});
  text_ = text;
  fnt_file_ = fnt_file;
  align_ = align;
  max_line_width_ = max_line_width;
  font_ = load_bmfont(fnt_file);
  layout();
  return true;
}

void BitmapLabel::set_string(const std::string& text) {
  if (text == text_) return;
  change_drawing([&] {
    text_ = text;
    layout();
  });
}

void BitmapLabel::layout() {
  quads_.clear();
  if (!font_) {
    set_content_size({});
    return;
  }
  const float scale = Director::instance().content_scale_factor();
  const float max_px = max_line_width_ > 0 ? max_line_width_ * scale : 0;
  struct Placed {
    Quad quad;
    int line;
  };
  std::vector<Placed> placed;
  std::vector<float> line_widths(1, 0.0f);
  float pen = 0;
  int line = 0;
  char32_t prev = 0;
  for (char32_t c : decode_utf8(text_)) {
    if (c == '\n') {
      ++line;
      line_widths.push_back(0);
      pen = 0;
      prev = 0;
      continue;
    }
    auto it = font_->glyphs.find(c);
    if (it == font_->glyphs.end()) it = font_->glyphs.find(U'?');
    if (it == font_->glyphs.end()) continue;
    const BMGlyph& g = it->second;
    pen += static_cast<float>(font_->kerning(prev, c));
    if (max_px > 0 && pen > 0 && pen + g.xoffset + g.width > max_px && c != ' ') {
      ++line;
      line_widths.push_back(0);
      pen = 0;
    }
    Quad q;
    q.page = g.page;
    q.source = Rect(static_cast<float>(g.x), static_cast<float>(g.y), static_cast<float>(g.width),
                    static_cast<float>(g.height));
    // y is measured down from the line's top here; flipped below once the line count is known.
    q.dest = Rect(pen + g.xoffset, static_cast<float>(g.yoffset), static_cast<float>(g.width),
                  static_cast<float>(g.height));
    if (g.width > 0 && g.height > 0) placed.push_back({q, line});
    pen += static_cast<float>(g.xadvance);
    line_widths[line] = std::max({line_widths[line], pen, q.dest.origin.x + q.dest.size.width});
    prev = c;
  }
  const float width_px = *std::max_element(line_widths.begin(), line_widths.end());
  const float line_px = static_cast<float>(font_->line_height);
  const float height_px = line_px * static_cast<float>(line_widths.size());
  for (Placed& p : placed) {
    float x = p.quad.dest.origin.x;
    const float lw = line_widths[p.line];
    if (align_ == TextHAlign::center) x += (width_px - lw) / 2;
    if (align_ == TextHAlign::right) x += width_px - lw;
    const float top = height_px - line_px * static_cast<float>(p.line);
    const float y = top - p.quad.dest.origin.y - p.quad.dest.size.height;
    p.quad.dest = Rect(x / scale, y / scale, p.quad.dest.size.width / scale, p.quad.dest.size.height / scale);
    quads_.push_back(p.quad);
  }
  set_content_size({width_px / scale, height_px / scale});
}

// --- SystemLabel ---

SystemLabel* SystemLabel::create(const std::string& text, const std::string& font_name, float font_size,
                                 Size dimensions, TextHAlign h_align, TextVAlign v_align) {
  return create_auto_with<SystemLabel>(
      [&](SystemLabel& l) { return l.init_with(text, font_name, font_size, dimensions, h_align, v_align); });
}

bool SystemLabel::init_with(const std::string& text, const std::string& font_name, float font_size,
                            Size dimensions, TextHAlign h_align, TextVAlign v_align) {
  set_anchor_point({0.5f, 0.5f});
  text_ = text;
  font_name_ = font_name;
  font_file_ = FontLibrary::instance().resolve(font_name);
  font_size_ = font_size;
  box_ = dimensions;
  h_align_ = h_align;
  v_align_ = v_align;
  layout();
  return true;
}

void SystemLabel::set_string(const std::string& text) {
  if (text == text_) return;
  change_drawing([&] {
    text_ = text;
    layout();
  });
}

void SystemLabel::set_font_size(float size) {
  if (size == font_size_) return;
  change_drawing([&] {
    font_size_ = size;
    layout();
  });
}

void SystemLabel::set_dimensions(Size box) {
  if (box == box_) return;
  change_drawing([&] {
    box_ = box;
    layout();
  });
}

bool SystemLabel::draws_content() const {
  if (font_file_.empty()) return false;
  for (const Line& line : lines_)
    if (!line.text.empty()) return true;
  return false;
}

namespace {

// Where a line may stick out of its box by this much (rounded pixel metrics), it still counts as
// inside: no line is dropped or word broken for it.
constexpr float kBoxSlack = 0.5f;

// Byte offsets of the character boundaries in `s` after 0, up to `limit` bytes (an invalid byte
// counts as a character of its own).
std::vector<std::size_t> char_ends(std::string_view s, std::size_t limit) {
  std::vector<std::size_t> ends;
  const std::size_t n = std::min(s.size(), limit);
  for (std::size_t i = 1; i <= n; ++i)
    if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ends.push_back(i);
  if (ends.empty() && n > 0) ends.push_back(n);  // nothing but continuation bytes: cut at the limit
  return ends;
}

}  // namespace

void SystemLabel::layout() {
  lines_.clear();
  overflows_ = false;
  const float scale = Director::instance().content_scale_factor();
  pixel_size_ = std::max(1, static_cast<int>(std::lround(font_size_ * scale)));
  FontLibrary& fonts = FontLibrary::instance();
  const auto width_of = [&](std::string_view s) {
    int w = 0;
    fonts.measure(font_file_, pixel_size_, s, &w, nullptr);
    return static_cast<float>(w);
  };
  const float skip_px = static_cast<float>(fonts.line_skip(font_file_, pixel_size_));
  const float wrap_px = box_.width > 0 ? box_.width * scale : 0;
  line_height_ = skip_px / scale;

  // Only as much is laid out as the box shows, whatever the length of the text: the lines that fit
  // its height (at least one), each at most as wide as the box. A word wider than the box is broken
  // between characters; nothing longer than `measure_cap` bytes is ever measured, since no line of
  // the box could hold it.
  std::size_t max_lines = std::numeric_limits<std::size_t>::max();
  if (box_.width > 0 && box_.height > 0 && line_height_ > 0)
    max_lines = std::max<std::size_t>(1, static_cast<std::size_t>((box_.height + kBoxSlack) / line_height_));
  const std::size_t measure_cap = 4 * static_cast<std::size_t>(wrap_px) + 64;
  const float slack_px = kBoxSlack * scale;
  std::vector<std::string> texts;
  const auto push = [&](std::string_view line) {
    if (texts.size() == max_lines) {
      overflows_ = true;
      return false;
    }
    texts.emplace_back(line);
    return true;
  };
  const auto fits = [&](std::string_view piece, float limit) {
    return piece.size() <= measure_cap && width_of(piece) <= limit;
  };
  // The longest start of `word` (one character at least) that fits the box's width.
  const auto fitting_start = [&](std::string_view word) {
    const std::vector<std::size_t> ends = char_ends(word, measure_cap);
    std::size_t lo = 0, hi = ends.size();  // ends[lo - 1] fits (lo = 0: none known yet)
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      if (width_of(word.substr(0, ends[mid - 1])) <= wrap_px)
        lo = mid;
      else
        hi = mid - 1;
    }
    return ends[std::max<std::size_t>(lo, 1) - 1];
  };
  // Greedy word wrapping of one paragraph; false once the box is full.
  const auto wrap = [&](std::string_view paragraph) {
    if (wrap_px <= 0 || fits(paragraph, wrap_px)) return push(paragraph);
    std::string current;
    for (std::size_t i = 0; i <= paragraph.size();) {
      std::size_t sp = paragraph.find(' ', i);
      if (sp == std::string_view::npos) sp = paragraph.size();
      std::string_view word = paragraph.substr(i, sp - i);
      i = sp + 1;
      if (!current.empty()) {
        const std::string candidate = current + " " + std::string(word.substr(0, measure_cap));
        if (word.size() <= measure_cap && width_of(candidate) <= wrap_px) {
          current = candidate;
          continue;
        }
        if (!push(current)) return false;
        current.clear();
      }
      // A word on a line of its own: broken where it is wider than the box.
      while (!fits(word, wrap_px + slack_px)) {
        const std::size_t n = fitting_start(word);
        overflows_ = true;
        if (!push(word.substr(0, n))) return false;
        word.remove_prefix(n);
      }
      current = std::string(word);
    }
    return push(current);
  };
  for (std::string_view rest = text_;;) {
    const std::size_t nl = rest.find('\n');
    if (!wrap(rest.substr(0, nl)) || nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  float widest = 0;
  for (const std::string& t : texts) {
    const float w = width_of(t) / scale;
    widest = std::max(widest, w);
    lines_.push_back({t, {}, w});
  }
  const float text_h = line_height_ * static_cast<float>(lines_.size());
  Size size = box_.width > 0 && box_.height > 0 ? box_ : Size{box_.width > 0 ? box_.width : widest, text_h};
  float top = size.height;
  if (v_align_ == TextVAlign::center) top = size.height - (size.height - text_h) / 2;
  if (v_align_ == TextVAlign::bottom) top = text_h;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& l = lines_[i];
    float x = 0;
    if (h_align_ == TextHAlign::center) x = (size.width - l.width) / 2;
    if (h_align_ == TextHAlign::right) x = size.width - l.width;
    l.origin = {x, top - line_height_ * static_cast<float>(i + 1)};
  }
  set_content_size(size);
}

}  // namespace engine
