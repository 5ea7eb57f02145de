// The same random requests answered by another build of the server (the reference: an earlier
// commit, RIDORI_REFERENCE_SERVER and RIDORI_REFERENCE_ADMIN) and by this one, each on its own
// copy of one store, one request at a time so that writes come in the same order: status, body,
// Content-Type, Retry-After and whether the connection stays open must be the same.
// RIDORI_DIFFERENTIAL_REQUESTS (default 300) and RIDORI_DIFFERENTIAL_SEED pick the sample.
//
// Only requests the reference answered as intended are made: none without Host, no HEAD, no
// hostile framing (those answers changed on purpose).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

#include "support.h"

namespace server_test {
namespace {

// One request as data, so that the same value can be sent to both servers. The two flags choose
// how send() frames the body and are not part of the form itself.
struct Sent {
  std::string method;
  std::string target;
  std::string body;
  bool chunked = false;
  bool expect_continue = false;
};

// Makes the sample from one seeded random stream. Each draw moves the stream on, so adding,
// removing or reordering a draw changes every later request for the same seed. The only other
// state is registered_, which lets later requests refer to devices named earlier.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Sent next() {
    // Cumulative bounds out of 100: 36 question, 20 report, 14 registration, 10 count, 8 picture
    // and 3 health requests. The last 9 are shared by four requests for a wrong method or an
    // unknown path.
    const int r = pick(100);
    if (r < 36) return form_request(kQuestion, question_fields());
    if (r < 56) return form_request(kReport, report_fields());
    if (r < 70) return form_request(kRegister, register_fields());
    if (r < 80) return form_request(kCount, {{"category_id", category()}});
    if (r < 88) return picture();
    if (r < 91) return {"GET", "/healthz", {}};
    switch (pick(4)) {
      case 0: return {"GET", kCount, {}};
      case 1: return {"POST", "/trivia/nothing.php", "category_id=135&key=" + std::string(kKey)};
      case 2: return {"PUT", kQuestion, "a=b"};
      default: return {"GET", "/", {}};
    }
  }

 private:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // The result is 0 to n - 1; n must be above zero, since it is the divisor.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  // Both ends are included: number(1, 3) adds 0, 1 or 2 to 1. An hi of lo - 1 would make the
  // divisor zero, so callers keep hi at least lo.
  std::string number(long long lo, long long hi) {
    return std::to_string(lo + static_cast<long long>(rng_() % static_cast<unsigned long long>(hi - lo + 1)));
  }

  // Mostly the large category, then the small one, then one that was not imported, and last an
  // empty text and one with a space inside.
  std::string category() {
    const int r = pick(100);
    if (r < 85) return "135";
    if (r < 92) return "7";
    if (r < 96) return "999";
    return r < 98 ? "" : "13 5";
  }

  // Besides plain numbers this gives negative ones, one too large for 32 bits, one with a leading
  // letter and the empty text.
  std::string integer_text() {
    const int r = pick(100);
    if (r < 85) return number(0, 3000);
    if (r < 90) return "-" + number(1, 50);
    if (r < 94) return "99999999999";
    if (r < 97) return "x" + number(0, 9);
    return "";
  }

  // Ids of the catalogue (1..kQuestions, category 7 after them), ids past it, and junk.
  std::string list_token() {
    const int r = pick(100);
    if (r < 70) return number(1, kQuestions + 12);
    if (r < 85) return number(10000, 99999);
    if (r < 88) return "00" + number(1, 99);
    if (r < 91) return "";
    if (r < 94) return number(1, 300) + "x";
    if (r < 96) return "-" + number(1, 300);
    // Nineteen ones are about 1.1e18, which still fits a signed 64-bit integer but is far above
    // any id in the store.
    if (r < 98) return std::string(19, '1');
    return number(1, 300) + " ";
  }

  std::string completed_list() {
    const int r = pick(100);
    // The target is in characters, not ids: a fifth of the lists are empty, two fifths stay under
    // 200, three tenths under 5,000 and a tenth under 100,000. The loop stops after the token that
    // reaches the target, so a list can run slightly over.
    std::size_t length = r < 20 ? 0 : r < 60 ? rng_() % 200 : r < 90 ? rng_() % 5000 : rng_() % 100000;
    std::string s;
    while (s.size() < length) {
      s += ',';
      s += list_token();
    }
    if (chance(3) && !s.empty()) s.erase(0, 1);  // no leading comma
    return s;
  }

