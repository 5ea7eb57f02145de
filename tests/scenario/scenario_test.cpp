// The real game binary on the headless backend, driven by the script files beside this test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/store/key_value_store.h"
#include "tests/support/engine_harness.h"
#include "tests/support/process.h"

namespace {

using json = nlohmann::json;
using testing_support::read_file;
using testing_support::run_process;

// Each test gets a temporary directory of its own. Within one test the profile under dir_/data
// stays from run to run, which the tests that start the game twice rely on.
class Scenario : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::make_temp_dir(); }
  void TearDown() override { testing_support::remove_tree(dir_); }

  // Runs tests/scenario/NAME with @OUT@ replaced by the temporary directory.
  testing_support::ProcessResult play(const std::string& name, std::vector<std::string> extra = {}) {
    std::string text = read_file(std::string(RIDORI_SOURCE_DIR) + "/tests/scenario/" + name);
    // Each search starts again from the front, so the loop ends only because the directory path
    // put in does not itself hold @OUT@. The 5 is the length of that mark.
    for (std::size_t p; (p = text.find("@OUT@")) != std::string::npos;) text.replace(p, 5, dir_);
    const std::string script = dir_ + "/" + name;
    testing_support::write_file(script, text);
    // The fixed clock and seed let tests compare exact values, such as wall clock times, against
    // the dumps.
    std::vector<std::string> argv = {testing_support::ridori_binary(), "--headless", "--data-dir", dir_ + "/data",
                                     "--clock", "1700000000", "--seed", "7", "--script", script};
    // Extra options come last, so a repeated one follows the default above. The energy bar test
    // passes a second --clock this way and needs the later value to win.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_process(argv);
  }
  // `file` is relative to the temporary directory. json::parse throws on text that is not JSON, so
  // check the exit status first to get the game's own error message instead.
  json dump(const std::string& file) { return json::parse(read_file(dir_ + "/" + file)); }
  std::string dir_;
};

// Classes of every node in the tree.
void collect_classes(const json& node, std::vector<std::string>& out) {
  // On a const json, operator[] needs the key to exist. Every dumped node must therefore have
  // "class" and "children", a leaf with an empty list.
  out.push_back(node["class"]);
  for (const json& c : node["children"]) collect_classes(c, out);
}

