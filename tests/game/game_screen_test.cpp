// The game screen on the real game: a question from a scripted server, laid out, answered, scored;
// the no-more-energy popup over it; leaving. Times count from the screen's set-up; the question
// arrives in the first frame after it (the headless run waits for the reply).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine/platform/host_bridge.h"
#include "engine/platform/paths.h"
#include "engine/platform/services.h"
#include "game/ads/admob_helper.h"
#include "game/profile/profile.h"
#include "game/screens/energy_popup/no_more_energy_layer.h"
#include "game/screens/game/game_layer.h"
#include "tests/game/game_fixture.h"
#include "tests/support/process.h"

namespace {

using game_test::GameFixture;
using game_test::label_with;
using game_test::M;
using game_test::png_bytes;
using game_test::question_payload;
using game_test::S;
using game_test::screen_of;
using game_test::sounds;
using game_test::sprite_of;
using testing_support::saved_int;
using testing_support::saved_string;
namespace keys = ridori::keys;

// The fields are the id, the question, four answers and the picture flag. The first answer is the
// right one, so tests choose "A" to answer correctly and "B", "C" or "D" to answer wrongly.
const std::vector<std::string> kQuestion = {"5", "Q", "A", "B", "C", "D", "0"};
constexpr double kCardsOpen = 5.1;
// The harness's clock starts at 1700000000, so this lies 540 s ahead, well past the few seconds a
// test runs.
constexpr std::int64_t kNotDue = 1700000000 + 3 * 180;  // no energy point falls due during a test  // the fourth card's fade and pulse end 5 s after the question

// One game on the headless backend; only one may exist at a time.
class Game : public GameFixture {
 public:
  // The registered functions do nothing: tests look only at the names the bridge records.
  Game() {
    // The host's advertising methods, recorded by the bridge when called.
    for (const char* m : {"hideAd", "showFullAd", "showVideoAd"})
      engine::HostBridge::instance().register_static_method(ridori::kHostActivityClass, m, ridori::kAdMethodSignature,
                                                            [] {});
  }
  // The bridge is shared by the whole process. Without this, calls recorded in one game would show
  // up in the host_calls of the next.
  ~Game() { engine::HostBridge::instance().clear(); }
  // Serves `payload`, reaches the menu, applies `edits` to the profile, then puts a game screen up.
  void start(const std::string& payload, std::map<std::string, std::int64_t> edits = {}, std::string picture = "") {
    // The replies must be in place before the launch, since the game registers at its start.
    serve(payload, std::move(picture));
    launch();
    // The edits come after the launch so that they win over what the launch itself stores, and
    // before the screen is made so that it starts from them. The flush matters because saved_int
    // reads the saved profile.
    for (const auto& [name, value] : edits) profile().write_int(name, value);
    ASSERT_TRUE(profile().flush());
    open_game_screen();
    // The question arrives and is laid out in this frame.
    frames(1);
  }
  void start_open(std::map<std::string, std::int64_t> edits = {}) {
    start(question_payload(kQuestion), std::move(edits));
    run_for(kCardsOpen);
  }
  const ridori::ScreenMetrics& metrics() const { return ridori::GameApp::instance()->screen_metrics(); }
  // The answer card under the label showing `text`.
  engine::Sprite* card_of(const std::string& text) {
    // The text must be on a shown label, since its position is read below. All four cards use the
    // same picture, so the card is picked by the smallest vertical distance to the label, not by
    // its place in the drawing order.
    engine::SystemLabel* l = label_with(text);
    engine::Sprite* best = nullptr;
    for (int n = 1; n <= 4; ++n) {
      engine::Sprite* c = sprite_of("card_answer.png", n);
      if (c && (!best || std::abs(c->position().y - l->position().y) < std::abs(best->position().y - l->position().y)))
        best = c;
    }
    return best;
  }
  // The tap runs a frame, so a test can check the result right after this call.
  void choose(const std::string& text) { tap(card_of(text)); }
  int picture_requests() const {
    int n = 0;
    // Searching backwards from position 0 finds the prefix only at the very start, and the
    // comparison adds 1 or 0 to the count.
    for (const auto& r : server.requests()) n += r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0;
    return n;
  }
  // Full-screen and video advertisements asked for, in order.
  std::vector<std::string> host_calls() const {
    std::vector<std::string> out;
    // Hiding an advertisement is not a request for one, so it is left out and the tests can
    // compare the whole list.
    for (const std::string& c : engine::HostBridge::instance().calls())
      if (c != "hideAd") out.push_back(c);
    return out;
  }
  const engine::MessageBoxRecord* box() const { return engine::PlatformServices::instance().front_message_box(); }
  // As flushed: a write the game did not flush does not show.
  std::int64_t shown_energy() { return saved_int(keys::energy) - 1; }
  // Gems and energy are stored one above the number shown: a stored 81 means 80 gems, and a stored
  // energy of 1 means none left. The profile edits in the tests use the stored form.
  std::int64_t gems() { return saved_int(keys::points) - 1; }
};

// For tests that need a single game. Table tests make a Game inside their loop instead, so that
// each one is destroyed before the next case builds its own.
class GameScreen : public ::testing::Test, public Game {};

// --- loading ---

TEST(GameScreenCases, PayloadsAreParsedLaidOutOrRefused) {
  struct Case {
    const char* name;
    std::string payload;
    const char* box_title;  // nullptr: no message box
    // Stays 0 when the payload is refused.
    std::int64_t stored_id;
    // Separate from the request count, because flag "2" uses the picture layout without asking the
    // server for a picture.
    bool picture_layout;
    int picture_requests;
    std::vector<std::string> answers;  // the answer texts on the cards, in any order
  };
  const std::string failed = "Question load failed";
  // Four fields are enough for a question, and the missing answers become empty texts. A last
  // field without its separator is not read: "no_final_separator" ends in flag 1, yet it gets the
  // layout without a picture and sends no picture request.
  const std::vector<Case> cases = {
      {"no_picture", question_payload(kQuestion), nullptr, 5, false, 0, {"A", "B", "C", "D"}},
      {"picture", question_payload({"6", "Q", "A", "B", "C", "D", "1"}), nullptr, 6, true, 1, {"A", "B", "C", "D"}},
      {"flag_two", question_payload({"7", "Q", "A", "B", "C", "D", "2"}), nullptr, 7, true, 0, {"A", "B", "C", "D"}},
      {"four_fields", question_payload({"8", "Q", "A", "B"}), nullptr, 8, false, 0, {"A", "B", "", ""}},
      {"no_final_separator", M + "9" + S + "Q" + S + "A" + S + "B" + S + "C" + S + "D" + S + "1", nullptr, 9, false, 0,
       {"A", "B", "C", "D"}},
      {"marker_alone", M, failed.c_str(), 0, false, 0, {}},
      {"id_zero", question_payload({"0", "Q", "A", "B", "C", "D", "0"}), failed.c_str(), 0, false, 0, {}},
      {"no_marker", "5|Q|A|B|C|D|0|", failed.c_str(), 0, false, 0, {}},
      {"no_question", M + "no_question", "More trivia coming soon!", 0, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game t;  // a fresh game per case
    t.start(c.payload, {}, png_bytes(40, 30));
    // Leaves time for the picture request, which follows the question's reply, to reach the
    // server.
    t.run_for(0.5);
    if (c.box_title) {
      ASSERT_NE(t.box(), nullptr);
      EXPECT_EQ(t.box()->title, c.box_title);
    } else {
      EXPECT_EQ(t.box(), nullptr);
    }
    EXPECT_EQ(saved_int(keys::current_trivia_id), c.stored_id);
    EXPECT_EQ(t.picture_requests(), c.picture_requests);
    if (c.answers.empty()) {
      EXPECT_EQ(label_with("Q"), nullptr) << "nothing is laid out";
      continue;
    }
    engine::SystemLabel* q = label_with("Q");
    ASSERT_NE(q, nullptr);
    const ridori::ScreenMetrics& m = t.metrics();
    // The question label sits 172 units above the centre in the picture layout and 105 without a
    // picture.
    const float y = c.picture_layout ? m.center_y + 172 * m.layout_unit : m.center_y + 105 * m.layout_unit;
    EXPECT_FLOAT_EQ(q->position().y, y);
    // A multiset, because "four_fields" expects the empty text twice and a plain set would fold
    // the two into one.
    std::multiset<std::string> shown;
    for (const std::string& a : c.answers) shown.insert(a);
    std::multiset<std::string> seen;
    // The answers are shuffled, so they are gathered by place: centred labels with a y under the
    // middle of the screen. This leaves out the question, which sits above it. The empty string is
    // among the candidates so that blank answers are counted too.
    for (const char* a : {"A", "B", "C", "D", ""})
      for (engine::Node* n : game_test::scene_nodes())
        if (n->kind() == engine::NodeKind::system_label && static_cast<engine::SystemLabel*>(n)->string() == a &&
            std::abs(n->position().x - m.center_x) < 1 && n->position().y < m.center_y)
          seen.insert(a);
    EXPECT_EQ(seen, shown);
  }
}

TEST(GameScreenCases, TextSizesFollowTheByteLengthTables) {
  struct Case {
    const char* name;
    std::size_t question_bytes;
    const char* flag;
    std::size_t answer_bytes;
    float question_units;
    float answer_units;
  };
  // The cases sit on both sides of the steps: without a picture 99 bytes give 20 units and 100
  // give 18, with one 39 give 16 and 40 give 14. Answers drop from 16 units at 24 bytes to 12 at
  // 25.
  const std::vector<Case> cases = {
      {"99_no_picture", 99, "0", 24, 20, 16},  {"100_no_picture", 100, "0", 25, 18, 12},
      {"500_no_picture", 500, "0", 1, 10, 16}, {"39_picture", 39, "1", 24, 16, 16},
      {"40_picture", 40, "2", 30, 14, 12},     {"160_picture", 160, "1", 25, 10, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game t;
    // Short words, so that the table's size fits its box and no step down applies.
    std::string question;
    while (question.size() < c.question_bytes) question += question.size() % 4 == 3 ? ' ' : 'w';
    // A length of 100 would end in a space, as index 99 leaves 3 when divided by 4. The last byte
    // is replaced, so the text has the wanted length and ends in a letter.
    question.back() = 'q';
    std::string answer;
    while (answer.size() < c.answer_bytes) answer += answer.size() % 5 == 4 ? ' ' : 'a';
    // The same for answers: at 25 bytes the last index, 24, would hold a space. The letter also
    // keeps a one-byte answer different from "B", "C" and "D".
    answer.back() = 'z';
    t.start(question_payload({"5", question, answer, "B", "C", "D", c.flag}));
    const float u = t.metrics().layout_unit;
    ASSERT_NE(label_with(question), nullptr);
    EXPECT_FLOAT_EQ(label_with(question)->font_size(), c.question_units * u);
    EXPECT_FLOAT_EQ(label_with(answer)->font_size(), c.answer_units * u);
    // Both nonzero flags give the question label the fixed box of the picture layout.
    if (*c.flag != '0') {
      EXPECT_FLOAT_EQ(label_with(question)->dimensions().width, 230 * u);
      EXPECT_FLOAT_EQ(label_with(question)->dimensions().height, 50 * u);
    }
  }
}

TEST(AnswerShuffle, IsTheForwardSwapOnLrand48AndReachesEveryOrder) {
  // Expected orders worked out by hand from the 48-bit generator's first three draws.
  srand48(1);
  EXPECT_EQ(ridori::shuffled_answer_order(), (std::array<int, 4>{2, 4, 1, 3}));
  srand48(3);
  EXPECT_EQ(ridori::shuffled_answer_order(), (std::array<int, 4>{3, 2, 4, 1}));
  // Four answers have 4 * 3 * 2 * 1 = 24 orders, so a set of 24 means that each one came up. The
  // fixed seed makes the 2000 draws the same on every run.
  std::set<std::array<int, 4>> seen;
  srand48(99);
  for (int i = 0; i < 2000; ++i) seen.insert(ridori::shuffled_answer_order());
  EXPECT_EQ(seen.size(), 24u);
}

TEST_F(GameScreen, ThePictureIsSavedShownAndPlacedWhereTheAnsweredPageIs) {
  start(question_payload({"12", "Q", "A", "B", "C", "D", "1"}), {}, png_bytes(60, 40));
  frames(1);  // the picture's reply
  // The file is named after the question's id, and the sprite's picture name is the full path, so
  // one string serves both checks.
  const std::string file = engine::FileUtils::instance().writable_path() + "12.png";
  EXPECT_TRUE(std::filesystem::exists(file));
  engine::Sprite* picture = sprite_of(file);
  ASSERT_NE(picture, nullptr);
  const ridori::ScreenMetrics& m = metrics();
  EXPECT_FLOAT_EQ(picture->position().y, m.center_y + 80 * m.layout_unit);
  run_for(kCardsOpen);
  choose("A");
  // Time for the move to the answered page: the picture goes from 80 units above the centre to 19
  // and must end fully opaque.
  run_for(1.2);
  EXPECT_FLOAT_EQ(picture->position().y, m.center_y + 19 * m.layout_unit);
  EXPECT_EQ(picture->opacity(), 255);
}

TEST_F(GameScreen, APictureArrivingAfterTheAnswerGoesWhereTheAnsweredPageIs) {
  // The picture request is answered only once the question was answered.
  bool release = false;
  const std::string png = png_bytes(60, 40);
  // The function holds release and png by reference, so setting release later changes what the
  // next picture request gets: 503 before, the image after. Requests other than those for the
  // question or a picture, registration included, get a plain "1".
  answer([&, q = question_payload({"13", "Q", "A", "B", "C", "D", "1"})](const link_test::SeenRequest& r) {
    if (r.target == trivia_wire::kQuestionPath) return link_test::Reply::text(q);
    if (r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0)
      return release ? link_test::Reply::text(png) : link_test::Reply::text("", 503);
    return link_test::Reply::text(M + "1");
  });
  launch();
  open_game_screen();
  run_for(kCardsOpen);
  // The 503 leaves the question playable without its picture, so the cards can still be answered.
  EXPECT_EQ(sprite_of(engine::FileUtils::instance().writable_path() + "13.png"), nullptr);
  choose("A");
  run_for(1.2);
  release = true;
  ridori::GameLayer* screen = static_cast<ridori::GameLayer*>(screen_of("GameLayer"));
  screen->downLoadImage();  // the same request again, now answered
  frames(1);
  engine::Sprite* picture = sprite_of(engine::FileUtils::instance().writable_path() + "13.png");
  ASSERT_NE(picture, nullptr);
  const ridori::ScreenMetrics& m = metrics();
  // The late picture goes straight to the answered page's place, 19 units above the centre, not to
  // the 80 units used before an answer.
  EXPECT_FLOAT_EQ(picture->position().y, m.center_y + 19 * m.layout_unit);
}

// --- answering ---

TEST(GameScreenCases, ScoringByWrongAnswersAndLevel) {
  struct Case {
    const char* name;
    std::int64_t level;
    int wrong;
    std::int64_t gems_after;  // from 80
    const char* banner;
    std::int64_t energy_after;  // shown, from 5 of 5
    const char* timer_text;
  };
  // Gems rise by 2 with no wrong answer, by 1 after one or two, and by 0 after three. At level 4 a
  // wrong answer costs no energy; at levels 5 and 9 each costs one point, so two leave 3 of 5. A
  // spent point starts the three-minute clock, which reads 02:59 a second later.
  const std::vector<Case> cases = {
      {"first_try", 1, 0, 82, "banner_great.png", 5, "max"},
      {"one_wrong_free", 4, 1, 81, "banner_good.png", 5, "max"},
      {"two_wrong_cost", 5, 2, 81, "banner_good.png", 3, "02:59"},
      {"three_wrong_cost", 9, 3, 80, "banner_ok.png", 2, "02:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game t;
    t.start_open({{keys::level, c.level}, {keys::points, 81}, {keys::energy, 6}, {keys::max_energy, 5}});
    const std::vector<std::string> wrong = {"B", "C", "D"};
    for (int i = 0; i < c.wrong; ++i) {
      t.choose(wrong[static_cast<std::size_t>(i)]);
      // This tint marks a card judged wrong; cards that were not judged stay white.
      EXPECT_EQ(t.card_of(wrong[static_cast<std::size_t>(i)])->color(), (engine::Color3B{255, 128, 128}));
    }
    // Judging it twice would cost another point of energy and add a sound, and both are checked
    // below.
    if (c.wrong > 0) t.choose(wrong.front());  // a card judged wrong does nothing again
    t.choose("A");
    EXPECT_EQ(saved_int(keys::level), c.level + 1);
    EXPECT_EQ(t.gems(), c.gems_after);
    EXPECT_EQ(t.shown_energy(), c.energy_after);
    // Each completed id is appended with a comma before it, so the first entry starts with one as
    // well.
    EXPECT_EQ(saved_string(keys::completed_trivia_id), ",5");
    EXPECT_EQ(saved_int(keys::current_trivia_id), 0);
    EXPECT_NE(sprite_of(c.banner), nullptr);
    t.run_for(1.0);
    EXPECT_NE(label_with(c.timer_text), nullptr);
    // One wrong sound for each card judged, then the right one; the repeated tap adds none.
    std::vector<std::string> want(static_cast<std::size_t>(c.wrong), "sound/wrong.mp3");
    want.push_back("sound/right.mp3");
    EXPECT_EQ(sounds(), want);
  }
}

TEST_F(GameScreen, AWrongAnswerFromFullStartsTheClockAtThreeMinutes) {
  start_open({{keys::level, 5}, {keys::energy, 6}, {keys::max_energy, 5}});
  // Level 5 charges for a wrong answer, and falling from 5 of 5 to 4 sets the time of the next
  // point, since none was running while the energy was full.
  choose("B");
  EXPECT_EQ(shown_energy(), 4);
  EXPECT_EQ(saved_int(keys::next_energy_added), 1700000000 + 5 + 180)
      << "now + 180 (the harness's clock has run 5 s by now)";
  EXPECT_NE(label_with("03:00"), nullptr);
  EXPECT_NE(label_with("4"), nullptr);
}

TEST_F(GameScreen, NoEnergyOpensThePopupAndJudgesNothing) {
  // The stored values stand for no energy and 10 gems at a level where a wrong answer costs
  // energy.
  start_open({{keys::level, 6}, {keys::energy, 1}, {keys::points, 11}, {keys::next_energy_added, kNotDue}});
  // Both the right answer and a wrong one are tried: without energy either opens the popup, with
  // no tint, no change of level and no gems.
  for (const char* a : {"A", "B"}) {
    choose(a);
    ASSERT_NE(screen_of("NoMoreEnergyLayer"), nullptr) << a;
    EXPECT_EQ(card_of(a)->color(), engine::Color3B::white());
    EXPECT_EQ(saved_int(keys::level), 6);
    EXPECT_EQ(gems(), 10);
    EXPECT_EQ(sounds().size(), std::string(a) == "A" ? 0u : 1u) << "only the popup's back clicks";
    run_for(0.4);
    tap(sprite_of("btn_back.png", 2));  // the popup's back (the screen's own comes first)
    EXPECT_EQ(screen_of("NoMoreEnergyLayer"), nullptr);
    // The cards ignore touches for a moment after the popup closes, so the next choice has to
    // wait.
    run_for(0.4);
  }
  EXPECT_EQ(sounds(), (std::vector<std::string>{"sound/button.mp3", "sound/button.mp3"}));
}

TEST(GameScreenCases, AdvertisementsAtLevelsEightElevenFourteenWhileAdsAreOn) {
  struct Case {
    std::int64_t level, show_ads;
    bool ad;
  };
  // Levels 7, 9 and 10 lie between the ones that bring an advertisement and must stay quiet. A
  // show_ads of -1 turns it off even at 8 and 11.
  const std::vector<Case> cases = {{7, 1, false}, {8, 1, true},  {9, 1, false}, {10, 1, false},
                                   {11, 1, true}, {14, 1, true}, {8, -1, false}, {11, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.show_ads));
    Game t;
    t.start_open({{keys::level, c.level}, {keys::show_ads, c.show_ads}});
    t.choose("A");
    // The request falls between about 1.7 and 1.9 s after the answer, so the list is empty here
    // and filled after the next 0.2 s.
    t.run_for(1.7);
    EXPECT_TRUE(t.host_calls().empty());
    t.run_for(0.2);
    EXPECT_EQ(t.host_calls(), c.ad ? std::vector<std::string>{"showFullAd"} : std::vector<std::string>{});
    // A longer run shows that the request does not repeat.
    t.run_for(3);
    EXPECT_EQ(t.host_calls().size(), c.ad ? 1u : 0u) << "requested once";
  }
}

TEST(GameScreenCases, BackRightAfterTheAnswerDecidesTheAdvertisementByWhetherTheScreenIsStillThere) {
  for (const auto& [back_after, ad] : {std::pair{0.2, false}, std::pair{0.4, true}}) {
    SCOPED_TRACE(back_after);
    Game t;
    t.start_open({{keys::level, 8}, {keys::show_ads, 1}});
    t.choose("A");
    // The choice has already run one frame of 1/60 s, so this puts the back tap 0.2 or 0.4 s after
    // the answer. The advertisement is due 1.7 to 1.9 s after the answer: an exit begun at 0.2 s
    // is over by then, while one begun at 0.4 s still has the screen up.
    t.run_for(back_after - 1.0 / 60);
    t.tap(sprite_of("btn_back.png"));
    t.run_for(3);
    EXPECT_NE(screen_of("MainMenuLayer"), nullptr);
    EXPECT_EQ(t.host_calls().size(), ad ? 1u : 0u);
  }
}

TEST(GameScreenCases, TheProgressReportCarriesTheNewLevelAndWaitsForAUserId) {
  for (const std::int64_t user : {42, 0}) {
    SCOPED_TRACE(user);
    Game t;
    t.start_open({{keys::level, 3}});
    // Registration stored 42 during the launch, so the case without a user has to write its 0
    // afterwards.
    t.profile().write_int(keys::user_id, user);  // after the registration at start
    t.choose("A");
    // Gives the report time to reach the server before the requests are read.
    t.frames(2);
    const auto reports = t.requests_to(std::string(trivia_wire::kReportPath));
    if (user == 0) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    // The report goes out with the level already raised: 3 before the answer, 4 in the body.
    EXPECT_NE(reports[0].body.find("level=4"), std::string::npos) << reports[0].body;
    EXPECT_NE(reports[0].body.find("user_id=42"), std::string::npos) << reports[0].body;
  }
}

TEST(GameScreenCases, ACompletedListAtItsLimitStaysWhole) {
  constexpr std::size_t kLimit = ridori::GameLayer::kCompletedListLimit;
  // A list of whole ids exactly `size` bytes long.
  const auto list_of = [](std::size_t size) {
    // Adds six-byte entries while more than 7 bytes are missing, which leaves 2 to 7 for a last
    // entry of a comma and at least one digit. For 20 bytes, three entries make 18 and ",9" fills
    // the rest.
    std::string list;
    while (size - list.size() > 7) list += ",12345";
    return list + "," + std::string(size - list.size() - 1, '9');
  };
  // The answered question is 5: its entry ",5" has two bytes.
  for (const auto& [before, recorded] : {std::pair{kLimit - 2, true}, std::pair{kLimit - 1, false}}) {
    // With kLimit - 2 bytes the new entry brings the list exactly to the limit and is kept. With
    // kLimit - 1 it would go one byte over, so it is left out whole, never cut.
    SCOPED_TRACE(before);
    Game t;
    // The steps of start are written out here because its edits take only integers and this list
    // is a string.
    t.serve(question_payload(kQuestion));
    t.launch();
    const std::string list = list_of(before);
    t.profile().write_string(keys::completed_trivia_id, list);
    t.open_game_screen();
    // The extra sixtieth of a second stands for the single frame that start runs after opening the
    // screen.
    t.run_for(kCardsOpen + 1.0 / 60);
    t.choose("A");
    EXPECT_EQ(saved_string(keys::completed_trivia_id), recorded ? list + ",5" : list);
    EXPECT_EQ(saved_int(keys::level), 2) << "the level rises either way";
  }
}

// --- leaving ---

TEST_F(GameScreen, BackWhileTheQuestionIsPendingIgnoresTheLateReply) {
  serve(question_payload(kQuestion));
  launch();
  std::string error;
  // Replies are held only after the launch, so registration goes through and just the question
  // stays pending.
  ASSERT_TRUE(harness.backend().set_http_hold(true, &error)) << error;
  open_game_screen();
  // By now the back button has faded in and takes a tap; at 1.7 s it would still ignore one.
  run_for(1.9);
  tap(sprite_of("btn_back.png"));
  const std::int64_t id_before = saved_int(keys::current_trivia_id);
  run_for(0.5);
  ASSERT_TRUE(harness.backend().set_http_hold(false, &error)) << error;  // the reply lands inside the exit
  // With the 0.5 s before it this makes 1.6 s, enough for the exit to end. The late reply must
  // neither store its id nor raise a message box over the menu.
  run_for(1.1);
  EXPECT_NE(screen_of("MainMenuLayer"), nullptr);
  EXPECT_EQ(screen_of("GameLayer"), nullptr);
  EXPECT_EQ(box(), nullptr);
  EXPECT_EQ(saved_int(keys::current_trivia_id), id_before);
}

TEST_F(GameScreen, BackNeedsItsFadeAndNextNeedsTheAnswer) {
  start(question_payload(kQuestion));
  // A little too early: the back button is still fading in, so the tap below is ignored and the
  // screen stays.
  run_for(1.7);
  tap(sprite_of("btn_back.png"));
  EXPECT_NE(screen_of("GameLayer"), nullptr);
  run_for(0.2);
  tap(sprite_of("btn_next_question.png"));
  run_for(1.6);
  EXPECT_NE(screen_of("GameLayer"), nullptr) << "next is invisible before the answer";
  // 1.7 + 0.2 + 1.6 = 3.5 s have passed since the set-up, so this brings the total to the moment
  // when all the cards are open.
  run_for(kCardsOpen - 3.5);
  choose("A");
  // The next button reaches full opacity between 1.9 and 2.1 s after the answer, so the first tap
  // falls just before that and the second just after.
  run_for(1.9);
  tap(sprite_of("btn_next_question.png"));
  EXPECT_NE(screen_of("GameLayer"), nullptr) << "next reacts only at 255";
  run_for(0.2);
  tap(sprite_of("btn_next_question.png"));
  tap(sprite_of("btn_back.png"));  // a second button after next was accepted does nothing
  // Kept only for comparison and never read through, since the old screen is gone after the
  // change.
  engine::Node* old = screen_of("GameLayer");
  run_for(1.6);
  EXPECT_NE(screen_of("GameLayer"), nullptr);
  EXPECT_NE(screen_of("GameLayer"), old) << "a fresh screen for the next question";
  EXPECT_EQ(screen_of("MainMenuLayer"), nullptr);
  // One request for each of the two screens; the ignored taps asked for nothing.
  EXPECT_EQ(requests_to(std::string(trivia_wire::kQuestionPath)).size(), 2u);
}

// --- the no-more-energy popup ---

class PopupGame : public Game {
 public:
  // A game screen at level 6 with no energy, the popup opened by a tap on an answer.
  void open(std::int64_t gems, std::int64_t max_energy = 5, std::map<std::string, std::int64_t> more = {}) {
    // These keys overwrite any the caller put into `more`. Level 6 is high enough for wrong
    // answers to cost energy, and the stored energy of 1 means none is left, so the first choice
    // opens the popup.
    more[keys::level] = 6;
    more[keys::energy] = 1;
    more[keys::points] = gems + 1;
    more[keys::max_energy] = max_energy;
    more[keys::next_energy_added] = kNotDue;
    start_open(more);
    choose("A");
    ASSERT_NE(screen_of("NoMoreEnergyLayer"), nullptr);
    run_for(0.4);  // past the popup's first 0.3 s
  }
  void offer(const char* picture) { tap(sprite_of(picture)); }
  bool is_open() { return screen_of("NoMoreEnergyLayer") != nullptr; }
};

class Popup : public ::testing::Test, public PopupGame {};

TEST(PopupCases, OffersByGemsAndPrices) {
  struct Case {
    const char* name;
    std::int64_t gems, max_energy;
    const char* button;
    bool closes;
    std::int64_t gems_after, shown_after, max_after;
    std::vector<const char*> texts;  // on the popup
  };
  // At a cap of 5 a refill costs 50 gems and a raise 100; at 6 they cost 60 and 200, at 7 70 and
  // 400. One gem too few leaves everything unchanged and the popup open. A raise also fills the
  // energy to the new cap, from 0 to 6.
  const std::vector<Case> cases = {
      {"refill_49", 49, 5, "btn_refill.png", false, 49, 0, 5, {"50", "100"}},
      {"refill_50", 50, 5, "btn_refill.png", true, 0, 5, 5, {"50", "100"}},
      {"raise_100", 100, 5, "btn_add_max.png", true, 0, 6, 6, {}},
      {"raise_99", 99, 5, "btn_add_max.png", false, 99, 0, 5, {}},
      {"prices_at_6", 0, 6, "btn_refill.png", false, 0, 0, 6, {"60", "200"}},
      {"prices_at_7", 0, 7, "btn_add_max.png", false, 0, 0, 7, {"70", "400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupGame t;
    t.open(c.gems, c.max_energy);
    for (const char* text : c.texts) EXPECT_NE(label_with(text), nullptr) << text;
    t.offer(c.button);
    EXPECT_EQ(t.is_open(), !c.closes);
    EXPECT_EQ(t.gems(), c.gems_after);
    EXPECT_EQ(t.shown_energy(), c.shown_after);
    EXPECT_EQ(saved_int(keys::max_energy), c.max_after);
    // The button clicks once whether or not the offer can be paid.
    EXPECT_EQ(sounds(), (std::vector<std::string>{"sound/button.mp3"}));
  }
}

TEST_F(Popup, TenVideosAPeriodThenOopsAndTheNextPeriodStartsAgain) {
  // A period is 1440 seconds of the clock, counted by whole division: 1700000005 / 1440 gives
  // 1180555, with 635 s left before the next one, so the first part of the test stays inside it.
  const std::int64_t period = (1700000000 + 5) / 1440;
  // Nine of the ten videos are used up, so the first offer below takes the last.
  open(0, 5, {{keys::video_view_day, period}, {keys::video_viewed, 9}, {keys::video_worth, 3}});
  offer("btn_watch.png");
  EXPECT_FALSE(is_open());
  EXPECT_EQ(shown_energy(), 1) << "exactly one point, whatever video_worth says";
  EXPECT_EQ(saved_int(keys::video_viewed), 10);
  EXPECT_EQ(host_calls(), std::vector<std::string>{"showVideoAd"});

  // Spend the point, then try the eleventh video.
  profile().write_int(keys::level, 6);
  run_for(0.4);
  // This wrong answer spends the point the video gave, so the next choice finds none and opens the
  // popup again.
  choose("B");
  EXPECT_EQ(shown_energy(), 0);
  EXPECT_EQ(label_with("max"), nullptr) << "the clock runs again below the cap";
  choose("C");
  ASSERT_TRUE(is_open());
  run_for(0.4);
  offer("btn_watch.png");
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->title, "Oops");
  EXPECT_EQ(box()->text, "We ran out of videos.\nPlease try again later.");
  EXPECT_TRUE(is_open());
  EXPECT_EQ(shown_energy(), 0);
  // The box is closed first, so that the next offer is not made beneath it.
  engine::PlatformServices::instance().dismiss_front_message_box();

  // The next period.
  std::string error;
  // Sets the clock to the first second of the next period, 1180556 * 1440 = 1700000640. The popup
  // has stayed open, so the period must be worked out at the tap, not when the popup was made.
  ASSERT_TRUE(harness.backend().set_clock((period + 1) * 1440, false, &error)) << error;
  offer("btn_watch.png");
  EXPECT_FALSE(is_open());
  EXPECT_EQ(saved_int(keys::video_viewed), 1);
  EXPECT_EQ(saved_int(keys::video_view_day), period + 1);
}

TEST(PopupCases, ANewVideoPeriodIsSavedBeforeTheVideoIsGranted) {
  const std::int64_t period = (1700000000 + 5) / 1440;
  // In the stored period the grant is a single flush. From an older period the count is reset and
  // flushed first, which makes two.
  for (const auto& [stored_period, commits] : {std::pair{period, 1}, std::pair{period - 1, 2}}) {
    SCOPED_TRACE(commits);
    PopupGame t;
    t.open(0, 5, {{keys::video_view_day, stored_period}, {keys::video_viewed, 3}});
    // Counting from here leaves out the flushes made while the game was set up.
    const int before = testing_support::saved_commits();
    t.offer("btn_watch.png");
    EXPECT_EQ(testing_support::saved_commits() - before, commits) << "the reset is a flush of its own";
    // The count goes from 3 to 4 within the period, or from the reset 0 to 1 in a new one.
    EXPECT_EQ(saved_int(keys::video_viewed), stored_period == period ? 4 : 1);
  }
}

TEST_F(Popup, BackChangesNothingAndTheCardsBeneathGetNoTouch) {
  open(500);
  const auto before = saved_int(keys::points);
  // A tap on plain text inside the popup must neither close it nor pass through to the card below.
  tap(label_with("You don't have enough energy. Get a\nfull refill or watch a video!"));
  EXPECT_TRUE(is_open());
  tap(sprite_of("btn_back.png", 2));
  EXPECT_FALSE(is_open());
  EXPECT_EQ(saved_int(keys::points), before);
  EXPECT_EQ(shown_energy(), 0);
  // White shows that no tap reached the card as an answer.
  EXPECT_EQ(card_of("A")->color(), engine::Color3B::white());
}

// For a moment after the popup closed the cards ignore touches (the rest of a double tap must not
// judge the card beneath, or open the popup again); back works at once.
TEST(PopupCases, AfterThePopupClosesOnlyTheCardsWaitAMoment) {
  {
    // Each half has its own block, so the first game is destroyed before the second is built.
    PopupGame t;
    t.open(500);
    t.tap(sprite_of("btn_back.png", 2));
    ASSERT_FALSE(t.is_open());
    t.choose("A");
    EXPECT_FALSE(t.is_open()) << "a card right after the popup closed";
    t.run_for(ridori::GameLayer::kAfterPopupSeconds);
    // There is still no energy, so the popup opening again is the sign that the card took this
    // tap.
    t.choose("A");
    EXPECT_TRUE(t.is_open()) << "the cards answer again";
  }
  {
    PopupGame t;
    t.open(500);
    t.tap(sprite_of("btn_back.png", 2));
    ASSERT_FALSE(t.is_open());
    t.tap(sprite_of("btn_back.png"));  // the game screen's own back, in the next frame
    // One click from the popup's back and one from the screen's own, which shows that the second
    // tap was taken without waiting.
    EXPECT_EQ(sounds(), (std::vector<std::string>{"sound/button.mp3", "sound/button.mp3"}));
    t.run_for(1.6);
    EXPECT_NE(screen_of("MainMenuLayer"), nullptr) << "back was taken at once";
  }
}

TEST_F(Popup, ADoubleTapOnACardBuysNothing) {
  // With 1000 gems every offer can be paid, so a stray purchase would show in the checks below.
  // The popup is not opened beforehand, because its opening by the first tap is what is tested.
  start_open({{keys::level, 6}, {keys::energy, 1}, {keys::points, 1001}, {keys::next_energy_added, kNotDue}});
  // The raise button lies where the second card is: tap that card twice, one frame apart.
  for (int n = 1; n <= 4; ++n) {
    // The first tap opens the popup and the following ones land on it. Eight taps of one frame
    // each take about 0.13 s, within the popup's first 0.3 s, during which its offers must not
    // react.
    engine::Sprite* c = sprite_of("card_answer.png", n);
    tap(c);
    tap(c);
  }
  EXPECT_TRUE(is_open());
  EXPECT_EQ(gems(), 1000);
  EXPECT_EQ(shown_energy(), 0);
  EXPECT_EQ(saved_int(keys::max_energy), 5);
}

}  // namespace
