// Text nodes: BitmapLabel (a BMFont .fnt with its page pictures) and SystemLabel (an installed font
// found by family name). Both lay their text out at once, so content size is known without drawing;
// the default anchor is the centre.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/media/bmfont.h"
#include "engine/scene/node.h"

namespace engine {

enum class TextHAlign { left, center, right };
enum class TextVAlign { top, center, bottom };

class BitmapLabel : public Node {
 public:
  struct Quad {
    Rect source;  // on the page, pixels from the top-left
    Rect dest;    // in the label's space, points from the bottom-left
    int page = 0;
  };

  // A label of `text` in the bitmap font `fnt_file` ("fonts/font.fnt"); lines break only at '\n'
  // unless max_line_width (points) is above 0. A missing font gives an empty label (logged).
  static BitmapLabel* create(const std::string& text, const std::string& fnt_file,
                             TextHAlign align = TextHAlign::left, float max_line_width = 0);
  void set_string(const std::string& text);
  const std::string& string() const { return text_; }
  const std::string& font_file() const { return fnt_file_; }
  const std::shared_ptr<const BMFont>& font() const { return font_; }
  const std::vector<Quad>& quads() const { return quads_; }
  NodeKind kind() const override { return NodeKind::bitmap_label; }
  bool draws_content() const override { return !quads_.empty(); }

  bool init_with(const std::string& text, const std::string& fnt_file, TextHAlign align, float max_line_width);

 private:
  void layout();
  std::string text_;
  std::string fnt_file_;
  std::shared_ptr<const BMFont> font_;
  TextHAlign align_ = TextHAlign::left;
  float max_line_width_ = 0;
  std::vector<Quad> quads_;
};

class SystemLabel : public Node {
 public:
  struct Line {
    std::string text;
    Vec2 origin;  // bottom-left of the line's box, in the label's space
    float width = 0;
  };

  // A label of `text` in the installed font that matches `font_name`, `font_size` points high.
  // With dimensions of 0 x 0 the label is as large as its text; with a box, text wraps at the box
  // width and is aligned inside the box, and the box is the content size. Laying out and drawing a
  // boxed text costs what the box shows, not what the text holds.
  static SystemLabel* create(const std::string& text, const std::string& font_name, float font_size,
                             Size dimensions = {}, TextHAlign h_align = TextHAlign::left,
                             TextVAlign v_align = TextVAlign::top);
  void set_string(const std::string& text);
  const std::string& string() const { return text_; }
  void set_font_size(float size);
  float font_size() const { return font_size_; }
  void set_dimensions(Size box);
  Size dimensions() const { return box_; }
  const std::string& font_name() const { return font_name_; }
  // The font file fontconfig chose ("" when none).
  const std::string& font_file() const { return font_file_; }
  TextHAlign h_align() const { return h_align_; }
  TextVAlign v_align() const { return v_align_; }
  // The laid-out lines; line_height() points apart. With a box, only what it shows: the lines that
  // fit its height, a word wider than the box broken between characters.
  const std::vector<Line>& lines() const { return lines_; }
  // True when the text does not fit the box as it stands: lines past its height were left out, or
  // a word had to be broken.
  bool overflows() const { return overflows_; }
  float line_height() const { return line_height_; }
  // The pixel size the font is opened at (font_size times the content scale factor).
  int pixel_size() const { return pixel_size_; }
  NodeKind kind() const override { return NodeKind::system_label; }
  bool draws_content() const override;

  bool init_with(const std::string& text, const std::string& font_name, float font_size, Size dimensions,
                 TextHAlign h_align, TextVAlign v_align);

 private:
  void layout();
  std::string text_;
  std::string font_name_;
  std::string font_file_;
  float font_size_ = 12;
  Size box_;
  TextHAlign h_align_ = TextHAlign::left;
  TextVAlign v_align_ = TextVAlign::top;
  std::vector<Line> lines_;
  bool overflows_ = false;
  float line_height_ = 0;
  int pixel_size_ = 0;
};

}  // namespace engine
