// The server when the machine around it misbehaves: a database lock held by another process,
// a stderr nobody reads, a second server on the same address, an impatient operator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {


std::string registration(const std::string& device) {
  return "device_id=" + device + "&device_type=t&game=g&category_id=135&level=1&key=" + kKey;
}
std::string report(int user, int level) {
  return "user_id=" + std::to_string(user) + "&level=" + std::to_string(level) + "&key=" + kKey;
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "pack/p.png", make_png(4, 4));
    write_file(dir_ / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,p.png,CC0\n2,Two?,A,B,C,D,,CC0\n");
    write_file(dir_ / "key", kKey, 0600);
    ASSERT_EQ(admin(db(), {"init"}).status, 0);
    ASSERT_EQ(admin(db(), {"import", (dir_ / "pack").string()}).status, 0);
  }
  std::filesystem::path db() const { return dir_ / "t.db"; }
  void start(const std::vector<std::string>& extra, int stderr_fd = -1) {
    server_ = std::make_unique<ServerProcess>(db(), dir_ / "key", extra, stderr_fd);
  }
  int port() const { return server_->port(); }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Stress, HeldWriteLockLeavesReadsAnsweredAndWritesBusyUntilReleased) {
  start({"--write-deadline-ms", "1500"});
  ASSERT_EQ(post(port(), kRegister, registration("d1")).body, kMarker + "1");
  const std::string before = dump_database(db());
  {
    WriteLockHolder lock(db());
    // Writes waiting for the lock on every worker thread...
    std::atomic<int> writes_answered{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([&, i] {
        // Writes wait for their deadline, then say busy with a hint to come back.
        auto res = i % 2 ? post(port(), kReport, report(1, 5 + i))
                         : post(port(), kRegister, registration("d" + std::to_string(2 + i)));
        EXPECT_EQ(res.status, 503) << i;
        EXPECT_EQ(res.retry_after, "1") << i;
        EXPECT_EQ(res.body.find(kMarker), std::string::npos) << i;
        ++writes_answered;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Nothing that reads waits for the lock (each request would time out after 5 s otherwise).
    struct Read {
      const char* what;
      std::string method, path, body, expect_prefix;
    };
    const Read reads[] = {
        {"health", "GET", "/healthz", "", "ok"},
        {"count", "POST", std::string(trivia_wire::kCountPath), "category_id=135&key=" + std::string(kKey),
         kMarker + "2"},
        {"question", "POST", std::string(trivia_wire::kQuestionPath),
         "android=android&category=135&completed_trivia_id=&current_id=0&key=" + std::string(kKey),
         kMarker + "1^"},
        {"picture", "GET", std::string(trivia_wire::kPicturePrefix) + "0/0/1.png", "", "\x89PNG"},
    };
    HttpConnection c(port());
    for (int round = 0; round < 3; ++round) {
      for (const auto& r : reads) {
        auto res = c.request(r.method, r.path, r.body);
        EXPECT_EQ(res.status, 200) << r.what;
        EXPECT_EQ(res.body.substr(0, r.expect_prefix.size()), r.expect_prefix) << r.what;
      }
    }
    // ...and every read was answered before them.
    EXPECT_EQ(writes_answered.load(), 0);
    for (auto& t : writers) t.join();
    lock.release();
    EXPECT_EQ(dump_database(db()), before);
  }
  EXPECT_EQ(post(port(), kReport, report(1, 7)).body, kMarker + "1");
  EXPECT_EQ(query_one(db(), "SELECT level FROM players WHERE id = 1"), "7");
}

TEST_F(Stress, WritesWaitingWhileLockedCommitTogetherOnceItIsFree) {
  start({"--write-deadline-ms", "10000", "--threads", "4"});
  ASSERT_EQ(post(port(), kRegister, registration("first")).body, kMarker + "1");
  constexpr int kClients = 12;
  std::vector<std::string> answers(kClients);
  {
    WriteLockHolder lock(db());
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        // Half the clients register one device, the others a device each.
        std::string device = i % 2 ? "same" : "own" + std::to_string(i);
        answers[i] = post(port(), kRegister, registration(device)).body;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    lock.release();
    for (auto& t : clients) t.join();
  }
  std::set<std::string> ids;
  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(answers[i].rfind(kMarker, 0), 0u) << answers[i];
    if (i % 2) {
      EXPECT_EQ(answers[i], answers[1]);
    }
    ids.insert(answers[i]);
  }
  EXPECT_EQ(ids.size(), 1u + kClients / 2);
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM players"), std::to_string(2 + kClients / 2));
  EXPECT_EQ(query_one(db(), "SELECT max(id) FROM players"), std::to_string(2 + kClients / 2));
  server_->signal(SIGTERM);
  ASSERT_EQ(server_->wait(), 0);
  // The first write taken waits for the lock alone; everything queued behind it goes in one.
  const std::string log = server_->log();
  auto at = log.find("player writes committed in ");
  ASSERT_NE(at, std::string::npos) << log;
  int transactions = std::stoi(log.substr(at + std::string("player writes committed in ").size()));
  EXPECT_LE(transactions, 4) << log;
}

TEST_F(Stress, FullWriteQueueAnswersBusyAtOnce) {
  start({"--write-deadline-ms", "1500", "--write-queue", "1", "--threads", "4"});
  ASSERT_EQ(post(port(), kRegister, registration("d1")).body, kMarker + "1");
  constexpr int kClients = 8;
  std::vector<HttpResponse> answers(kClients);
  {
    WriteLockHolder lock(db());
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] { answers[i] = post(port(), kReport, report(1, 2 + i)); });
    }
    for (auto& t : clients) t.join();  // all answered while the lock is still held
  }
  int queue_full = 0;
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.retry_after, "1");
    if (a.body.find("too many player writes waiting") != std::string::npos) ++queue_full;
  }
  // At most one write with the writer and one in the queue: the rest were turned away at once.
  EXPECT_GE(queue_full, kClients - 2);
}

