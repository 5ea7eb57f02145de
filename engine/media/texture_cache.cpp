#include "engine/media/texture_cache.h"

#include <iterator>

#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace engine {

TextureCache& TextureCache::instance() {
  static TextureCache cache;
  return cache;
}

std::shared_ptr<const Picture> TextureCache::get(const std::string& name) {
  if (auto it = pictures_.find(name); it != pictures_.end()) return it->second;
  if (failed_.count(name)) return nullptr;
  const std::string path = FileUtils::instance().full_path_for(name);
  auto picture = std::make_shared<Picture>();
  picture->name = name;
  picture->path = path;
  // A PNG or JPEG is known by its header's size until a renderer makes its texture, which decodes
  // the file then and uploads the decoder's pixels as they are; another format is decoded now.
  if (path.empty()) {
    failed_[name] = true;  // already logged by the lookup
    return nullptr;
  }
  if (const std::optional<ImageSize> size = Image::probe_file(path)) {
    picture->image.set_pixels(size->width, size->height, {});
  } else if (!picture->image.load_file(path)) {
    failed_[name] = true;  // already logged by the decoder
    return nullptr;
  }
  picture->id = next_id_++;
  pictures_[name] = picture;
  return picture;
}

void TextureCache::forget(const std::string& name) {
  pictures_.erase(name);
  failed_.erase(name);
}

void TextureCache::release_pixels(const Picture& picture) {
  // Only the cache's own pictures, which it made as mutable objects.
  auto it = pictures_.find(picture.name);
  if (it == pictures_.end() || it->second.get() != &picture) return;
  const_cast<Picture&>(picture).image.release_pixels();
}

void TextureCache::forget_unused_under(const std::string& dir) {
  if (dir.empty()) return;
  for (auto it = pictures_.begin(); it != pictures_.end();) {
    const bool unused = it->second.use_count() == 1 && it->second->path.compare(0, dir.size(), dir) == 0;
    it = unused ? pictures_.erase(it) : std::next(it);
  }
  for (auto it = failed_.begin(); it != failed_.end();)
    it = it->first.compare(0, dir.size(), dir) == 0 ? failed_.erase(it) : std::next(it);
}

void TextureCache::clear() {
  pictures_.clear();
  failed_.clear();
}

}  // namespace engine
