// Question pictures: PNG or JPEG by content, size read from the header before any decoding,
// re-encoded to PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trivia_pack {

inline constexpr std::uint32_t kMaxPictureSide = 4096;

enum class ImageKind { png, jpeg, other };

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

ImageKind sniff_image(std::string_view bytes);
// Width and height as the file's header declares them; nothing when the header is unreadable.
std::optional<ImageSize> header_size(std::string_view bytes, ImageKind kind);

// Checks kind and declared size, decodes and writes the picture as PNG into `png`.
// On failure returns false and sets `error` to a short reason; `png` is then unchanged.
[[nodiscard]] bool reencode_picture(std::string_view bytes, std::string& png, std::string& error);

}  // namespace trivia_pack
