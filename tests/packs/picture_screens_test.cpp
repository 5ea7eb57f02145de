// Picture questions of the built world pack as a player meets them (an outline, a locator map and a
// US state outline at each window size): imported by the real admin tool, served by the real trivia
// server on loopback, played by the headless game. The screenshots are kept in
// RIDORI_PICTURE_SHOTS_DIR for review.
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_harness.h"
#include "tests/support/process.h"
#include "tests/support/trivia_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ridori-server of this build, on a free loopback port.
class Server : public testing_support::TriviaServer {
 public:
  Server(const std::string& db, const std::string& key_file, const std::string& log)
      : TriviaServer(RIDORI_SERVER_BIN, db, key_file, log) {}
};

struct Rgb {
  int w = 0, h = 0;
  std::vector<Uint8> px;  // RGB, rows top to bottom
};

bool load_rgb(const std::string& path, Rgb* out) {
  SDL_Surface* raw = IMG_Load(path.c_str());
  if (!raw) return false;
  SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(raw);
  if (!s) return false;
  out->w = s->w;
  out->h = s->h;
  out->px.resize(static_cast<std::size_t>(s->w) * s->h * 3);
  for (int y = 0; y < s->h; ++y)
    std::memcpy(out->px.data() + static_cast<std::size_t>(y) * s->w * 3, static_cast<Uint8*>(s->pixels) + y * s->pitch,
                static_cast<std::size_t>(s->w) * 3);
  SDL_FreeSurface(s);
  return true;
}

// Largest channel difference between `picture` and the region of `shot` whose top-left is (x, y).
int largest_difference(const Rgb& shot, const Rgb& picture, int x, int y) {
  int worst = 0;
  for (int r = 0; r < picture.h; ++r)
    for (int c = 0; c < picture.w * 3; ++c)
      worst = std::max(worst, std::abs(int{shot.px[(static_cast<std::size_t>(y + r) * shot.w + x) * 3 + c]} -
                                       int{picture.px[static_cast<std::size_t>(r) * picture.w * 3 + c]}));
  return worst;
}

// Every node of a dumped scene, depth first.
void collect(const json& node, std::vector<json>& out) {
  out.push_back(node);
  if (node.contains("children"))
    for (const auto& c : node["children"]) collect(c, out);
}

std::vector<std::string> split_csv_simple(const std::string& line) {
  // The world pack quotes only fields that need it; the rows used here have none.
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
  return out;
}

struct Shot {
  const char* picture;  // the picture's file in the world pack
  const char* question;
  int width, height;    // the window
  float scale;          // the picture's scale on that window (k)
};

constexpr const char* kOutline = "Which country has this shape?";
constexpr const char* kMap = "Which country is highlighted?";
constexpr const char* kState = "Which US state has this shape?";

