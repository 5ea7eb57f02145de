// The main menu and the settings popup on the real game: timings count from the menu's set-up,
// which the fixture's launch() reaches (0.25 s after start).
#include <gtest/gtest.h>

#include "engine/platform/services.h"
#include "game/profile/profile.h"
#include "tests/game/game_fixture.h"

namespace {

using game_test::GameFixture;
using game_test::screen_of;
using game_test::sounds;
using game_test::sprite_of;
namespace keys = ridori::keys;

const engine::Color3B kWhite = engine::Color3B::white();
const engine::Color3B kPressed{230, 230, 230};

// Launches the game anew for every test, so sounds, opened links and the profile are judged from
// one known start. The menu is still fading in when SetUp returns; tests that need live buttons
// first run 1.3 s.
class Menu : public ::testing::Test, public GameFixture {
 protected:
  void SetUp() override {
    serve(game_test::question_payload({"5", "Q", "A", "B", "C", "D", "0"}));
    launch();
  }
  engine::Sprite* button(const char* picture) { return sprite_of(picture); }
};

TEST_F(Menu, ButtonsTakeNoTapBeforeTheyHaveFadedIn) {
  // Four buttons with two touches apiece add eight frames to this second, and the opacity check in
  // the loop confirms that the fade is still going on for each button.
  run_for(1.0);  // each touch below runs a frame: the last one still lands before 1.3 s
  for (const char* b : {"btn_play.png", "btn_moregame.png", "btn_facebook.png", "btn_setting.png"}) {
    ASSERT_NE(button(b), nullptr) << b;
    EXPECT_LT(button(b)->opacity(), 255) << b;
    touch(engine::TouchPhase::began, centre(button(b)));
    EXPECT_EQ(button(b)->color(), kWhite) << b << ": no press feedback";
    touch(engine::TouchPhase::ended, centre(button(b)));
  }
  // Play changes the screen one second after its release, so the wait has to be longer than that
  // before the absence of a game screen proves anything.
  run_for(1.5);
  EXPECT_TRUE(sounds().empty());
  EXPECT_TRUE(engine::PlatformServices::instance().urls_opened().empty());
  EXPECT_NE(screen_of("MainMenuLayer"), nullptr);
  EXPECT_EQ(screen_of("GameLayer"), nullptr);
  EXPECT_EQ(screen_of("SettingLayer"), nullptr);
}

TEST_F(Menu, APressThatSlidesOffIsNotTakenUpAgain) {
  run_for(1.3);
  engine::Sprite* play = button("btn_play.png");
  ASSERT_EQ(play->opacity(), 255);
  const engine::Vec2 on = centre(play);
  // One whole scaled height above the centre is half a height beyond the button's upper edge, so
  // the point is clearly outside while x stays the same.
  const engine::Vec2 off{on.x, on.y + play->content_size().height * play->scale_y()};
  touch(engine::TouchPhase::began, on);
  EXPECT_EQ(play->color(), kPressed);
  touch(engine::TouchPhase::moved, off);
  EXPECT_EQ(play->color(), kWhite);
  touch(engine::TouchPhase::moved, on);
  EXPECT_EQ(play->color(), kWhite) << "sliding back does not re-arm";
  touch(engine::TouchPhase::ended, on);
  run_for(1.5);
  EXPECT_TRUE(sounds().empty());
  EXPECT_EQ(screen_of("GameLayer"), nullptr);
}

TEST_F(Menu, PlayLeadsToAGameScreenOneSecondAfterTheReleaseAndIgnoresTapsMeanwhile) {
  // The stored energy is one more than the shown one, so 1 stands for an empty bar.
  profile().write_int(keys::energy, 1);  // no energy: play is not gated by it
  run_for(1.3);
  tap(button("btn_play.png"));
  EXPECT_EQ(sounds(), std::vector<std::string>{"sound/button.mp3"});
  tap(button("btn_setting.png"));
  // The settings tap has already used up frames of the second that began with play's release. With
  // 0.9 s more the change is still just ahead, and the four frames below carry the clock past it.
  run_for(0.9);
  EXPECT_EQ(screen_of("SettingLayer"), nullptr) << "taps while leaving do nothing";
  EXPECT_EQ(screen_of("GameLayer"), nullptr);
  frames(4);  // 1.0 s after the release
  EXPECT_NE(screen_of("GameLayer"), nullptr);
  EXPECT_EQ(screen_of("MainMenuLayer"), nullptr);
  // The count still being one shows that the ignored settings tap did not click either.
  EXPECT_EQ(sounds().size(), 1u);
}

TEST_F(Menu, SettingsSwallowEveryTouchAndTheMenuReactsRightAfterBack) {
  run_for(1.3);
  tap(button("btn_setting.png"));
  ASSERT_NE(screen_of("SettingLayer"), nullptr);
  // The popup's listener comes before the menu's in this list and swallows, which is why a touch
  // on the covered play button leaves that button white.
  const auto listeners = engine::Director::instance().event_dispatcher().listeners();
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[0].owner_class, "SettingLayer");
  EXPECT_EQ(listeners[0].priority, 1);
  EXPECT_TRUE(listeners[0].swallows);
  // The play button lies under the popup's card: the popup takes the touch.
  touch(engine::TouchPhase::began, centre(button("btn_play.png")));
  EXPECT_EQ(button("btn_play.png")->color(), kWhite);
  touch(engine::TouchPhase::ended, centre(button("btn_play.png")));
  tap(sprite_of("btn_back.png"));
  EXPECT_EQ(screen_of("SettingLayer"), nullptr);
  // (The popup may have taken that touch for one of its own buttons: count from here.)
  const auto& urls = engine::PlatformServices::instance().urls_opened();
  // The list keeps growing as links open, so the count has to be noted before the tap; the check
  // is then for exactly one more entry.
  const size_t before = urls.size();
  tap(button("btn_moregame.png"));
  ASSERT_EQ(urls.size(), before + 1) << "the very next touch";
  EXPECT_EQ(urls.back(), ridori::GameApp::settings().more_games_url);
}

