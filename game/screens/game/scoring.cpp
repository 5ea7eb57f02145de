/*
 * Pure rules behind a correct answer; each result depends on the arguments alone.
 */
#include "game/screens/game/scoring.h"

namespace ridori {

AnswerScore score_answer(int wrong_answers) {
  if (wrong_answers <= 0) return {2, "banner_great.png", "popup_diamond+2.png"};
  if (wrong_answers <= 2) return {1, "banner_good.png", "popup_diamond+1.png"};
  return {0, "banner_ok.png", nullptr};
}

bool full_ad_due(std::int64_t level, std::int64_t show_ads) { return show_ads == 1 && level > 7 && level % 3 == 2; }

std::optional<std::string> completed_with(const std::string& completed, std::int32_t trivia_id, std::size_t limit) {
  const std::string entry = "," + std::to_string(trivia_id);
  // The comma counts too: id 57 adds 3 bytes, and landing exactly on the limit is accepted.
  if (completed.size() + entry.size() > limit) return std::nullopt;
  return completed + entry;
}

}  // namespace ridori
