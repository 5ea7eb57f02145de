// The shared access key: 32 lowercase hex characters read from a file only its owner can read.
// While a key is being replaced the file holds two, one per line, and either is accepted. A line
// may name what its key is for: "app KEY" (the game built for phones and the desktop) or "web KEY"
// (the browser build, whose pages are served the key in /play/settings.json). Every key in the
// file is accepted.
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
  // permission bits for reading or writing, holding one key, or two keys on lines of their own
  // (each line ended by LF or CRLF; the last line end may be missing); besides those, one line
  // "web KEY" and one line "app KEY" may name the key for each (three lines at most).
  // On failure returns nothing and sets `error` to a one-line reason.
  static std::optional<AccessKey> load(const std::string& path, std::string& error);
  // Builds a key from text (tests, fuzzing); nothing when it is not 32 lowercase hex.
  static std::optional<AccessKey> from_text(std::string_view text);

  // True when `candidate` is one of the keys; the time taken does not depend on where it differs
  // or on which key it matches.
  bool matches(std::string_view candidate) const { return match(candidate) != 0; }
  // Which line of the key file holds `candidate` (1 to 3; the first such line), 0 for none; in
  // the same constant time as matches().
  std::size_t match(std::string_view candidate) const;
  // How many keys are accepted: 1, 2 while a key is being replaced, up to 3 with named keys.
  std::size_t size() const { return count_; }
  // The key the browser build's pages are given: the "web" line's, else the first line's.
  std::string_view web_key() const { return std::string_view(keys_[web_].data(), kLength); }

  static constexpr std::size_t kMaxKeys = 3;

 private:
  static std::optional<std::array<char, kLength>> parse(std::string_view text);
  std::array<std::array<char, kLength>, kMaxKeys> keys_{};
  std::size_t count_ = 1;
  std::size_t web_ = 0;
};

}  // namespace trivia_server
