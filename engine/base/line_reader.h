// Reads a text one line at a time for the engine's and the game's line-based files (scripts,
// settings, bitmap-font descriptions) and words their errors the one way they all report them:
// "NAME:LINE: what".
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace engine {

// `s` without blanks (spaces, tabs) at either end and without a final '\r'.
inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

class LineReader {
 public:
  // Reads `text` (not copied: it must outlive the reader); `name` names it in errors.
  LineReader(std::string_view text, std::string name) : text_(text), name_(std::move(name)) {}

  // The next line without its end ("\n", or "\r\n"); false after the last. A text that ends with
  // a line end has no empty line after it.
  bool next(std::string_view* line) {
    if (pos_ > text_.size() || (pos_ == text_.size() && number_ > 0 && text_.back() == '\n')) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view l = text_.substr(pos_, end - pos_);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    *line = l;
    return true;
  }
  // The number of the line last read (1 for the first).
  int line_number() const { return number_; }
  // "NAME:LINE: what" for the line last read.
  std::string where(const std::string& what) const { return name_ + ":" + std::to_string(number_) + ": " + what; }

 private:
  std::string_view text_;
  std::string name_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

}  // namespace engine
