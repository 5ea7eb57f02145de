// The engine's own message box, drawn over the running scene: a dimmed backdrop, a panel with the
// title, the text and an OK button. While a box is open it takes every touch that begins (the scene's
// listeners see none); a tap that begins and ends on OK closes the front box.
#pragma once

#include <cstddef>

#include "engine/base/ref.h"
#include "engine/base/types.h"
#include "engine/input/touch.h"
#include "engine/scene/label.h"

namespace engine {

class MessageBoxOverlay {
 public:
  static MessageBoxOverlay& instance();

  // Lays the front open box out for a window of `points` (rebuilt when the box or window changes);
  // false when no box is open.
  bool update(Size points);
  // Valid after update() returned true; rectangles in window points from the bottom-left.
  Rect panel() const { return panel_; }
  Rect button() const { return button_; }
  SystemLabel* title_label() const { return title_.get(); }
  SystemLabel* text_label() const { return text_.get(); }
  SystemLabel* button_label() const { return ok_.get(); }

  // The touch filter a backend hands the engine as its overlay (Platform::overlay_touch): while a
  // box is open it takes every touch; true when it took this one.
  bool on_touch(TouchPhase phase, Vec2 point);
  // Drops the laid-out labels (before the engine ends).
  void reset();

 private:
  bool laid_out_ = false;
  std::size_t front_index_ = 0;  // which record the labels show
  Size window_;
  float ratio_ = 0;
  Rect panel_, button_;
  RefPtr<SystemLabel> title_, text_, ok_;
  bool pressed_on_button_ = false;
};

}  // namespace engine
