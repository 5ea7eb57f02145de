/*
 * Follows a script from text to effect: parse_script turns lines into commands, run_script plays
 * them through a ScriptDriver and returns a status, and node search and state dump read the
 * Director's running scene. That is why the tests of running, searching and dumping build an
 * EngineHarness and set a scene first, while the parsing tests need neither. Bad scripts and
 * command-line flags are tables of cases compared with the full error text, so rewording a message
 * means changing its row here. The script runs use a driver that merely counts taps, or the
 * harness backend where the wall clock matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/options.h"
#include "engine/backend/runner/dump.h"
#include "engine/backend/runner/script.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/scene/label.h"
#include "engine/scene/sprite.h"
#include "tests/support/engine_harness.h"

namespace {

// One script that must be refused. The message starts with the line number, because the test puts
// "s.txt:" in front of it and compares the whole string.
struct BadLine {
  const char* name;
  const char* script;
  const char* message;  // expected error, after "s.txt:"
};

class ScriptErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptErrors, NameTheLineAndTheFault) {
  engine::Script script;
  // One placeholder command goes in beforehand, so that a parser which cleared or appended to the
  // output before failing would change the size.
  script.commands.resize(1);
  std::string error;
  EXPECT_FALSE(engine::parse_script(GetParam().script, "s.txt", &script, &error));
  EXPECT_EQ(error, std::string("s.txt:") + GetParam().message);
  EXPECT_EQ(script.commands.size(), 1u) << "a rejected script leaves the output alone";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptErrors,
    ::testing::Values(
        BadLine{"unknown", "wait 1\n\n# fine\njump 3\n", "4: unknown command 'jump'"},
        BadLine{"negative_wait", "wait -1", "1: wait needs a non-negative number of seconds, not '-1'"},
        BadLine{"wait_text", "wait soon", "1: wait needs a non-negative number of seconds, not 'soon'"},
        BadLine{"wait_missing", "wait", "1: usage: wait SECONDS"},
        BadLine{"tap_one_number", "tap 10", "1: usage: tap|down|move|up X Y"},
        BadLine{"tap_not_numbers", "down x y", "1: down needs two numbers, X and Y in points"},
        BadLine{"picture_index_zero", "tap-picture btn.png 0", "1: tap-picture's N must be 1 or more"},
        BadLine{"tap_text_empty", "tap-text   ", "1: tap-text needs the label's text"},
        BadLine{"http_word", "http pause", "1: http takes 'hold' or 'release', not 'pause'"},
        BadLine{"clock_word", "clock noon", "1: clock needs whole seconds since the epoch, or +S / -S, not 'noon'"},
        BadLine{"dump_no_file", "dump", "1: usage: dump FILE"},
        // Values the wall clock cannot hold: refused on their line, never wrapped or run forever.
        BadLine{"clock_past_year_9999", "wait 1\nclock 9223372036854775807",
                "2: clock takes 0 to 253402300799 (the end of the year 9999), not '9223372036854775807'"},
        BadLine{"clock_ahead_too_far", "clock +9223372036854775807",
                "1: clock takes 0 to 253402300799 (the end of the year 9999), not '+9223372036854775807'"},
        BadLine{"clock_back_too_far", "clock -253402300800",
                "1: clock takes 0 to 253402300799 (the end of the year 9999), not '-253402300800'"},
        BadLine{"clock_beyond_64_bits", "clock 99999999999999999999",
                "1: clock needs whole seconds since the epoch, or +S / -S, not '99999999999999999999'"},
        BadLine{"wait_forever", "wait 1e300", "1: wait needs at most 253402300799 seconds, not '1e300'"},
        BadLine{"wait_infinite", "wait inf", "1: wait needs a non-negative number of seconds, not 'inf'"},
        BadLine{"quit_extra", "quit now", "1: usage: quit"}),
    [](const ::testing::TestParamInfo<BadLine>& p) { return std::string(p.param.name); });

TEST(ScriptParse, ReadsEveryCommand) {
  engine::Script s;
  std::string error;
  ASSERT_TRUE(engine::parse_script("wait 0.5 # half\nclock 1700000000\nclock +180\nclock -5\ntap 1 2\n"
                                   "tap-picture btn_play.png 2\ntap-text # 3\nhttp hold\nhttp release\n"
                                   "background\nforeground\ndismiss\nscreenshot a.png\ndump a.json\nquit\n",
                                   "s", &s, &error))
      << error;
  // The script has fifteen lines with one command each, so the command at index i comes from line
  // i + 1. A "# half" after a wait adds no command.
  ASSERT_EQ(s.commands.size(), 15u);
  EXPECT_DOUBLE_EQ(s.commands[0].seconds, 0.5);
  EXPECT_EQ(s.commands[1].kind, engine::CommandKind::clock_set);
  // A relative move keeps its signed offset in the same field, so +180 is stored as 180 and -5 as
  // -5.
  EXPECT_EQ(s.commands[2].clock, 180);
  EXPECT_EQ(s.commands[3].clock, -5);
  EXPECT_EQ(s.commands[5].index, 2);
  EXPECT_EQ(s.commands[6].text, "# 3") << "tap-text keeps the rest of the line, '#' included";
  EXPECT_EQ(s.commands[14].line, 15);
}

// A driver that only counts, for the runner's own failures.
struct CountingDriver : engine::ScriptDriver {
  int taps = 0;
  engine::Vec2 last;
  void run_for(double) override {}
  void touch(engine::TouchPhase, engine::Vec2) override {}
  void tap(engine::Vec2 p) override {
    ++taps;
    last = p;
  }
  // The calls that can fail report success here, so a status of 2 in the test below comes from the
  // runner and not from the driver.
  bool set_clock(std::int64_t, bool, std::string*) override { return true; }
  bool set_http_hold(bool, std::string*) override { return true; }
  void enter_background() override {}
  void enter_foreground() override {}
  bool screenshot(const std::string&, std::string*) override { return true; }
  std::int64_t wall_clock() const override { return 0; }
};

TEST(ScriptRun, FailingCommandsStopWithStatusTwo) {
  testing_support::EngineHarness harness;
  engine::Scene* scene = engine::Scene::create();
  // The picture is in the scene but hidden, so tap-picture has to fail on visibility and not on a
  // missing name.
  engine::Sprite* hidden = engine::Sprite::create("btn_play.png");
  hidden->set_visible(false);
  scene->add_child(hidden);
  engine::Director::instance().run_with_scene(scene);
  CountingDriver driver;
  // Each script fails for its own reason: no message box is open to dismiss, the picture is
  // hidden, no label shows "Play", and the dump's directory does not exist. The first also holds a
  // tap after its failing line, which the count of taps checks.
  for (const char* text : {"dismiss\ntap 1 1\n", "tap-picture btn_play.png\n", "tap-text Play\n",
                           "dump /nonexistent/dir/d.json\n"}) {
    engine::Script s;
    std::string error;
    ASSERT_TRUE(engine::parse_script(text, "s.txt", &s, &error)) << error;
    EXPECT_EQ(engine::run_script(s, driver), 2) << text;
  }
  EXPECT_EQ(driver.taps, 0) << "nothing after a failing command runs";
  // With a box open the same dismiss now succeeds, so the run reaches quit and ends with status 0
  // before the tap.
  engine::PlatformServices::instance().show_message_box("text", "title");
  engine::Script ok;
  std::string error;
  ASSERT_TRUE(engine::parse_script("dismiss\nquit\ntap 5 5\n", "s.txt", &ok, &error));
  EXPECT_EQ(engine::run_script(ok, driver), 0);
  EXPECT_EQ(driver.taps, 0) << "quit ends the run";
  // A dismissed box stays in the list with its open flag cleared, which is why index 0 can still
  // be read.
  EXPECT_FALSE(engine::PlatformServices::instance().message_boxes()[0].open);
}

TEST(ScriptRun, TapPictureFindsTheNthVisibleNodeInDrawingOrder) {
  testing_support::EngineHarness harness;
  engine::Scene* scene = engine::Scene::create();
  engine::Layer* layer = engine::Layer::create();
  // The layer's offset shows up in the results: centres are expected in scene coordinates, not
  // relative to the parent.
  layer->set_position(100, 0);
  scene->add_child(layer);
  for (int i = 0; i < 3; ++i) {
    // The search below gives only the last part of this path. The size is set by hand and does not
    // depend on the picture.
    engine::Sprite* s = engine::Sprite::create("/no/such/card_answer.png");
    s->set_content_size({40, 20});
    s->set_position(10.0f * i, 50);
    layer->add_child(s, 10 - i);  // drawn in reverse order of adding
  }
  engine::Director::instance().run_with_scene(scene);
  engine::Vec2 c;
  // N counts from 1. The sprites sit at x = 0, 10 and 20 with z = 10, 9 and 8, so the one added
  // last is drawn first, and its centre is 100 + 20 = 120. The third in drawing order is the first
  // added, at 100 + 0; a fourth does not exist.
  ASSERT_TRUE(engine::find_node_centre("card_answer.png", 1, false, &c));
  EXPECT_EQ(c, (engine::Vec2{120, 50})) << "the lowest z is drawn first";
  ASSERT_TRUE(engine::find_node_centre("card_answer.png", 3, false, &c));
  EXPECT_EQ(c, (engine::Vec2{100, 50}));
  EXPECT_FALSE(engine::find_node_centre("card_answer.png", 4, false, &c));
}

// A system label in the dump carries what a reader needs to draw it again: the pixel size its font
// is opened at (points times the pixel ratio) and the lines its box wrapped the text into.
TEST(StateDump, SystemLabelsCarryTheirPixelSizeAndLines) {
  testing_support::HarnessOptions options;
  // A ratio other than 1 keeps points and pixels apart: 20 points at ratio 2 must be dumped as 40.
  options.pixel_ratio = 2;
  testing_support::EngineHarness harness(options);
  engine::Scene* scene = engine::Scene::create();
  const std::string text = "Which currency is used in Paraguay today?";
  engine::SystemLabel* label = engine::SystemLabel::create(text, "Arial", 20, {150, 200});
  scene->add_child(label);
  engine::Director::instance().run_with_scene(scene);
  const auto dump = nlohmann::json::parse(engine::state_dump_json(0));
  const auto& shown = dump["scene"]["children"][0];
  EXPECT_EQ(shown["pixel_size"], 40);
  ASSERT_GT(shown["lines"].size(), 1u) << "the box wraps the question";
  std::string joined;
  // One space is put back at each line break, so the joined text equals the original only if
  // wrapping took out just the space it broke at.
  for (const auto& line : shown["lines"]) joined += (joined.empty() ? "" : " ") + line.get<std::string>();
  EXPECT_EQ(joined, text) << "the lines hold the text as laid out, no word lost or repeated";
}

// Clock moves and waits that would take the headless wall clock out of 0..253402300799 stop the
// run at their line, with the clock as it was and nothing after them played.
TEST(ScriptRun, TheWallClockStaysWithinWhatItCanHold) {
  // The limit itself is allowed: 253402300000 + 799 lands on it, while + 800 is one too many.
  // Fractions count as well: half a second from ...798 fits, but from ...799 it is refused. At the
  // lower end 100 - 100 = 0 is accepted and 100 - 101 = -1 is not. The trailing "clock 5" lines
  // would show in the final clock if the run went on after a failure.
  const struct {
    const char* script;
    int status;
    std::int64_t clock;  // the wall clock afterwards (the harness starts at 1700000000)
  } cases[] = {
      {"clock 253402300799\nwait 2\nclock 5\n", 2, 253402300799},
      {"clock 253402300798\nwait 0.5\n", 0, 253402300798},
      {"clock 253402300799\nwait 0.5\n", 2, 253402300799},
      {"clock 253402300000\nclock +800\nclock 5\n", 2, 253402300000},
      {"clock 253402300000\nclock +799\n", 0, 253402300799},
      {"clock 100\nclock -101\nclock 5\n", 2, 100},
      {"clock 100\nclock -100\n", 0, 0},
      {"clock +180\n", 0, 1700000180},
  };
  for (const auto& c : cases) {
    // A new harness for each case sets the clock back to its start, which the last case builds on:
    // 1700000000 + 180.
    testing_support::EngineHarness harness;
    harness.launch_game();
    engine::Script s;
    std::string error;
    ASSERT_TRUE(engine::parse_script(c.script, "s.txt", &s, &error)) << error;
    // The harness backend is the driver here because its wall clock really moves with the script.
    EXPECT_EQ(engine::run_script(s, harness.backend()), c.status) << c.script;
    EXPECT_EQ(harness.backend().wall_clock(), c.clock) << c.script;
  }
}

struct FlagCase {
  const char* name;
  std::vector<const char*> argv;
  const char* error;  // "" when the line is accepted
};

class Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Flags, AreCheckedWithOneLineErrors) {
  // The parser gets a full argument vector, so a program name goes in front of the flags of each
  // case.
  std::vector<const char*> argv = {"ridori"};
  argv.insert(argv.end(), GetParam().argv.begin(), GetParam().argv.end());
  desktop::Options o;
  std::string error;
  const bool ok = desktop::parse_options(static_cast<int>(argv.size()), argv.data(), &o, &error);
  // An empty expected error stands for an accepted line, so one field gives both the result and
  // the message.
  EXPECT_EQ(ok, std::string(GetParam().error).empty()) << error;
  if (!ok) {
    EXPECT_EQ(error, GetParam().error);
  }
}

// The frame limit applies to pixels after scaling: 9000 x 1.5 = 13500 would fit, but 16000 x 1.5 =
// 24000 is above 16384, though both sides are valid in points. Values may follow "=" or come as
// the next argument; the first case uses both forms. Unlike --clock, --draw-every-frame is
// accepted without --headless.
INSTANTIATE_TEST_SUITE_P(
    Lines, Flags,
    ::testing::Values(
        FlagCase{"headless_run", {"--headless", "--script", "s.txt", "--window=768x1024", "--pixel-ratio", "2",
                                  "--clock", "1700000000", "--seed", "7", "--data-dir", "/tmp/x",
                                  "--draw-every-frame"}, ""},
        FlagCase{"unknown", {"--fullscreen"}, "unknown option '--fullscreen' (see --help)"},
        FlagCase{"window_shape", {"--window", "640-960"},
                 "--window needs WxH in points between 16 and 16384, not '640-960'"},
        FlagCase{"ratio_zero", {"--pixel-ratio", "0"}, "--pixel-ratio needs a number from 0.25 to 8, not '0'"},
        FlagCase{"clock_text", {"--headless", "--script", "s", "--clock", "soon"},
                 "--clock needs whole seconds since the epoch (0 to 2147483647)"},
        FlagCase{"clock_needs_headless", {"--clock", "5"}, "--clock works only with --headless"},
        FlagCase{"seed_missing", {"--seed"}, "--seed needs a whole number"},
        FlagCase{"headless_without_script", {"--headless"}, "--headless needs --script FILE"},
        FlagCase{"frame_too_many_pixels", {"--window", "9000x16000", "--pixel-ratio", "1.5"},
                 "--window 9000x16000 at that --pixel-ratio is more than 16384 pixels a side"},
        FlagCase{"draw_every_frame_in_window", {"--draw-every-frame"}, ""},
        FlagCase{"help", {"--help"}, ""}),
    [](const ::testing::TestParamInfo<FlagCase>& p) { return std::string(p.param.name); });

}  // namespace
