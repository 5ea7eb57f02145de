// A whole pack: the input is questions.csv beside two small pictures; read_pack never fails hard,
// reports issues on lines that exist, and never takes a picture from outside the pack directory.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/pack.h"
#include "admin/picture.h"

namespace {
namespace fs = std::filesystem;

// The scratch directory: on tmpfs (/dev/shm) where there is one, since every input is written to a
// file and a disk file system turns each rewrite into a truncate and a flush; removed at exit.
fs::path scratch_base() {
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  const fs::path root = fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
  return root / ("fuzz_read_pack-" + std::to_string(::getpid()));
}

struct Scratch {
  fs::path base = scratch_base();
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const fs::path& pack_dir() {
  static Scratch scratch;
  static const fs::path dir = [] {
    const fs::path& base = scratch.base;
    fs::create_directories(base / "pack");
    // A 1x1 PNG inside the pack and one beside it (outside).
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
        0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // 2x1: a picture read from outside the pack would show by its width.
    static const unsigned char wide[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x00, 0x08, 0xfe, 0x01, 0xff,
        0xc6, 0x9e, 0x79, 0xf7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(base / "pack" / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
    std::ofstream(base / "outside.png", std::ios::binary).write(reinterpret_cast<const char*>(wide), sizeof wide);
    return base / "pack";
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = pack_dir();
  {
    std::ofstream out(dir / "questions.csv", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  std::string error;
  auto spool = trivia_pack::PictureSpool::create(dir.parent_path(), error);
  if (!spool) std::abort();
  const trivia_pack::Pack pack = trivia_pack::read_pack(dir, {}, spool.get(), 1);
  for (const auto& issue : pack.issues)
    if (issue.line > lines || issue.message.empty()) std::abort();
  std::string png;
  for (const auto& q : pack.questions) {
    if (q.picture_digest.empty()) continue;
    if (!spool->read(q.picture_offset, q.picture_size, png)) std::abort();
    const auto declared = trivia_pack::header_size(png, trivia_pack::ImageKind::png);
    if (!declared || declared->width != 1 || declared->height != 1) std::abort();
  }
  return 0;
}
