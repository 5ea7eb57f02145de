#include "core/form.h"

#include <cstring>

namespace trivia_server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Form::decode(std::string_view in, std::string_view& out) {
  bool plain = std::memchr(in.data(), '%', in.size()) == nullptr &&
               std::memchr(in.data(), '+', in.size()) == nullptr;
  if (plain) {
    out = in;
    return true;
  }
  char* start = arena_.data() + arena_used_;
  char* w = start;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      *w++ = ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *w++ = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      *w++ = c;
    }
  }
  out = std::string_view(start, static_cast<std::size_t>(w - start));
  arena_used_ += out.size();
  return true;
}

void Form::parse(std::string_view body) {
  count_ = 0;
  malformed_ = false;
  arena_used_ = 0;
  // Decoded text is never longer than its source, so the arena never moves while parsing.
  if (arena_.size() < body.size()) arena_.resize(body.size());
  std::size_t pos = 0;
  while (pos <= body.size()) {
    const char* amp = static_cast<const char*>(
        std::memchr(body.data() + pos, '&', body.size() - pos));
    std::size_t end = amp ? static_cast<std::size_t>(amp - body.data()) : body.size();
    std::string_view pair = body.substr(pos, end - pos);
    pos = end + 1;
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      Field f;
      if (eq == std::string_view::npos || count_ == kMaxFields ||
          !decode(pair.substr(0, eq), f.name) || !decode(pair.substr(eq + 1), f.value) ||
          get(f.name)) {
        malformed_ = true;
      } else {
        fields_[count_++] = f;
      }
    }
    if (!amp) break;
  }
}

std::optional<std::string_view> Form::get(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (fields_[i].name == name) return fields_[i].value;
  }
  return std::nullopt;
}

std::optional<long long> parse_integer(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace trivia_server
