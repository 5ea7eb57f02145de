// A monkey plays the real game for a long stretch of virtual time: random taps (mostly on what is
// shown), drags, trips to the background, clock jumps, message boxes dismissed, against a trivia
// server that at random refuses, fails, sends junk, an endless body, a slow drip, a picture bomb
// or no question, while the store's disk fails now and then. Part of the time it plays on purpose:
// it knows the server's correct answer and picks it more often than not, goes on to the next
// question, and tries the no-more-energy popup's offers, so that levels pass 5, energy runs out and
// every screen is reached. After every step the profile and the screens must be sound; after
// warm-up the process's resident memory must stay flat. Per virtual hour it prints the questions
// answered, the popups opened and the offers taken.
//
// RIDORI_SOAK_SECONDS (virtual seconds, default 600) and RIDORI_SOAK_SEED (default 1) choose the
// run; `make soak` runs two hours (the first third is warm-up for the memory figure: text sizes
// first used late fill the font cache; content pictures are decoded before the run).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "engine/input/event_dispatcher.h"
#include "engine/media/texture_cache.h"
#include "engine/media/sound_player.h"
#include "engine/net/http_client.h"
#include "engine/net/http_log.h"
#include "engine/platform/log.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "game/profile/profile.h"
#include "game/screens/game/game_layer.h"
#include "tests/faults/power_cut_vfs.h"
#include "tests/game/game_fixture.h"
#include "tests/support/process.h"

