// The shared access key: 32 lowercase hex characters read from a file only its owner can read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace trivia_server {

class AccessKey {
 public:
  static constexpr std::size_t kLength = 32;

  // Reads the key from `path`. The file must be a regular file with no group or other
  // permission bits for reading or writing, holding the key and at most one line end.
  // On failure returns nothing and sets `error` to a one-line reason.
  static std::optional<AccessKey> load(const std::string& path, std::string& error);
  // Builds a key from text (tests, fuzzing); nothing when it is not 32 lowercase hex.
  static std::optional<AccessKey> from_text(std::string_view text);

  // Compares in time independent of where `candidate` differs.
  bool matches(std::string_view candidate) const;

 private:
  std::array<char, kLength> key_{};
};

}  // namespace trivia_server
