// Sprite: a node that shows a picture file. Its content size is the picture's pixel size divided by
// the Director's content scale factor; the default anchor is the centre.
#pragma once

#include <memory>
#include <string>

#include "engine/media/texture_cache.h"
#include "engine/scene/node.h"

namespace engine {

class Sprite : public Node {
 public:
  // A sprite of the picture `name` (content name or full path). A missing or undecodable picture
  // gives an empty sprite (zero size, draws nothing), logged once with the path.
  static Sprite* create(const std::string& name);
  // Shows another picture in the same content size and texture rectangle.
  void set_picture(const std::string& name);

  const std::string& picture_name() const { return name_; }
  // The decoded picture, or null.
  const std::shared_ptr<const Picture>& picture() const { return picture_; }
  // The part of the picture drawn, in its pixels from the top-left corner.
  Rect texture_rect() const { return texture_rect_; }
  NodeKind kind() const override { return NodeKind::sprite; }
  bool draws_content() const override {
    return picture_ && texture_rect_.size.width > 0 && texture_rect_.size.height > 0;
  }

  bool init_with_picture(const std::string& name);

 private:
  std::string name_;
  std::shared_ptr<const Picture> picture_;
  Rect texture_rect_;
};

}  // namespace engine
