// The budget of request-body memory against clients that declare large bodies and trickle them:
// charged by what arrived, a share per client address (the forwarded one behind a trusted
// proxy), and a minimum rate once the grace is over.
#include <gtest/gtest.h>

#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {

constexpr std::size_t kDeclared = 256 * 1024;
// What a trickler sends at once: 128 KiB of body holds 112 KiB of the budget (its free 16 KiB
// aside), whether the body's storage grew in one step or in two.
constexpr std::size_t kPart = 128 * 1024;

class BodyBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
    write_file(dir_ / "key", kKey, 0600);
    ASSERT_EQ(admin(dir_ / "t.db", {"init"}).status, 0);
    ASSERT_EQ(admin(dir_ / "t.db", {"import", (dir_ / "pack").string()}).status, 0);
  }
  // A 1 MiB budget: one address may hold 256 KiB of it.
  void start(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--body-budget-mib", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ServerProcess>(dir_ / "t.db", dir_ / "key", args);
  }
  int port() const { return server_->port(); }

  // A connection that declares a 256 KiB body and sends `sent` bytes of it, then waits.
  std::unique_ptr<HttpConnection> trickle(std::size_t sent, const std::string& from = {},
                                          const std::string& forwarded = {}) {
    auto c = std::make_unique<HttpConnection>(port(), from);
    c->send_raw("POST " + kQuestion + " HTTP/1.1\r\nHost: x\r\n" +
                (forwarded.empty() ? "" : "X-Forwarded-For: " + forwarded + "\r\n") +
                "Content-Length: " + std::to_string(kDeclared) + "\r\n\r\n" + std::string(sent, 'x'));
    return c;
  }
  // Counts the connections the server turned away (503 with Retry-After); the others are still
  // waiting, holding their part of the budget. Waits for `expected` refusals (a loaded machine
  // may take a while), then a little longer for any beyond them.
  static int refused(const std::vector<std::unique_ptr<HttpConnection>>& ts, int expected) {
    auto readable = [&] {
      return std::count_if(ts.begin(), ts.end(), [](const auto& c) {
        return c->readable_within(std::chrono::milliseconds(0));
      });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readable() < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int n = 0;
    for (const auto& c : ts) {
      if (!c->readable_within(std::chrono::milliseconds(0))) continue;
      auto r = c->read_response();
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.retry_after, "1");
      ++n;
    }
    return n;
  }

  // A player with a long completed list (~200 KB): question 1 solved, so question 2 comes next.
  HttpResponse long_list(const std::string& from = {}, const std::string& forwarded = {}) {
    std::string completed = ",1";
    while (completed.size() < 200 * 1000) completed += ",999999";
    HttpConnection c(port(), from);
    std::map<std::string, std::string> headers;
    if (!forwarded.empty()) headers["X-Forwarded-For"] = forwarded;
    return c.request("POST", kQuestion,
                     "android=android&category=135&completed_trivia_id=" + completed +
                         "&current_id=0&key=" + kKey,
                     headers);
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(BodyBudget, ALongListIsServedBesideTricklersFromAnotherAddress) {
  start({"--body-min-rate", "0"});
  // Declaring costs nothing: only what arrives is charged.
  std::vector<std::unique_ptr<HttpConnection>> declared, sending;
  for (int i = 0; i < 200; ++i) declared.push_back(trickle(10));
  EXPECT_EQ(refused(declared, 0), 0);
  // kPart each holds 112 KiB: two fit in one address's share, the rest are turned away.
  for (int i = 0; i < 10; ++i) sending.push_back(trickle(kPart));
  EXPECT_EQ(refused(sending, 8), 8);
  for (int round = 0; round < 3; ++round) {
    auto r = long_list("127.0.0.2");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.rfind(kMarker + "2^", 0), 0u) << r.body.substr(0, 40);
  }
}

