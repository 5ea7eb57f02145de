/*
 * Reads pictures through SDL_image into packed 8-bit RGBA and writes them back as PNG. Header
 * probes parse the first bytes by hand, so a size is known, and a limit can be applied, before a
 * decoder runs. Decoded surfaces are converted to one pixel format, optionally scaled down, then
 * copied without row padding into the image's vector. An image changes only through set_pixels and
 * release_pixels, and loading calls set_pixels as its last step, so a failed load leaves the old
 * picture.
 */
#include "engine/media/image.h"

#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace engine {
namespace {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Big-endian read: 00 00 01 2C gives 300. Each byte is widened to unsigned before the shift, as a
// top byte of 0x80 or more would not fit a signed int.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::optional<ImageSize> probe_png(std::string_view b) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the signature (8), the chunk length (4), the type "IHDR" (4), the width (4) and
  // the height (4), so the reads up to p + 23 stay inside the data.
  if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
  const std::uint32_t w = be32(p + 16), h = be32(p + 20);
  // Larger values would turn negative in the int fields of ImageSize.
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<ImageSize> probe_jpeg(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t n = b.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  // Walks the marker segments from just after the start marker. A segment reaching past the data
  // ends the loop, and the size is then reported as unknown.
  while (i + 3 < n) {
    if (p[i] != 0xFF) return std::nullopt;
    const unsigned char marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    const std::size_t len = (std::size_t{p[i + 2]} << 8) | p[i + 3];
    // The length counts its own two bytes, so a smaller value is damage.
    if (len < 2) return std::nullopt;
    // C0 to CF are frame headers except C4, C8 and CC, which share the range but carry no picture
    // size.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // After the marker (2 bytes), length (2) and precision (1) come height, then width, so the
      // last byte read is i + 8.
      if (i + 9 > n || len < 7) return std::nullopt;
      const int h = (p[i + 5] << 8) | p[i + 6];
      const int w = (p[i + 7] << 8) | p[i + 8];
      if (w == 0 || h == 0) return std::nullopt;
      return ImageSize{w, h};
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before a frame header
    // A segment at 2 with length 16 puts the next marker at 20.
    i += 2 + len;
  }
  return std::nullopt;
}

// The surface in 8-bit RGBA (itself when it is already, else a converted copy); null on failure.
SurfacePtr as_rgba(SurfacePtr surface) {
  // RGBA32 means the bytes R, G, B, A in memory on either endianness. The surface must not be null
  // here; callers check first.
  if (surface->format->format == SDL_PIXELFORMAT_RGBA32) return surface;
  return SurfacePtr(SDL_ConvertSurfaceFormat(surface.get(), SDL_PIXELFORMAT_RGBA32, 0));
}

// Rows `pitch` bytes apart, copied into one packed buffer.
std::vector<std::uint8_t> packed_rows(int w, int h, const std::uint8_t* pixels, int pitch) {
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // Without padding the block is copied in one go; otherwise row by row. A 3-pixel row is 12
  // bytes, whatever the pitch.
  if (static_cast<std::size_t>(pitch) == row) return {pixels, pixels + row * static_cast<std::size_t>(h)};
  std::vector<std::uint8_t> out;
  out.reserve(row * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* line = pixels + static_cast<std::size_t>(y) * pitch;
    out.insert(out.end(), line, line + row);
  }
  return out;
}

// Scales an RGBA32 surface down to w x h: halving (each step averages 2 x 2 pixels) while that
// stays above the target, then one last linear step, so that every source pixel counts.
SurfacePtr shrink(SurfacePtr src, int w, int h) {
  while (src && (src->w != w || src->h != h)) {
    // From 1000 to 300 wide the steps are 500, then 300. Rounding up keeps odd sizes from losing a
    // column, and a side that has reached its target stays there while the other goes on.
    const int step_w = std::max(w, (src->w + 1) / 2), step_h = std::max(h, (src->h + 1) / 2);
    SurfacePtr next(SDL_CreateRGBSurfaceWithFormat(0, step_w, step_h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!next || SDL_SoftStretchLinear(src.get(), nullptr, next.get(), nullptr) != 0) return nullptr;
    src = std::move(next);
  }
  return src;
}

}  // namespace

ImageSize fitted_size(ImageSize size, ImageSize box) {
  if (size.width <= box.width && size.height <= box.height) return size;
  const double scale = std::min(static_cast<double>(box.width) / size.width, static_cast<double>(box.height) / size.height);
  // The box must be at least 1 x 1 for the clamp to be valid. A 2000 x 3 picture in 100 x 100 has
  // scale 0.05: the height rounds to 0 and is raised to 1.
  const auto side = [&](int v, int limit) { return std::clamp(static_cast<int>(std::lround(v * scale)), 1, limit); };
  return {side(size.width, box.width), side(size.height, box.height)};
}

void init_image_codecs() {
  static bool done = false;
  if (done) return;
  // Set before the attempt, so a missing codec is warned about once and not tried again.
  done = true;
  const int want = IMG_INIT_PNG | IMG_INIT_JPG;
  if ((IMG_Init(want) & want) != want) ENGINE_LOG_WARN("image", "SDL_image codecs incomplete: %s", IMG_GetError());
}

std::optional<ImageSize> Image::probe_size(std::string_view bytes) {
  if (auto s = probe_png(bytes)) return s;
  return probe_jpeg(bytes);
}

std::optional<ImageSize> Image::probe_file(const std::string& path) {
  // A PNG's size is in its first 24 bytes; a JPEG's frame header follows its metadata segments,
  // which rarely run past 64 KiB (one that does is not found here: decode it whole instead).
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer is cut to what was read, so the probes never take the zero
  // filling for data.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return probe_size(head);
}

bool Image::decode_file(const std::string& path, const PixelsUser& use) {
  init_image_codecs();
  SurfacePtr surface(IMG_Load(path.c_str()));
  if (!surface) {
    ENGINE_LOG_ERROR("image", "cannot decode '%s': %s", path.c_str(), IMG_GetError());
    return false;
  }
  surface = as_rgba(std::move(surface));
  if (!surface) {
    ENGINE_LOG_ERROR("image", "cannot convert '%s': %s", path.c_str(), SDL_GetError());
    return false;
  }
  // The surface is freed on return, so `use` must copy whatever it wants to keep.
  return use(surface->w, surface->h, static_cast<const std::uint8_t*>(surface->pixels), surface->pitch);
}

void Image::set_pixels(int width, int height, std::vector<std::uint8_t> rgba) {
  width_ = width;
  height_ = height;
  pixels_ = std::move(rgba);
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
void Image::release_pixels() { std::vector<std::uint8_t>().swap(pixels_); }

bool Image::load_file(const std::string& path) {
  return decode_file(path, [this](int w, int h, const std::uint8_t* rgba, int pitch) {
    set_pixels(w, h, packed_rows(w, h, rgba, pitch));
    return true;
  });
}

bool Image::load_bytes(std::string_view bytes, int max_width, int max_height, std::string* error, ImageSize fit) {
  const auto set_error = [&](const std::string& e) {
    if (error) *error = e;
    return false;
  };
  const std::optional<ImageSize> size = probe_size(bytes);
  if (!size) return set_error("not a PNG or JPEG picture");
  // Checked before decoding, so an oversized header costs no pixel memory.
  if (size->width > max_width || size->height > max_height)
    return set_error("picture of " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                     " exceeds " + std::to_string(max_width) + "x" + std::to_string(max_height));
  init_image_codecs();
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) return set_error(SDL_GetError());
  // The 1 makes SDL_image close `rw` on success and failure alike.
  SurfacePtr surface(IMG_Load_RW(rw, 1));
  if (!surface) return set_error(std::string("cannot decode: ") + IMG_GetError());
  // The header may lie: trust only the decoded size, and hold it to the same limit.
  if (surface->w != size->width || surface->h != size->height) return set_error("decoded size differs from header");
  if (fit.width > 0 && fit.height > 0) {
    const ImageSize target = fitted_size(*size, fit);
    if (target.width != size->width || target.height != size->height) {
      // Scaled before the pixels are copied out: the full-size picture is never held twice.
      surface = as_rgba(std::move(surface));
      if (surface) surface = shrink(std::move(surface), target.width, target.height);
      if (!surface) return set_error(std::string("cannot scale: ") + SDL_GetError());
    }
  }
  // Converts a picture that was not scaled; a scaled one is RGBA32 already and passes straight
  // through.
  surface = as_rgba(std::move(surface));
  if (!surface) return set_error(SDL_GetError());
  set_pixels(surface->w, surface->h, packed_rows(surface->w, surface->h, static_cast<const std::uint8_t*>(surface->pixels), surface->pitch));
  return true;
}

bool Image::save_png_rgb(const std::string& path, std::string* error) const {
  const auto fail = [&](const std::string& e) {
    if (error) *error = e;
    return false;
  };
  if (empty()) return fail("empty picture");
  if (!has_pixels()) return fail("the picture's pixels were released");
  SurfacePtr rgb(SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 24, SDL_PIXELFORMAT_RGB24));
  if (!rgb) return fail(SDL_GetError());
  for (int y = 0; y < height_; ++y) {
    // Surface rows may be padded (3 pixels take 9 bytes, a pitch of 12), while the source rows are
    // packed. Alpha is dropped, not blended: a transparent red pixel is saved as plain red.
    auto* dst = static_cast<std::uint8_t*>(rgb->pixels) + static_cast<std::size_t>(y) * rgb->pitch;
    const std::uint8_t* src = pixels_.data() + static_cast<std::size_t>(y) * width_ * 4;
    for (int x = 0; x < width_; ++x) {
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  // Encoded in memory first, so that a failing disk can only fail the whole file.
  std::string png;
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) return fail(SDL_GetError());
  // The stream only borrows the string, which outlives it because the save call below closes the
  // stream.
  rw->hidden.unknown.data1 = &png;
  rw->size = [](SDL_RWops* c) -> Sint64 { return static_cast<Sint64>(static_cast<std::string*>(c->hidden.unknown.data1)->size()); };
  rw->seek = [](SDL_RWops* c, Sint64 offset, int whence) -> Sint64 {
    // Append only: asking where the end is works, moving anywhere else does not.
    const auto size = static_cast<Sint64>(static_cast<std::string*>(c->hidden.unknown.data1)->size());
    // With 100 bytes written, offset 0 from the current position or the end, and absolute 100, all
    // answer 100.
    if ((whence != RW_SEEK_SET && offset == 0) || (whence == RW_SEEK_SET && offset == size)) return size;
    return SDL_SetError("cannot seek in a picture being encoded");
  };
  rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
  rw->write = [](SDL_RWops* c, const void* p, size_t size, size_t n) {
    static_cast<std::string*>(c->hidden.unknown.data1)->append(static_cast<const char*>(p), size * n);
    // SDL expects the number of objects written, not bytes.
    return n;
  };
  rw->close = [](SDL_RWops* c) {
    SDL_FreeRW(c);
    return 0;
  };
  const int rc = IMG_SavePNG_RW(rgb.get(), rw, 1);
  if (rc != 0 || png.empty()) return fail(std::string("cannot encode a picture for '") + path + "': " + IMG_GetError());
  return write_file_atomically(path, png, error);
  return true;
}

}  // namespace engine
