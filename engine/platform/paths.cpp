#include "engine/platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/platform/log.h"
#include "engine/platform/random.h"

namespace fs = std::filesystem;

namespace engine {

FileUtils& FileUtils::instance() {
  static FileUtils utils;
  return utils;
}

void FileUtils::set_resource_roots(std::vector<std::string> roots) { roots_ = std::move(roots); }

std::string FileUtils::full_path_for(const std::string& name) const {
  if (name.empty()) return {};
  std::error_code ec;
  if (name.front() == '/') return name;
  for (const auto& root : roots_) {
    fs::path p = fs::path(root) / name;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  if (std::find(reported_missing_.begin(), reported_missing_.end(), name) == reported_missing_.end()) {
    reported_missing_.push_back(name);
    ENGINE_LOG_ERROR("files", "content file '%s' not found under %zu resource root(s)%s%s", name.c_str(),
                     roots_.size(), roots_.empty() ? "" : ", first ", roots_.empty() ? "" : roots_[0].c_str());
  }
  return {};
}

bool make_directories(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

namespace {

// The process id in a temporary file's name ("NAME.tmp-PID-RANDOM", or "NAME.tmp-PID" as earlier
// versions named them); nullopt for any other name.
std::optional<long> temporary_file_owner(const std::string& name) {
  const std::size_t at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0) return std::nullopt;
  const std::size_t digits = name.find_first_not_of("0123456789", at + 5);
  const std::size_t pid_end = digits == std::string::npos ? name.size() : digits;
  if (pid_end == at + 5 || pid_end - at - 5 > 10) return std::nullopt;
  if (pid_end != name.size()) {
    // "-" and the random part (hex); without them the name is an older one of the same writer.
    if (name[pid_end] != '-' || pid_end + 1 == name.size() || name.size() - pid_end - 1 > 16 ||
        name.find_first_not_of("0123456789abcdef", pid_end + 1) != std::string::npos)
      return std::nullopt;
  }
  return std::strtol(name.c_str() + at + 5, nullptr, 10);
}

}  // namespace

bool FileUtils::set_writable_path(const std::string& dir, std::string* error) {
  writable_.clear();
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (dir.empty()) return fail("no directory given");
  std::error_code ec;
  // Absolute, so that a file saved here is never taken for a content name (looked up among the
  // resource roots) and stays the same file if the working directory changes.
  const fs::path absolute = fs::absolute(dir, ec);
  const std::string path = ec ? dir : absolute.lexically_normal().string();
  ec.clear();
  fs::create_directories(path, ec);
  if (!fs::is_directory(path, ec)) return fail(ec ? ec.message() : "not a directory");
  writable_ = path;
  if (writable_.back() != '/') writable_ += '/';
  // Temporary files of writes that a crash or power loss cut short are debris, unless the process
  // that made them still runs (two instances on one data directory).
  for (fs::directory_iterator it(writable_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<long> pid = temporary_file_owner(it->path().filename().string());
    if (!pid || !it->is_regular_file(ec)) continue;
    if (*pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  return true;
}

namespace {

std::function<int(FileStep, std::size_t)>& file_fault() {
  static std::function<int(FileStep, std::size_t)> fault;
  return fault;
}

// The injected errno for this step, or 0.
int injected(FileStep step, std::size_t written) {
  const auto& fault = file_fault();
  return fault ? fault(step, written) : 0;
}

}  // namespace

void set_file_fault(std::function<int(FileStep, std::size_t)> fault) { file_fault() = std::move(fault); }

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error) {
  // The name holds the process id (for the sweep at start) and a part nobody can guess: a link or
  // file planted under the name beforehand is never opened, let alone written through.
  std::string tmp;
  bool created = false;  // only a file this call made is removed again
  const auto fail = [&](const char* what, int err, int fd) {
    if (fd >= 0) ::close(fd);
    if (created) ::unlink(tmp.c_str());
    if (error) *error = std::string("cannot ") + what + " '" + tmp + "': " + std::strerror(err);
    return false;
  };
  int err = injected(FileStep::open, 0);
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random_bits()));
    tmp = path + suffix;
    if (err) break;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("create", err ? err : errno, -1);
  created = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if ((err = injected(FileStep::write, done)) != 0) return fail("write", err, fd);
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : ENOSPC, fd);
    done += static_cast<std::size_t>(n);
  }
  // A full or failing disk often shows only here; the picture must be whole before it is named.
  if ((err = injected(FileStep::sync, done)) != 0 || ::fdatasync(fd) != 0) return fail("sync", err ? err : errno, fd);
  if (::close(fd) != 0) return fail("close", errno, -1);
  if ((err = injected(FileStep::rename, done)) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    err = err ? err : errno;
    ::unlink(tmp.c_str());
    if (error) *error = "cannot rename into '" + path + "': " + std::strerror(err);
    return false;
  }
  return true;
}

bool read_regular_file(const std::string& path, std::string* out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  struct stat st {};
  // Looked at before opening: opening a FIFO would wait for a writer, a device may act on it.
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string text, why;
  // And again once open, in case the name was swapped in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) why = "not a regular file";
  char buf[65536];
  while (why.empty()) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!why.empty()) return fail(why);
  *out = std::move(text);
  return true;
}

std::vector<WritableFile> FileUtils::writable_files() const {
  std::vector<WritableFile> files;
  if (writable_.empty()) return files;
  std::error_code ec;
  for (fs::directory_iterator it(writable_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    files.push_back({it->path().filename().string(), static_cast<std::uint64_t>(it->file_size(ec))});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

namespace {
std::string xdg_dir(const char* var, const char* fallback_below_home) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback_below_home;
}
}  // namespace

std::string FileUtils::default_writable_dir(const std::string& app) {
  return xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + app;
}

std::string FileUtils::default_config_dir(const std::string& app) { return xdg_dir("XDG_CONFIG_HOME", ".config") + "/" + app; }

}  // namespace engine
