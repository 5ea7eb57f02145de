/*
 * Fetches pictures from the shared TextureCache; only creation derives the texture rectangle and
 * content size from the pixels, and a later swap leaves both alone.
 */
#include "engine/scene/sprite.h"

#include "engine/scene/director.h"

namespace engine {

Sprite* Sprite::create(const std::string& name) {
  return create_auto_with<Sprite>([&](Sprite& s) { return s.init_with_picture(name); });
}

bool Sprite::init_with_picture(const std::string& name) {
  set_anchor_point({0.5f, 0.5f});
  name_ = name;
  picture_ = TextureCache::instance().get(name);
  if (picture_) {
    const float scale = Director::instance().content_scale_factor();
    texture_rect_ = Rect(0, 0, static_cast<float>(picture_->image.width()), static_cast<float>(picture_->image.height()));
    // At a content scale factor of 2, a 200 by 100 pixel picture gives a content size of 100 by
    // 50.
    set_content_size({texture_rect_.size.width / scale, texture_rect_.size.height / scale});
  }
  return true;
}

void Sprite::set_picture(const std::string& name) {
  auto picture = TextureCache::instance().get(name);
  // Both fields change inside the callback so that visibility can be checked with the old picture
  // and again with the new.
  change_drawing([&] {
    name_ = name;
    picture_ = std::move(picture);
  });
}

}  // namespace engine