TEST_F(Scenario, FirstStartFillsTheProfileAndASecondStartKeepsIt) {
  auto r = play("first_start.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const json first = dump("first.json");
  std::vector<std::string> classes;
  collect_classes(first["scene"], classes);
  EXPECT_EQ(first["scene"]["children"][0]["class"], "MainScene");
  EXPECT_EQ(std::count(classes.begin(), classes.end(), "IntroLayer"), 0);
  const json& p = first["profile"];
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, which
  // is what lets items() below yield keys and values.
  const json expected = {{"device_type", "Android"}, {"completed_trivia_id", ""}, {"reviewed", 0},
                         {"current_trivia_id", 0},  {"level", 1},               {"points", 81},
                         {"energy", 6},             {"max_energy", 5},          {"video_worth", 1},
                         {"trivia_count", 0},       {"next_energy_added", 1700000000},
                         {"video_view_day", 1180555}, {"video_viewed", 0},      {"show_ads", 1},
                         {"sound_on", 1},           {"notification_on", 0}};
  // Only the listed keys are compared. The device id is random in content, so its length and
  // alphabet are checked separately below.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(p[key], value) << key;
  const std::string id = p["device_id"];
  EXPECT_EQ(id.size(), 30u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
  // contains() is needed here because p is const, and looking up an absent key with [] is not
  // allowed on it.
  EXPECT_FALSE(p.contains("user_id"));

  // Again on the same data, with another seed and a later clock: the defaults are not applied again.
  const auto again = run_process({testing_support::ridori_binary(), "--headless", "--data-dir", dir_ + "/data",
                                  "--clock", "1700003600", "--seed", "8", "--script", dir_ + "/first_start.txt"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Only the menu's energy catch-up writes: at full energy the due time follows the clock.
  json expected_again = p;
  expected_again["next_energy_added"] = 1700003600;
  // The second run wrote over first.json, while p still refers to the copy parsed before it.
  // Comparing whole profiles also shows that the device id was kept although the seed changed from
  // 7 to 8.
  EXPECT_EQ(dump("first.json")["profile"], expected_again);
}

TEST_F(Scenario, DeviceIdsDifferBetweenInstallsWithoutASeed) {
  std::vector<std::string> ids;
  // A separate data directory makes each pass a first start. With a shared one the second pass
  // would find the stored id and the two would be equal. play() does not fit here because it
  // passes a fixed seed.
  for (const char* sub : {"a", "b"}) {
    testing_support::write_file(dir_ + "/s.txt", "wait 0.3\ndump " + dir_ + "/" + sub + ".json\n");
    const auto r = run_process({testing_support::ridori_binary(), "--headless", "--data-dir", dir_ + "/" + sub,
                                "--script", dir_ + "/s.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ids.push_back(dump(std::string(sub) + ".json")["profile"]["device_id"]);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(Scenario, IntroShowsForAQuarterSecond) {
  auto r = play("intro_handover.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const json intro = dump("intro.json")["scene"]["children"][0];
  EXPECT_EQ(intro["class"], "IntroLayer");
  // This has to stop the test on a mismatch, since the lines below index both children.
  ASSERT_EQ(intro["children"].size(), 2u);
  EXPECT_EQ(intro["children"][0]["picture"], "background.png");
  EXPECT_EQ(intro["children"][1]["picture"], "title.png");
  EXPECT_EQ(intro["children"][1]["position"], json::array({320.0, 520.0}));
  EXPECT_EQ(intro["children"][0]["content_size"], json::array({768.0, 1536.0}));
  EXPECT_EQ(dump("main.json")["scene"]["children"][0]["class"], "MainScene");
}

TEST_F(Scenario, SoundSwitchedOffStartsSilent) {
  // The first run creates the profile that is edited next.
  ASSERT_EQ(play("first_start.txt").status, 0);
  {
    // The inner block ends the store's life before the game opens the same file again.
    engine::KeyValueStore store(dir_ + "/data/profile.db");
    store.write_int("sound_on", -1);
    // Without a successful flush the next run could read the old setting, and the checks below
    // would say nothing about a stored -1.
    ASSERT_TRUE(store.flush());
  }
  ASSERT_EQ(play("first_start.txt").status, 0);
  const json d = dump("first.json");
  EXPECT_EQ(d["effect_volume"], 0.0);
  EXPECT_EQ(d["profile"]["sound_on"], -1);
}

TEST_F(Scenario, WallClockFollowsVirtualTimeAndTheBackgroundStopsFrames) {
  auto r = play("clocks.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const json before = dump("before.json"), bg = dump("background.json"), after = dump("after.json");
  // The start time plus the 181 seconds that have passed by this dump. The background dump is 5
  // seconds later still.
  EXPECT_EQ(before["wall_clock"], 1700000000 + 1 + 180);
  EXPECT_EQ(bg["wall_clock"], 1700000000 + 1 + 180 + 5) << "time passes in the background";
  EXPECT_EQ(bg["frame"], before["frame"]) << "but no frame runs";
  // Counted from the background dump, so these 30 frames all ran after it. get<int>() is needed
  // because json values have no subtraction.
  EXPECT_EQ(after["frame"].get<int>() - bg["frame"].get<int>(), 30);
  // An absolute time, not the start time plus what was waited.
  EXPECT_EQ(dump("jumped.json")["wall_clock"], 1800000000);
}

// Nodes of class `cls` anywhere in the tree.
int count_class(const json& scene, const std::string& cls) {
  std::vector<std::string> classes;
  collect_classes(scene, classes);
  return static_cast<int>(std::count(classes.begin(), classes.end(), cls));
}

// The first node, depth first, whose `key` equals `value`.
const json* find_node(const json& node, const std::string& key, const json& value) {
  // Many nodes lack the key, "text" for example, so its presence is tested before the const
  // lookup.
  if (node.contains(key) && node[key] == value) return &node;
  for (const json& c : node["children"])
    if (const json* f = find_node(c, key, value)) return f;
  // A found pointer leads into the tree that was passed in, so the caller must keep that json
  // alive while using it.
  return nullptr;
}

TEST_F(Scenario, SettingsSwitchTheSoundOffAndBackLeavesTheMenuListening) {
  auto r = play("settings_sound_off.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const json d = dump("after.json");
  EXPECT_EQ(d["profile"]["sound_on"], -1);
  EXPECT_EQ(d["effect_volume"], 0.0);
  EXPECT_EQ(d["sounds"], json::array({"sound/button.mp3", "sound/button.mp3"})) << "switching off plays none";
  EXPECT_EQ(count_class(d["scene"], "SettingLayer"), 0);
  // Exactly one listener may remain, the menu's. One left behind by the closed settings layer
  // would fail here, before the indexing below.
  ASSERT_EQ(d["touch_listeners"].size(), 1u);
  EXPECT_EQ(d["touch_listeners"][0]["owner"], "MainMenuLayer");
  EXPECT_EQ(d["touch_listeners"][0]["priority"], 8);
}

TEST_F(Scenario, PlayWorksOnceTheButtonsHaveFadedInAndTheGameFollowsOneSecondLater) {
  auto r = play("play_timing.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  const json early = dump("early.json"), leaving = dump("leaving.json"), game = dump("game.json");
  // No button sound and the menu still in place: up to this dump no tap has started the game.
  EXPECT_EQ(early["sounds"].size(), 0u);
  EXPECT_EQ(count_class(early["scene"], "MainMenuLayer"), 1);
  EXPECT_EQ(count_class(early["scene"], "GameLayer"), 0);
  EXPECT_EQ(count_class(leaving["scene"], "GameLayer"), 0) << "not before 1.0 s";
  EXPECT_EQ(count_class(game["scene"], "GameLayer"), 1);
  EXPECT_EQ(count_class(game["scene"], "MainMenuLayer"), 0);
}

TEST_F(Scenario, AHandEditedStoreShowsItsEnergyAndCountdownAtSetUp) {
  ASSERT_EQ(play("first_start.txt").status, 0);
  const long long T = 1700000000;
  {
    engine::KeyValueStore store(dir_ + "/data/profile.db");
    store.write_int("energy", 3);
    // The countdown runs for 180 seconds from this stored time. The run starts at T + 100, which
    // leaves 80 seconds, shown as 01:20, and a second later 01:19.
    store.write_int("next_energy_added", T);
    ASSERT_TRUE(store.flush());
  }
  auto r = play("energy_bar.txt", {"--clock", std::to_string(T + 100)});
  ASSERT_EQ(r.status, 0) << r.err;
  const json setup = dump("setup.json"), tick = dump("tick.json");
  // The pairs hold pointers, so the dumps are not copied. The timer text also labels a failure
  // with the dump it came from.
  for (const auto& [d, timer] : {std::pair{&setup, "01:20"}, std::pair{&tick, "01:19"}}) {
    EXPECT_NE(find_node((*d)["scene"], "text", "3"), nullptr) << timer;
    EXPECT_NE(find_node((*d)["scene"], "text", timer), nullptr) << timer;
  }
}

struct BadRun {
  const char* name;
  std::vector<std::string> args;  // after the binary; @OUT@ is the temp dir
  std::string script;             // written to @OUT@/s.txt when not empty
  std::string error;              // the one line on stderr
};

// Takes the temporary directory and its clean-up from Scenario and adds the table row as the
// parameter.
class BadRuns : public Scenario, public ::testing::WithParamInterface<BadRun> {};

TEST_P(BadRuns, ExitWithStatusTwoAndOneLine) {
  const BadRun& c = GetParam();
  auto subst = [&](std::string s) {
    for (std::size_t p; (p = s.find("@OUT@")) != std::string::npos;) s.replace(p, 5, dir_);
    return s;
  };
  // The script is written as it stands; @OUT@ is replaced only in the arguments and the expected
  // error.
  if (!c.script.empty()) testing_support::write_file(dir_ + "/s.txt", c.script);
  // A FIFO for the cases that name it; opening one for reading would wait for a writer.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  std::vector<std::string> argv = {testing_support::ridori_binary()};
  for (const auto& a : c.args) argv.push_back(subst(a));
  // Must exist before the run, because run_process returns only when the game has ended, and a
  // game stuck on the FIFO would not end by itself.
  testing_support::FifoWatchdog watchdog(dir_ + "/fifo", 10);
  const auto r = run_process(argv);
  EXPECT_FALSE(watchdog.fired()) << "the game waited for a writer";
  EXPECT_EQ(r.status, 2);
  // Comparing the whole of stderr also rejects any additional line.
  EXPECT_EQ(r.err, subst(c.error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BadRuns,
    ::testing::Values(
        BadRun{"unknown_flag", {"--headless", "--script", "x", "--fast"}, "", "ridori: unknown option '--fast' (see --help)"},
        BadRun{"bad_window", {"--window", "big"}, "", "ridori: --window needs WxH in points between 16 and 16384, not 'big'"},
        BadRun{"missing_script", {"--headless", "--script", "@OUT@/none.txt"}, "",
               "ridori: @OUT@/none.txt: cannot read the script (No such file or directory)"},
        BadRun{"script_is_a_directory", {"--headless", "--script", "@OUT@"}, "",
               "ridori: @OUT@: cannot read the script (is a directory)"},
        BadRun{"script_is_a_fifo", {"--headless", "--script", "@OUT@/fifo"}, "",
               "ridori: @OUT@/fifo: cannot read the script (not a regular file)"},
        BadRun{"script_is_a_device", {"--headless", "--script", "/dev/zero"}, "",
               "ridori: /dev/zero: cannot read the script (not a regular file)"},
        BadRun{"settings_are_a_fifo", {"--headless", "--data-dir", "@OUT@/d", "--script", "@OUT@/s.txt", "--settings",
               "@OUT@/fifo"}, "wait 0.1\n", "ridori: @OUT@/fifo: cannot read the settings file (not a regular file)"},
        BadRun{"bad_script_line", {"--headless", "--data-dir", "@OUT@/d", "--script", "@OUT@/s.txt"},
               "wait 0.1\n# comment\ntap here\n", "ridori: @OUT@/s.txt:3: usage: tap|down|move|up X Y"},
        BadRun{"failing_command", {"--headless", "--data-dir", "@OUT@/d", "--script", "@OUT@/s.txt"},
               "wait 0.5\ndismiss\n", "@OUT@/s.txt:2: no message box is open"},
        BadRun{"clock_past_what_it_holds", {"--headless", "--data-dir", "@OUT@/d", "--script", "@OUT@/s.txt"},
               "clock 253402300799\nwait 2\n",
               "@OUT@/s.txt:2: waiting that long would take the wall clock past 253402300799 (it is 253402300799)"}),
    [](const ::testing::TestParamInfo<BadRun>& p) { return std::string(p.param.name); });

TEST_F(Scenario, HelpDescribesTheFlags) {
  const auto r = run_process({testing_support::ridori_binary(), "--help"});
  EXPECT_EQ(r.status, 0);
  // Searches standard output, so help printed as an error would fail. Only the presence of each
  // flag is checked, not its description.
  for (const char* flag : {"--headless", "--script", "--data-dir", "--window", "--pixel-ratio", "--clock", "--seed",
                           "--settings"})
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
}

}  // namespace
