// Request bodies of the form name=value&name=value, percent-encoding and '+' accepted, read as
// they arrive in pieces split anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trivia_server {

class CompletedList;

class Form {
 public:
  static constexpr std::size_t kMaxFields = 16;

  // Starts a body, forgetting the last one. When `list` is given, the value of the field named
  // `list_name` goes to it as it arrives, decoded (fed, then finished at the field's end; the
  // caller starts it), and is not kept: get() gives an empty value for that field. `list` must
  // outlive the body's reading.
  void start(std::string_view list_name = {}, CompletedList* list = nullptr);
  // The next bytes of the body.
  void feed(std::string_view bytes);
  // The body is complete.
  void finish();
  // The whole body at once: start(), feed(body), finish().
  void parse(std::string_view body);

  // True when a pair lacked '=', had a bad percent escape, repeated a name, or there were more
  // than kMaxFields pairs. Well-formed pairs are kept even when others are malformed; a pair
  // past the kMaxFields-th well-formed one is dropped.
  bool malformed() const { return malformed_; }

  // The decoded value of `name`, or nothing when the body has no such pair. Valid until the next
  // start() or parse().
  std::optional<std::string_view> get(std::string_view name) const;

  // Bytes of storage the form holds (decoded names and values), and at most how many it holds
  // after feeding `more` bytes.
  std::size_t storage_bytes() const { return arena_.capacity(); }
  // Bytes of decoded names and values held now (the next feed(n) adds at most n).
  std::size_t stored_bytes() const { return arena_.size(); }
  // Makes room for `bytes` in all (exactly that: a caller charges what it makes room for).
  void reserve(std::size_t bytes);
  std::size_t storage_bound(std::size_t more) const;
  // Gives back the storage when it holds more than `keep` bytes.
  void trim(std::size_t keep);

 private:
  enum class State : std::uint8_t { name, value, list, skip };
  struct Field {
    std::uint32_t name = 0, name_length = 0;  // offsets into the arena
    std::uint32_t value = 0, value_length = 0;
  };
  std::string_view text(std::uint32_t at, std::uint32_t length) const {
    return std::string_view(arena_).substr(at, length);
  }
  // Bytes of the current name or value (already decoded) and one decoded byte of it.
  void put(const char* bytes, std::size_t n);
  void put_byte(char c);
  void name_done();  // '=' seen
  void pair_done();  // '&' seen, or the body's end

  std::array<Field, kMaxFields> fields_{};
  std::size_t count_ = 0;
  bool malformed_ = false;
  std::string arena_;
  std::string_view list_name_;
  CompletedList* list_ = nullptr;
  // The pair being read.
  State state_ = State::name;
  bool pair_bytes_ = false;  // the pair has at least one byte
  bool pair_bad_ = false;    // a bad escape in it
  Field pair_;
  bool listed_ = false;            // the list's field was kept
  std::uint8_t escape_ = 0;        // bytes of a percent escape seen so far (0: none)
  std::uint8_t escape_high_ = 0;   // its first hex digit's value
};

// Reads a whole decimal integer (optional '-', 1 to 18 digits, nothing else).
std::optional<long long> parse_integer(std::string_view text);

}  // namespace trivia_server
