#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <variant>

#include "engine/store/key_value_store.h"
#include "game/profile/profile.h"
#include "tests/support/engine_harness.h"

namespace {

using Value = engine::KeyValueStore::Value;
using Values = std::map<std::string, Value>;

constexpr std::int32_t kNow = 1700000000;

// Every key the first start writes, with its default for a start at kNow (device_id aside).
const Values kDefaults = {
    {"device_type", std::string("Android")}, {"completed_trivia_id", std::string()},
    {"reviewed", 0},      {"current_trivia_id", 0}, {"level", 1},         {"points", 81},
    {"energy", 6},        {"max_energy", 5},        {"video_worth", 1},   {"trivia_count", 0},
    {"next_energy_added", kNow}, {"video_view_day", 1180555}, {"video_viewed", 0},
    {"show_ads", 1},      {"sound_on", 1},          {"notification_on", 0}};

struct FirstStartCase {
  const char* name;
  Values before;    // written (and flushed) before the start
  Values expected;  // checked after, on top of kDefaults
  bool muted;
};

class FirstStartRule : public ::testing::TestWithParam<FirstStartCase> {
 protected:
  void SetUp() override { dir_ = testing_support::make_temp_dir(); }
  void TearDown() override { testing_support::remove_tree(dir_); }
  std::string dir_;
};

void write_all(engine::KeyValueStore& store, const Values& values) {
  for (const auto& [key, value] : values) {
    if (std::holds_alternative<std::int64_t>(value))
      store.write_int(key, std::get<std::int64_t>(value));
    else
      store.write_string(key, std::get<std::string>(value));
  }
  ASSERT_TRUE(store.flush());
}

TEST_P(FirstStartRule, FillsOnlyWhatReadsEmptyOrZero) {
  const FirstStartCase& c = GetParam();
  const std::string path = dir_ + "/profile.db";
  {
    engine::KeyValueStore store(path);
    write_all(store, c.before);
  }
  bool muted = false;
  engine::KeyValueStore applied(path);
  srand48(11);
  ridori::apply_first_start_defaults(applied, kNow, [&] { muted = true; });
  // A second handle while the first is still open: it reads only what the defaults flushed.
  engine::KeyValueStore store(path);
  Values expected = kDefaults;
  for (const auto& [k, v] : c.expected) expected[k] = v;
  for (const auto& [key, value] : expected) {
    if (std::holds_alternative<std::int64_t>(value))
      EXPECT_EQ(store.read_int(key), std::get<std::int64_t>(value)) << key;
    else
      EXPECT_EQ(store.read_string(key), std::get<std::string>(value)) << key;
  }
  const std::string id = store.read_string("device_id");
  if (c.before.count("device_id")) {
    EXPECT_EQ(id, std::get<std::string>(c.before.at("device_id")));
  } else {
    ASSERT_EQ(id.size(), 30u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
  }
  EXPECT_EQ(muted, c.muted);
  // The intro never touches user_id; every other key now exists.
  std::map<std::string, Value> all;
  for (auto& [k, v] : store.entries()) all[k] = v;
  EXPECT_EQ(all.count("user_id"), c.before.count("user_id"));
  EXPECT_EQ(all.size(), kDefaults.size() + 1 + c.before.count("user_id"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FirstStartRule,
    ::testing::Values(
        FirstStartCase{"fresh_install", {}, {}, false},
        // A stored 1 is a real 0: gems and energy at zero survive a restart.
        FirstStartCase{"no_gems_left", {{"points", 1}}, {{"points", 1}}, false},
        FirstStartCase{"no_energy_left", {{"energy", 1}}, {{"energy", 1}}, false},
        // A stored 0 means "never written", whoever wrote it.
        FirstStartCase{"points_zeroed_from_outside", {{"points", 0}}, {{"points", 81}}, false},
        FirstStartCase{"short_device_id_kept", {{"device_id", std::string("abc")}}, {}, false},
        FirstStartCase{"sound_off_mutes_and_stays_off", {{"sound_on", -1}}, {{"sound_on", -1}}, true},
        FirstStartCase{"progress_kept",
                       {{"level", 12}, {"points", 7}, {"user_id", 4711}, {"completed_trivia_id", std::string(",57,1022")},
                        {"next_energy_added", 1600000000}, {"show_ads", -1}},
                       {{"level", 12}, {"points", 7}, {"user_id", 4711}, {"completed_trivia_id", std::string(",57,1022")},
                        {"next_energy_added", 1600000000}, {"show_ads", -1}},
                       false}),
    [](const ::testing::TestParamInfo<FirstStartCase>& p) { return std::string(p.param.name); });

TEST(DeviceId, DrawsThirtyCharactersFromTheGenerator) {
  // Worked out from the generator's definition, not from our own loop: srand48(s) sets
  // X = s << 16 | 0x330E; each lrand48() steps X = (0x5DEECE66D X + 11) mod 2^48 and returns X >> 17;
  // the character is that value mod 62 in 0-9, A-Z, a-z. Seed 42: the first value is 1598855263,
  // 1598855263 mod 62 = 7, so the id starts with '7'.
  const std::pair<long, const char*> cases[] = {{42, "7tNy5nIdHvH2Mv9bK6NibcoiRsZfcE"},
                                                {0, "AgwjAiJiaWghB0eqxlqDsR1VMTSohl"}};
  for (const auto& [seed, id] : cases) {
    srand48(seed);
    EXPECT_EQ(ridori::make_device_id(), id) << seed;
  }
}

}  // namespace
