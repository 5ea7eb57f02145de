// The game's screens as the headless runner draws them, compared with the reference pictures in
// reference/. Regenerate those with `make screenshots-update` and look at every one before committing.
//
// Tolerance: a pixel counts as changed when a channel moves by more than 16 of 255, and a shot fails
// when more than 0.5% of its pixels changed. The art is rendered from SVG by librsvg/cairo at build
// time and text by FreeType/HarfBuzz: their point releases move anti-aliased edge levels by a few
// steps (under 16) and can shift a glyph edge by one pixel (a thin seam, far under 0.5%), while a
// moved, missing or recoloured picture or label changes much more than that.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/store/key_value_store.h"
#include "protocol/trivia_wire.h"
#include "tests/link/script_server.h"
#include "tests/support/engine_harness.h"
#include "tests/support/process.h"

namespace {

constexpr int kChannelTolerance = 16;
constexpr double kChangedShare = 0.005;

struct Picture {
  int w = 0, h = 0;
  std::vector<Uint8> rgba;
};

bool load_png(const std::string& path, Picture* out) {
  SDL_Surface* raw = IMG_Load(path.c_str());
  if (!raw) return false;
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(raw);
  if (!s) return false;
  out->w = s->w;
  out->h = s->h;
  out->rgba.resize(static_cast<std::size_t>(s->w) * s->h * 4);
  for (int y = 0; y < s->h; ++y)
    std::memcpy(out->rgba.data() + static_cast<std::size_t>(y) * s->w * 4, static_cast<Uint8*>(s->pixels) + y * s->pitch,
                static_cast<std::size_t>(s->w) * 4);
  SDL_FreeSurface(s);
  return true;
}

struct Difference {
  std::size_t changed = 0;
  int largest = 0;
};

Difference compare(const Picture& a, const Picture& b) {
  Difference d;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}));
    d.largest = std::max(d.largest, worst);
    if (worst > kChannelTolerance) ++d.changed;
  }
  return d;
}

// Distinct colours, up to a limit: a blank or single-colour frame has one or two.
std::size_t colours(const Picture& p, std::size_t limit) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < p.rgba.size() && seen.size() < limit; i += 4)
    seen.insert(std::uint32_t{p.rgba[i]} << 16 | std::uint32_t{p.rgba[i + 1]} << 8 | p.rgba[i + 2]);
  return seen.size();
}

// Rows of nothing but the renderer's clear colour (opaque black): a band the pictures leave uncovered.
int black_rows(const Picture& p) {
  int rows = 0;
  for (int y = 0; y < p.h; ++y) {
    const Uint8* row = p.rgba.data() + static_cast<std::size_t>(y) * p.w * 4;
    bool black = true;
    for (int x = 0; x < p.w && black; ++x) black = row[x * 4] == 0 && row[x * 4 + 1] == 0 && row[x * 4 + 2] == 0;
    rows += black;
  }
  return rows;
}

struct Shot {
  int w, h;
  float ratio;
  std::string tag() const {
    std::string t = std::to_string(w) + "x" + std::to_string(h);
    if (ratio != 1.0f) t.append("@").append(std::to_string(static_cast<int>(ratio))).append("x");
    return t;
  }
};

const std::vector<Shot>& shots() {
  // The last two are today's tall phones (aspect 2.17 and 2.22).
  static const std::vector<Shot> all = {{640, 960, 1}, {768, 1024, 1}, {1080, 1920, 1},
                                        {640, 960, 2}, {720, 1560, 1}, {1080, 2400, 1}};
  return all;
}

const char* const kScript =
    "wait 0.1\n"
    "screenshot @OUT@/intro.png\n"
    "wait 2\n"
    "screenshot @OUT@/main.png\n"
    "tap-picture btn_setting.png\n"
    "wait 1\n"
    "screenshot @OUT@/settings.png\n";

// Plays the intro-then-main script at one window size; the shots land in `dir`.
testing_support::ProcessResult play(const Shot& shot, const std::string& dir) {
  std::string script = kScript;
  for (std::size_t p; (p = script.find("@OUT@")) != std::string::npos;) script.replace(p, 5, dir);
  testing_support::write_file(dir + "/script.txt", script);
  return testing_support::run_process({testing_support::ridori_binary(), "--headless", "--data-dir", dir + "/data",
                                       "--seed", "3", "--clock", "1700000000", "--window",
                                       std::to_string(shot.w) + "x" + std::to_string(shot.h), "--pixel-ratio",
                                       std::to_string(shot.ratio), "--script", dir + "/script.txt"});
}

