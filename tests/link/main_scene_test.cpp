// The main scene's account sync and banner rule, on the real game (intro, then main scene) against a
// scripted server: what leaves, in which order, and what the profile and the player see afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "desktop/host_methods.h"
#include "engine/net/http_log.h"
#include "engine/platform/host_bridge.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/store/key_value_store.h"
#include "game/ads/admob_helper.h"
#include "game/profile/profile.h"
#include "tests/link/link_fixture.h"

namespace {

using link_test::Reply;
using link_test::SeenRequest;
namespace keys = ridori::keys;

// Held as a std::string so that the cases can build bodies with +. kUser further down is built
// from it during static initialisation, so M has to stay above it in this file.
const std::string M(trivia_wire::kResultMarker);

// One start of the game: the profile before it, the server's two answers, and what must hold
// afterwards. An unset optional leaves its key out of the profile, which is a different start from
// a stored 0.
struct SyncCase {
  const char* name;
  std::optional<int> user_id, trivia_count, show_ads;  // stored before the start
  // Both are filled in even when a case sends one request. With user id 4711 stored, for instance,
  // register_reply is never used.
  Reply register_reply, count_reply;
  bool server_up;
  // Expected afterwards:
  std::vector<std::string> paths;     // requests sent, in order
  // A stored 0 and no entry are different results: an answer without digits must store 0, while a
  // missing marker must write nothing.
  std::optional<int> user_id_after;   // nullopt: never written
  int trivia_count_after;
  std::string message;                // "" for no message box
  std::vector<std::string> host_calls;
};
// Test lists show the case by name.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }


class MainSceneSync : public ::testing::TestWithParam<SyncCase>, public link_test::LinkFixture {};

const char* kRegister = "/trivia/mobile_get_user.php";
const char* kCount = "/trivia/mobile_get_trivia_count.php";

// Prepares the profile, launches the game, then compares four traces of the same start: the
// client's request log, the server's record, the profile file and the message boxes with host
// calls.
TEST_P(MainSceneSync, RegistersCountsAndTellsAsItShould) {
  const SyncCase& c = GetParam();
  engine::KeyValueStore& profile = *engine::KeyValueStore::shared();
  if (c.user_id) profile.write_int(keys::user_id, *c.user_id);
  if (c.trivia_count) profile.write_int(keys::trivia_count, *c.trivia_count);
  if (c.show_ads) profile.write_int(keys::show_ads, *c.show_ads);
  // The checks below read the file through a second handle, so the starting values must be on disk
  // too. In network_down the expected 120 is this stored value.
  ASSERT_TRUE(profile.flush());
  // Any target other than the registration gets the count's answer. A request to a wrong address
  // therefore still succeeds here and is caught by the comparison of paths.
  answer([&](const SeenRequest& r) { return r.target == kRegister ? c.register_reply : c.count_reply; });
  if (!c.server_up) {
    ridori::Settings down = settings;
    // Port 1 on loopback normally has no listener, so connecting fails. The scripted server keeps
    // running and must see nothing.
    down.server_base_url = "http://127.0.0.1:1";
    use_settings(down);
  }
  // A host call is recorded only when its method is registered, so without this the ads_off case
  // could not observe hideAd.
  desktop::register_host_methods();
  ASSERT_TRUE(harness.backend().launch());
  harness.run_for(0.25);  // the intro hands over; the main scene sends in its set-up
  EXPECT_EQ(engine::Director::instance().running_scene()->children().front()->class_name(), "MainScene");
  harness.frames(2);

  // The order in which they left; they may reach the server in either order.
  std::vector<std::string> paths, arrived;
  // Cuts the scheme, host and port, so that the same expected paths serve the live address and the
  // dead one.
  for (const auto& e : engine::http_log()) paths.push_back(e.url.substr(e.url.find("/trivia/")));
  EXPECT_EQ(paths, c.paths);
  for (const auto& r : server.requests()) {
    arrived.push_back(r.target);
    if (r.target == kRegister) {
      // The ampersands on both sides make this match the whole field; level=05 would not pass.
      EXPECT_NE(r.body.find("&level=0&"), std::string::npos) << "level 1 registers as 0";
    }
  }
  std::sort(arrived.begin(), arrived.end());
  // With the server down the client's log still lists its attempts, but none of them may have
  // arrived.
  std::vector<std::string> sent = c.server_up ? paths : std::vector<std::string>{};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(arrived, sent);
  // Read through a second handle on the file: what the scene wrote must have been flushed.
  engine::KeyValueStore saved(profile.path());
  const auto entries = saved.entries();
  // read_int gives a plain number, so the entry list is searched to tell a missing key from a
  // stored 0.
  const bool has_user = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.first == keys::user_id; });
  EXPECT_EQ(has_user ? std::optional<int>(saved.read_int(keys::user_id)) : std::nullopt, c.user_id_after);
  EXPECT_EQ(saved.read_int(keys::trivia_count), c.trivia_count_after);
  const auto& boxes = engine::PlatformServices::instance().message_boxes();
  if (c.message.empty()) {
    EXPECT_TRUE(boxes.empty());
  } else {
    // Must stop the test on failure, because the next lines index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "New Trivia Added!");
    EXPECT_EQ(boxes[0].text, c.message);
  }
  EXPECT_EQ(engine::HostBridge::instance().calls(), c.host_calls);
}