TEST_F(Menu, OutsideLinksOpenOnEveryRelease) {
  run_for(1.3);
  // Two rounds show that a link button stays live after its release, unlike play, which makes the
  // menu ignore further taps.
  for (int i = 0; i < 2; ++i) {
    tap(button("btn_moregame.png"));
    tap(button("btn_facebook.png"));
  }
  const ridori::Settings& s = ridori::GameApp::settings();
  EXPECT_EQ(engine::PlatformServices::instance().urls_opened(),
            (std::vector<std::string>{s.more_games_url, s.social_page_url, s.more_games_url, s.social_page_url}));
  EXPECT_EQ(sounds().size(), 4u);
  EXPECT_EQ(button("btn_moregame.png")->color(), kWhite);
}

TEST_F(Menu, SoundSwitchKeepsTheProfileAndTheVolumeTogether) {
  run_for(1.3);
  tap(button("btn_setting.png"));
  // The pointer is kept across the taps because the switch changes its picture: after the first
  // tap a search for btn_sound_on.png would no longer find it.
  engine::Sprite* sound = sprite_of("btn_sound_on.png");
  ASSERT_NE(sound, nullptr) << "the volume is 1.0: the switch shows on";
  tap(sound);
  // The profile stores the switch as -1 for off and 1 for on, while the player's volume goes
  // between 0 and 1. Both are checked after each tap, so neither can change without the other.
  EXPECT_EQ(testing_support::saved_int(keys::sound_on), -1) << "flushed at once";
  EXPECT_EQ(engine::SoundPlayer::instance().effect_volume(), 0.0f);
  EXPECT_EQ(sound->picture_name(), "btn_sound_off.png");
  EXPECT_EQ(sounds(), std::vector<std::string>{"sound/button.mp3"}) << "only the settings button; off is silent";
  tap(sound);
  EXPECT_EQ(testing_support::saved_int(keys::sound_on), 1);
  EXPECT_EQ(engine::SoundPlayer::instance().effect_volume(), 1.0f);
  EXPECT_EQ(sound->picture_name(), "btn_sound_on.png");
  EXPECT_EQ(sounds().size(), 2u) << "switching on clicks";
}

TEST_F(Menu, DisclaimerHasAnEmptyTitleAndTheAddressOnItsOwnLine) {
  run_for(1.3);
  tap(button("btn_setting.png"));
  std::vector<engine::Node*> nodes = game_test::scene_nodes();
  const engine::Node* disclaimer = nullptr;
  // The label has no picture name to search by, so it is found by its kind and its string. The
  // kind is tested first because the cast is valid for bitmap labels alone.
  for (engine::Node* n : nodes)
    if (n->kind() == engine::NodeKind::bitmap_label && static_cast<engine::BitmapLabel*>(n)->string() == "Disclaimer")
      disclaimer = n;
  ASSERT_NE(disclaimer, nullptr);
  tap(disclaimer);
  const auto& boxes = engine::PlatformServices::instance().message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "");
  const std::string& text = boxes[0].text;
  const std::string address = "\n" + ridori::GameApp::settings().contact_email + "\n";
  EXPECT_NE(text.find("please contact us at" + address + "and we will get it removed instantly.\n\nWe would"),
            std::string::npos);
  // "Thank you." is ten characters long, so a last match at size minus ten means that the message
  // ends with it.
  EXPECT_EQ(text.rfind("Thank you."), text.size() - 10);
  EXPECT_NE(screen_of("SettingLayer"), nullptr) << "the popup stays";
}

