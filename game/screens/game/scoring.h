// What a correct answer earns and records, as pure rules (no nodes, no profile): the game screen
// applies them, writes the profile and runs the animations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ridori {

// The reward for the correct answer after `wrong_answers` wrong ones: 2 gems at the first try, 1
// after one or two wrong answers, none after three; the result banner and the reward popup's
// picture (none when nothing is awarded).
struct AnswerScore {
  std::int64_t gems = 0;
  const char* banner = nullptr;
  const char* popup = nullptr;  // null: no popup
};
AnswerScore score_answer(int wrong_answers);

// True when a correct answer at `level` (before it rises) asks for a full-screen advertisement:
// advertisements on, and levels 8, 11, 14 and so on.
bool full_ad_due(std::int64_t level, std::int64_t show_ads);

// `completed` with ",ID" appended, or nullopt when that would pass `limit` bytes (the list keeps
// every id whole; the new one is then not recorded).
std::optional<std::string> completed_with(const std::string& completed, std::int32_t trivia_id, std::size_t limit);

}  // namespace ridori
