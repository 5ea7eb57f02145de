#include "admin/picture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <memory>

namespace trivia_pack {
namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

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
size_t sink_write(SDL_RWops* rw, const void* data, size_t size, size_t count) {
  Sink& s = sink(rw);
  std::size_t bytes = size * count;
  std::size_t at = static_cast<std::size_t>(s.pos);
  if (s.bytes.size() < at + bytes) s.bytes.resize(at + bytes);
  s.bytes.replace(at, bytes, static_cast<const char*>(data), bytes);
  s.pos += static_cast<Sint64>(bytes);
  return count;
}
int sink_close(SDL_RWops* rw) {
  SDL_FreeRW(rw);
  return 0;
}

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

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
      std::uint32_t len = be16(b, i + 2);
      if (len < 2) return std::nullopt;
      if (is_sof(m)) {
        if (i + 9 > b.size()) return std::nullopt;
        return ImageSize{be16(b, i + 7), be16(b, i + 5)};
      }
      i += 2 + len;
    }
  }
  return std::nullopt;
}

bool reencode_picture(std::string_view bytes, std::string& png, std::string& error) {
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
  if (size->width > kMaxPictureSide || size->height > kMaxPictureSide) {
    error = "picture is " + std::to_string(size->width) + " x " + std::to_string(size->height) +
            ", more than 4096 x 4096";
    return false;
  }
  SDL_RWops* in = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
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
  if (IMG_SavePNG_RW(surface.get(), rw, 1) != 0 || out.bytes.empty()) {
    error = std::string("picture cannot be written as PNG: ") + IMG_GetError();
    return false;
  }
  png = std::move(out.bytes);
  return true;
}

}  // namespace trivia_pack
