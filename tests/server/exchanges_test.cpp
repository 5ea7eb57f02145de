// The five exchanges and their refusals, over loopback against the real server.
#include <gtest/gtest.h>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {

using trivia_wire::kResultMarker;
// Held as a std::string so that expected replies can be joined with +.
const std::string kSep(trivia_wire::kFieldSeparator);

// Values go into the body as given, without escaping, which lets a test pass text that is already
// percent-encoded, such as "%2C1%2C2".
std::string question_body(const std::string& completed, const std::string& current,
                          const std::string& category = "135") {
  return "android=android&category=" + category + "&completed_trivia_id=" + completed +
         "&current_id=" + current + "&key=" + kKey;
}

// The id in a question reply, or -1 for no_question, or -2 for anything else.
long long reply_id(const HttpResponse& r) {
  // The status and the marker are checked first, so a refusal gives -2 and std::stoll sees only
  // the text of a marked reply. For a reply holding 2, the separator and the question, the text
  // before the first separator is "2".
  if (r.status != 200 || r.body.rfind(kMarker, 0) != 0) return -2;
  std::string payload = r.body.substr(kMarker.size());
  if (payload == trivia_wire::kNoQuestion) return -1;
  return std::stoll(payload.substr(0, payload.find(kSep)));
}

// One server for the suite: category 135 holds ids 1 (no picture), 2 (PNG) and 3 (JPEG) in
// that pack order; category 7 holds id 4.
class Exchanges : public ::testing::Test {
 protected:
  // The order matters: packs and key are written, the store is made and filled, and the server
  // starts last on the finished store. Ids come from the order of import and not from the first
  // column, so rows 10, 20 and 30 become 1, 2 and 3 and the row of the second pack becomes 4.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto& d = *dir_;
    write_file(d / "pack/questions.csv",
               std::string(kPackHeader) +
                   "10,Capital of France?,Paris,Lyon,Nice,Lille,,CC0\n"
                   "20,\"Which flag, this?\",Red,Blue,Green,White,flags/red.png,MIT\n"
                   "30,Colour?,Crimson,Navy,Lime,Snow,red.jpg,MIT\n");
    write_file(d / "pack/flags/red.png", make_png(12, 8));
    write_file(d / "pack/red.jpg", make_jpeg(16, 16));
    write_file(d / "other/questions.csv", std::string(kPackHeader) + "1,Other?,A,B,C,D,,CC0\n");
    write_file(d / "key", std::string(kKey) + "\n", 0600);
    db_ = new std::filesystem::path(d / "trivia.db");
    ASSERT_EQ(admin(*db_, {"init"}).status, 0);
    ASSERT_EQ(admin(*db_, {"import", (d / "pack").string()}).status, 0);
    ASSERT_EQ(admin(*db_, {"import", (d / "other").string(), "--category", "7"}).status, 0);
    server_ = new ServerProcess(*db_, d / "key");
  }
  static void TearDownTestSuite() {
    // The server goes first, because its database and key lie in the directory that goes last.
    // Deleting a null pointer does nothing, so this also holds when the setup stopped early.
    delete server_;
    delete db_;
    delete dir_;
  }
  static int port() { return server_->port(); }

  // Static because googletest makes a new fixture object for each test, while the server and its
  // store are shared by the whole suite. Players added by one test are therefore still there in
  // the next.
  static TempDir* dir_;
  static std::filesystem::path* db_;
  static ServerProcess* server_;
};
TempDir* Exchanges::dir_ = nullptr;
std::filesystem::path* Exchanges::db_ = nullptr;
ServerProcess* Exchanges::server_ = nullptr;

TEST_F(Exchanges, QuestionReplyCarriesSevenSeparatedFields) {
  auto r = post(port(), kQuestion, question_body("", "0"));
  EXPECT_EQ(r.status, 200);
  // The seventh field tells whether there is a picture: 0 for question 1 and 1 for question 2. A
  // separator follows the last field too, so the reply ends with one.
  EXPECT_EQ(r.body, kMarker + "1" + kSep + "Capital of France?" + kSep + "Paris" + kSep + "Lyon" +
                        kSep + "Nice" + kSep + "Lille" + kSep + "0" + kSep);
  r = post(port(), kQuestion, question_body(",1", "0"));
  EXPECT_EQ(r.body, kMarker + "2" + kSep + "Which flag, this?" + kSep + "Red" + kSep + "Blue" +
                        kSep + "Green" + kSep + "White" + kSep + "1" + kSep);
}