namespace {

using game_test::M;
using link_test::Reply;
using link_test::SeenRequest;
namespace keys = ridori::keys;

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Resident set size in bytes, after the allocator has handed back what it holds free (a 16 MiB
// body that was refused must not look like growth).
std::size_t rss_bytes() {
  ::malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A PNG header declaring a huge picture and nothing a decoder could use.
std::string picture_bomb() {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {100000u, 100000u})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
  return b + std::string("\x08\x06\0\0\0", 5) + "CRC!" + std::string(64, '\0');
}

// The scripted server's answers: the monkey knows which one is right.
const char* const kRight = "Right";
const char* const kWrong[] = {"Wrong one", "Wrong two", "Wrong three"};

// What the player got out of the game, counted per virtual hour from the profile's changes.
struct Progress {
  long answered = 0, popups = 0, videos = 0, refills = 0, raises = 0;
  long offers() const { return videos + refills + raises; }
};

// The misbehaving trivia server's choices, seeded; counts what it did.
class Misbehaviour {
 public:
  explicit Misbehaviour(std::uint64_t seed) : rng_(seed), picture_(game_test::png_bytes(trivia_wire::kPictureMaxWidth, trivia_wire::kPictureMaxHeight)) {}

  Reply operator()(const SeenRequest& r) {
    std::lock_guard lock(mutex_);
    const int roll = static_cast<int>(rng_() % 100);
    ++requests_;
    // One in four requests misbehaves; the slow kinds are rare (each costs real time up to the
    // client's timeout).
    if (roll < 25) {
      ++faults_;
      const int kind = static_cast<int>(rng_() % 100);
      if (kind < 30) return Reply::fault(Reply::Kind::close);
      if (kind < 55) return Reply::text("Internal error", 500);
      if (kind < 80) return Reply::text("<html>not what you asked for</html>");
      if (kind < 90) return Reply::text(M + "x###y###", 200);
      if (kind < 95) return Reply::fault(Reply::Kind::endless_chunked, std::string(4096, 'z'));
      return Reply::fault(Reply::Kind::drip, std::string(64, 'd'));
    }
    if (r.target == trivia_wire::kRegisterPath) return Reply::text(M + "42");
    if (r.target == trivia_wire::kCountPath) return Reply::text(M + std::to_string(100 + requests_ / 50));
    if (r.target == trivia_wire::kReportPath) return Reply::text(M + "1");
    if (r.target == trivia_wire::kQuestionPath) {
      if (roll < 35) return Reply::text(M + std::string(trivia_wire::kNoQuestion));
      const int id = ++next_id_;
      const bool picture = rng_() % 2 == 0;
      return Reply::text(game_test::question_payload({std::to_string(id), "Question " + std::to_string(id) + "?",
                                                      kRight, kWrong[0], kWrong[1], kWrong[2], picture ? "1" : "0"}));
    }
    if (r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0) {
      if (roll < 40) return Reply::text(picture_bomb());
      return Reply::text(picture_);
    }
    return Reply::text("", 404);
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int faults() {
    std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 rng_;
  std::string picture_;
  int requests_ = 0, faults_ = 0, next_id_ = 0;
};

// Registered before the fixture, so that the store opens through it.
struct FailingDisk {
  faults::PowerCutVfs vfs{false};
};

class Soak : public ::testing::Test, public FailingDisk, public game_test::GameFixture {
 protected:
  void SetUp() override {
    engine::log::set_sink([this](engine::log::Level level, const std::string& tag, const std::string& text) {
      if (level >= engine::log::Level::error) ++error_lines_;
      last_error_ = tag + ": " + text;
    });
  }
  void TearDown() override {
    vfs.set_write_error(0);
    engine::log::set_sink({});
  }

  std::string screens() const {
    std::string s;
    engine::Scene* scene = engine::Director::instance().running_scene();
    if (!scene) return s;
    s = scene->class_name();
    for (engine::Node* layer : scene->children()) {
      s += "/" + layer->class_name();
      for (engine::Node* child : layer->children())
        if (child->class_name().find("Layer") != std::string::npos) s += "+" + child->class_name();
    }
    return s;
  }

  // Plays one move on purpose, as a player who knows the answer would: on the popup, an offer (or
  // back); on the game screen, the right answer more often than not, else a wrong one, or next once
  // the question is done; on the menu, play. False when there was nothing to do.
  bool play_on(std::mt19937_64& rng) {
    const std::string now = screens();
    engine::Node* target = nullptr;
    if (now.find("NoMoreEnergyLayer") != std::string::npos) {
      const int pick = static_cast<int>(rng() % 100);
      // The popup's back is the second back button on the stage (the game screen's is the first).
      target = pick < 30 ? game_test::sprite_of("btn_watch.png")
               : pick < 50 ? game_test::sprite_of("btn_refill.png")
               : pick < 85 ? game_test::sprite_of("btn_add_max.png")
                           : game_test::sprite_of("btn_back.png", 2);
    } else if (now.find("GameLayer") != std::string::npos) {
      engine::Sprite* next = game_test::sprite_of("btn_next_question.png");
      engine::SystemLabel* right = game_test::label_with(kRight);
      if (next && next->opacity() == 255) {
        target = next;
      } else if (!right) {
        // No question came (a failure or none left): say so and go back, as a player would.
        engine::PlatformServices::instance().dismiss_front_message_box();
        target = game_test::sprite_of("btn_back.png");
      } else {
        target = rng() % 2 == 0 ? right : game_test::label_with(kWrong[rng() % 3]);
      }
    } else if (now.find("MainMenuLayer") != std::string::npos) {
      target = game_test::sprite_of("btn_play.png");
    }
    if (!target) return false;
    tap(target);
    return true;
  }

  // Adds what changed in the profile since the last call to `p`.
  void count_progress(Progress& p) {
    engine::KeyValueStore& store = profile();
    const std::int64_t level = store.read_int(keys::level), points = store.read_int(keys::points);
    const std::int64_t max_energy = store.read_int(keys::max_energy);
    const std::int64_t day = store.read_int(keys::video_view_day), viewed = store.read_int(keys::video_viewed);
    const bool popup = screens().find("NoMoreEnergyLayer") != std::string::npos;
    if (seen_level_ > 0) {
      p.answered += std::max<std::int64_t>(0, level - seen_level_);
      if (popup && !popup_open_) ++p.popups;
      if (max_energy > seen_max_energy_) {
        ++p.raises;
      } else if (points < seen_points_) {
        ++p.refills;
      }
      if (viewed > 0 && (day != seen_day_ ? viewed >= 1 : viewed > seen_viewed_)) ++p.videos;
    }
    seen_level_ = level, seen_points_ = points, seen_max_energy_ = max_energy, seen_day_ = day, seen_viewed_ = viewed;
    popup_open_ = popup;
  }

  // The invariants; "" when all hold.
  std::string broken() {
    engine::KeyValueStore& p = profile();
    const std::int64_t max_energy = p.read_int(keys::max_energy);
    const std::int64_t energy = p.read_int(keys::energy) - 1;
    if (energy < 0 || energy > max_energy)
      return "energy " + std::to_string(energy) + " outside 0.." + std::to_string(max_energy);
    if (p.read_int(keys::points) - 1 < 0) return "gems below 0";
    const std::string completed = p.read_string(keys::completed_trivia_id);
    static const std::regex list("(,[1-9][0-9]*)*");
    if (!std::regex_match(completed, list)) return "completed_trivia_id '" + completed + "'";
    if (completed.size() > ridori::GameLayer::kCompletedListLimit) return "completed_trivia_id over its limit";
    // A box opened on one screen is not left open once that screen is gone.
    const auto& boxes = engine::PlatformServices::instance().message_boxes();
    const std::string now = screens();
    for (std::size_t i = box_screens_.size(); i < boxes.size(); ++i) box_screens_.push_back(now);
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].open && box_screens_[i] != now && box_screens_[i].find("GameLayer") != std::string::npos &&
          now.find("GameLayer") == std::string::npos)
        return "message box '" + boxes[i].title + "' open behind " + now;
    // Every listener belongs to a node that is on the stage.
    std::set<std::string> on_stage;
    for (engine::Node* n : game_test::scene_nodes()) on_stage.insert(n->class_name());
    if (engine::Scene* scene = engine::Director::instance().running_scene()) on_stage.insert(scene->class_name());
    for (const auto& l : engine::Director::instance().event_dispatcher().listeners())
      if (!l.owner_class.empty() && !on_stage.count(l.owner_class))
        return "listener of " + l.owner_class + " left behind";
    return "";
  }

  int error_lines_ = 0;
  std::string last_error_;
  std::vector<std::string> box_screens_;
  std::int64_t seen_level_ = 0, seen_points_ = 0, seen_max_energy_ = 0, seen_day_ = 0, seen_viewed_ = 0;
  bool popup_open_ = false;
};

TEST_F(Soak, RandomPlayAgainstAMisbehavingServerKeepsEveryInvariantAndFlatMemory) {
  const double virtual_seconds = static_cast<double>(env_long("RIDORI_SOAK_SECONDS", 600));
  const auto seed = static_cast<std::uint64_t>(env_long("RIDORI_SOAK_SEED", 1));
  std::mt19937_64 rng(seed);
  Misbehaviour server_mood(seed * 7919 + 1);
  answer([&](const SeenRequest& r) { return server_mood(r); });
  engine::HttpClient::instance()->set_timeouts(std::chrono::milliseconds(1000), std::chrono::milliseconds(1500));
  launch();
  // The records only tests read are kept as a window keeps them, the last few: a long session of
  // play would otherwise read as growth.
  engine::http_log_set_capacity(engine::kWindowedHttpLogCapacity);
  // Every content picture read into the cache up front: a screen first reached late in the run
  // fills the picture cache then, which would read as growth though the cache is bounded by the
  // content.
  for (const auto& entry : std::filesystem::directory_iterator(RIDORI_TEST_CONTENT_DIR))
    if (entry.path().extension() == ".png")
      (void)engine::TextureCache::instance().get(entry.path().filename().string());

  const auto started = std::chrono::steady_clock::now();
  double elapsed = 0;
  long steps = 0, taps = 0, drags = 0, trips = 0, jumps = 0, dismissals = 0, disk_toggles = 0, moves = 0;
  std::vector<Progress> hours(1);
  std::int64_t top_level = 0;
  std::size_t rss_warm = 0, rss_max = 0, heap_warm = 0;
  bool background = false, disk_failing = false;
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::string failure;
  std::set<std::string> seen_screens;
  while (elapsed < virtual_seconds && failure.empty()) {
    ++steps;
    const int roll = static_cast<int>(rng() % 1000);
    if (background) {
      if (roll < 300) {
        harness.backend().enter_foreground();
        background = false;
      }
    } else if (roll < 450) {
      if (play_on(rng)) ++moves;
    } else if (roll < 550) {
      // Mostly what is shown: a random visible node's centre.
      std::vector<engine::Node*> shown;
      for (engine::Node* n : game_test::scene_nodes())
        if (n->visible() && n->children().empty()) shown.push_back(n);
      if (!shown.empty()) tap(centre(shown[rng() % shown.size()]));
      ++taps;
    } else if (roll < 750) {
      GameFixture::tap(engine::Vec2{static_cast<float>(uniform(0, 640)), static_cast<float>(uniform(0, 960))});
      ++taps;
    } else if (roll < 850) {
      engine::Vec2 p{static_cast<float>(uniform(0, 640)), static_cast<float>(uniform(0, 960))};
      touch(engine::TouchPhase::began, p);
      frames(1);
      for (int i = 0; i < 3; ++i) {
        p.x += static_cast<float>(uniform(-80, 80));
        p.y += static_cast<float>(uniform(-80, 80));
        touch(engine::TouchPhase::moved, p);
        frames(1);
      }
      touch(engine::TouchPhase::ended, p);
      ++drags;
    } else if (roll < 900) {
      if (engine::PlatformServices::instance().dismiss_front_message_box()) ++dismissals;
    } else if (roll < 930) {
      harness.backend().enter_background();
      background = true;
      ++trips;
    } else if (roll < 960) {
      std::string error;
      const std::int64_t jump = static_cast<std::int64_t>(rng() % 2 == 0 ? rng() % 3600 : rng() % 200000);
      (void)harness.backend().set_clock(jump, true, &error);
      ++jumps;
    } else {
      disk_failing = !disk_failing;
      vfs.set_write_error(disk_failing ? SQLITE_FULL : 0);
      ++disk_toggles;
    }
    server.forget_requests();
    if (engine::SoundPlayer::instance().played().size() > 64) {
      const float volume = engine::SoundPlayer::instance().effect_volume();
      engine::SoundPlayer::instance().reset();
      engine::SoundPlayer::instance().set_effect_volume(volume);
    }
    const double wait = uniform(0.05, 3.0);
    run_for(wait);
    elapsed += wait;
    seen_screens.insert(screens());
    const std::size_t hour = static_cast<std::size_t>(std::min(elapsed, virtual_seconds - 1) / 3600);
    if (hours.size() <= hour) hours.resize(hour + 1);
    count_progress(hours[hour]);
    top_level = std::max(top_level, profile().read_int(keys::level));
    failure = broken();
    if (!failure.empty()) failure = "step " + std::to_string(steps) + ": " + failure;
    if (rss_warm == 0 && elapsed >= virtual_seconds / 3) {
      rss_warm = rss_bytes();
      heap_warm = ::mallinfo2().uordblks;
    }
    if (rss_warm && steps % 50 == 0) rss_max = std::max(rss_max, rss_bytes());
  }
  const std::size_t rss_end = rss_bytes();
  const std::size_t heap_end = ::mallinfo2().uordblks;
  vfs.set_write_error(0);
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto mb = [](std::size_t b) { return static_cast<double>(b) / 1048576.0; };
  const double growth_mb = rss_warm ? mb(rss_end) - mb(rss_warm) : 0;
  std::printf(
      "soak: seed %llu, %ld steps, %.0f s virtual in %.0f s real; %ld taps, %ld drags, %ld background trips, "
      "%ld clock jumps, %ld boxes dismissed, %ld disk toggles, %ld moves on purpose; server: %d requests, %d misbehaved; "
      "RSS after warm-up %.1f MB, at the end %.1f MB (growth %.2f MB), highest sample %.1f MB\n",
      static_cast<unsigned long long>(seed), steps, elapsed, real, taps, drags, trips, jumps, dismissals,
      disk_toggles, moves, server_mood.requests(), server_mood.faults(), mb(rss_warm), mb(rss_end), growth_mb, mb(rss_max));
  Progress all;
  for (std::size_t h = 0; h < hours.size(); ++h) {
    const Progress& p = hours[h];
    std::printf("soak: virtual hour %zu: %ld questions answered, %ld popups opened, %ld offers taken (%ld videos, "
                "%ld refills, %ld raises)\n",
                h + 1, p.answered, p.popups, p.offers(), p.videos, p.refills, p.raises);
    all.answered += p.answered, all.popups += p.popups, all.videos += p.videos, all.refills += p.refills;
    all.raises += p.raises;
  }
  std::printf("soak: highest level %lld\n", static_cast<long long>(top_level));
  std::printf("soak: heap in use after warm-up %.2f MB, at the end %.2f MB\n", mb(heap_warm), mb(heap_end));
  if (std::getenv("RIDORI_SOAK_EXIT_AT_END")) _exit(0);  // heap profiling: everything still held shows as leaked
  std::string seen;
  for (const std::string& sc : seen_screens) seen += " " + sc;
  std::printf("soak: screens seen:%s\n", seen.c_str());
  EXPECT_EQ(failure, "") << "seed " << seed;
  if (virtual_seconds >= 1800) {
    EXPECT_LT(growth_mb, 1.0) << "resident memory after warm-up";
    EXPECT_GT(top_level, 5) << "the monkey plays past level 5";
    EXPECT_GT(all.popups, 0) << "and runs out of energy";
    EXPECT_GT(all.offers(), 0) << "and takes the popup's offers";
  }
}

}  // namespace