TEST_F(BodyBudget, BehindATrustedProxyEachForwardedClientHasItsOwnShare) {
  start({"--body-min-rate", "0", "--trusted-proxy", "127.0.0.1"});
  // One forwarded client trickling is held to its share...
  std::vector<std::unique_ptr<HttpConnection>> one, others, spoofed;
  for (int i = 0; i < 10; ++i) one.push_back(trickle(kPart, {}, "203.0.113.7"));
  EXPECT_EQ(refused(one, 8), 8);
  // ...while the pool's other clients are not throttled as one with it or with each other.
  for (int i = 0; i < 4; ++i) others.push_back(trickle(kPart, {}, "198.51.100." + std::to_string(i + 1)));
  EXPECT_EQ(refused(others, 0), 0);
  // What a client wrote into X-Forwarded-For before the proxy's entry changes nothing.
  spoofed.push_back(trickle(kPart, {}, "198.51.100.50, 203.0.113.7"));
  EXPECT_EQ(refused(spoofed, 1), 1);
  auto r = long_list({}, "198.51.100.99");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.rfind(kMarker + "2^", 0), 0u) << r.body.substr(0, 40);
}

// Three times kPart from one client: two fit its share, the third is turned away. Who counts
// as one client: an untrusted peer whatever it forwards, and the addresses of one IPv6 /64.
TEST_F(BodyBudget, AClientIsOnePeerOrWhatATrustedProxyNamesDownToAnIpv6Slash64) {
  start({"--body-min-rate", "0", "--trusted-proxy", "127.0.0.1"});
  struct Case {
    const char* what;
    std::string from;
    std::vector<std::string> forwarded;
    int refused;
  };
  const Case cases[] = {
      {"an untrusted peer forwarding three addresses", "127.0.0.2",
       {"198.51.100.1", "198.51.100.2", "198.51.100.3"}, 1},
      {"three addresses of one /64", "", {"2001:db8:0:1::1", "2001:db8:0:1::2", "2001:db8:0:1:ffff::3"}, 1},
      {"three /64s", "", {"2001:db8:0:2::1", "2001:db8:0:3::1", "2001:db8:0:4::1"}, 0},
  };
  std::vector<std::vector<std::unique_ptr<HttpConnection>>> held;  // all stay open: 784 KiB in all
  for (const auto& c : cases) {
    held.emplace_back();
    for (const auto& f : c.forwarded) held.back().push_back(trickle(kPart, c.from, f));
    EXPECT_EQ(refused(held.back(), c.refused), c.refused) << c.what;
  }
}

TEST_F(BodyBudget, ABodySlowerThanTheMinimumRateGets408) {
  start({"--body-grace-ms", "300", "--body-min-rate", "1024"});
  const std::string body = "category_id=135&key=" + std::string(kKey) + "&pad=" + std::string(30000, 'p');
  auto head = [&](std::size_t length) {
    return "POST " + kCount + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // 30 KB at about 30 KB/s keeps well ahead of the minimum...
  HttpConnection steady(port());
  steady.send_raw(head(body.size()));
  // ...while 10 bytes every 100 ms fall behind it once the grace is over.
  HttpConnection slow(port());
  slow.send_raw(head(body.size()));
  const auto start = std::chrono::steady_clock::now();
  bool slow_answered = false;
  HttpResponse slow_reply;
  for (std::size_t at = 0, slow_at = 0; at < body.size(); at += 3000) {
    steady.send_raw(body.substr(at, 3000));
    if (!slow_answered) {
      if (slow.readable_within(std::chrono::milliseconds(100))) {
        slow_reply = slow.read_response();
        slow_answered = true;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
      } else {
        slow.send_raw(body.substr(slow_at, 10));
        slow_at += 10;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  auto r = steady.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kMarker + "2");
  ASSERT_TRUE(slow_answered);
  EXPECT_EQ(slow_reply.status, 408);
  EXPECT_TRUE(slow.closed_within(std::chrono::seconds(3)));
}

}  // namespace
}  // namespace server_test