TEST_F(Exchanges, NextQuestionRule) {
  struct Case {
    const char* what;
    std::string completed;
    std::string current;
    std::string category;
    long long want;  // -1: no_question
  };
  // The open question wins if it belongs to the category and is not yet solved; otherwise the
  // first unsolved one in pack order is given. With ",1" solved and 3 open the answer is 3,
  // although 2 is unsolved and comes earlier. In the row of odd tokens only "1" counts: were " 2"
  // with its space accepted as well, the answer would be 3 and not 2.
  const Case cases[] = {
      {"fresh player", "", "0", "135", 1},
      {"first solved", ",1", "0", "135", 2},
      {"solved out of order", ",2,1", "0", "135", 3},
      {"all solved", ",1,2,3", "0", "135", -1},
      {"open question comes back before earlier unsolved ones", ",1", "3", "135", 3},
      {"open question already solved is skipped", ",3", "3", "135", 1},
      {"open question of another category is ignored", "", "4", "135", 1},
      {"open question that does not exist is ignored", ",1", "999", "135", 2},
      {"negative current id", "", "-5", "135", 1},
      {"tokens that are not ids are ignored", ",x,,1,abc2,-2, 2,3.0,99999999999999999999", "0", "135", 2},
      {"ids of another category do not count", ",4", "0", "135", 1},
      {"other category", "", "0", "7", 4},
      {"unknown category", "", "0", "999", -1},
      {"percent-encoded list", "%2C1%2C2", "0", "135", 3},
  };
  HttpConnection c(port());  // one keep-alive connection for the whole table
  for (const auto& k : cases) {
    auto r = c.request("POST", kQuestion, question_body(k.completed, k.current, k.category));
    EXPECT_EQ(reply_id(r), k.want) << k.what << ": " << r.body;
  }
}

TEST_F(Exchanges, ParameterOrderDoesNotMatter) {
  auto r = post(port(), kQuestion,
                std::string("key=") + kKey + "&current_id=0&completed_trivia_id=,1&category=135&android=android");
  EXPECT_EQ(reply_id(r), 2);
}

TEST_F(Exchanges, LongCompletedListIsReadWhole) {
  // 99,999 characters of ids that are not in the catalogue, with the solved ones at the very end.
  std::string list;
  // Each step adds a comma and six digits. 99,995 is 14,285 times 7, so the list ends exactly on
  // the wanted length with a whole id, leaving 4 characters for ",1,2".
  for (int id = 100000; list.size() < 99999 - 4; ++id) {
    list += ',';
    list += std::to_string(id);
  }
  // Changes nothing with six-digit ids; with another width it trims the overshoot, and the next
  // line replaces a comma left at the cut so that no empty token is made.
  list.resize(99999 - 4);
  if (list.back() == ',') list.back() = '9';
  list += ",1,2";
  ASSERT_EQ(list.size(), 99999u);
  HttpConnection c(port());
  // Getting 3 proves the end of the list was read: a list cut before ",1,2" would give 1.
  EXPECT_EQ(reply_id(c.request("POST", kQuestion, question_body(list, "0"))), 3);
  // The same body announced with Expect: 100-continue, as HTTP clients do for large bodies.
  EXPECT_EQ(reply_id(c.request("POST", kQuestion, question_body(list, "0"),
                               {{"Expect", "100-continue"}})),
            3);
}

TEST_F(Exchanges, CountOfActiveQuestions) {
  // An unknown category is answered with a count of 0, not with an error. The first element names
  // std::pair, which gives the bare braces after it their type.
  for (auto [category, want] : {std::pair{"135", "3"}, {"7", "1"}, {"12345", "0"}}) {
    auto r = post(port(), kCount, std::string("category_id=") + category + "&key=" + kKey);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kMarker + want) << category;
  }
}

