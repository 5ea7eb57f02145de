#include "core/access_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trivia_server {

std::optional<AccessKey> AccessKey::from_text(std::string_view text) {
  if (text.size() != kLength) return std::nullopt;
  AccessKey k;
  for (std::size_t i = 0; i < kLength; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    k.key_[i] = c;
  }
  return k;
}

std::optional<AccessKey> AccessKey::load(const std::string& path, std::string& error) {
  // Non-blocking: opening a FIFO must not wait for a writer (it is refused below).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "access key file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  char buf[kLength + 3];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0) {
    n = ::read(fd, buf, sizeof buf);
  }
  ::close(fd);
  if (!S_ISREG(st.st_mode)) {
    error = "access key file " + path + ": not a regular file";
    return std::nullopt;
  }
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    error = "access key file " + path + ": readable or writable by group or others (chmod 600)";
    return std::nullopt;
  }
  std::string_view text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (text.size() > kLength && text.substr(kLength) == "\n") text = text.substr(0, kLength);
  else if (text.size() > kLength && text.substr(kLength) == "\r\n") text = text.substr(0, kLength);
  auto key = from_text(text);
  if (!key) error = "access key file " + path + ": expected 32 lowercase hex characters";
  return key;
}

bool AccessKey::matches(std::string_view candidate) const {
  // Fold every byte in, whatever the length, so timing tells nothing about the key.
  unsigned diff = candidate.size() == kLength ? 0u : 1u;
  for (std::size_t i = 0; i < kLength; ++i) {
    char c = i < candidate.size() ? candidate[i] : '\0';
    diff |= static_cast<unsigned char>(c ^ key_[i]);
  }
  return diff == 0;
}

}  // namespace trivia_server