  Fields question_fields() {
    // About a third of the requests name an open question, drawn from both categories; the others
    // send 0. The next line then replaces a few of either kind with integer_text().
    std::string current = pick(3) == 0 ? number(1, kQuestions + 12) : "0";
    if (chance(5)) current = integer_text();
    return {{"android", "android"}, {"category", category()}, {"completed_trivia_id", completed_list()},
            {"current_id", current}};
  }

  Fields report_fields() {
    // Going 3 past registered_ mixes in users that do not exist, and keeps the range valid before
    // the first registration, when it is 1 to 3.
    std::string user = chance(85) ? number(1, registered_ + 3) : integer_text();
    return {{"user_id", user}, {"level", integer_text()}};
  }

  Fields register_fields() {
    std::string device;
    const int r = pick(100);
    // The check on registered_ keeps number(1, 0) from dividing by zero. Before any device has
    // been named, these draws fall through to the next branch and make a new one.
    if (r < 30 && registered_ > 0) {
      device = "dev" + number(1, registered_);  // a device seen before
    } else if (r < 94) {
      // Counts device names handed out, not players stored: form_request() may still spoil the key
      // or drop a field, and then the registration is refused.
      device = "dev" + std::to_string(++registered_);
    } else if (r < 97) {
      device = std::string(129 + pick(10), 'd');
    } else {
      device = "";
    }
    return {{"device_id", device}, {"device_type", chance(95) ? "Android" : std::string(65, 'A')},
            {"game", "RIDORI"}, {"category_id", category()}, {"level", integer_text()}};
  }

  Sent picture() {
    // Ids run to 314: 300 questions, the 12 of the other category and 2 past the end. The two
    // directories are the id divided by 10000 and by 100, so 300 gives /0/3/300.png.
    const long long id = std::stoll(number(1, kQuestions + 14));
    std::ostringstream path;
    path << "/trivia/trivia_images/" << id / 10000 << "/" << id / 100 << "/" << id << ".png";
    std::string p = path.str();
    // The directory and the number are drawn apart here, so most of these paths do not agree with
    // themselves.
    if (chance(10)) p = "/trivia/trivia_images/0/" + number(0, 9) + "/" + number(1, 999) + ".png";
    if (chance(3)) p = "/trivia/trivia_images/0/0/0" + number(1, 9) + ".png";
    return {chance(80) ? "GET" : "POST", p, {}};
  }