TEST(PictureScreens, PictureQuestionsShowTheirPictureWholeOnTheCardWithTheirAnswers) {
  const fs::path world = fs::path(RIDORI_TEST_CONTENT_DIR) / "packs" / "world";
  // Malta's map has a ring; k is 1 on 640 x 960 and on 768 x 1024 (height/width under 1.5).
  const Shot shots[] = {
      {"outline-no.png", kOutline, 640, 960, 1.0f},   {"outline-it.png", kOutline, 1080, 1920, 1.6875f},
      {"map-mt.png", kMap, 640, 960, 1.0f},           {"map-pe.png", kMap, 768, 1024, 1.0f},
      {"map-jp.png", kMap, 1080, 1920, 1.6875f},      {"state-tx.png", kState, 640, 960, 1.0f},
      {"state-mi.png", kState, 768, 1024, 1.0f},      {"state-ca.png", kState, 1080, 1920, 1.6875f},
  };
  constexpr std::size_t kShots = std::size(shots);

  // A pack of these rows, as the world pack has them, in the order of `shots` (position renumbered).
  const std::string dir = testing_support::make_temp_dir();
  fs::create_directories(fs::path(dir) / "pack");
  std::ifstream in(world / "questions.csv");
  std::string header, line;
  std::getline(in, header);
  std::string csv = header + "\n";
  std::vector<std::vector<std::string>> rows(kShots);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (std::size_t i = 0; i < kShots; ++i) {
      if (line.find(std::string(",") + shots[i].picture + ",") == std::string::npos) continue;
      auto fields = split_csv_simple(line);
      ASSERT_EQ(fields.size(), 8u) << line;
      ASSERT_EQ(fields[1], shots[i].question);
      rows[i] = fields;
    }
  }
  for (std::size_t i = 0; i < kShots; ++i) ASSERT_FALSE(rows[i].empty()) << shots[i].picture << " is not in the world pack";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i][0] = std::to_string(i + 1);
    for (std::size_t k = 0; k < 8; ++k) csv += (k ? "," : "") + rows[i][k];
    csv += "\n";
    fs::copy_file(world / rows[i][6], fs::path(dir) / "pack" / rows[i][6]);
  }
  testing_support::write_file(dir + "/pack/questions.csv", csv);

  const std::string db = dir + "/trivia.db", key = "00112233445566778899aabbccddeeff";
  testing_support::write_file(dir + "/key", key + "\n");
  chmod((dir + "/key").c_str(), 0600);
  ASSERT_EQ(testing_support::run_process({RIDORI_ADMIN_BIN, "--db", db, "init"}).status, 0);
  const auto imported = testing_support::run_process({RIDORI_ADMIN_BIN, "--db", db, "import", dir + "/pack"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  Server server(db, dir + "/key", dir + "/server.log");
  ASSERT_FALSE(server.base_url().empty()) << testing_support::read_file(dir + "/server.log");
  testing_support::write_file(dir + "/settings.conf",
                                   "server_base_url = " + server.base_url() + "\naccess_key = " + key + "\n");
  fs::create_directories(RIDORI_PICTURE_SHOTS_DIR);

  // One run per question, on one profile: each answers correctly, so the next is asked next.
  for (std::size_t i = 0; i < kShots; ++i) {
    SCOPED_TRACE(shots[i].picture);
    const std::vector<std::string>& row = rows[i];
    const std::string window = std::to_string(shots[i].width) + "x" + std::to_string(shots[i].height);
    const std::string picture_name = shots[i].picture;
    const std::string shot = std::string(RIDORI_PICTURE_SHOTS_DIR) + "/" +
                             picture_name.substr(0, picture_name.size() - 4) + "_" + window + ".png";
    const std::string dump = dir + "/q" + std::to_string(i + 1) + ".json";
    testing_support::write_file(dir + "/s.txt", "wait 4\ntap-picture btn_play.png\nwait 8\nscreenshot " + shot +
                                                         "\ndump " + dump + "\ntap-text " + row[2] + "\nwait 3\n");
    const auto run = testing_support::run_process(
        {testing_support::ridori_binary(), "--headless", "--data-dir", dir + "/data", "--seed", "7", "--clock",
         "1700000000", "--window", window, "--settings", dir + "/settings.conf", "--script", dir + "/s.txt"});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<json> nodes;
    collect(json::parse(testing_support::read_file(dump))["scene"], nodes);
    std::vector<std::string> labels;
    const json* picture = nullptr;
    for (const json& n : nodes) {
      if (n.value("kind", "") == "system_label" && n.value("visible", false)) labels.push_back(n.value("text", ""));
      const std::string pic = n.value("picture", "");
      if (pic.starts_with(dir + "/data/") && n.value("visible", false)) picture = &n;
    }
    for (std::size_t k = 1; k <= 5; ++k)
      EXPECT_NE(std::find(labels.begin(), labels.end(), row[k]), labels.end()) << row[k];
    ASSERT_NE(picture, nullptr) << "no downloaded picture on the screen";
    EXPECT_EQ((*picture)["content_size"], json::array({460.0, 260.0}));
    EXPECT_FLOAT_EQ((*picture)["scale_x"].get<float>(), shots[i].scale);
    EXPECT_EQ((*picture)["opacity"], 255);

    // Shown at k = 1 the picture is copied: the screen holds the pack's pixels around (cx, cy + 80u),
    // u = 2 points.
    if (shots[i].scale == 1.0f) {
      Rgb screen, picture_pixels;
      ASSERT_TRUE(load_rgb(shot, &screen));
      ASSERT_TRUE(load_rgb((world / row[6]).string(), &picture_pixels));
      const int w = shots[i].width, h = shots[i].height;
      EXPECT_LE(largest_difference(screen, picture_pixels, w / 2 - 230, h - (h / 2 + 160) - 130), 2);
    }
  }
  testing_support::remove_tree(dir);
}

}  // namespace
