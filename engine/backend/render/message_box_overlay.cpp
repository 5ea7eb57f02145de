/*
 * Keeps the layout of one message box, for the front record that PlatformServices holds, and
 * handles touches on it. update() compares that record's index, the window size and the content
 * scale with those of the last layout and rebuilds the labels and rectangles only when one
 * differs. on_touch() runs the same update first, so a press is tested against the box now in
 * front even if it has not been drawn yet.
 */
#include "engine/backend/render/message_box_overlay.h"

#include <algorithm>

#include "engine/platform/services.h"
#include "engine/scene/director.h"

namespace engine {

MessageBoxOverlay& MessageBoxOverlay::instance() {
  static MessageBoxOverlay overlay;
  return overlay;
}

void MessageBoxOverlay::reset() {
  laid_out_ = false;
  title_.reset();
  text_.reset();
  ok_.reset();
  pressed_on_button_ = false;
}

bool MessageBoxOverlay::update(Size points) {
  const PlatformServices& services = PlatformServices::instance();
  const MessageBoxRecord* front = services.front_message_box();
  if (!front) {
    if (laid_out_) reset();
    return false;
  }
  const std::size_t index = static_cast<std::size_t>(front - services.message_boxes().data());
  const float ratio = Director::instance().content_scale_factor();
  if (laid_out_ && index == front_index_ && points == window_ && ratio == ratio_) return true;

  reset();
  laid_out_ = true;
  front_index_ = index;
  window_ = points;
  ratio_ = ratio;

  // Sizes follow the window's width, from a 640-point phone layout.
  const float unit = std::clamp(points.width / 640.0f, 0.6f, 2.0f);
  const float pad = 22 * unit;
  const float gap = 14 * unit;
  // At 640 points wide, unit is 1 and the panel takes 520, the smaller of 537.6 and 520. At 320,
  // unit is held at 0.6 and the 84% limit wins: 268.8 against 312.
  const float panel_w = std::min(points.width * 0.84f, 520 * unit);
  const float inner_w = panel_w - 2 * pad;
  const Size button_size{150 * unit, 50 * unit};

  auto make = [&](const std::string& text, const char* font, float size) {
    RefPtr<SystemLabel> l(SystemLabel::create(text, font, size, Size{inner_w, 0}, TextHAlign::center));
    // Anchored at the top centre, so set_position places a label's upper edge and the text hangs
    // down from it.
    l->set_anchor_point({0.5f, 1.0f});
    return l;
  };
  title_ = make(front->title, "Arial Bold", 26 * unit);
  text_ = make(front->text, "Arial", 20 * unit);
  ok_ = RefPtr<SystemLabel>(SystemLabel::create("OK", "Arial Bold", 22 * unit));
  title_->set_color({25, 25, 25});
  text_->set_color({55, 55, 55});
  ok_->set_color({255, 255, 255});

  const float title_h = front->title.empty() ? 0 : title_->content_size().height + gap;
  // A text too long for the window is cut at a box that fits; the panel never leaves the window.
  const float fixed_h = 2 * pad + title_h + gap * 1.5f + button_size.height;
  // For a 640 x 960 window and no title, fixed_h is 44 + 21 + 50 = 115, leaving 960 - 28 - 115 =
  // 817 points for the text.
  const float max_text_h = std::max(0.0f, points.height - 2 * gap - fixed_h);
  float text_h = text_->content_size().height;
  if (text_h > max_text_h) {
    text_->set_dimensions({inner_w, max_text_h});
    text_h = max_text_h;
  }
  const float panel_h = fixed_h + text_h;
  panel_ = Rect((points.width - panel_w) / 2, (points.height - panel_h) / 2, panel_w, panel_h);
  const float cx = panel_.origin.x + panel_w / 2;
  float top = panel_.origin.y + panel_h - pad;
  title_->set_position(cx, top);
  title_->set_visible(!front->title.empty());
  top -= title_h;
  text_->set_position(cx, top);
  button_ = Rect(cx - button_size.width / 2, panel_.origin.y + pad, button_size.width, button_size.height);
  ok_->set_position(cx, button_.origin.y + button_size.height / 2);
  return true;
}

bool MessageBoxOverlay::on_touch(TouchPhase p, Vec2 point) {
  if (!PlatformServices::instance().front_message_box()) return false;
  Director& director = Director::instance();
  update(director.win_size());
  // Set anew at each began; a change of box clears it through reset(), so a press begun on one box
  // cannot close the next.
  if (p == TouchPhase::began) pressed_on_button_ = button_.contains(point);
  if (p == TouchPhase::ended && pressed_on_button_ && button_.contains(point)) {
    pressed_on_button_ = false;
    PlatformServices::instance().dismiss_front_message_box();
  }
  if (p == TouchPhase::cancelled) pressed_on_button_ = false;
  // Still true for the touch that has just closed the box: it counts as taken.
  return true;
}


}  // namespace engine
