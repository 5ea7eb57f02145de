// A question payload as the link splits it: at most seven fields, each ending at the first
// separator after the previous one; fields that did not arrive keep their earlier values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game/net/trivia_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const std::string_view sep = trivia_wire::kFieldSeparator;
  // Each member starts with a recognisable value, so a field that did not arrive can be told from
  // one that was written.
  ridori::net::Question q{-7, "t", "a", {"b", "c", "d"}, -9};
  const ridori::net::Question before = q;
  const auto fields = ridori::net::split_question(payload, &q);

  // An independent split to compare with. Text after the last separator is not counted: with S as
  // the separator, "5SQSx" gives terminated = 2, texts "5" and "Q", and "x" is dropped.
  int terminated = 0;
  std::string_view texts[7];
  for (std::size_t pos = 0, end; terminated < 7 && (end = payload.find(sep, pos)) != std::string_view::npos;
       pos = end + sep.size())
    texts[terminated++] = payload.substr(pos, end - pos);
  // A refusal needs at least one complete field; a payload with no separator must be accepted with
  // a count of 0.
  if (!fields) {
    const bool unchanged = q.trivia_id == before.trivia_id && q.question_text == before.question_text &&
                           q.has_image == before.has_image && q.correct_answer == before.correct_answer;
    if (!unchanged || terminated == 0) std::abort();
    return 0;
  }
  if (*fields != terminated) std::abort();
  const std::string* text_fields[5] = {&q.question_text, &q.correct_answer, &q.wrong_answers[0], &q.wrong_answers[1],
                                       &q.wrong_answers[2]};
  const std::string* prior[5] = {&before.question_text, &before.correct_answer, &before.wrong_answers[0],
                                 &before.wrong_answers[1], &before.wrong_answers[2]};
  for (int i = 0; i < 5; ++i) {
    // Field 0 is the id, so text i comes from field i + 1. With terminated = 3, the question and
    // correct answer are new and the three wrong answers keep their prior values.
    const std::string& want = i + 1 < terminated ? std::string(texts[i + 1]) : *prior[i];
    if (*text_fields[i] != want) std::abort();
  }
  if (terminated == 0 && q.trivia_id != before.trivia_id) std::abort();
  // The image flag is the seventh field, so it may change only when all seven arrived.
  if (terminated < 7 && q.has_image != before.has_image) std::abort();
  if (ridori::net::is_no_question(payload) && *fields != 0) std::abort();
  return 0;
}
