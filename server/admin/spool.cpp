/*
 * Keeps re-encoded pictures in one temporary file and finds them again by offset and size. append
 * looks the digest up under the mutex, reserves room at the end, writes outside the lock and then
 * registers the digest. Reads and writes carry their own offsets, so threads share the descriptor
 * without a common file position.
 */
#include "admin/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace trivia_pack {
namespace {

// Loops because pwrite may write less than asked, and repeats a call that a signal interrupted.
bool write_all(int fd, const char* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

}  // namespace

std::filesystem::path PictureSpool::default_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/var/tmp");
}

std::unique_ptr<PictureSpool> PictureSpool::create(const std::filesystem::path& dir,
                                                   std::string& error) {
  // Unnamed where the file system allows it; else named and removed at once.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These are the errors by which a kernel or file system shows that it lacks O_TMPFILE; others,
  // such as a missing directory, are reported as they are.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = (dir / "ridori-import.XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // The open descriptor keeps the data reachable after the name is gone.
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    error = "cannot make a temporary file for the pictures in " + dir.string() + ": " +
            std::strerror(errno) + " (set TMPDIR to a directory with room for them)";
    return nullptr;
  }
  return std::unique_ptr<PictureSpool>(new PictureSpool(fd, dir));
}

PictureSpool::~PictureSpool() { ::close(fd_); }

std::optional<PictureSpool::Ref> PictureSpool::append(std::string_view png, std::string& error) {
  // Ref::size has 32 bits.
  if (png.size() > std::numeric_limits<std::uint32_t>::max()) {
    error = "picture too large";
    return std::nullopt;
  }
  std::string digest = trivia_store::picture_digest(png);
  std::uint64_t at;
  {
    std::lock_guard lock(mutex_);
    if (auto it = by_digest_.find(digest); it != by_digest_.end()) return it->second;
    at = end_;
    end_ += png.size();
  }
  // The room is reserved: writing happens outside the lock, beside the other threads' writes.
  if (!write_all(fd_, png.data(), png.size(), at)) {
    error = "cannot write the temporary picture file in " + dir_.string() + ": " +
            std::strerror(errno ? errno : ENOSPC);
    return std::nullopt;
  }
  Ref ref{digest, at, static_cast<std::uint32_t>(png.size())};
  std::lock_guard lock(mutex_);
  // Registered only once written, so a digest found in the map has its bytes in the file. If two
  // threads append the same picture at once, the first entry wins and both get its Ref.
  return by_digest_.try_emplace(std::move(digest), ref).first->second;
}

bool PictureSpool::read(std::uint64_t offset, std::uint32_t size, std::string& png) {
  png.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t r = ::pread(fd_, png.data() + done, size - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 means the end of the file came before `size` bytes were read.
    if (r <= 0) {
      std::fprintf(stderr, "ridori-admin: cannot read back the temporary picture file in %s: %s\n",
                   dir_.c_str(), r < 0 ? std::strerror(errno) : "it is shorter than written");
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

std::uint64_t PictureSpool::bytes() const {
  std::lock_guard lock(mutex_);
  return end_;
}

}  // namespace trivia_pack
