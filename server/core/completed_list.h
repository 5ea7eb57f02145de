// A player's completed list ("," followed by a decimal id per solved question) read as its bytes
// arrive, in pieces split anywhere, into marks of the questions it names in one catalogue. The
// list itself is never stored: each piece is read where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trivia_server {

class Catalogue;

class CompletedList {
 public:
  // Which token reader runs: the fastest this processor has, or a chosen one (tests compare
  // them; a reader the processor lacks falls back to the next slower one).
  enum class Reader { best, avx2, portable };

  // Starts a list marked against `catalogue`, which must outlive this list's use (null: the list
  // is read and nothing is marked). Forgets the previous list.
  void start(const Catalogue* catalogue);
  // The next bytes of the list, already decoded.
  void feed(std::string_view bytes);
  // The list is complete (its last token, which no comma ends, is read now).
  void finish();

  // The catalogue the list was started against (null: none).
  const Catalogue* catalogue() const { return catalogue_; }
  // Bytes of marks this list holds, and what the next non-empty feed() may hold at most.
  std::size_t storage_bytes() const { return marks_.capacity(); }
  std::size_t storage_needed() const;
  // Gives back the marks' storage when it holds more than `keep` bytes.
  void trim(std::size_t keep);

  Reader reader = Reader::best;

 private:
  friend class Catalogue;
  // True when the question in `slot` (see Catalogue::mark_slot) is named by the list.
  bool marked(std::size_t slot) const { return any_ && marks_[slot] == epoch_; }
  void ensure_marks();
  void token(const char* text, std::size_t length);  // one whole token
  void tokens(const char* text, std::size_t length);  // whole tokens, each followed by a comma

  const Catalogue* catalogue_ = nullptr;
  std::vector<std::uint8_t> marks_;  // == epoch_: marked; the last slot takes every other token
  std::uint8_t epoch_ = 0;
  bool any_ = false;  // marks_ is ready for this list (allocated, epoch moved)
  // The bytes after the last comma so far (only the first 20 matter: longer is no id).
  char carry_[20] = {};
  std::size_t carry_length_ = 0;
};

}  // namespace trivia_server
