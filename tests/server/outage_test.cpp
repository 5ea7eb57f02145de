// A PostgreSQL database that goes away and comes back: the server starts without it, tells the
// truth on /healthz meanwhile, and takes writes again on its own once it is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"
#include "tests/support/pg_cluster.h"

namespace server_test {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls `done` every 20 ms until it holds or `limit` passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A cluster of its own (the shared one must stay up for the other tests), with one database.
class Outage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    cluster_ = testing_support::PgCluster::start(error);
    ASSERT_TRUE(cluster_) << error;
    db_ = cluster_->create_database("outage");
    write_file(dir_ / "key", kKey, 0600);
    write_file(dir_ / "pack/questions.csv", std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n");
  }
  std::string sql(const std::string& q) const { return cluster_->query("outage", q); }

  std::unique_ptr<testing_support::PgCluster> cluster_;
  std::string db_;
  TempDir dir_;
};

// Started while the database is down, the server listens, says so on /healthz (and stays live),
// refuses what needs the database with 503, and serves everything without a restart once the
// database is up: with tables already there, or set up by the server at its first connection.
TEST_F(Outage, AServerStartedWhileTheDatabaseIsDownServesOnceItIsUp) {
  for (const bool imported : {true, false}) {
    SCOPED_TRACE(imported ? "tables and questions there" : "an empty database");
    const std::string name = imported ? "with_tables" : "empty";
    const std::string db = cluster_->create_database(name);
    if (imported) {
      ASSERT_EQ(admin(db, {"import", (dir_ / "pack").string()}).status, 0);
    }
    ASSERT_TRUE(cluster_->stop());
    ServerProcess server(db, dir_ / "key");
    ASSERT_GT(server.port(), 0) << server.log();
    EXPECT_EQ(get(server.port(), "/livez").status, 200);
    auto health = get(server.port(), "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body.rfind("store unreachable since ", 0), 0u) << health.body;
    auto count = post(server.port(), kCount, count_body());
    EXPECT_EQ(count.status, 503);
    EXPECT_NE(count.body.find("questions not loaded yet"), std::string::npos) << count.body;
    EXPECT_FALSE(count.retry_after.empty());
    auto reg = post(server.port(), kRegister, register_body("during", 1));
    EXPECT_EQ(reg.status, 503);
    EXPECT_NE(reg.body.find("store unreachable"), std::string::npos) << reg.body;

    ASSERT_TRUE(cluster_->start_again());
    EXPECT_TRUE(eventually([&] { return get(server.port(), "/healthz").status == 200; },
                           std::chrono::seconds(10)))
        << server.log();
    EXPECT_TRUE(eventually([&] { return marker_value(post(server.port(), kCount, count_body())) == (imported ? 1 : 0); },
                           std::chrono::seconds(10)))
        << server.log();
    EXPECT_EQ(marker_value(post(server.port(), kRegister, register_body("after", 2))), 1);
    EXPECT_EQ(cluster_->query(name, "SELECT string_agg(device_id, ',') FROM players"), "after");
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.log();
    const std::string log = server.log();
    EXPECT_EQ(occurrences(log, ": unreachable ("), 1u) << log;
    EXPECT_EQ(occurrences(log, ": reachable again after "), 1u) << log;
  }
}

// Under load, an outage: /healthz turns 503 soon after the database stops and /livez stays 200,
// writes meanwhile are refused (and not stored), the first write after its return goes in, and
// the log says when it went and when it came back, once each.
TEST_F(Outage, HealthAndWritesFollowAnOutageAndItsEnd) {
  ASSERT_EQ(admin(db_, {"import", (dir_ / "pack").string()}).status, 0);
  ServerProcess server(db_, dir_ / "key", {"--threads", "2"});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(marker_value(post(server.port(), kRegister, register_body("before", 1))), 1);

  // A player keeps reporting; what it is told is counted by status.
  std::atomic<bool> done{false};
  std::atomic<int> recorded{0}, refused{0}, other{0};
  std::thread player([&] {
    HttpConnection c(server.port());
    for (int level = 2; !done; ++level) {
      auto r = c.request("POST", kReport, report_body(1, level));
      if (marker_value(r) == 1) ++recorded;
      else if (r.status == 503 && r.body.rfind("store unreachable", 0) == 0 && !r.retry_after.empty()) ++refused;
      else ++other;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(cluster_->stop());
  EXPECT_TRUE(eventually([&] { return get(server.port(), "/healthz").status == 503; },
                         std::chrono::seconds(5)));
  EXPECT_EQ(get(server.port(), "/livez").status, 200);
  EXPECT_EQ(marker_value(post(server.port(), kCount, count_body())), 1);  // from memory
  EXPECT_EQ(post(server.port(), kRegister, register_body("during", 1)).status, 503);
  EXPECT_TRUE(eventually([&] { return refused > 0; }, std::chrono::seconds(5)));
  auto metrics = read_metrics(get(server.port(), "/metrics").body);
  EXPECT_EQ(metrics["ridori_store_up"], 0);
  EXPECT_EQ(metrics["ridori_store_state"], 1);
  EXPECT_GT(metrics[R"(ridori_writes_refused_total{reason="unavailable"})"], 0);

  ASSERT_TRUE(cluster_->start_again());
  // The first write after the return goes in: a writer connects when its write comes.
  EXPECT_EQ(marker_value(post(server.port(), kRegister, register_body("after", 1))), 2) << server.log();
  EXPECT_TRUE(eventually([&] { return get(server.port(), "/healthz").status == 200; },
                         std::chrono::seconds(5)));
  EXPECT_EQ(read_metrics(get(server.port(), "/metrics").body)["ridori_store_up"], 1);
  const int recorded_before = recorded;
  EXPECT_TRUE(eventually([&] { return recorded > recorded_before; }, std::chrono::seconds(5)));
  done = true;
  player.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(sql("SELECT string_agg(device_id, ',' ORDER BY id) FROM players"), "before,after");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  const std::string log = server.log();
  EXPECT_EQ(occurrences(log, ": unreachable ("), 1u) << log;
  EXPECT_EQ(occurrences(log, ": reachable again after "), 1u) << log;
}

// A connection the database ended while it stays up (an administrator, a restart of a pooler) is
// made again before or by the next write: no write fails and no outage is told.
TEST_F(Outage, ConnectionsTheDatabaseEndedAreMadeAgainWithoutAFailedWrite) {
  ASSERT_EQ(admin(db_, {"import", (dir_ / "pack").string()}).status, 0);
  ServerProcess server(db_, dir_ / "key", {"--writers", "1", "--threads", "1"});
  ASSERT_GT(server.port(), 0);
  HttpConnection c(server.port());
  for (int round = 1; round <= 5; ++round) {
    EXPECT_EQ(sql("SELECT count(pg_terminate_backend(pid)) > 0 FROM pg_stat_activity "
                  "WHERE datname = 'outage' AND pid <> pg_backend_pid()"),
              "t");
    auto r = c.request("POST", kRegister, register_body("device" + std::to_string(round), round));
    EXPECT_EQ(marker_value(r), round) << r.status << " " << r.body << "\n" << server.log();
  }
  EXPECT_EQ(get(server.port(), "/healthz").status, 200);
  EXPECT_EQ(server.log().find(": unreachable ("), std::string::npos) << server.log();
}

// A database whose tables turn out newer than the program at a first connection made after the
// start (it did not exist yet at the start) stops the server with exit status 2 and one line.
TEST_F(Outage, TablesNewerThanTheProgramFoundLaterStopTheServerWithStatus2) {
  ASSERT_EQ(admin(db_, {"init"}).status, 0);
  cluster_->query("outage", "UPDATE meta SET value = 99 WHERE key = 'schema_version'");
  const std::string later = cluster_->conninfo("later");  // not created yet
  ServerProcess server(later, dir_ / "key");
  ASSERT_GT(server.port(), 0) << server.log();
  EXPECT_EQ(get(server.port(), "/healthz").status, 503);
  // Made in one step from the other database, so the server never sees it without its tables.
  cluster_->query("postgres", "CREATE DATABASE later TEMPLATE outage");
  EXPECT_EQ(server.wait(std::chrono::seconds(10)), 2) << server.log();
  const std::string log = server.log();
  EXPECT_EQ(occurrences(log, "database schema version 99 is newer than this program's"), 1u) << log;
}

}  // namespace
}  // namespace server_test
