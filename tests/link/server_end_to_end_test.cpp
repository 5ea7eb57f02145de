// End to end: the real trivia server, filled by the real admin tool with the world pack, and the
// game against it — the headless binary for the account sync, the link in-process for the rest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "engine/net/http_log.h"
#include "engine/scene/sprite.h"
#include "engine/store/key_value_store.h"
#include "game/net/trivia_link.h"
#include "game/profile/profile.h"
#include "tests/link/link_fixture.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/process.h"
#include "tests/support/trivia_server.h"

namespace {

using nlohmann::json;
namespace keys = ridori::keys;

// ridori-server of this build, on a free loopback port.
class Server : public testing_support::TriviaServer {
 public:
  Server(const std::string& db, const std::string& key_file, const std::string& log)
      : TriviaServer(RIDORI_SERVER_BIN, db, key_file, log) {}
};

// Runs against a SQLite file, and against PostgreSQL holding a copy of that file made by the admin
// tool (the way an operator moves a growing game off one machine).
class EndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  // Builds the data first and starts the server last: key file, database, world pack, an optional
  // copy to PostgreSQL, then the server and the settings that point the game at it. ASSERT stops
  // at the first failed step, since the later ones depend on it.
  void SetUp() override {
    dir_ = testing_support::make_temp_dir();
    db_ = dir_ + "/trivia.db";
    // The same key goes into the game's settings below, so that both sides agree on it.
    testing_support::write_file(dir_ + "/key", key_ + "\n");
    chmod((dir_ + "/key").c_str(), 0600);
    ASSERT_EQ(admin({"init"}).status, 0);
    const auto imported = admin({"import", std::string(RIDORI_TEST_CONTENT_DIR) + "/packs/world"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    if (GetParam() == "postgresql") {
      std::string error;
      const std::string pg = testing_support::fresh_pg_database("world", error).conninfo;
      ASSERT_FALSE(pg.empty()) << error;
      const auto copied = testing_support::run_process({RIDORI_ADMIN_BIN, "copy", "--from", db_, "--to", pg});
      ASSERT_EQ(copied.status, 0) << copied.err;
      // From here the admin calls and the server both use the copy, because they read db_ when
      // they are called.
      db_ = pg;
    }
    std::smatch m;
    // Kept in a variable because the match holds iterators into this string.
    const std::string counts = admin({"count"}).out;
    ASSERT_TRUE(std::regex_search(counts, m, std::regex("category 135: ([0-9]+) active")));
    active_ = std::stoi(m[1].str());
    server_ = std::make_unique<Server>(db_, dir_ + "/key", dir_ + "/server.log");
    // An empty address means that the server did not come up; its log is then shown as the reason.
    ASSERT_FALSE(server_->base_url().empty()) << testing_support::read_file(dir_ + "/server.log");
    testing_support::write_file(dir_ + "/settings.conf",
                                     "server_base_url = " + server_->base_url() + "\naccess_key = " + key_ + "\n");
  }
  void TearDown() override {
    // The server goes first, since its key file and log, and for SQLite its database, lie in the
    // directory removed next.
    server_.reset();
    testing_support::remove_tree(dir_);
  }
  testing_support::ProcessResult admin(std::vector<std::string> args) {
    // The program and its database option must come before the subcommand, so they are inserted at
    // the front.
    args.insert(args.begin(), {RIDORI_ADMIN_BIN, "--db", db_});
    return testing_support::run_process(args);
  }
  // Runs the game for one second and dumps its state. The data directory is the same for each
  // call, so a second call in a test is a later start of the same installation; the seed and the
  // clock are fixed to keep runs alike.
  testing_support::ProcessResult play(const std::string& dump) {
    testing_support::write_file(dir_ + "/s.txt", "wait 1\ndump " + dir_ + "/" + dump + "\n");
    return testing_support::run_process({testing_support::ridori_binary(), "--headless", "--verbose", "--data-dir",
                                         dir_ + "/data", "--seed", "7", "--clock", "1700000000", "--settings",
                                         dir_ + "/settings.conf", "--script", dir_ + "/s.txt"});
  }

  const std::string key_ = link_test::random_key();
  std::string dir_, db_;
  int active_ = 0;
  std::unique_ptr<Server> server_;
};

// The first run starts with an empty data directory, so it must register and then count. The
// second finds the stored user id and must send only the count.
TEST_P(EndToEnd, AHeadlessStartRegistersAndCountsAndASecondOnlyCounts) {
  // Guards against a nearly empty import, with which the count comparison below would prove
  // little.
  ASSERT_GE(active_, 500);
  const auto first = play("first.json");
  ASSERT_EQ(first.status, 0) << first.err;
  const json d = json::parse(testing_support::read_file(dir_ + "/first.json"));
  ASSERT_EQ(d["http"].size(), 2u);
  const json& reg = d["http"][0];
  EXPECT_EQ(reg["url"], server_->base_url() + "/trivia/mobile_get_user.php");
  // The device id is made by the game, so the expected body takes it from the dump. The log shows
  // the key redacted, not as it was sent.
  EXPECT_EQ(reg["body"], "device_id=" + d["profile"]["device_id"].get<std::string>() +
                             "&device_type=Android&game=RIDORI&category_id=135&level=0&key=<redacted>");
  EXPECT_EQ(reg["status"], 200);
  EXPECT_EQ(d["http"][1]["body"], "category_id=135&key=<redacted>");
  EXPECT_EQ(d["http"][1]["status"], 200);
  const int user_id = d["profile"]["user_id"];
  EXPECT_GT(user_id, 0);
  // The server's answer must agree with what the admin tool counted in the same database.
  EXPECT_EQ(d["profile"]["trivia_count"], active_);
  EXPECT_TRUE(d["message_boxes"].empty());
  // Makes the search below meaningful: without debug lines, the key's absence from the output
  // would show nothing.
  EXPECT_NE(first.err.find("D/http:"), std::string::npos) << "debug lines were on";
  const std::string dump_text = testing_support::read_file(dir_ + "/first.json");
  for (const std::string& text : {first.err, dump_text, testing_support::read_file(dir_ + "/server.log")})
    EXPECT_EQ(text.find(key_), std::string::npos);
  // The registration must have reached the store, not just been answered.
  EXPECT_NE(admin({"players"}).out.find(d["profile"]["device_id"].get<std::string>()), std::string::npos);

  // Next start: registered already, so only the count leaves; nothing new, nothing said.
  const auto second = play("second.json");
  ASSERT_EQ(second.status, 0) << second.err;
  const json d2 = json::parse(testing_support::read_file(dir_ + "/second.json"));
  ASSERT_EQ(d2["http"].size(), 1u);
  EXPECT_EQ(d2["http"][0]["url"], server_->base_url() + "/trivia/mobile_get_trivia_count.php");
  // The id from the first run must survive the restart.
  EXPECT_EQ(d2["profile"]["user_id"], user_id);
  EXPECT_TRUE(d2["message_boxes"].empty());
}

TEST_P(EndToEnd, QuestionPictureAndReportAgainstTheRealServer) {
  link_test::LinkFixture f;
  // Starts from the fixture's settings and replaces the address and key, so that requests go to
  // the real server instead of the scripted one.
  ridori::Settings s = f.settings;
  s.server_base_url = server_->base_url();
  s.access_key = key_;
  f.use_settings(s);
  engine::KeyValueStore& profile = *engine::KeyValueStore::shared();

  // Questions come in pack order until one with a picture arrives; each is reported solved.
  std::string completed;
  bool stored_picture = false;
  // The limit of 600 rounds ends the loop if no picture ever arrives, and the check after it then
  // fails.
  for (int round = 0; round < 600 && !stored_picture; ++round) {
    ridori::net::Question q;
    // Empty until the callback runs, so a request that never completes fails the assertion below.
    // The callbacks capture this round's locals by reference and must therefore finish within the
    // frame that follows.
    std::optional<ridori::net::QuestionOutcome> outcome;
    ridori::net::send_question(f.node.get(), profile, [&](engine::HttpClient*, engine::HttpResponse* r) {
      outcome = ridori::net::question_result(r, &q, profile);
    });
    f.harness.frames(1);
    ASSERT_EQ(outcome, ridori::net::QuestionOutcome::question) << "round " << round;
    ASSERT_GT(q.trivia_id, 0);
    // Reading the result also stores the id as the current question, and the repeated request
    // below relies on that.
    EXPECT_EQ(profile.read_int(keys::current_trivia_id), q.trivia_id);
    EXPECT_FALSE(q.question_text.empty());
    if (q.has_image == 1) {
      engine::RefPtr<engine::Sprite> sprite;
      ridori::net::send_picture(f.node.get(), q.trivia_id, [&](engine::HttpClient*, engine::HttpResponse* r) {
        sprite.reset(ridori::net::picture_result(r));
      });
      f.harness.frames(1);
      ASSERT_TRUE(sprite) << engine::http_log().back().outcome;
      // Only a picture that was decoded and has a width ends the loop; receiving a sprite is not
      // enough.
      stored_picture = sprite->picture() && sprite->picture()->image.width() > 0;
    }
    // The open question is handed out again until it is reported solved.
    ridori::net::Question again;
    ridori::net::send_question(f.node.get(), profile, [&](engine::HttpClient*, engine::HttpResponse* r) {
      (void)ridori::net::question_result(r, &again, profile);
    });
    f.harness.frames(1);
    EXPECT_EQ(again.trivia_id, q.trivia_id);
    // Two solved questions 57 and 1022 give ",57,1022", the form in which the list is sent.
    completed.push_back(',');
    completed += std::to_string(q.trivia_id);
    profile.write_string(keys::completed_trivia_id, completed);
    // Clearing the current id together with extending the list is what makes the next request
    // yield a new question instead of the open one.
    profile.write_int(keys::current_trivia_id, 0);
  }
  EXPECT_TRUE(stored_picture);

  // No scene was launched here and so no account sync ran; the id and level that the report sends
  // are set by hand.
  profile.write_int(keys::user_id, 1);
  profile.write_int(keys::level, 2);
  long status = 0;
  ridori::net::send_report(f.node.get(), profile, [&](engine::HttpClient*, engine::HttpResponse* r) {
    // Three outcomes stay apart: 0 if the callback never ran, -1 if it got no response, otherwise
    // the HTTP status.
    status = r ? r->response_code() : -1;
  });
  f.harness.frames(1);
  EXPECT_EQ(status, 200);
}

// A newcomer plays from the menu against the real server whose first question has a picture: one
// wrong answer, then the right one.
TEST_P(EndToEnd, AHeadlessPlayFromTheMenuScoresSavesThePictureAndReportsTheLevel) {
  const std::string pack = dir_ + "/pack";
  std::filesystem::create_directories(pack);
  std::filesystem::copy_file(std::string(RIDORI_TEST_CONTENT_DIR) + "/packs/world/flag-dk.png", pack + "/flag-dk.png");
  // The second row leaves its picture field empty, so just the first question brings a picture.
  testing_support::write_file(
      pack + "/questions.csv",
      "position,question,correct,wrong1,wrong2,wrong3,picture,licence\n"
      "1,Which country's flag is this?,Denmark,Scotland,Hungary,San Marino,flag-dk.png,test picture (MIT)\n"
      "2,What is the capital of Peru?,Lima,Quito,Bogota,La Paz,,test (MIT)\n");
  // Same positions as the world pack's first two: they replace them, so the picture question comes first.
  ASSERT_EQ(admin({"import", pack}).status, 0);
  // A fresh server reads the catalogue at start (a running one would pick it up at its next refresh).
  server_.reset();
  server_ = std::make_unique<Server>(db_, dir_ + "/key", dir_ + "/server.log");
  ASSERT_FALSE(server_->base_url().empty());
  // Written again because the new server may listen on another port.
  testing_support::write_file(dir_ + "/settings.conf",
                                   "server_base_url = " + server_->base_url() + "\naccess_key = " + key_ + "\n");
  // The waits leave time for the scenes and answers to appear before the next tap. The wrong
  // answer is tapped first, so the run covers the penalty as well as the reward.
  testing_support::write_file(dir_ + "/play.txt",
                                   "wait 1.6\n"
                                   "tap-picture btn_play.png\n"
                                   "wait 6.5\n"
                                   "tap-text Hungary\n"
                                   "wait 1.5\n"
                                   "screenshot " + dir_ + "/wrong.png\n"
                                   "tap-text Denmark\n"
                                   "wait 2.5\n"
                                   "screenshot " + dir_ + "/answered.png\n"
                                   "dump " + dir_ + "/answered.json\n");
  const auto run = testing_support::run_process({testing_support::ridori_binary(), "--headless", "--data-dir",
                                                 dir_ + "/data", "--seed", "7", "--clock", "1700000000", "--settings",
                                                 dir_ + "/settings.conf", "--script", dir_ + "/play.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json d = json::parse(testing_support::read_file(dir_ + "/answered.json"));
  const json& p = d["profile"];
  EXPECT_EQ(p["level"], 2);
  EXPECT_EQ(p["points"], 82) << "two gems less one wrong answer's one";
  EXPECT_EQ(p["current_trivia_id"], 0);
  const std::string completed = p["completed_trivia_id"];
  // rfind from position 0 tests just the start of the string. One question was solved, so what
  // follows the comma is its id alone: ",57" gives "57".
  ASSERT_EQ(completed.rfind(',', 0), 0u) << completed;
  const std::string id = completed.substr(1);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/data/" + id + ".png")) << id;
  // In order: the tap on the play button, the wrong answer, the right answer.
  EXPECT_EQ(d["sounds"], json::array({"sound/button.mp3", "sound/wrong.mp3", "sound/right.mp3"}));
  EXPECT_TRUE(d["message_boxes"].empty());
  // The requests: register, count, question, picture, report; the report carries level 2.
  std::vector<std::string> paths;
  for (const json& h : d["http"]) {
    EXPECT_EQ(h["status"], 200) << h["url"];
    paths.push_back(h["url"].get<std::string>().substr(server_->base_url().size()));
  }
  // Must hold before the list is indexed and shortened below.
  ASSERT_EQ(paths.size(), 5u);
  // The folder numbers vary, so this path is matched by pattern and then removed, which leaves
  // four fixed paths to compare exactly.
  EXPECT_TRUE(std::regex_match(paths[3], std::regex("/trivia/trivia_images/[0-9]+/[0-9]+/" + id + "\\.png"))) << paths[3];
  paths.erase(paths.begin() + 3);
  EXPECT_EQ(paths, (std::vector<std::string>{"/trivia/mobile_get_user.php", "/trivia/mobile_get_trivia_count.php",
                                             "/trivia/mobile_get_question.php", "/trivia/mobile_report_solved_count.php"}));
  // The picture is on screen, fully shown, in the answered layout.
  std::function<const json*(const json&)> find_picture = [&](const json& n) -> const json* {
    // Searches the scene tree depth first; a node without a picture counts as having an empty
    // name. The result points into d, so it is valid as long as d is.
    if (n.value("picture", "").find("/" + id + ".png") != std::string::npos) return &n;
    for (const json& c : n["children"])
      if (const json* f = find_picture(c)) return f;
    return nullptr;
  };
  const json* picture = find_picture(d["scene"]);
  ASSERT_NE(picture, nullptr);
  // 255 is full opacity, so the picture must have finished any fading in by the time of the dump.
  EXPECT_EQ((*picture)["opacity"], 255);
  EXPECT_TRUE((*picture)["visible"].get<bool>());
  // Index 4 is still the report, because the picture was removed from paths and not from the dump.
  EXPECT_EQ(d["http"][4]["body"], "user_id=" + std::to_string(p["user_id"].get<int>()) + "&level=2&key=<redacted>");
  // The server holds the new level for this player.
  const std::string players = admin({"players"}).out;
  std::smatch m;
  const std::string device = p["device_id"];
  // The dot does not match a line break, so the match ends with this player's line.
  ASSERT_TRUE(std::regex_search(players, m, std::regex(device + ".*"))) << players;
  // The word boundary keeps a line ending in 12 from passing as level 2.
  EXPECT_TRUE(std::regex_search(m.str(), std::regex("\\b2$"))) << m.str();
}

// Runs the tests once for each store; the value becomes part of the test name and selects the copy
// step in SetUp.
INSTANTIATE_TEST_SUITE_P(Stores, EndToEnd, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return p.param; });

}  // namespace
