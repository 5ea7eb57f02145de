// The exchanges' wire forms as pure functions: bodies, the envelope, integers and the question split.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game/net/trivia_protocol.h"

namespace {

using namespace ridori::net;

const std::string S(trivia_wire::kFieldSeparator);
const std::string M(trivia_wire::kResultMarker);

// Values are not percent-encoded: commas go out as commas, and an empty list or key leaves just
// the name and the equals sign.
TEST(Protocol, BodiesKeepTheOrderAndInsertValuesAsTheyAre) {
  struct Case {
    std::string got, want;
  };
  // The leading comma is part of the form, since the list grows by appending a comma and then an
  // id.
  const std::string list = ",57,1022,86";
  // The third case computes -2147483648 - 1 in 64 bits and expects -2147483649, so the level must
  // not be narrowed to 32 bits on its way into the body.
  const Case cases[] = {
      {register_body("Ab3", "Android", "RIDORI", 0, "KEY"),
       "device_id=Ab3&device_type=Android&game=RIDORI&category_id=135&level=0&key=KEY"},
      {register_body("Ab3", "Android", "RIDORI", -1, "KEY"),
       "device_id=Ab3&device_type=Android&game=RIDORI&category_id=135&level=-1&key=KEY"},
      {register_body("Ab3", "Android", "RIDORI", std::int64_t{-2147483648LL} - 1, "KEY"),
       "device_id=Ab3&device_type=Android&game=RIDORI&category_id=135&level=-2147483649&key=KEY"},
      {count_body("KEY"), "category_id=135&key=KEY"},
      {question_body("", 0, "KEY"), "android=android&category=135&completed_trivia_id=&current_id=0&key=KEY"},
      {question_body(list, 12, "KEY"),
       "android=android&category=135&completed_trivia_id=,57,1022,86&current_id=12&key=KEY"},
      {report_body(4711, 2, "KEY"), "user_id=4711&level=2&key=KEY"},
      {report_body(0, -5, ""), "user_id=0&level=-5&key="},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // The longest solved list the profile may hold goes out whole.
  const std::string longest(99999, ',');
  // Comparing lengths is enough to show that nothing was cut: 99999 characters of list plus the
  // fixed text around it.
  EXPECT_EQ(question_body(longest, 1, "KEY").size(), 99999 + std::string("android=android&category=135&"
                                                                          "completed_trivia_id=&current_id=1&key=KEY")
                                                                  .size());
}

TEST(Protocol, TheFirstMarkerIsDeletedInPlace) {
  // The marker may stand anywhere, and what precedes it is kept. With two markers the second stays
  // as payload, and a body without a complete one gives nullopt, which differs from an empty
  // payload. The last case needs explicit lengths because of its NUL byte, and its literal is
  // split so that the 1 is not read as part of the octal escape.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {M + "4711", "4711"},
      {M, ""},
      {"lead " + M + "tail", "lead tail"},
      {M + M, M},
      {"4711", std::nullopt},
      {"", std::nullopt},
      {M.substr(0, 15) + "4711", std::nullopt},
      {std::string("\0", 1) + M + "1", std::string("\0" "1", 2)},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(strip_marker(body), want) << body;
}

TEST(Protocol, IntegersReadLikeAtoiWithinThirtyTwoBits) {
  // Leading white space and one sign are accepted, then digits up to the first other character. No
  // digits gives 0, while nullopt is kept for values beyond 32 bits, even when text follows them.
  // Leading zeros do not count towards the range. The lowest value is written as -2147483647 - 1
  // because 2147483648 does not fit an int literal.
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"4711", 4711},
      {"4711\n", 4711},
      {"4711\r\n", 4711},
      {"", 0},
      {"abc", 0},
      {"12 34", 12},
      {" \t\n\v\f\r-12x", -12},
      {"+7", 7},
      {"- 5", 0},
      {"--5", 0},
      {"0000000000000000000042", 42},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"99999999999999999999999999999", std::nullopt},
      {"99999999999abc", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_integer(text), want) << "'" << text << "'";
}

