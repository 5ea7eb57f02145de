// The two picture header checks (the game's, before it decodes a download, and the admin tool's,
// before it decodes a pack picture) read PNG and JPEG headers alike: where both read a size, it is
// the same (the admin tool reports a declared zero as it stands and refuses it later; the game
// refuses it at once). A picture the game decodes has the size its header declared.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/picture.h"
#include "engine/media/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto game = engine::Image::probe_size(bytes);
  const trivia_pack::ImageKind kind = trivia_pack::sniff_image(bytes);
  const auto admin = kind == trivia_pack::ImageKind::other ? std::nullopt : trivia_pack::header_size(bytes, kind);
  if (game && (game->width <= 0 || game->height <= 0)) std::abort();
  if (game && admin && admin->width != 0 && admin->height != 0 &&
      (static_cast<std::uint32_t>(game->width) != admin->width ||
       static_cast<std::uint32_t>(game->height) != admin->height))
    std::abort();
  // Small pictures are decoded too: what decodes matches its header.
  engine::Image image;
  std::string error;
  if (image.load_bytes(bytes, 64, 64, &error)) {
    if (!game || image.width() != game->width || image.height() != game->height) std::abort();
  }
  return 0;
}
