// The game screen against a trivia server that answers with what it should not: texts that are not
// UTF-8, a question as long as the link allows, pictures larger than the question-picture box. Each
// row says what must come of it and what must not.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/backend/headless/headless_view.h"
#include "engine/backend/render/renderer.h"
#include "engine/backend/runner/dump.h"
#include "engine/media/image.h"
#include "engine/net/http_client.h"
#include "engine/platform/paths.h"
#include "game/app/game_app.h"
#include "game/profile/profile.h"
#include "game/screens/game/question_text.h"
#include "tests/game/game_fixture.h"
#include "tests/support/engine_harness.h"
#include "tests/support/files.h"

namespace {

using game_test::label_with;
using game_test::png_bytes;
using game_test::question_payload;
using game_test::sprite_of;
namespace keys = ridori::keys;

// The longest question text whose reply (with a two-digit id) still fits the link's cap for text.
std::string longest_text(const std::string& fill) {
  const std::size_t room = engine::HttpClient::kTextBodyCap - question_payload({"22", "", "A", "B", "C", "D", "0"}).size();
  std::string text;
  while (text.size() + fill.size() <= room) text += fill;
  return text;
}

class HostileGame : public game_test::GameFixture {
 public:
  // Serves `question` (and `picture`), reaches the menu and puts a game screen up.
  void start(const std::string& question, const std::string& picture = "") {
    serve(question, picture);
    launch();
    open_game_screen();
    frames(2);  // the question, then the picture
  }
  const ridori::ScreenMetrics& metrics() const { return ridori::GameApp::instance()->screen_metrics(); }
  // The question's label: the one text 230u wide.
  engine::SystemLabel* question_label() {
    const float width = ridori::text_box_units(ridori::TextSlot::question).width * metrics().layout_unit;
    for (engine::Node* n : game_test::scene_nodes())
      if (n->kind() == engine::NodeKind::system_label && static_cast<engine::SystemLabel*>(n)->dimensions().width == width)
        return static_cast<engine::SystemLabel*>(n);
    return nullptr;
  }
  // Draws a frame and says how many rendered lines of text the renderer holds.
  std::size_t rendered_lines() {
    auto* view = static_cast<engine::HeadlessView*>(engine::Director::instance().gl_view());
    engine::Image frame;
    EXPECT_TRUE(view->read_frame(&frame));
    return view->renderer()->stats().text_textures;
  }
};

// The lines of `label` lie within its box (give or take half a point) and cost what the box shows.
void expect_bounded_by_its_box(engine::SystemLabel* label, const std::string& name) {
  ASSERT_NE(label, nullptr) << name;
  const engine::Size box = label->dimensions();
  EXPECT_TRUE(label->overflows()) << name;
  EXPECT_LE(label->line_height() * static_cast<float>(label->lines().size()), box.height + 0.5f) << name;
  std::size_t bytes = 0;
  for (const auto& line : label->lines()) {
    EXPECT_LE(line.width, box.width + 0.5f) << name;
    bytes += line.text.size();
  }
  EXPECT_LT(bytes, 8192u) << name << ": only what the box shows is laid out";
}

struct HostileCase {
  const char* name;
  std::function<std::string()> question;  // the whole reply to the question request
  std::function<std::string()> picture;   // the reply to the picture request ("" for none)
  std::function<void(HostileGame&)> check;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileReplies : public ::testing::TestWithParam<HostileCase> {};

// Question `id` with a w x h picture, shown at want_w x want_h.
HostileCase picture_case(const char* name, int id, int w, int h, int want_w, int want_h) {
  return {name, [id] { return question_payload({std::to_string(id), "Q", "A", "B", "C", "D", "1"}); },
          [w, h] { return png_bytes(w, h); },
          [id, want_w, want_h](HostileGame&) {
            engine::Sprite* p = sprite_of(engine::FileUtils::instance().writable_path() + std::to_string(id) + ".png");
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->picture()->image.width(), want_w);
            EXPECT_EQ(p->picture()->image.height(), want_h);
          }};
}

TEST_P(HostileReplies, AreShownWithinTheirPlaceAndChangeOnlyWhatTheyShould) {
  HostileGame g;
  g.start(GetParam().question(), GetParam().picture ? GetParam().picture() : "");
  GetParam().check(g);
}

const std::string kBad = "\xff\xc0\xaf\xed\xa0\x80";  // a stray byte, an overlong '/', a surrogate

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileReplies,
    ::testing::Values(
        // Must: the question is shown as it came and recorded; the dump is valid JSON. Must not:
        // the runner's dump throw.
        HostileCase{"texts_that_are_not_utf8",
                    [] { return question_payload({"21", "Where" + kBad + "?", "A" + kBad, "B", "C", "D", "0"}); }, {},
                    [](HostileGame& g) {
                      EXPECT_EQ(g.profile().read_int(keys::current_trivia_id), 21);
                      EXPECT_NE(label_with("Where" + kBad + "?"), nullptr);
                      const auto dump = nlohmann::json::parse(engine::state_dump_json(0));
                      EXPECT_EQ(dump["profile"]["current_trivia_id"], 21);
                      const std::string shown = dump.dump();
                      EXPECT_NE(shown.find("Where\xef\xbf\xbd"), std::string::npos) << "replaced (U+FFFD), not dropped";
                    }},
        // Must: the start of the word fills the question's box, the question is recorded. Must not:
        // lay out or rasterise the rest of the megabyte.
        HostileCase{"one_word_of_a_megabyte", [] { return question_payload({"22", longest_text("x"), "A", "B", "C", "D", "0"}); },
                    {},
                    [](HostileGame& g) {
                      EXPECT_EQ(g.profile().read_int(keys::current_trivia_id), 22);
                      engine::SystemLabel* q = g.question_label();
                      expect_bounded_by_its_box(q, "one word");
                      ASSERT_FALSE(q->lines().empty());
                      EXPECT_EQ(q->lines()[0].text.find_first_not_of('x'), std::string::npos);
                      EXPECT_GT(q->lines().size(), 1u) << "the word is broken across the box's lines";
                      EXPECT_LT(g.rendered_lines(), 60u);
                    }},
        HostileCase{"a_megabyte_of_distinct_words",
                    [] {
                      std::string text;
                      for (int i = 0; text.size() < 1000000; ++i) text += "w" + std::to_string(i) + " ";
                      return question_payload({"23", text, "A", "B", "C", "D", "0"});
                    },
                    {},
                    [](HostileGame& g) {
                      engine::SystemLabel* q = g.question_label();
                      expect_bounded_by_its_box(q, "distinct words");
                      EXPECT_EQ(q->lines()[0].text.rfind("w0 w1 w2", 0), 0u);
                      EXPECT_LT(g.rendered_lines(), 60u);
                    }},
        // Must: a picture larger than the 460 x 260 box is brought down into it, aspect kept, and
        // saved at that size. Must not: a smaller one grow, or one within the box change.
        HostileCase{"picture_of_4096_square", [] { return question_payload({"24", "Q", "A", "B", "C", "D", "1"}); },
                    [] { return png_bytes(4096, 4096); },
                    [](HostileGame& g) {
                      const std::string file = engine::FileUtils::instance().writable_path() + "24.png";
                      engine::Sprite* p = sprite_of(file);
                      ASSERT_NE(p, nullptr);
                      EXPECT_EQ(p->picture()->image.width(), 260);
                      EXPECT_EQ(p->picture()->image.height(), 260);
                      EXPECT_EQ(engine::Image::probe_size(testing_support::read_file(file))->width, 260);
                      const float k = g.metrics().sprite_scale;
                      EXPECT_LE(p->content_size().width * p->scale_x(), 460 * k);
                      EXPECT_LE(p->content_size().height * p->scale_y(), 260 * k);
                    }},
        picture_case("picture_twice_as_wide_as_the_box", 25, 920, 130, 460, 65),
        picture_case("picture_smaller_than_the_box", 26, 100, 50, 100, 50),
        picture_case("picture_exactly_the_box", 27, 460, 260, 460, 260)),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

}  // namespace