TEST_F(Stress, StalledStderrNeitherStopsRequestsNorTheExit) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  start({"--log-buffer-kib", "64"}, pipefd[1]);
  close(pipefd[1]);
  constexpr int kRequests = 10000;
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      HttpConnection c(port());
      for (int i = 0; i < kRequests / 4; ++i) {
        if (c.request("GET", "/healthz").status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kRequests);

  // Once the log moves again, one line says how many lines it lost.
  fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  std::string logged;
  auto read_available = [&] {
    char buf[65536];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) logged.append(buf, static_cast<std::size_t>(n));
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (logged.find("lines dropped") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    read_available();
    EXPECT_EQ(get(port(), "/healthz").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(logged.find("lines dropped while the log output was stalled"), std::string::npos);
  // Stalled again, a SIGTERM still ends the server promptly.
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(std::chrono::seconds(5)), 0);
  close(pipefd[0]);
}

TEST_F(Stress, ClosedStderrChangesNothingForClients) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  start({}, pipefd[1]);
  close(pipefd[1]);
  close(pipefd[0]);  // nobody will ever read: every write to it fails
  HttpConnection c(port());
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(c.request("GET", "/healthz").status, 200) << i;
  EXPECT_EQ(post(port(), kRegister, registration("d1")).body, kMarker + "1");
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(std::chrono::seconds(5)), 0);
}

TEST_F(Stress, SecondServerOnAServedAddressRefusesToStart) {
  start({});
  TempDir other;
  write_file(other / "key", kKey, 0600);
  ASSERT_EQ(admin(other / "other.db", {"init"}).status, 0);
  auto r = run_program({RIDORI_SERVER_BIN, "--listen", "127.0.0.1:" + std::to_string(port()), "--db",
                        (other / "other.db").string(), "--access-key-file", (other / "key").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("another server is listening there"), std::string::npos) << r.err;
  // The first one still answers every request from its own database.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(post(port(), kCount, "category_id=135&key=" + std::string(kKey)).body,
              kMarker + "2");
  }
}

TEST_F(Stress, SecondSigtermEndsTheDrainAtOnce) {
  start({"--header-timeout-ms", "60000"});
  HttpConnection in_flight(port());
  in_flight.send_raw("POST " + std::string(trivia_wire::kQuestionPath) + " HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_->signal(SIGTERM);
  // The request that began is waited for...
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kill(server_->pid(), 0), 0);
  // ...until the operator insists.
  server_->signal(SIGTERM);
  EXPECT_EQ(server_->wait(std::chrono::seconds(3)), 1);
  EXPECT_NE(server_->log().find("second signal"), std::string::npos) << server_->log();
}

}  // namespace
}  // namespace server_test

namespace server_test {
namespace {

std::size_t rss_kib(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

TEST_F(Stress, ConnectionCapMakesNewClientsWaitAndMemoryStaysWithinItsBound) {
  constexpr int kCap = 40;
  start({"--max-connections", std::to_string(kCap), "--body-budget-mib", "1", "--log-buffer-kib", "64"});
  std::vector<std::unique_ptr<HttpConnection>> open;
  for (int i = 0; i < kCap; ++i) {
    open.push_back(std::make_unique<HttpConnection>(port()));
    ASSERT_EQ(open.back()->request("GET", "/healthz").status, 200) << i;
  }
  // One more: the kernel takes the connection, the server does not read it yet.
  HttpConnection waiting(port());
  waiting.send_raw("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(waiting.readable_within(std::chrono::milliseconds(300)));
  open.pop_back();  // one closes: the waiting client is served
  auto r = waiting.read_response();
  EXPECT_EQ(r.status, 200);

  // Memory: the documented bound for these flags (server README), with 2 worker threads and a
  // catalogue of two small questions.
  const std::size_t bound_kib = 16 * 1024 + 2 * 1024 + kCap * 128 + 1024 + 64 + 4096;
#ifndef RIDORI_SANITIZED  // a sanitizer's shadow memory and quarantine are not the server's
  EXPECT_LE(rss_kib(server_->pid()), bound_kib);
#else
  (void)bound_kib;
#endif

  // Large bodies past the budget are turned away while the first ones are read. The budget is
  // charged by the bytes that came: 192 KiB of each 200,000-byte body hold 176 KiB (less its free
  // 16 KiB), so five fit in 1 MiB. Each comes from an address of its own, since one address may
  // hold only a quarter of this budget.
  constexpr std::size_t kBody = 200000, kSent = 192 * 1024;
  std::vector<std::unique_ptr<HttpConnection>> large;
  open.resize(20);
  int busy = 0;
  for (int i = 0; i < 8; ++i) {
    large.push_back(std::make_unique<HttpConnection>(port(), "127.0.0." + std::to_string(2 + i)));
    large.back()->send_raw("POST " + kCount + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(kBody) + "\r\n\r\nkey=" + std::string(kSent - 4, 'k'));
    if (large.back()->readable_within(std::chrono::milliseconds(300))) {
      auto res = large.back()->read_response();
      EXPECT_EQ(res.status, 503);
      EXPECT_EQ(res.retry_after, "1");
      ++busy;
    }
  }
  EXPECT_EQ(busy, 3);
  large.clear();
  open.clear();
  server_->signal(SIGTERM);
  ASSERT_EQ(server_->wait(), 0);
  const std::string log = server_->log();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("the cap (--max-connections): new ones wait"), 1u) << log;
  EXPECT_EQ(count("accepting freely again"), 1u) << log;
}

}  // namespace
}  // namespace server_test
