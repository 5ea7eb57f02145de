#include "core/form.h"

#include <algorithm>
#include <cstring>

#include "core/completed_list.h"

namespace trivia_server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offset of the first `c` in p[0, n), or n.
std::size_t first(const char* p, std::size_t n, char c) {
  const void* at = n ? std::memchr(p, c, n) : nullptr;
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - p) : n;
}

}  // namespace

void Form::start(std::string_view list_name, CompletedList* list) {
  count_ = 0;
  malformed_ = false;
  arena_.clear();
  list_name_ = list_name;
  list_ = list;
  state_ = State::name;
  pair_bytes_ = false;
  pair_bad_ = false;
  pair_ = {};
  escape_ = 0;
}

void Form::parse(std::string_view body) {
  start();
  feed(body);
  finish();
}

std::size_t Form::storage_bound(std::size_t more) const {
  const std::size_t need = arena_.size() + more;  // decoded text is never longer than its source
  return need <= arena_.capacity() ? arena_.capacity() : std::max(need, 2 * arena_.capacity());
}

void Form::reserve(std::size_t bytes) {
  if (bytes <= arena_.capacity()) return;
  // A fresh string of that capacity takes what is held (reserve() on one that holds bytes may
  // double instead).
  std::string grown;
  grown.reserve(bytes);
  grown.append(arena_);
  arena_.swap(grown);
}

void Form::trim(std::size_t keep) {
  if (arena_.capacity() > keep) std::string().swap(arena_);
}

void Form::put(const char* bytes, std::size_t n) {
  if (state_ == State::list) list_->feed(std::string_view(bytes, n));
  else arena_.append(bytes, n);
}

void Form::put_byte(char c) { put(&c, 1); }

void Form::name_done() {
  pair_.name_length = static_cast<std::uint32_t>(arena_.size() - pair_.name);
  const std::string_view name = text(pair_.name, pair_.name_length);
  if (pair_bad_ || count_ == kMaxFields || get(name)) {
    malformed_ = true;
    arena_.resize(pair_.name);
    state_ = State::skip;
    return;
  }
  pair_.value = static_cast<std::uint32_t>(arena_.size());
  state_ = list_ && name == list_name_ ? State::list : State::value;
}

void Form::pair_done() {
  switch (state_) {
    case State::name:  // no '='
      if (pair_bytes_) malformed_ = true;
      arena_.resize(pair_.name);
      break;
    case State::skip:
      break;
    case State::value:
    case State::list:
      if (state_ == State::list) list_->finish();
      if (pair_bad_) {
        malformed_ = true;
        arena_.resize(pair_.name);
      } else {
        pair_.value_length = static_cast<std::uint32_t>(arena_.size() - pair_.value);
        fields_[count_++] = pair_;
      }
      break;
  }
  state_ = State::name;
  pair_bytes_ = false;
  pair_bad_ = false;
  escape_ = 0;
  pair_ = {};
  pair_.name = static_cast<std::uint32_t>(arena_.size());
}

void Form::feed(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    if (escape_ != 0) {
      // A percent escape, perhaps split between pieces. A byte that is no hex digit makes the
      // pair bad and is then read as usual (it may end the pair or the name).
      const int v = hex_value(*p);
      if (v < 0) {
        pair_bad_ = true;
        escape_ = 0;
        continue;
      }
      ++p;
      --n;
      if (escape_ == 1) {
        escape_high_ = static_cast<std::uint8_t>(v);
        escape_ = 2;
      } else {
        escape_ = 0;
        if (state_ != State::skip) put_byte(static_cast<char>(escape_high_ * 16 + v));
      }
      continue;
    }
    // The run up to the next '&', and in it the first byte that is not itself.
    const std::size_t run = first(p, n, '&');
    std::size_t plain = run;
    if (state_ != State::skip) {
      if (state_ == State::name) plain = first(p, plain, '=');
      plain = first(p, plain, '%');
      plain = first(p, plain, '+');
    }
    if (plain > 0) {
      pair_bytes_ = true;
      if (state_ != State::skip) put(p, plain);
      p += plain;
      n -= plain;
    }
    if (n == 0) return;
    const char c = *p++;
    --n;
    if (c == '&') {
      pair_done();
      continue;
    }
    pair_bytes_ = true;
    if (state_ == State::skip) continue;
    if (c == '%') escape_ = 1;
    else if (c == '+') put_byte(' ');
    else name_done();  // '=' ending a name
  }
}

void Form::finish() {
  if (escape_ != 0) {
    pair_bad_ = true;  // cut short by the body's end
    escape_ = 0;
  }
  pair_done();
}

std::optional<std::string_view> Form::get(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (text(fields_[i].name, fields_[i].name_length) == name) {
      return text(fields_[i].value, fields_[i].value_length);
    }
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
