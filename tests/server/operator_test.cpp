// What an operator reads off a running server: its log lines, health, liveness and metrics.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {

// Runs server processes on temporary databases, sends them requests and checks what they report
// about themselves. The log test runs the server once with time stamps and once without, stops it,
// then splits the whole log into lines and checks their times, their order per worker and the key
// line they name. The metrics test scrapes the counters before and after a fixed set of requests
// and compares the differences. Both send their requests one after another over one connection,
// which is what makes the expected order and counts exact.
const std::string kNextKey = "fedcba9876543210fedcba9876543210";

// A final newline adds no empty entry, but an empty line inside the text is kept, so in the
// stamped run it would fail the time check.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Seconds since the epoch of a log line's leading "2026-01-02T03:04:05.678Z" (-1 when none).
double line_time(const std::string& line) {
  static const std::regex stamp(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z )");
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return -1;
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: 2026-01 becomes tm_year 126, tm_mon 0.
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC, as the Z says; mktime would shift them by the machine's time
  // zone. Milliseconds "678" add 0.678.
  return static_cast<double>(timegm(&t)) + std::stoi(m[7]) / 1000.0;
}

// Uses system_clock because the result is compared with wall-clock stamps in the log; steady_clock
// has no such epoch.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every line the server writes (start, catalogue, requests, the stop and its summary) starts
// with its time unless --log-time off; a request line names its worker and which line of the
// key file its key was on, never the key.
TEST(ServerLog, EveryLineStartsWithItsTimeAndRequestsNameTheirKeyLine) {
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "--log-time on" : "--log-time off");
    TempDir d;
    // kKey is deliberately on the second line, so the first request below must log key=2 and the
    // second key=1.
    write_file(d / "key", kNextKey + "\n" + kKey + "\n", 0600);
    write_file(d / "pack/questions.csv", std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n");
    const double started = now_seconds();
    ServerProcess server(d / "t.db", d / "key",
                         {"--refresh-ms", "50", "--log-time", stamped ? "on" : "off"});
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(admin(d / "t.db", {"import", (d / "pack").string()}).status, 0);
    // The import came after the start, so the requests wait until the server has logged a
    // catalogue.
    ASSERT_TRUE(server.wait_for_log("catalogue: generation")) << server.log();
    HttpConnection c(server.port());
    EXPECT_EQ(c.request("POST", kCount, std::string("category_id=135&key=") + kKey).status, 200);
    EXPECT_EQ(c.request("POST", kCount, "category_id=135&key=" + kNextKey).status, 200);
    EXPECT_EQ(c.request("POST", kCount, "category_id=135&key=00000000000000000000000000000000").status, 403);
    EXPECT_EQ(c.request("GET", "/healthz").status, 200);
    server.signal(SIGTERM);
    ASSERT_EQ(server.wait(), 0) << server.log();
    // Taken after the process has exited, so it bounds the shutdown lines too.
    const double ended = now_seconds();

    const std::string log = server.log();
    EXPECT_EQ(log.find(kKey), std::string::npos);
    EXPECT_EQ(log.find(kNextKey), std::string::npos);
    const auto lines = lines_of(log);
    ASSERT_GE(lines.size(), 8u) << log;  // start, catalogue, 4 requests, drain, 2 summaries
    std::map<std::string, double> last_of_worker;
    std::vector<std::string> count_lines;
    for (const std::string& line : lines) {
      const double t = line_time(line);
      if (!stamped) {
        EXPECT_EQ(t, -1) << line;
        continue;
      }
      // Stamps are cut to milliseconds while `started` is finer: a start at 10.6789 may be logged
      // as 10.678. The second of slack on each side absorbs that.
      ASSERT_GE(t, started - 1) << line;
      ASSERT_LE(t, ended + 1) << line;
      const auto worker = line.find(" worker=");
      if (worker == std::string::npos) continue;
      // A worker's lines are in the order they happened.
      const std::string w = line.substr(worker, line.find(' ', worker + 1) - worker);
      // A worker seen for the first time gets 0 from the map, so its first line passes; equal
      // stamps are allowed, since two lines can share a millisecond.
      EXPECT_GE(t, last_of_worker[w]) << line;
      last_of_worker[w] = t;
    }
    for (const std::string& line : lines) {
      if (line.find("path=" + kCount) != std::string::npos) count_lines.push_back(line);
    }
    ASSERT_EQ(count_lines.size(), 3u) << log;
    // Lines of one connection come from one worker, in order.
    EXPECT_NE(count_lines[0].find("status=200 "), std::string::npos) << count_lines[0];
    EXPECT_TRUE(count_lines[0].ends_with(" key=2")) << count_lines[0];
    EXPECT_TRUE(count_lines[1].ends_with(" key=1")) << count_lines[1];
    EXPECT_NE(count_lines[2].find("status=403 "), std::string::npos) << count_lines[2];
    EXPECT_TRUE(count_lines[2].ends_with(" key=-")) << count_lines[2];
    // The stamp is 24 characters long, so the space before "worker=" is at index 24; without a
    // stamp the line begins with "worker=" at 0.
    EXPECT_EQ(count_lines[0].find(stamped ? " worker=" : "worker="), stamped ? 24u : 0u)
        << count_lines[0];
  }
}

