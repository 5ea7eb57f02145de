/*
 * Turns the bytes of a PNG or JPEG into an opaque RGB PNG that fits the game's picture box.
 * reencode_picture drives the steps: the kind is told from the first bytes, the declared size is
 * read from the header, and only a size within the limit is passed on to SDL_image for decoding.
 * The surface is then laid over white, scaled down and saved through an SDL_RWops whose callbacks
 * collect the output in a Sink on the caller's stack.
 */
#include "admin/picture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "protocol/trivia_wire.h"

namespace trivia_pack {
namespace {

// The caller must have checked that at + 1 is in range. The casts keep bytes from 0x80 up from
// being sign-extended where char is signed.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

// C4, C8 and CC lie within the range but are not frame headers: they mark Huffman tables, a
// reserved extension and arithmetic coding conditions.
bool is_sof(unsigned char m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// An SDL_RWops that writes into a growable byte string.
struct Sink {
  std::string bytes;
  Sint64 pos = 0;
};
Sink& sink(SDL_RWops* rw) { return *static_cast<Sink*>(rw->hidden.unknown.data1); }
Sint64 sink_size(SDL_RWops* rw) { return static_cast<Sint64>(sink(rw).bytes.size()); }
Sint64 sink_seek(SDL_RWops* rw, Sint64 offset, int whence) {
  Sink& s = sink(rw);
  Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? s.pos : static_cast<Sint64>(s.bytes.size());
  if (base + offset < 0) return -1;
  s.pos = base + offset;
  return s.pos;
}
size_t sink_read(SDL_RWops*, void*, size_t, size_t) { return 0; }
// Writes at the current position, so a seek back overwrites and a seek past the end leaves a gap
// filled with zeros. The result is a number of items, not of bytes, as SDL expects.
size_t sink_write(SDL_RWops* rw, const void* data, size_t size, size_t count) {
  Sink& s = sink(rw);
  std::size_t bytes = size * count;
  std::size_t at = static_cast<std::size_t>(s.pos);
  if (s.bytes.size() < at + bytes) s.bytes.resize(at + bytes);
  s.bytes.replace(at, bytes, static_cast<const char*>(data), bytes);
  s.pos += static_cast<Sint64>(bytes);
  return count;
}
// Frees only the SDL_RWops; the Sink belongs to the caller, who still needs its bytes after the
// close.
int sink_close(SDL_RWops* rw) {
  SDL_FreeRW(rw);
  return 0;
}

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Lays every pixel of an RGBA32 surface over white and makes it opaque.
void over_white(SDL_Surface* s) {
  for (int y = 0; y < s->h; ++y) {
    // Rows are found by pitch, since SDL may pad them beyond w * 4 bytes.
    auto* px = static_cast<Uint8*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch;
    for (int x = 0; x < s->w; ++x, px += 4) {
      const unsigned a = px[3];
      // Adding 127 rounds to the nearest value. Black at alpha 128 gives (0 + 255 * 127 + 127) /
      // 255 = 127.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<Uint8>((px[c] * a + 255 * (255 - a) + 127) / 255);
      px[3] = 255;
    }
  }
}

// Scales an RGBA32 surface to w x h. Bilinear steps of at most one half, so that every source pixel
// counts (a single bilinear step from far larger would skip most of them).
SurfacePtr scale_down(SurfacePtr src, int w, int h) {
  while (src->w != w || src->h != h) {
    // Halves are rounded up and held at the target, so no step shrinks by more than half or
    // overshoots. From 4000 x 3000 to 800 x 600 the steps are 2000 x 1500, 1000 x 750, 800 x 600.
    const int next_w = std::max(w, (src->w + 1) / 2), next_h = std::max(h, (src->h + 1) / 2);
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, next_w, next_h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!dst || SDL_SoftStretchLinear(src.get(), nullptr, dst.get(), nullptr) != 0) return nullptr;
    src = std::move(dst);
  }
  return src;
}

}  // namespace

ImageKind sniff_image(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return ImageKind::png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return ImageKind::jpeg;
  return ImageKind::other;
}

std::optional<ImageSize> header_size(std::string_view b, ImageKind kind) {
  if (kind == ImageKind::png) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return ImageSize{be32(b, 16), be32(b, 20)};
  }
  if (kind == ImageKind::jpeg) {
    // Starts after the two bytes of the start-of-image marker.
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
      if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
      unsigned char m = static_cast<unsigned char>(b[i + 1]);
      if (m == 0xFF) {  // fill byte
        ++i;
        continue;
      }
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
        i += 2;
        continue;
      }
      if (m == 0xD9 || m == 0xDA) return std::nullopt;  // image data before any frame header
      // The length counts its own two bytes but not the marker, so anything below 2 is malformed
      // and the next marker is at i + 2 + len.
      std::uint32_t len = be16(b, i + 2);
      if (len < 2) return std::nullopt;
      if (is_sof(m)) {
        // Marker 2, length 2, precision 1, height 2 and width 2 make 9 bytes; height comes before
        // width.
        if (i + 9 > b.size()) return std::nullopt;
        return ImageSize{be16(b, i + 7), be16(b, i + 5)};
      }
      i += 2 + len;
    }
  }
  return std::nullopt;
}

