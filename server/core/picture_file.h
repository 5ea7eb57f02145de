// The catalogue's pictures off the heap: one file per server process in its state directory,
// written by the catalogue loads and mapped read-only, so the bytes are file-backed memory that
// every worker shares and the kernel can page out and in. A load appends the pictures that
// changed; when more than half the file is pictures no catalogue uses any more, a load writes a
// fresh file and renames it over the old one. A file is never truncated or rewritten in place,
// so no mapping of it can fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trivia_server {

// One read-only mapping of a prefix of a picture file; pictures are views into it, valid while
// the mapping lives.
class PictureMap {
 public:
  ~PictureMap();
  PictureMap(const PictureMap&) = delete;
  PictureMap& operator=(const PictureMap&) = delete;
  std::string_view bytes(std::uint64_t offset, std::uint32_t size) const {
    return {static_cast<const char*>(base_) + offset, size};
  }
  std::uint64_t size() const { return size_; }
  // Which file of the process it maps (see PictureFiles::serial).
  std::uint64_t serial() const { return serial_; }

 private:
  friend class PictureFiles;
  PictureMap(void* base, std::uint64_t size, std::uint64_t serial)
      : base_(base), size_(size), serial_(serial) {}
  void* base_;
  std::uint64_t size_;
  std::uint64_t serial_;
};

// The picture file of this process, used by one thread at a time (the catalogue loads).
class PictureFiles {
 public:
  // Takes `dir` (created, mode 0700, when missing) and removes the picture files that servers no
  // longer running left there. Null with `error` set to one line when the directory cannot be
  // used.
  static std::unique_ptr<PictureFiles> open(const std::filesystem::path& dir, std::string& error);
  // Removes this process's file (mappings made from it stay valid).
  ~PictureFiles();
  PictureFiles(const PictureFiles&) = delete;
  PictureFiles& operator=(const PictureFiles&) = delete;

  // Starts a fresh file (the next map() puts it in place of the current one); until then
  // append() writes into it.
  [[nodiscard]] bool start_fresh(std::string& error);
  // Adds bytes at the end of the file being written; their offset, or empty (with `error`) when
  // the file takes no more.
  std::optional<std::uint64_t> append(std::string_view bytes, std::string& error);
  // Maps everything written so far (a fresh file first takes the place of the old one).
  std::shared_ptr<const PictureMap> map(std::string& error);
  // Bytes in the file being written.
  std::uint64_t size() const { return size_ + buffer_.size(); }
  // Counts the files started: a mapping with another serial maps an older file, whose offsets
  // mean nothing in this one.
  std::uint64_t serial() const { return serial_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  PictureFiles(std::filesystem::path path) : path_(std::move(path)) {}
  bool flush(std::string& error);

  std::filesystem::path path_;  // DIR/pictures-PID.bin
  int fd_ = -1;                 // the file being written
  bool fresh_ = false;          // fd_ is PATH.new, not yet renamed
  std::uint64_t size_ = 0;      // bytes written to fd_
  std::uint64_t serial_ = 0;
  std::string buffer_;          // bytes not yet written
};

// The state directory a server uses when none is given: $STATE_DIRECTORY (what systemd's
// StateDirectory= sets), else $XDG_STATE_HOME/ridori-server, else ~/.local/state/ridori-server;
// empty when none of those is known.
std::filesystem::path default_state_dir();

}  // namespace trivia_server