std::string reference_dir() { return std::string(RIDORI_SOURCE_DIR) + "/tests/screenshots/reference"; }

bool updating() {
  const char* v = std::getenv("RIDORI_UPDATE_SCREENSHOTS");
  return v && *v && std::string(v) != "0";
}

class Screens : public ::testing::TestWithParam<Shot> {
 protected:
  void SetUp() override { dir_ = testing_support::make_temp_dir(); }
  void TearDown() override {
    if (!HasFailure()) testing_support::remove_tree(dir_);
  }
  // Compares each dir_/SCREEN.png with reference/PREFIX SCREEN_TAG.png (or rewrites the reference).
  void check_references(std::initializer_list<const char*> screens, const std::string& prefix, const Shot& shot) {
    for (const char* screen : screens) {
      const std::string made = dir_ + "/" + screen + ".png";
      const std::string ref = reference_dir() + "/" + prefix + screen + "_" + shot.tag() + ".png";
      Picture got;
      ASSERT_TRUE(load_png(made, &got));
      EXPECT_EQ(black_rows(got), 0) << screen << " at " << shot.tag() << " leaves bands uncovered: " << made;
      if (updating()) {
        std::filesystem::copy_file(made, ref, std::filesystem::copy_options::overwrite_existing);
        std::printf("updated %s\n", ref.c_str());
        continue;
      }
      Picture want;
      ASSERT_TRUE(load_png(ref, &want)) << ref << " is missing: make screenshots-update";
      ASSERT_EQ(got.w, want.w) << screen;
      ASSERT_EQ(got.h, want.h) << screen;
      const Difference d = compare(got, want);
      EXPECT_LE(static_cast<double>(d.changed), kChangedShare * want.w * want.h)
          << screen << " at " << shot.tag() << ": " << d.changed << " pixels changed (largest step " << d.largest
          << "); see " << made << " against " << ref;
    }
  }
  std::string dir_;
};