// /healthz, /livez and /metrics answer GET (and HEAD) only; /metrics parses as the Prometheus text
// format, and its counters rise with the requests served, by exchange and status.
TEST(ServerMetrics, CountersRiseWithRequestsByExchangeAndStatus) {
  TempDir d;
  write_file(d / "key", std::string(kKey) + "\n", 0600);
  write_file(d / "pack/questions.csv",
             std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
  // Tables and questions are in place before the server starts, so the first scrape can already
  // expect a loaded catalogue.
  ASSERT_EQ(admin(d / "t.db", {"init"}).status, 0);
  ASSERT_EQ(admin(d / "t.db", {"import", (d / "pack").string()}).status, 0);
  ServerProcess server(d / "t.db", d / "key");
  ASSERT_GT(server.port(), 0);
  HttpConnection c(server.port());
  for (const char* path : {"/healthz", "/livez", "/metrics"}) {
    EXPECT_EQ(c.request("GET", path).status, 200) << path;
    EXPECT_EQ(c.request("POST", path, "x").status, 405) << path;
  }
  auto scrape = [&] {
    auto r = c.request("GET", "/metrics");
    EXPECT_EQ(r.content_type, "text/plain; version=0.0.4; charset=utf-8");
    return read_metrics(r.body);
  };
  auto before = scrape();
  EXPECT_EQ(before["ridori_catalogue_loaded"], 1);
  EXPECT_EQ(before["ridori_catalogue_generation"], 1);
  EXPECT_EQ(before["ridori_catalogue_questions"], 2);
  EXPECT_EQ(before["ridori_store_up"], 1);
  EXPECT_EQ(before["ridori_store_state"], 0);
  EXPECT_EQ(before["ridori_writes_queued"], 0);
  // A lower bound, since the scraping connection is itself open.
  EXPECT_GE(before["ridori_connections_open"], 1);
  // The macro must be a string literal: it is joined to the raw strings around it at compile time.
  EXPECT_EQ(before[R"(ridori_build_info{version=")" RIDORI_VERSION_TEXT R"(",schema="2"})"], 1);

  const std::string question = std::string("android=android&category=135&completed_trivia_id=&current_id=0&key=") + kKey;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.request("POST", kQuestion, question).status, 200);
  EXPECT_EQ(marker_value(c.request("POST", kRegister, register_body("dev", 1))), 1);
  EXPECT_EQ(c.request("POST", kRegister, "device_id=x&key=00000000000000000000000000000000").status, 403);
  EXPECT_EQ(c.request("GET", "/trivia/trivia_images/0/0/1.png").status, 404);
  auto after = scrape();
  auto rose = [&](const std::string& sample) { return after[sample] - before[sample]; };
  EXPECT_EQ(rose(R"(ridori_requests_total{exchange="question",status="200"})"), 3);
  EXPECT_EQ(rose(R"(ridori_request_duration_seconds_count{exchange="question"})"), 3);
  // The +Inf bucket holds every observation, so it must rise by the same 3 as the count.
  EXPECT_EQ(rose(R"(ridori_request_duration_seconds_bucket{exchange="question",le="+Inf"})"), 3);
  EXPECT_GT(rose(R"(ridori_request_duration_seconds_sum{exchange="question"})"), 0);
  EXPECT_EQ(rose(R"(ridori_requests_total{exchange="register",status="200"})"), 1);
  EXPECT_EQ(rose(R"(ridori_requests_total{exchange="register",status="403"})"), 1);
  EXPECT_EQ(rose(R"(ridori_requests_total{exchange="picture",status="404"})"), 1);
  // The rise is 1 whether or not a scrape counts itself, because both snapshots are taken at the
  // same point of their own request.
  EXPECT_EQ(rose(R"(ridori_requests_total{exchange="metrics",status="200"})"), 1);
  // Only the accepted registration writes: the questions, the 403 and the missing picture add
  // nothing, and one write makes one batch.
  EXPECT_EQ(rose("ridori_writes_applied_total"), 1);
  EXPECT_EQ(rose("ridori_write_batches_total"), 1);
  EXPECT_EQ(rose(R"(ridori_writes_refused_total{reason="busy"})"), 0);
}

}  // namespace
}  // namespace server_test
