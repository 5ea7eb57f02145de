// Request bodies of the form name=value&name=value, percent-encoding and '+' accepted.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trivia_server {

class Form {
 public:
  static constexpr std::size_t kMaxFields = 16;

  // Splits and decodes `body`. Values that need no decoding are views into `body`, the others
  // into this object: both stay valid until the next parse and while `body` lives.
  // Well-formed pairs are kept even when others are malformed (see malformed()).
  void parse(std::string_view body);

  // True when a pair lacked '=', had a bad percent escape, repeated a name, or there were more
  // than kMaxFields pairs.
  bool malformed() const { return malformed_; }

  // The decoded value of `name`, or nothing when the body has no such pair.
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  struct Field {
    std::string_view name;
    std::string_view value;
  };
  // Decodes `in` into the arena when it holds escapes; false on a bad escape.
  bool decode(std::string_view in, std::string_view& out);

  std::array<Field, kMaxFields> fields_{};
  std::size_t count_ = 0;
  bool malformed_ = false;
  std::string arena_;
  std::size_t arena_used_ = 0;
};

// Reads a whole decimal integer (optional '-', 1 to 18 digits, nothing else).
std::optional<long long> parse_integer(std::string_view text);

}  // namespace trivia_server
