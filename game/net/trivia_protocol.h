// The trivia exchanges' wire forms, as pure functions: request bodies, the result envelope, integer
// payloads and the question payload's fields. No engine, no I/O; the link (trivia_link.h) sends and
// receives with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/trivia_wire.h"

namespace ridori::net {

// Request bodies: name=value pairs joined by '&' in the exchange's order, values inserted as they
// are, no trailing separator, no line end.
std::string register_body(std::string_view device_id, std::string_view device_type, std::string_view game,
                          std::int64_t level, std::string_view key);
std::string count_body(std::string_view key);
std::string question_body(std::string_view completed_trivia_id, std::int64_t current_id, std::string_view key);
std::string report_body(std::int64_t user_id, std::int64_t level, std::string_view key);

// The payload of a text body: the body with the first result marker deleted in place (the bytes
// before it stay in front). nullopt when the body holds no marker.
std::optional<std::string> strip_marker(std::string_view body);

// Reads an integer the way atoi does (leading white space, an optional sign, digits up to the first
// non-digit; no digits gives 0), but a number outside the 32-bit range gives nullopt.
std::optional<std::int32_t> read_integer(std::string_view text);

// True when the payload is exactly "no_question".
bool is_no_question(std::string_view payload);

// One question as it arrives: id, text, the correct answer, three wrong answers, picture flag.
struct Question {
  std::int32_t trivia_id = 0;
  std::string question_text;
  std::string correct_answer;
  std::string wrong_answers[3];
  std::int32_t has_image = 0;
};

// Splits a question payload into *q: each field ends with the separator, in the order above; a field
// that does not arrive leaves its value in *q as it was, fields past the seventh and text after the
// last separator are ignored. Returns how many fields arrived (0 to 7), or nullopt, with *q
// unchanged, when the id or the picture flag is a number outside the 32-bit range.
std::optional<int> split_question(std::string_view payload, Question* q);

}  // namespace ridori::net