// The trailing newline is deliberate: number reading stops at the first character that is not a
// digit, so 4711 is stored.
const Reply kUser = Reply::text(M + "4711\n");

// From 120 to 125 the message says 5. From 120 to 118 the stored 120 stays and nothing is said,
// and from 0 to 125 the count is stored silently. 4294967296 is 2^32, which would wrap to 0 in 32
// bits, so it must leave 120 untouched.
INSTANTIATE_TEST_SUITE_P(
    Starts, MainSceneSync,
    ::testing::Values(
        SyncCase{"fresh_install", {}, {}, {}, kUser, Reply::text(M + "125"), true, {kRegister, kCount}, 4711, 125, "", {}},
        SyncCase{"new_trivia_since_last_start", 4711, 120, 1, kUser, Reply::text(M + "125"), true, {kCount}, 4711, 125,
                 "We just added 5 new trivia while you were away!", {}},
        SyncCase{"count_went_down", 4711, 120, 1, kUser, Reply::text(M + "118"), true, {kCount}, 4711, 120, "", {}},
        SyncCase{"first_successful_count", 4711, 0, 1, kUser, Reply::text(M + "125"), true, {kCount}, 4711, 125, "", {}},
        SyncCase{"ads_off_hides_the_banner", 4711, 125, -1, kUser, Reply::text(M + "125"), true, {kCount}, 4711, 125, "",
                 {"hideAd"}},
        SyncCase{"network_down", {}, 120, 1, kUser, Reply::text(M + "125"), false, {kRegister, kCount}, std::nullopt, 120, "", {}},
        SyncCase{"registration_without_digits", {}, {}, {}, Reply::text(M + "abc"), Reply::text(M + "7"), true,
                 {kRegister, kCount}, 0, 7, "", {}},
        SyncCase{"user_id_out_of_range", {}, {}, {}, Reply::text(M + "99999999999"), Reply::text(M + "7"), true,
                 {kRegister, kCount}, std::nullopt, 7, "", {}},
        // A negative id is no registration: stored as 0 like an answer without digits, and a
        // negative id an earlier version stored registers again.
        SyncCase{"registration_answered_negative", {}, {}, {}, Reply::text(M + "-5"), Reply::text(M + "7"), true,
                 {kRegister, kCount}, 0, 7, "", {}},
        SyncCase{"stored_negative_id_registers_again", -5, 120, 1, kUser, Reply::text(M + "125"), true,
                 {kRegister, kCount}, 4711, 125, "We just added 5 new trivia while you were away!", {}},
        SyncCase{"count_out_of_range", 4711, 120, 1, kUser, Reply::text(M + "4294967296"), true, {kCount}, 4711, 120, "",
                 {}},
        SyncCase{"status_500_with_marker", {}, 120, 1, Reply::text(M + "5", 500), Reply::text(M + "125", 500), true,
                 {kRegister, kCount}, std::nullopt, 120, "", {}},
        SyncCase{"marker_missing", {}, 120, 1, Reply::text("4711"), Reply::text("125"), true, {kRegister, kCount},
                 std::nullopt, 120, "", {}}),
    [](const ::testing::TestParamInfo<SyncCase>& p) { return std::string(p.param.name); });

// One answer serves both requests, so 3 becomes the user id. The two requests expected are the
// registration and the count from the start; going to the background, returning and two more
// seconds must add none.
TEST(MainScene, SendsNothingAgainDuringTheRun) {
  link_test::LinkFixture f;
  f.answer(Reply::text(M + "3"));
  ASSERT_TRUE(f.harness.backend().launch());
  f.harness.run_for(0.25);
  f.harness.backend().enter_background();
  f.harness.backend().enter_foreground();
  f.harness.run_for(2);
  EXPECT_EQ(f.server.requests().size(), 2u);
  EXPECT_EQ(engine::KeyValueStore::shared()->read_int(keys::user_id), 3);
}

TEST(AdmobHelper, CallsTheHostMethodOfTheSameNameAndNothingWhenItIsMissing) {
  testing_support::EngineHarness harness;
  int full = 0;
  // Nothing is registered yet, so this call must pass without effect and without a record.
  ridori::AdmobHelper::hideAd();
  engine::HostBridge::instance().register_static_method(ridori::kHostActivityClass, "showFullAd", "()V",
                                                        [&full] { ++full; });
  // The descriptor takes an int, while the helper calls the method without arguments. Lookup must
  // go by name and signature together.
  engine::HostBridge::instance().register_static_method(ridori::kHostActivityClass, "showVideoAd", "(I)V", [] {});
  ridori::AdmobHelper::showFullAd();
  ridori::AdmobHelper::showVideoAd();  // registered with another signature: not the same method
  ridori::AdmobHelper::hideAd();
  EXPECT_EQ(full, 1);
  EXPECT_EQ(engine::HostBridge::instance().calls(), std::vector<std::string>{"showFullAd"});
}

}  // namespace