ImageSize fitted_size(ImageSize size) {
  const auto max_w = static_cast<std::uint32_t>(trivia_wire::kPictureMaxWidth);
  const auto max_h = static_cast<std::uint32_t>(trivia_wire::kPictureMaxHeight);
  if (size.width <= max_w && size.height <= max_h) return size;
  const double scale = std::min(static_cast<double>(max_w) / size.width, static_cast<double>(max_h) / size.height);
  // Both sides use the one scale, which keeps the aspect. The clamp holds a very thin picture at
  // one pixel where rounding would give 0, and keeps rounding from passing the maximum.
  const auto side = [&](std::uint32_t v, std::uint32_t max) {
    return std::clamp(static_cast<std::uint32_t>(std::lround(v * scale)), std::uint32_t{1}, max);
  };
  return {side(size.width, max_w), side(size.height, max_h)};
}

bool reencode_picture(std::string_view bytes, std::string& png, std::string& error, bool* scaled) {
  ImageKind kind = sniff_image(bytes);
  if (kind == ImageKind::other) {
    error = "picture is neither PNG nor JPEG";
    return false;
  }
  auto size = header_size(bytes, kind);
  if (!size || size->width == 0 || size->height == 0) {
    error = "picture header unreadable";
    return false;
  }
  // Refusing here, before decoding, bounds the RGBA surface below to 4096 * 4096 * 4 bytes, which
  // is 64 MiB.
  if (size->width > kMaxPictureSide || size->height > kMaxPictureSide) {
    error = "picture is " + std::to_string(size->width) + " x " + std::to_string(size->height) +
            ", more than 4096 x 4096";
    return false;
  }
  SDL_RWops* in = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  // The 1 makes SDL_image close `in` whether or not decoding succeeds. `in` points into `bytes`
  // without copying, so `bytes` must stay alive until this returns.
  std::unique_ptr<SDL_Surface, SurfaceFree> surface(IMG_Load_RW(in, 1));
  if (!surface) {
    error = std::string("picture does not decode: ") + IMG_GetError();
    return false;
  }
  if (static_cast<std::uint32_t>(surface->w) != size->width ||
      static_cast<std::uint32_t>(surface->h) != size->height) {
    error = "picture decodes to a size other than its header declares";
    return false;
  }
  SurfacePtr rgba(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_RGBA32, 0));
  if (!rgba) {
    error = std::string("picture cannot be converted: ") + SDL_GetError();
    return false;
  }
  // Done before scaling, or the hidden colours of transparent pixels would blend into their
  // neighbours.
  over_white(rgba.get());
  const ImageSize fit = fitted_size(*size);
  rgba = scale_down(std::move(rgba), static_cast<int>(fit.width), static_cast<int>(fit.height));
  // A null from scale_down is carried through, so one check covers both scaling and conversion.
  SurfacePtr rgb(rgba ? SDL_ConvertSurfaceFormat(rgba.get(), SDL_PIXELFORMAT_RGB24, 0) : nullptr);
  if (!rgb) {
    error = std::string("picture cannot be scaled: ") + SDL_GetError();
    return false;
  }
  Sink out;
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) {
    error = "out of memory";
    return false;
  }
  rw->size = sink_size;
  rw->seek = sink_seek;
  rw->read = sink_read;
  rw->write = sink_write;
  rw->close = sink_close;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = &out;
  // The 1 closes `rw` through sink_close, on failure too.
  if (IMG_SavePNG_RW(rgb.get(), rw, 1) != 0 || out.bytes.empty()) {
    error = std::string("picture cannot be written as PNG: ") + IMG_GetError();
    return false;
  }
  png = std::move(out.bytes);
  if (scaled) *scaled = fit.width != size->width || fit.height != size->height;
  return true;
}

}  // namespace trivia_pack