// Shown energy 2 of 5 due at T, the game started at T + 100: one point is credited at set-up.
TEST(MenuEnergy, ShowsTheCaughtUpEnergyAndCountdownAtSetUp) {
  // The stored 3 is a shown 2, and the point due at t brings it to 3. The next point is due 180 s
  // after t; at t + 100 that leaves 80 s, shown as 01:20.
  const std::int64_t t = 1700000000;
  testing_support::HarnessOptions o;
  o.clock = t + 100;
  GameFixture f(o);
  f.serve("");
  f.profile().write_int(keys::energy, 3);
  f.profile().write_int(keys::next_energy_added, t);
  // The values must be in place before launch(), since the catch-up is done while the menu is
  // being set up.
  ASSERT_TRUE(f.profile().flush());
  f.launch();
  const engine::Sprite* bar = sprite_of("icon_energy_bar_no_plus.png");
  ASSERT_NE(bar, nullptr);
  // The labels are told apart by child order, countdown first and count second. The casts below
  // rely on that order, so a new child of the bar means changing the indexes here.
  ASSERT_EQ(bar->children().size(), 2u);
  const auto* timer = static_cast<const engine::SystemLabel*>(bar->children()[0]);
  const auto* shown = static_cast<const engine::SystemLabel*>(bar->children()[1]);
  EXPECT_EQ(shown->string(), "3");
  EXPECT_EQ(timer->string(), "01:20");
  EXPECT_EQ(timer->opacity(), 128);
  f.run_for(1.0);
  EXPECT_EQ(timer->string(), "01:19");
}

struct TallCase {
  const char* name;
  engine::Size window;
  // A factor of 1 or 0 that switches the tall-screen shifts on in the expected positions. Just the
  // 640 x 960 row has 1; the longer 1080 x 1920 window has 0.
  float tall;  // tall_screen
};
// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as TallCase.
void PrintTo(const TallCase& c, std::ostream* os) { *os << c.name; }

class MenuLayout : public ::testing::TestWithParam<TallCase> {};

// The layout table at both aspects the metrics tell apart.
TEST_P(MenuLayout, TallScreensRaiseTheLowerButtonsAndTheTitleRisesLess) {
  const TallCase& c = GetParam();
  testing_support::HarnessOptions o;
  o.window = c.window;
  GameFixture f(o);
  f.serve("");
  f.launch();
  f.run_for(1.3);
  const float cx = c.window.width / 2, cy = c.window.height / 2, top = c.window.height;
  // The layout unit in points: 640 / 320 = 2 at aspect 1.5, 768 / 384 = 2 at about 1.33, and 1080
  // / 320 = 3.375 at about 1.78.
  const float u = c.window.height / c.window.width >= 1.5f ? c.window.width / 320 : c.window.width / 384;
  const float T = c.tall;
  const struct {
    const char* picture;
    float x, y;
  } expected[] = {
      {"title.png", cx, cy + (130 - 20 * T) * u},
      {"banner.png", cx, top - 10 * u},
      {"banner_tag.png", cx - 65 * u, top + 20 * u},
      {"icon_diamond_bar_no_plus.png", cx + 50 * u, top - 20 * u},
      {"icon_energy_bar_no_plus.png", cx + 120 * u, top - 20 * u},
      {"btn_play.png", cx, cy - 30 * u},
      {"btn_moregame.png", cx, cy - 118 * u + 5 * T * u},
      {"btn_setting.png", cx - 107 * u, cy - 170 * u + 10 * T * u},
      {"btn_facebook.png", cx, cy - 170 * u + 10 * T * u},
  };
  // On 640 x 960 the title is expected at 480 + (130 - 20) * 2 = 700; on 768 x 1024, where T is 0,
  // at 512 + 130 * 2 = 772.
  for (const auto& e : expected) {
    const engine::Sprite* s = sprite_of(e.picture);
    ASSERT_NE(s, nullptr) << e.picture;
    EXPECT_NEAR(s->position().x, e.x, 1e-3) << e.picture;
    EXPECT_NEAR(s->position().y, e.y, 1e-3) << e.picture;
    EXPECT_EQ(s->opacity(), 255) << e.picture;
  }
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores, so a new row must not use spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Windows, MenuLayout,
                         ::testing::Values(TallCase{"tall_640x960", {640, 960}, 1},
                                           TallCase{"plain_768x1024", {768, 1024}, 0},
                                           TallCase{"long_1080x1920", {1080, 1920}, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
