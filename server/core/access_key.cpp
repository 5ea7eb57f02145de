#include "core/access_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trivia_server {

std::optional<std::array<char, AccessKey::kLength>> AccessKey::parse(std::string_view text) {
  if (text.size() != kLength) return std::nullopt;
  std::array<char, kLength> key{};
  for (std::size_t i = 0; i < kLength; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    key[i] = c;
  }
  return key;
}

std::optional<AccessKey> AccessKey::from_text(std::string_view text) {
  auto key = parse(text);
  if (!key) return std::nullopt;
  AccessKey k;
  k.keys_.fill(*key);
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
  // Three named keys with CRLF line ends, and one byte more to see that the file is longer.
  char buf[kMaxKeys * (kLength + 6) + 1];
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
  // Split into lines: a line end ends a line, and a final line may lack one.
  std::array<std::string_view, kMaxKeys> lines;
  std::size_t count = 0;
  bool bad = text.empty();
  while (!text.empty() && !bad) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    if (count == lines.size()) bad = true;
    else lines[count++] = line;
  }
  AccessKey k;
  k.count_ = count;
  std::size_t bare = 0;
  bool web = false, app = false;
  for (std::size_t i = 0; i < count && !bad; ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("web ") && !web) {
      web = true;
      k.web_ = i;
      line.remove_prefix(4);
    } else if (line.starts_with("app ") && !app) {
      app = true;
      line.remove_prefix(4);
    } else if (++bare > 2) {
      bad = true;
    }
    auto key = parse(line);
    if (!key) bad = true;
    else k.keys_[i] = *key;
  }
  if (bad) {
    error = "access key file " + path +
            ": expected 32 lowercase hex characters (or two such keys, one per line, and at most one "
            "line 'web KEY' and one 'app KEY')";
    return std::nullopt;
  }
  // Unused slots repeat the first key, so every comparison folds in the same number of keys.
  for (std::size_t i = count; i < kMaxKeys; ++i) k.keys_[i] = k.keys_[0];
  return k;
}

std::size_t AccessKey::match(std::string_view candidate) const {
  // Fold every byte of every key in, whatever the length, so timing tells nothing about the keys
  // (unused slots repeat the first key).
  unsigned diff[kMaxKeys];
  for (unsigned& d : diff) d = candidate.size() == kLength ? 0u : 1u;
  for (std::size_t i = 0; i < kLength; ++i) {
    const char c = i < candidate.size() ? candidate[i] : '\0';
    for (std::size_t k = 0; k < kMaxKeys; ++k) diff[k] |= static_cast<unsigned char>(c ^ keys_[k][i]);
  }
  // The first slot that matched, without a branch on the key bytes (unused slots repeat the
  // first key, so they never come first).
  std::size_t found = 0;
  for (std::size_t k = kMaxKeys; k-- > 0;) {
    const std::size_t hit = static_cast<std::size_t>(diff[k] == 0);
    found = hit * (k + 1) + (1 - hit) * found;
  }
  return found;
}

}  // namespace trivia_server
