// Question pictures: PNG or JPEG by content, size read from the header before any decoding,
// re-encoded to PNG without alpha and brought within the game's picture box.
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

// The size a picture of `size` is delivered at: scaled down, aspect kept, to fit within
// trivia_wire::kPictureMaxWidth x kPictureMaxHeight; a picture that fits is left as it is.
ImageSize fitted_size(ImageSize size);

// Checks kind and declared size, decodes, lays any transparency over white (the card the game
// shows it on), scales it down to fitted_size() and writes it as an RGB PNG into `png`; `scaled`,
// when given, tells whether the size changed. On failure returns false and sets `error` to a short
// reason; `png` is then unchanged.
[[nodiscard]] bool reencode_picture(std::string_view bytes, std::string& png, std::string& error,
                                    bool* scaled = nullptr);

}  // namespace trivia_pack
