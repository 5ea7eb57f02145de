// Several ridori-server replicas sharing one PostgreSQL database: racing registrations and reports,
// and an import while they serve (the database going away and coming back: outage_test).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"
#include "tests/support/pg_cluster.h"

namespace server_test {
namespace {


// Runs `work(i)` on `n` threads released at the same moment.
void race(int n, const std::function<void(int)>& work) {
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      work(i);
    });
  }
  for (auto& t : threads) t.join();
}

class Replicas : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const testing_support::PgDatabase db = testing_support::fresh_pg_database("replicas", error);
    ASSERT_TRUE(db.cluster) << error;
    cluster_ = db.cluster, name_ = db.name, db_ = db.conninfo;
    write_file(dir_ / "key", kKey, 0600);
    write_file(dir_ / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
    ASSERT_EQ(admin(db_, {"import", (dir_ / "pack").string()}).status, 0);
  }
  void start(int n, const std::vector<std::string>& extra = {}) {
    for (int i = 0; i < n; ++i) {
      servers_.push_back(std::make_unique<ServerProcess>(db_, dir_ / "key", extra));
    }
  }
  int port(int i) const { return servers_[static_cast<std::size_t>(i) % servers_.size()]->port(); }
  std::string sql(const std::string& q) const { return cluster_->query(name_, q); }

  testing_support::PgCluster* cluster_ = nullptr;
  std::string name_, db_;
  TempDir dir_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
};

TEST_F(Replicas, OneDeviceRegisteredThroughTwoReplicasAtOnceGetsOneId) {
  start(2, {"--threads", "4"});
  std::vector<long long> ids(64, -2);
  race(64, [&](int i) {
    ids[static_cast<std::size_t>(i)] = marker_value(post(port(i), kRegister, register_body("raced", i % 7)));
  });
  std::set<long long> distinct(ids.begin(), ids.end());
  ASSERT_EQ(distinct.size(), 1u) << "ids given: " << ::testing::PrintToString(ids);
  EXPECT_GT(*distinct.begin(), 0);
  EXPECT_EQ(sql("SELECT count(*) FROM players"), "1");
  EXPECT_EQ(sql("SELECT level FROM players"), "6");  // the highest level sent
}

TEST_F(Replicas, RacingReportsOnOnePlayerLeaveTheHighestLevel) {
  start(2, {"--threads", "4"});
  const long long id = marker_value(post(port(0), kRegister, register_body("dev", 0)));
  ASSERT_GT(id, 0);
  std::atomic<int> recorded{0};
  race(64, [&](int i) {
    // Levels 1..64 arrive in no particular order, half through each replica.
    if (marker_value(post(port(i), kReport, report_body(id, 64 - i))) == 1) ++recorded;
  });
  EXPECT_EQ(recorded.load(), 64);
  EXPECT_EQ(sql("SELECT level FROM players WHERE id = " + std::to_string(id)), "64");
  // A lower report later changes nothing.
  EXPECT_EQ(marker_value(post(port(1), kReport, report_body(id, 3))), 1);
  EXPECT_EQ(sql("SELECT level FROM players WHERE id = " + std::to_string(id)), "64");
}

// Two replicas committing batches on the same players at once lock their rows in one order (a
// batch of reports by their ids; one with registrations, whose rows are found by device, all its
// rows first): no batch is lost to a deadlock (each answered every write in it 500). Device
// names sort apart from their ids ("player10" before "player2").
TEST_F(Replicas, BatchesOnTheSamePlayersFromTwoReplicasNeverFail) {
  start(2, {"--threads", "4"});
  constexpr int kPlayers = 12;
  const auto device = [](int p) { return "player" + std::to_string(p); };
  for (int p = 1; p <= kPlayers; ++p) {
    ASSERT_EQ(marker_value(post(port(p), kRegister, register_body(device(p), 0))), p);
  }
  struct Case {
    const char* name;
    int registration_every;  // every Nth write registers the player's device again; 0: none
    int writes;              // per client
    int levels_from;         // above every level sent before, so that each write locks its row
  };
  // (The mixed case meets a deadlock less often: it sends more.)
  for (const Case& k : {Case{"reports", 0, 40, 0}, Case{"reports and registrations", 3, 120, 200}}) {
    SCOPED_TRACE(k.name);
    std::atomic<int> applied{0};
    std::mutex mutex;
    std::map<int, int> other;  // status -> count
    race(64, [&](int i) {
      HttpConnection c(port(i));
      for (int n = 0; n < k.writes; ++n) {
        const int user = 1 + (i * 7 + n * 5) % kPlayers;
        const int level = k.levels_from + 1 + n + i;
        const bool again = k.registration_every > 0 && (i + n) % k.registration_every == 0;
        auto r = again ? c.request("POST", kRegister, register_body(device(user), level))
                       : c.request("POST", kReport, report_body(user, level));
        if (marker_value(r) == (again ? user : 1)) {
          ++applied;
        } else {
          std::lock_guard lock(mutex);
          ++other[r.status];
        }
      }
    });
    EXPECT_EQ(applied.load(), 64 * k.writes) << ::testing::PrintToString(other);
  }
}

TEST_F(Replicas, AnImportIsServedByEveryReplicaWhileTheyServe) {
  start(2, {"--refresh-ms", "50"});
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, answered{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      HttpConnection c(port(r));
      while (!done) {
        auto res = c.request("POST", kCount, count_body());
        long long n = marker_value(res);
        if (n != 2 && n != 4) ++bad;
        ++answered;
      }
    });
  }
  write_file(dir_ / "more/questions.csv",
             std::string(kPackHeader) + "3,Three?,A,B,C,D,,CC0\n4,Four?,A,B,C,D,,CC0\n");
  ASSERT_EQ(admin(db_, {"import", (dir_ / "more").string()}).status, 0);
  // Both replicas serve the new catalogue within a few refresh intervals.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; i < 2; ++i) {
    while (marker_value(post(port(i), kCount, count_body())) != 4 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(marker_value(post(port(i), kCount, count_body())), 4) << "replica " << i;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace server_test