TEST_F(Exchanges, RegistrationIsIdempotentAndLevelOnlyRises) {
  auto id_of = [&](const HttpResponse& r) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind(kMarker, 0), 0u) << r.body;
    return std::stoll(r.body.substr(kMarker.size()));
  };
  // Read straight from the database, because a registration reply carries only the id and would
  // not show the stored level.
  auto level_of = [&](long long id) {
    return query_one(*db_, "SELECT level FROM players WHERE id = " + std::to_string(id));
  };
  // The same device registers with levels 5, 3 and 9. The id stays the same each time, while the
  // stored level goes 5, 5, 9.
  long long first = id_of(post(port(), kRegister, register_body("devA1b2c3", 5)));
  EXPECT_GE(first, 1);
  EXPECT_EQ(id_of(post(port(), kRegister, register_body("devA1b2c3", 3))), first);
  EXPECT_EQ(level_of(first), "5");
  EXPECT_EQ(id_of(post(port(), kRegister, register_body("devA1b2c3", 9))), first);
  EXPECT_EQ(level_of(first), "9");
  long long second = id_of(post(port(), kRegister, register_body("devOther", 0)));
  // Three registrations of the first device came before this one, so a gap in the ids would mean
  // that a repeat had taken a number.
  EXPECT_EQ(second, first + 1) << "a repeated registration used up a player id";

  // Progress reports raise the level, never lower it; an unknown user stores nothing.
  HttpConnection c(port());
  auto report = [&](long long user, int level) {
    return c.request("POST", kReport,
                     "user_id=" + std::to_string(user) + "&level=" + std::to_string(level) +
                         "&key=" + kKey);
  };
  EXPECT_EQ(report(first, 12).body, kMarker + "1");
  // The 1 in the reply means that the user is known, not that the level changed: the report of 4
  // gets it too, and the level stays 12.
  EXPECT_EQ(report(first, 4).body, kMarker + "1");
  EXPECT_EQ(level_of(first), "12");
  const std::string players = query_one(*db_, "SELECT count(*) FROM players");
  auto unknown = report(987654, 3);
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, kMarker + "0");
  EXPECT_EQ(query_one(*db_, "SELECT count(*) FROM players"), players);
}

TEST_F(Exchanges, FirstUserIdIsOne) {
  TempDir d;
  write_file(d / "key", kKey, 0600);
  // Needs its own store, since other tests may already have registered players in the shared one.
  // No init is run here, so the server has to create the database itself.
  ServerProcess fresh(d / "fresh.db", d / "key");
  auto r = post(fresh.port(), kRegister, register_body("first", 0));
  EXPECT_EQ(r.body, kMarker + "1");
}

TEST_F(Exchanges, Refusals) {
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  // Starts with "&" to be appended to other parameters; the row with nothing but the key strips it
  // with substr(1).
  const std::string k = std::string("&key=") + kKey;
  // The key is judged before the parameters: an empty body lacks both, and the answer is 403, not
  // 400. For that reason the rows that expect 400 all carry the right key, or they would not reach
  // the check they are about.
  const Case cases[] = {
      {"wrong key", "POST", kCount, "category_id=135&key=0123456789abcdef0123456789abcdee", 403},
      {"key of wrong length", "POST", kCount, "category_id=135&key=0123", 403},
      {"missing key", "POST", kQuestion, "android=android&category=135&completed_trivia_id=&current_id=0", 403},
      {"empty body", "POST", kRegister, "", 403},
      {"missing device_id", "POST", kRegister, "device_type=Android&game=R&category_id=135&level=0" + k, 400},
      {"empty device_id", "POST", kRegister, "device_id=&device_type=Android&game=R&category_id=135&level=0" + k, 400},
      {"level not a number", "POST", kRegister, "device_id=d&device_type=Android&game=R&category_id=135&level=x" + k, 400},
      {"level past 32 bits", "POST", kRegister, "device_id=d&device_type=A&game=R&category_id=135&level=99999999999" + k, 400},
      {"missing category", "POST", kCount, k.substr(1), 400},
      {"missing current_id", "POST", kQuestion, "android=android&category=135&completed_trivia_id=" + k, 400},
      {"current_id with junk", "POST", kQuestion, "android=android&category=135&completed_trivia_id=&current_id=1x" + k, 400},
      {"missing completed list", "POST", kQuestion, "android=android&category=135&current_id=0" + k, 400},
      {"missing android", "POST", kQuestion, "category=135&completed_trivia_id=&current_id=0" + k, 400},
      {"missing user_id", "POST", kReport, "level=3" + k, 400},
      {"user_id not a number", "POST", kReport, "user_id=abc&level=3" + k, 400},
      {"bad percent escape", "POST", kCount, "category_id=13%zz" + k, 400},
      {"pair without =", "POST", kCount, "category_id=135&junk" + k, 400},
      {"repeated parameter", "POST", kCount, "category_id=135&category_id=7" + k, 400},
      {"unknown path", "POST", "/trivia/nothing.php", "category_id=135" + k, 404},
      {"root", "GET", "/", "", 404},
      {"exchange by GET", "GET", kCount, "", 405},
  };
  // The rows share one HttpConnection, so each refusal is followed by another request on it.
  HttpConnection c(port());
  for (const auto& t : cases) {
    auto r = c.request(t.method, t.path, t.body);
    EXPECT_EQ(r.status, t.status) << t.what;
    // The marker opens successful replies, so a refusal that contained it could be taken for one.
    EXPECT_EQ(r.body.find(kMarker), std::string::npos) << t.what;
  }
}