TEST_P(Screens, IntroAndMainMatchTheirReferences) {
  const Shot shot = GetParam();
  const auto run = play(shot, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  Picture intro, main;
  ASSERT_TRUE(load_png(dir_ + "/intro.png", &intro));
  ASSERT_TRUE(load_png(dir_ + "/main.png", &main));
  // The frame has the window's pixel size, shows pictures, and the two screens differ.
  const int pw = static_cast<int>(shot.w * shot.ratio), ph = static_cast<int>(shot.h * shot.ratio);
  EXPECT_EQ(intro.w, pw);
  EXPECT_EQ(intro.h, ph);
  EXPECT_EQ(main.w, pw);
  EXPECT_EQ(main.h, ph);
  EXPECT_GE(colours(intro, 200), 200u);
  EXPECT_GE(colours(main, 200), 200u);
  EXPECT_GT(compare(intro, main).changed, static_cast<std::size_t>(pw) * ph / 100);

  check_references({"intro", "main", "settings"}, "", shot);
}

INSTANTIATE_TEST_SUITE_P(Windows, Screens, ::testing::ValuesIn(shots()),
                         [](const ::testing::TestParamInfo<Shot>& param) {
                           std::string name = param.param.tag();
                           for (char& c : name)
                             if (c == '@') c = '_';
                           return name;
                         });

// The game screen against a scripted server: a question without a picture, answered, then one with a
// picture; and, in a second run with no energy left at level 6, the no-more-energy popup.
std::string payload(const std::vector<std::string>& fields) {
  std::string p(trivia_wire::kResultMarker);
  for (const std::string& f : fields) p.append(f).append(trivia_wire::kFieldSeparator);
  return p;
}

class GameScreens : public Screens {
 protected:
  void SetUp() override {
    Screens::SetUp();
    testing_support::write_file(dir_ + "/settings.conf", "server_base_url = " + server_.base_url() + "\naccess_key = 0123456789abcdef0123456789abcdef\n");
  }
  testing_support::ProcessResult run(const Shot& shot, const std::string& data, std::string script) {
    for (std::size_t p; (p = script.find("@OUT@")) != std::string::npos;) script.replace(p, 5, dir_);
    testing_support::write_file(dir_ + "/game.txt", script);
    return testing_support::run_process({testing_support::ridori_binary(), "--headless", "--data-dir", dir_ + "/" + data,
                                         "--seed", "3", "--clock", "1700000000", "--window",
                                         std::to_string(shot.w) + "x" + std::to_string(shot.h), "--pixel-ratio",
                                         std::to_string(shot.ratio), "--settings", dir_ + "/settings.conf", "--script",
                                         dir_ + "/game.txt"});
  }
  std::atomic<int> questions_{0};
  const std::string flag_ = testing_support::read_file(std::string(RIDORI_TEST_CONTENT_DIR) + "/packs/world/flag-dk.png");
  link_test::ScriptServer server_{[this](const link_test::SeenRequest& r) {
    using link_test::Reply;
    const std::string M(trivia_wire::kResultMarker);
    if (r.target == trivia_wire::kRegisterPath) return Reply::text(M + "42");
    if (r.target == trivia_wire::kCountPath) return Reply::text(M + "1201");
    if (r.target == trivia_wire::kReportPath) return Reply::text(M + "1");
    if (r.target == trivia_wire::kQuestionPath)
      return Reply::text(questions_++ % 2 == 0
                             ? payload({"2", "What is the capital of Peru?", "Lima", "Quito", "Bogota", "La Paz", "0"})
                             : payload({"4", "Which country's flag is this?", "Denmark", "Scotland", "Hungary",
                                        "San Marino", "1"}));
    if (r.target.rfind(trivia_wire::kPicturePrefix, 0) == 0) return Reply::text(flag_);
    return Reply::text("", 404);
  }};
};

TEST_P(GameScreens, QuestionsAnswerAndPopupMatchTheirReferences) {
  const Shot shot = GetParam();
  auto r = run(shot, "play",
               "wait 1.6\n"
               "tap-picture btn_play.png\n"
               "wait 6.2\n"
               "screenshot @OUT@/question.png\n"
               "tap-text Quito\n"
               "wait 1.5\n"
               "tap-text Lima\n"
               "wait 2.2\n"
               "screenshot @OUT@/answered.png\n"
               "tap-picture btn_next_question.png\n"
               "wait 6.8\n"
               "screenshot @OUT@/picture_question.png\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // No energy at level 6: the first answer opens the popup.
  r = run(shot, "popup", "wait 0.5\n");
  ASSERT_EQ(r.status, 0) << r.err;
  {
    engine::KeyValueStore store(dir_ + "/popup/profile.db");
    store.write_int("level", 6);
    store.write_int("energy", 1);
    store.write_int("next_energy_added", 1700000000 + 600);
    ASSERT_TRUE(store.flush());
  }
  r = run(shot, "popup",
          "wait 1.6\n"
          "tap-picture btn_play.png\n"
          "wait 6.2\n"
          "tap-text Lima\n"
          "wait 0.5\n"
          "screenshot @OUT@/popup.png\n");
  ASSERT_EQ(r.status, 0) << r.err;

  check_references({"question", "answered", "picture_question", "popup"}, "game_", shot);
}

INSTANTIATE_TEST_SUITE_P(Windows, GameScreens, ::testing::ValuesIn(shots()),
                         [](const ::testing::TestParamInfo<Shot>& param) {
                           std::string name = param.param.tag();
                           for (char& c : name)
                             if (c == '@') c = '_';
                           return name;
                         });

// The full-screen pictures cover windows up to aspect 2.4, the tallest phones' shape with room to
// spare; the intro, the menu and the settings popup's backdrop show no uncovered band there.
TEST(TallestWindows, ShowNoUncoveredBand) {
  for (const Shot& shot : {Shot{640, 1536, 1}, Shot{1125, 2700, 1}, Shot{600, 1440, 2}}) {
    const std::string dir = testing_support::make_temp_dir();
    const auto run = play(shot, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* screen : {"intro", "main", "settings"}) {
      Picture p;
      ASSERT_TRUE(load_png(dir + "/" + screen + ".png", &p)) << screen << " at " << shot.tag();
      EXPECT_EQ(p.h, static_cast<int>(shot.h * shot.ratio));
      EXPECT_EQ(black_rows(p), 0) << screen << " at " << shot.tag();
    }
    if (!::testing::Test::HasFailure()) testing_support::remove_tree(dir);
  }
}

TEST(ScreensRepeat, TheSameRunGivesByteIdenticalFiles) {
  const std::string a = testing_support::make_temp_dir(), b = testing_support::make_temp_dir();
  const Shot shot{640, 960, 1};
  ASSERT_EQ(play(shot, a).status, 0);
  ASSERT_EQ(play(shot, b).status, 0);
  for (const char* f : {"/intro.png", "/main.png"})
    EXPECT_EQ(testing_support::read_file(a + f), testing_support::read_file(b + f)) << f;
  testing_support::remove_tree(a);
  testing_support::remove_tree(b);
}

}  // namespace
