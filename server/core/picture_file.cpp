/*
 * Stores pictures in an append-only file and hands out read-only mappings of it. append() collects
 * bytes in memory and flush() writes them out, either when a chunk is full or when map() needs
 * them on file. A fresh file grows under a ".new" name until map() renames it into place. Each
 * mapping owns its address range, so it outlives both the rename and the PictureFiles object.
 * Nothing here is locked.
 */
#include "core/picture_file.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trivia_server {
namespace {

constexpr std::size_t kWriteChunk = 1 << 20;

// Reads errno, so it must be called before anything else that may change it.
std::string describe(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// The process id in a picture file's name ("pictures-PID.bin", or with ".new"), or 0.
pid_t owner_of(const std::string& name) {
  constexpr std::string_view prefix = "pictures-";
  if (!name.starts_with(prefix)) return 0;
  std::size_t i = prefix.size();
  pid_t pid = 0;
  // The bound stops the number at nine digits, so it cannot overflow. Digits left over land in
  // `rest`, which then matches neither suffix, and the result is 0.
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000) {
    pid = pid * 10 + (name[i++] - '0');
  }
  const std::string_view rest = std::string_view(name).substr(i);
  return rest == ".bin" || rest == ".bin.new" ? pid : 0;
}

}  // namespace

// The base is null for an empty file, which was never mapped.
PictureMap::~PictureMap() {
  if (base_) ::munmap(base_, size_);
}

std::unique_ptr<PictureFiles> PictureFiles::open(const std::filesystem::path& dir,
                                                 std::string& error) {
  if (dir.empty()) {
    error = "no state directory for the picture file: give --state-dir";
    return nullptr;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    // False without an error means that the directory exists by now, for example because another
    // process made it meanwhile.
    if (!std::filesystem::create_directories(dir, ec) && ec) {
      error = "cannot make the state directory " + dir.string() + ": " + ec.message();
      return nullptr;
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = describe("cannot write the picture file into the state directory", dir);
    return nullptr;
  }
  // tmpfs pages are shared memory, not file-backed: the pictures would be in memory after all.
  if (struct statfs fs {}; ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
    std::fprintf(stderr,
                 "ridori-server: the state directory %s is on tmpfs: the pictures there take "
                 "memory (give --state-dir on a disk)\n",
                 dir.c_str());
  }
  // Files of servers that ended without removing theirs (killed, a power cut).
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const pid_t pid = owner_of(entry.path().filename().string());
    // Signal 0 only tests whether the process exists. ESRCH proves it is gone; EPERM means it runs
    // under another user, so its file stays.
    if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
  return std::unique_ptr<PictureFiles>(
      new PictureFiles(dir / ("pictures-" + std::to_string(::getpid()) + ".bin")));
}

// Unlinking removes only the names; the data stays on disk until the last mapping of it is gone.
PictureFiles::~PictureFiles() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
  if (fresh_) ::unlink((path_.string() + ".new").c_str());
}

// The old descriptor is closed only after the new file is open, so a failure leaves the current
// file usable. Bytes still in the buffer belonged to the old file and are dropped, and the new
// serial tells its offsets apart.
bool PictureFiles::start_fresh(std::string& error) {
  const std::string fresh = path_.string() + ".new";
  // A fresh file is mapped only once it is renamed into place, so starting it over is safe.
  const int fd = ::open(fresh.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = describe("cannot make the picture file", fresh);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  fresh_ = true;
  ++serial_;
  size_ = 0;
  buffer_.clear();
  return true;
}

// Writes the buffer at the end of the file, going on after short writes. size_ moves only when all
// of it is written, so after a failure the next flush starts at the same offset, and offsets given
// out for the dropped bytes are void.
bool PictureFiles::flush(std::string& error) {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                               static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is chosen for the message.
      if (n == 0) errno = ENOSPC;
      error = describe("cannot write the picture file", fresh_ ? path_.string() + ".new" : path_.string());
      // What was not written is dropped; nothing refers to it yet.
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
  buffer_.clear();
  return true;
}

std::optional<std::uint64_t> PictureFiles::append(std::string_view bytes, std::string& error) {
  if (fd_ < 0 && !start_fresh(error)) return std::nullopt;
  // Counts buffered bytes too: with 1000 written and 200 waiting, the next picture starts at 1200.
  const std::uint64_t at = size();
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteChunk && !flush(error)) return std::nullopt;
  return at;
}

std::shared_ptr<const PictureMap> PictureFiles::map(std::string& error) {
  if (fd_ < 0 && !start_fresh(error)) return nullptr;
  if (!flush(error)) return nullptr;
  void* base = nullptr;
  // mmap refuses a length of zero, so an empty file gets a map with a null base.
  if (size_ > 0) {
    base = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (base == MAP_FAILED) {
      error = describe("cannot map the picture file", path_);
      return nullptr;
    }
  }
  // Renamed only after mapping worked, so a failure before this leaves the old file in place. If
  // the rename fails, fresh_ stays set and the next map() tries again.
  if (fresh_) {
    // In place of the old file, whose mappings keep reading the old bytes.
    if (::rename((path_.string() + ".new").c_str(), path_.c_str()) != 0) {
      error = describe("cannot put the picture file in place", path_);
      if (base) ::munmap(base, size_);
      return nullptr;
    }
    fresh_ = false;
  }
  return std::shared_ptr<const PictureMap>(new PictureMap(base, size_, serial_));
}

std::filesystem::path default_state_dir() {
  if (const char* s = std::getenv("STATE_DIRECTORY"); s && *s) {
    const std::string first(s, std::strcspn(s, ":"));  // systemd lists several with ':'
    return first;
  }
  // A relative path is ignored here and for HOME, as it would depend on the working directory.
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') {
    return std::filesystem::path(s) / "ridori-server";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".local/state/ridori-server";
  }
  return {};
}

}  // namespace trivia_server
