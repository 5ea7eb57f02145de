// The correct answer's rules without a screen: the reward by wrong answers, the advertisement
// levels, the completed list at its limit.
#include <gtest/gtest.h>

#include <string>

#include "game/screens/game/scoring.h"

namespace {

TEST(Scoring, RewardBannerAndPopupByWrongAnswers) {
  struct Case {
    int wrong;
    std::int64_t gems;
    std::string banner;
    // Null means that no popup is shown, which is the case from three wrong answers on.
    const char* popup;
  };
  const Case cases[] = {{0, 2, "banner_great.png", "popup_diamond+2.png"},
                        {1, 1, "banner_good.png", "popup_diamond+1.png"},
                        {2, 1, "banner_good.png", "popup_diamond+1.png"},
                        {3, 0, "banner_ok.png", nullptr},
                        {7, 0, "banner_ok.png", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrong);
    const ridori::AnswerScore s = ridori::score_answer(c.wrong);
    EXPECT_EQ(s.gems, c.gems);
    EXPECT_EQ(s.banner, c.banner);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    if (c.popup)
      EXPECT_STREQ(s.popup, c.popup);
    else
      EXPECT_EQ(s.popup, nullptr);
  }
}

TEST(Scoring, FullAdvertisementFromLevelEightEveryThirdLevelWhileAdsAreOn) {
  struct Case {
    std::int64_t level, show_ads;
    bool due;
  };
  // Due levels are 8, 11, 14: remainder 2 after division by 3, starting at 8. Level 5 has the
  // remainder but comes too early. Ads count as on at 1, and both 0 and -1 turn them off.
  const Case cases[] = {{5, 1, false}, {7, 1, false}, {8, 1, true},  {9, 1, false}, {11, 1, true},
                        {14, 1, true}, {8, -1, false}, {8, 0, false}, {-1, 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(ridori::full_ad_due(c.level, c.show_ads), c.due) << c.level << "/" << c.show_ads;
}

// Every id brings its own comma, the first one too. ",12345" is 6 bytes and ",678" adds 4, which
// makes the limit of 10; ",123456" with ",789" would be 11, and the result is then no list at all,
// not a shortened one.
TEST(Scoring, TheCompletedListGrowsByWholeIdsUpToItsLimit) {
  EXPECT_EQ(ridori::completed_with("", 5, 10), ",5");
  EXPECT_EQ(ridori::completed_with(",12", 345, 10), ",12,345");
  EXPECT_EQ(ridori::completed_with(",12345", 678, 10), ",12345,678") << "exactly at the limit";
  EXPECT_EQ(ridori::completed_with(",123456", 789, 10), std::nullopt) << "one byte past it";
}

}  // namespace