TEST(Protocol, NoQuestionOnlyWhenItIsTheWholePayload) {
  // The comparison is exact: unlike a number, this answer does not tolerate a trailing newline,
  // and a following separator turns it into ordinary fields.
  EXPECT_TRUE(is_no_question("no_question"));
  for (const std::string& p : {std::string("no_question\n"), "no_question" + S, std::string(" no_question"), std::string(), std::string("no_questio")})
    EXPECT_FALSE(is_no_question(p)) << p;
}

// The question is filled before the split, because fields that the payload does not deliver must
// keep their earlier values.
struct SplitCase {
  const char* name;
  std::string payload;
  Question before;
  // The number of terminated fields taken, at most seven; nullopt when a number is out of range,
  // and then the question must be unchanged.
  std::optional<int> fields;
  Question after;
};

// Takes the values in payload order: id, text, correct answer, three wrong answers, picture flag.
Question q(std::int32_t id, std::string text, std::string a, std::string b, std::string c, std::string d,
           std::int32_t image) {
  return Question{id, std::move(text), std::move(a), {std::move(b), std::move(c), std::move(d)}, image};
}

void expect_same(const Question& got, const Question& want, const char* name) {
  EXPECT_EQ(got.trivia_id, want.trivia_id) << name;
  EXPECT_EQ(got.question_text, want.question_text) << name;
  EXPECT_EQ(got.correct_answer, want.correct_answer) << name;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got.wrong_answers[i], want.wrong_answers[i]) << name << " wrong " << i;
  EXPECT_EQ(got.has_image, want.has_image) << name;
}

TEST(Protocol, TheQuestionSplitTakesTerminatedFieldsAndKeepsTheRest) {
  const Question fresh{};
  // Each field differs from its default, so one that was wrongly cleared or overwritten shows up.
  const Question prior = q(9, "old", "o1", "o2", "o3", "o4", 1);
  // Ends in a separator, so appending a flag without one leaves six terminated fields and an
  // unfinished seventh.
  const std::string six = "57" + S + "Q" + S + "A" + S + "B" + S + "C" + S + "D" + S;
  // With the last separator missing, the flag is ignored: prior keeps its 1 although the payload
  // says 0, and fresh keeps 0 although it says 1. A lone no_question field reads as id 0.
  // 4294967297 is 2^32 + 1 and would wrap to 1; it must be refused without keeping the six good
  // fields before it.
  const SplitCase cases[] = {
      {"seven_fields", six + "1" + S, fresh, 7, q(57, "Q", "A", "B", "C", "D", 1)},
      {"last_separator_missing", six + "0", prior, 6, q(57, "Q", "A", "B", "C", "D", 1)},
      {"last_separator_missing_fresh", six + "1", fresh, 6, q(57, "Q", "A", "B", "C", "D", 0)},
      {"beyond_seven_ignored", six + "0" + S + "extra" + S + "more", prior, 7, q(57, "Q", "A", "B", "C", "D", 0)},
      {"no_question_with_separator", "no_question" + S, prior, 1, q(0, "old", "o1", "o2", "o3", "o4", 1)},
      {"empty_payload", "", prior, 0, prior},
      {"id_only", "57" + S + "Q", prior, 1, q(57, "old", "o1", "o2", "o3", "o4", 1)},
      {"empty_fields", S + S, prior, 2, q(0, "", "o1", "o2", "o3", "o4", 1)},
      {"bytes_as_they_are", "3" + S + "Qu\xC3\xA9 &=%?" + S, fresh, 2, q(3, "Qu\xC3\xA9 &=%?", "", "", "", "", 0)},
      {"partial_separator_is_text", "5" + S + "a^^^%%%b" + S, fresh, 2, q(5, "a^^^%%%b", "", "", "", "", 0)},
      {"id_out_of_range", "99999999999" + S + "Q" + S, prior, std::nullopt, prior},
      {"flag_out_of_range", six + "4294967297" + S, prior, std::nullopt, prior},
  };
  for (const SplitCase& c : cases) {
    Question got = c.before;
    EXPECT_EQ(split_question(c.payload, &got), c.fields) << c.name;
    expect_same(got, c.after, c.name);
  }
}

}  // namespace