TEST_F(Exchanges, OversizeBodyIs413) {
  // 300 KiB against a limit of 256 KiB, with the length announced up front.
  std::string body = question_body(std::string(300 * 1024, '1'), "0");
  auto r = post(port(), kQuestion, body);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body.find(kMarker), std::string::npos);

  // A chunked body gives no length up front and is stopped once past the limit.
  HttpConnection c(port());
  std::string chunked = "POST " + kQuestion + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The chunk size is hex: 0x10000 is 65,536 bytes. Four chunks make exactly 256 KiB, so it is the
  // fifth that passes the limit.
  for (int i = 0; i < 5; ++i) chunked += "10000\r\n" + std::string(0x10000, '1') + "\r\n";
  chunked += "0\r\n\r\n";
  // The result is not checked, because the server may refuse while the body is still being sent;
  // the answer is what counts.
  c.send_raw(chunked);
  EXPECT_EQ(c.read_response().status, 413);
  // A body just under the limit is still read and answered.
  std::string under = question_body(",1", "0");
  // The 5 is the length of "&pad=", which brings the body to exactly 262,144 bytes. A body of that
  // size is accepted, so the limit itself is still allowed.
  under += "&pad=" + std::string(256 * 1024 - under.size() - 5, 'x');
  ASSERT_EQ(under.size(), 256u * 1024);
  EXPECT_EQ(reply_id(post(port(), kQuestion, under)), 2);
}

TEST_F(Exchanges, Pictures) {
  const std::string stored_png = stored_picture(*db_, 2);
  // Without this, an empty stored picture would match an empty reply and the comparison below
  // would prove nothing.
  ASSERT_FALSE(stored_png.empty());
  for (const char* method : {"GET", "POST"}) {
    HttpConnection c(port());
    auto r = c.request(method, trivia_wire::picture_path(2));
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.content_type, "image/png") << method;
    EXPECT_EQ(r.body, stored_png) << method;
  }
  // The JPEG of the pack is served re-encoded as PNG.
  auto jpeg = get(port(), trivia_wire::picture_path(3));
  EXPECT_EQ(jpeg.status, 200);
  // These eight bytes open every PNG file, so they show the format without tying the test to the
  // encoder's exact output.
  EXPECT_EQ(jpeg.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // One picture has one path: for id N the directories must be N / 10000 and N / 100, and N is
  // written without padding. Question 2 does have a picture, so the rows that name it fail on the
  // form of the path alone.
  for (const char* path : {"/trivia/trivia_images/0/0/1.png",    // question without picture
                           "/trivia/trivia_images/0/9/999.png",  // no such question
                           "/trivia/trivia_images/0/1/2.png",    // B does not match N
                           "/trivia/trivia_images/1/0/2.png",    // A does not match N
                           "/trivia/trivia_images/0/0/02.png",   // not the canonical number
                           "/trivia/trivia_images/0/0/2.jpg", "/trivia/trivia_images/0/0/2",
                           "/trivia/trivia_images/0/2.png", "/trivia/trivia_images/0/0/-2.png"}) {
    auto r = get(port(), path);
    EXPECT_EQ(r.status, 404) << path;
  }
}

TEST_F(Exchanges, HealthAndTheKeyNeverLogged) {
  auto r = get(port(), "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  post(port(), kCount, std::string("category_id=135&key=") + kKey);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // request log flushes each second
  std::string log = server_->log();
  // The two lines expected in the log also show that it was flushed; without them, the checks that
  // the key and the form fields are absent would pass on an empty log.
  EXPECT_NE(log.find("path=/healthz status=200"), std::string::npos) << log;
  EXPECT_NE(log.find("path=" + kCount + " status=200"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find("category_id"), std::string::npos);
}

}  // namespace
}  // namespace server_test