  // Escapes some bytes of `text` (each as %XX, upper or lower case hex digits).
  std::string escaped(const std::string& text) {
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127 as well. A comma, 0x2C,
    // becomes %2C or %2c.
    for (unsigned char c : text) {
      if (pick(3) == 0) {
        const char* digits = chance(50) ? "0123456789ABCDEF" : "0123456789abcdef";
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }

  // Turns clean fields into a form body and damages some of them on the way. The order matters:
  // the key joins first so that it too can be dropped, repeated, moved or escaped, and the steps
  // on the text come after those on whole fields.
  Sent form_request(const std::string& path, Fields fields) {
    std::string key = kKey;
    const int k = pick(100);
    bool with_key = true;
    // Picks a digit that differs from the one in place, so the key is certain to be wrong while
    // its length stays right. The next two branches cut the key to 10 characters or leave it out.
    if (k < 4) key[5] = key[5] == 'f' ? 'e' : 'f';
    else if (k < 6) key = key.substr(0, 10);
    else if (k < 8) with_key = false;
    if (with_key) fields.emplace_back("key", key);
    if (chance(5) && !fields.empty()) fields.erase(fields.begin() + pick(static_cast<int>(fields.size())));
    // Repeats a field with the same value, so the two servers must agree even when the copies do
    // not conflict.
    if (chance(3) && !fields.empty()) fields.push_back(fields[static_cast<std::size_t>(pick(static_cast<int>(fields.size())))]);
    if (chance(10)) fields.emplace_back("extra" + number(0, 3), "v");
    if (chance(2)) {
      // Fourteen extra names take a question form from 5 fields to 19, to compare how both builds
      // treat a form with many parameters.
      for (int i = 0; i < 14; ++i) fields.emplace_back("pad" + std::to_string(i), "1");
    }
    if (chance(60)) std::shuffle(fields.begin(), fields.end(), rng_);
    std::vector<std::string> pairs;
    for (auto& [name, value] : fields) {
      std::string n = name, v = value;
      if (chance(6)) n = escaped(n);
      if (chance(8)) v = escaped(v);
      // A plus sign may be decoded as a space in a form, so it goes in raw after any escaping. The
      // next line adds an escape that is malformed or cut off at the end of the value.
      if (chance(2)) v += "+1";
      if (chance(1)) v += pick(2) ? "%zz" : "%";
      pairs.push_back(chance(1) ? n : n + "=" + v);
    }
    // An empty pair yields a leading, trailing or doubled "&", depending on where it lands. The +
    // 1 lets it land at the end and keeps pick() above zero when no pair is left.
    if (chance(4)) pairs.insert(pairs.begin() + pick(static_cast<int>(pairs.size()) + 1), "");
    std::string body;
    for (std::size_t i = 0; i < pairs.size(); ++i) body += (i ? "&" : "") + pairs[i];
    Sent s{"POST", path, body};
    s.chunked = chance(6);
    // Expect is kept to larger bodies with a known length, so it is not combined with chunking.
    s.expect_continue = !s.chunked && body.size() > 1024 && chance(30);
    return s;
  }

 public:
  // Public because the test builds its pack from it; ids drawn here and rows imported there have
  // to agree.
  static constexpr int kQuestions = 300;

 private:
  std::mt19937 rng_;
  int registered_ = 0;
};

// Sends one request on `c` (reconnecting first when the last answer closed it).
HttpResponse send(std::unique_ptr<HttpConnection>& c, int port, const Sent& s) {
  // The connection is kept between calls, so the servers are also compared on later requests over
  // an open connection.
  if (!c || !c->connected()) c = std::make_unique<HttpConnection>(port);
  if (!s.chunked) {
    std::map<std::string, std::string> headers;
    if (s.method == "POST") headers["Content-Type"] = "application/x-www-form-urlencoded";
    if (s.expect_continue) headers["Expect"] = "100-continue";
    return c->request(s.method, s.target, s.body, headers);
  }
  // The body in chunks of a few hundred bytes, so that names, escapes and list tokens are cut.
  std::string raw = s.method + " " + s.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A 600-byte body goes out as chunks of 257, 257 and 86 bytes, with the sizes written in hex as
  // 101, 101 and 56. An empty body skips the loop and sends only the closing chunk.
  for (std::size_t at = 0; at < s.body.size(); at += 257) {
    const std::string piece = s.body.substr(at, 257);
    std::ostringstream size;
    size << std::hex << piece.size();
    raw += size.str() + "\r\n" + piece + "\r\n";
  }
  raw += "0\r\n\r\n";
  if (!c->send_raw(raw)) return {};
  return c->read_response();
}

// Keeps failure messages readable, as completed lists can reach about 100,000 characters; the full
// length is still given.
std::string shown(const std::string& text) {
  return text.size() <= 160 ? text : text.substr(0, 150) + "...(" + std::to_string(text.size()) + " bytes)";
}

TEST(Differential, AnswersAreTheReferenceBuildsAnswers) {
  const char* reference_server = std::getenv("RIDORI_REFERENCE_SERVER");
  const char* reference_admin = std::getenv("RIDORI_REFERENCE_ADMIN");
  // A variable set to the empty text counts as unset.
  if (!reference_server || !reference_admin || !*reference_server || !*reference_admin) {
    GTEST_SKIP() << "no reference build: set RIDORI_REFERENCE_SERVER and RIDORI_REFERENCE_ADMIN";
  }
  if (!std::filesystem::exists(reference_server) || !std::filesystem::exists(reference_admin)) {
    GTEST_SKIP() << "no reference build at " << reference_server << " (tests/server/reference-build makes it)";
  }
  const char* count_text = std::getenv("RIDORI_DIFFERENTIAL_REQUESTS");
  const char* seed_text = std::getenv("RIDORI_DIFFERENTIAL_SEED");
  const int count = count_text ? std::atoi(count_text) : 300;
  // With no seed given, each run makes the same sample.
  const unsigned seed = seed_text ? static_cast<unsigned>(std::atoi(seed_text)) : 19;

  // One store, made by the reference's admin tool, copied for each server (this build upgrades
  // its copy at start).
  TempDir d;
  std::string csv = kPackHeader;
  for (int i = 1; i <= Generator::kQuestions; ++i) {
    // The question text holds a comma, so it has to be quoted. Every seventh question has a
    // picture, and i % 3 picks one of three files: 7 gets p1.png, 14 gets p2.png and 21 gets
    // p0.png.
    csv += std::to_string(i) + ",\"Question " + std::to_string(i) + ", which?\",Right " + std::to_string(i) +
           ",W1,W2,W3," + (i % 7 == 0 ? "p" + std::to_string(i % 3) + ".png" : "") + ",CC0\n";
  }
  write_file(d / "pack/questions.csv", csv);
  for (int p = 0; p < 3; ++p) write_file(d / ("pack/p" + std::to_string(p) + ".png"), make_png(4 + p, 3));
  std::string other = kPackHeader;
  for (int i = 1; i <= 12; ++i) other += std::to_string(i) + ",Other " + std::to_string(i) + "?,A,B,C,D,,CC0\n";
  write_file(d / "other/questions.csv", other);
  write_file(d / "key", std::string(kKey) + "\n", 0600);
  const auto reference_db = d / "reference.db";
  ASSERT_EQ(admin_of(reference_admin, reference_db, {"init"}).status, 0);
  const RunResult imported = admin_of(reference_admin, reference_db, {"import", (d / "pack").string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(admin_of(reference_admin, reference_db, {"import", (d / "other").string(), "--category", "7"}).status, 0);
  const auto own_db = d / "own.db";
  // Copied after both imports and before either server starts, so the two stores begin with the
  // same ids and rows.
  std::filesystem::copy_file(reference_db, own_db);

  ServerProcess reference(ServerProcess::Other{reference_server}, reference_db, d / "key");
  ServerProcess own(own_db, d / "key");
  ASSERT_GT(reference.port(), 0);
  ASSERT_GT(own.port(), 0);

  Generator generator(seed);
  std::unique_ptr<HttpConnection> to_reference, to_own;
  int differences = 0;
  for (int i = 0; i < count; ++i) {
    // Drawn once per round and sent to both. A second call to next() would give the servers
    // different requests.
    const Sent s = generator.next();
    const HttpResponse want = send(to_reference, reference.port(), s);
    const HttpResponse got = send(to_own, own.port(), s);
    // Fatal, since without the reference's answer there is nothing to compare. Silence from this
    // build is counted as a difference instead.
    ASSERT_TRUE(want.received) << "the reference gave no answer to request " << i << ": " << s.method << " "
                               << s.target << " " << shown(s.body);
    // Each side follows its own answer, so if only one server closes, only that connection is
    // opened anew in the next round.
    if (!want.keep_alive) to_reference.reset();
    if (!got.keep_alive) to_own.reset();
    const bool same = got.received == want.received && got.status == want.status && got.body == want.body &&
                      got.content_type == want.content_type && got.retry_after == want.retry_after &&
                      got.keep_alive == want.keep_alive;
    // The counter rises for every mismatch, but only the first ten are printed, so one broad
    // change does not flood the output. The total is checked after the loop.
    if (!same && ++differences <= 10) {
      ADD_FAILURE() << "request " << i << ": " << s.method << " " << s.target << (s.chunked ? " (chunked)" : "")
                    << " " << shown(s.body) << "\n  reference: " << want.status << " " << want.content_type
                    << (want.keep_alive ? "" : " close") << " retry-after '" << want.retry_after << "' "
                    << shown(want.body) << "\n  this build: " << (got.received ? "" : "(no answer) ")
                    << got.status << " " << got.content_type << (got.keep_alive ? "" : " close")
                    << " retry-after '" << got.retry_after << "' " << shown(got.body);
    }
  }
  // The seed and the count in the message are what is needed to run the same sample again.
  EXPECT_EQ(differences, 0) << "of " << count << " requests (seed " << seed << ")";
  std::printf("differential check: %d requests, %d differences (seed %u)\n", count, differences, seed);
}

}  // namespace
}  // namespace server_test
