// The pictures of an import, re-encoded and waiting for the import's transaction: an unnamed
// temporary file (gone with the process, however it ends) that any thread appends to. Identical
// pictures are kept once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/store.h"

namespace trivia_pack {

class PictureSpool final : public trivia_store::PictureSource {
 public:
  struct Ref {
    std::string digest;  // trivia_store::picture_digest of the bytes
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };

  // A spool in `dir`; null with `error` set to one line when no file can be made there.
  static std::unique_ptr<PictureSpool> create(const std::filesystem::path& dir, std::string& error);
  // The directory an import spools into: $TMPDIR, else /var/tmp (a disk, not memory).
  static std::filesystem::path default_dir();
  ~PictureSpool() override;
  PictureSpool(const PictureSpool&) = delete;
  PictureSpool& operator=(const PictureSpool&) = delete;

  // Stores `png` (any thread); empty (with `error` set) when the file takes no more.
  std::optional<Ref> append(std::string_view png, std::string& error);
  bool read(std::uint64_t offset, std::uint32_t size, std::string& png) override;
  std::uint64_t bytes() const;

 private:
  PictureSpool(int fd, std::filesystem::path dir) : fd_(fd), dir_(std::move(dir)) {}

  const int fd_;
  const std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::uint64_t end_ = 0;
  std::unordered_map<std::string, Ref> by_digest_;
};

}  // namespace trivia_pack
