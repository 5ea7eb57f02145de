/*
 * Builds the form bodies of the text requests and parses the text that comes back, with no network
 * or profile access. Replies are handled in stages: strip_marker() takes out the result marker,
 * then the rest is read as an integer, compared with the no-question text or split into question
 * fields. The parsers report bad input through an empty optional, and split_question() changes its
 * target only on success.
 */
#include "game/net/trivia_protocol.h"

namespace ridori::net {

namespace {

void append_pair(std::string& body, std::string_view name, std::string_view value) {
  // The separator goes before every pair except the first, so callers simply append in the order
  // the body needs.
  if (!body.empty()) body += '&';
  body += name;
  body += '=';
  body += value;
}

}  // namespace

std::string register_body(std::string_view device_id, std::string_view device_type, std::string_view game,
                          std::int64_t level, std::string_view key) {
  std::string b;
  append_pair(b, "device_id", device_id);
  append_pair(b, "device_type", device_type);
  append_pair(b, "game", game);
  append_pair(b, "category_id", trivia_wire::kCategoryId);
  append_pair(b, "level", std::to_string(level));
  append_pair(b, "key", key);
  return b;
}

std::string count_body(std::string_view key) {
  std::string b;
  append_pair(b, "category_id", trivia_wire::kCategoryId);
  append_pair(b, "key", key);
  return b;
}

std::string question_body(std::string_view completed_trivia_id, std::int64_t current_id, std::string_view key) {
  std::string b;
  // The list of solved ids grows as the player advances, so room is reserved for it plus the short
  // pairs; the string still grows if 96 is too little.
  b.reserve(completed_trivia_id.size() + 96);
  append_pair(b, "android", "android");
  // This request names the field "category", while the register and count bodies use
  // "category_id".
  append_pair(b, "category", trivia_wire::kCategoryId);
  append_pair(b, "completed_trivia_id", completed_trivia_id);
  append_pair(b, "current_id", std::to_string(current_id));
  append_pair(b, "key", key);
  return b;
}

std::string report_body(std::int64_t user_id, std::int64_t level, std::string_view key) {
  std::string b;
  append_pair(b, "user_id", std::to_string(user_id));
  append_pair(b, "level", std::to_string(level));
  append_pair(b, "key", key);
  return b;
}

// Cuts out the first marker and joins the text on either side: with M as the marker, "1M2" becomes
// "12". Later markers stay in the payload.
std::optional<std::string> strip_marker(std::string_view body) {
  const std::size_t at = body.find(trivia_wire::kResultMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string payload;
  payload.reserve(body.size() - trivia_wire::kResultMarker.size());
  payload.append(body.substr(0, at));
  payload.append(body.substr(at + trivia_wire::kResultMarker.size()));
  return payload;
}

// Skips leading white space, takes one optional sign, then reads digits up to the first other
// character: " -12abc" gives -12, while "" and "abc" give 0. Only a number outside the 32-bit
// range gives nullopt.
std::optional<std::int32_t> read_integer(std::string_view text) {
  std::size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < text.size() && space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate in 64 bits and stop growing once past the 32-bit range; the digits are still consumed.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  // Because growth stops once past 2^31, the value never exceeds about ten times that, far inside
  // 64 bits, and an oversized number stays too large for the check below.
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (value <= kLimit) value = value * 10 + (text[i] - '0');
  if (negative) value = -value;
  // The range is lopsided: -2147483648 passes, but 2147483648 does not.
  if (value < -kLimit || value > kLimit - 1) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The whole payload must match; even a trailing newline makes this false.
bool is_no_question(std::string_view payload) { return payload == trivia_wire::kNoQuestion; }

// Counts only fields closed by a separator. Written with | as the separator, "7|Q|A" yields two
// fields, id 7 and text Q, and the unfinished "A" is ignored. Text after the last expected field
// is ignored too.
std::optional<int> split_question(std::string_view payload, Question* q) {
  Question next = *q;
  int field = 0;
  std::size_t pos = 0;
  const std::string_view sep = trivia_wire::kFieldSeparator;
  for (std::size_t end; field < trivia_wire::kQuestionFieldCount && (end = payload.find(sep, pos)) != std::string_view::npos;
       pos = end + sep.size(), ++field) {
    const std::string_view text = payload.substr(pos, end - pos);
    switch (field) {
      case 0: {
        const auto id = read_integer(text);
        if (!id) return std::nullopt;
        next.trivia_id = *id;
        break;
      }
      case 1: next.question_text.assign(text); break;
      case 2: next.correct_answer.assign(text); break;
      case 3:
      case 4:
      // Fields 3, 4 and 5 fill wrong answers 0, 1 and 2.
      case 5: next.wrong_answers[field - 3].assign(text); break;
      case 6: {
        const auto flag = read_integer(text);
        // An out-of-range flag rejects the whole question, although the earlier fields were
        // already read into `next`.
        if (!flag) return std::nullopt;
        next.has_image = *flag;
        break;
      }
    }
  }
  *q = std::move(next);
  return field;
}

}  // namespace ridori::net
