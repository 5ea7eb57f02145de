// Pictures by name, shared by every sprite that shows them. A PNG or JPEG is known by the size in its
// header until a renderer makes its texture: the renderer decodes the file then and uploads the
// decoder's pixels, so a picture is never held decoded beside its texture, and one that is never
// drawn is never decoded. Other formats are decoded at once and their pixels released once the
// texture holds them (the size stays). A picture's id changes when the file is read again after
// forget().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/media/image.h"

namespace engine {

struct Picture {
  std::string name;  // as asked for ("background.png", or a full path)
  std::string path;  // the file it was decoded from
  Image image;       // its size always; pixels only for a format without a header probe, until a
                     // renderer has made the texture
  std::uint64_t id = 0;
};

class TextureCache {
 public:
  static TextureCache& instance();
  // The picture called `name` (a content name or a full path), read on first use; null when the
  // file is missing, or has no readable PNG or JPEG header and does not decode (logged once per
  // name). A file whose body is damaged behind a sound header shows nothing (the renderer logs it).
  std::shared_ptr<const Picture> get(const std::string& name);
  // Drops a cached picture so that the next get() reads the file again (a file that was rewritten).
  void forget(const std::string& name);
  // Frees the decoded pixels of a picture this cache made, keeping its size: called by a renderer
  // once the picture's texture holds them. A renderer that needs them again decodes the file.
  void release_pixels(const Picture& picture);
  // Drops every picture decoded from a file under `dir` that no sprite holds any more (downloaded
  // pictures: one per question, never shown again, would otherwise pile up over a long session).
  void forget_unused_under(const std::string& dir);
  void clear();

 private:
  std::map<std::string, std::shared_ptr<const Picture>> pictures_;
  std::map<std::string, bool> failed_;
  std::uint64_t next_id_ = 1;
};

}  // namespace engine
