// Decoded pictures by name, shared by every sprite that shows them. The renderer makes its textures
// from these and then releases their pixels (the size stays), so a picture is not held twice; a
// picture's id changes when the file is loaded again after forget().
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
  Image image;       // its size always; its pixels until a renderer has made the texture
  std::uint64_t id = 0;
};

class TextureCache {
 public:
  static TextureCache& instance();
  // The picture called `name` (a content name or a full path), decoded on first use; null when the
  // file is missing or does not decode (logged once per name).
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
