// Start-up checks, timeouts, catalogue refresh and the drain on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "protocol/trivia_wire.h"
#include "support.h"

namespace server_test {
namespace {


TEST(ServerStart, RefusesBadAccessKeyFiles) {
  struct Case {
    const char* what;
    std::string content;
    int mode;  // -1: no file
  };
  const Case cases[] = {
      {"missing file", "", -1},
      {"readable by others", std::string(kKey) + "\n", 0604},
      {"readable by group", std::string(kKey) + "\n", 0640},
      {"writable by group", std::string(kKey) + "\n", 0620},
      {"too short", "0123456789abcdef0123456789abcde\n", 0600},
      {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", 0600},
      {"trailing text", std::string(kKey) + "\nmore\n", 0600},
      {"empty", "", 0600},
      {"a FIFO", "", -2},
      {"a directory", "", -3},
      {"second key bad", std::string(kKey) + "\n0123456789abcdef\n", 0600},
      {"blank line between keys", std::string(kKey) + "\n\n" + kKey + "\n", 0600},
      {"three keys", std::string(kKey) + "\n" + kKey + "\n" + kKey + "\n", 0600},
  };
  for (const auto& c : cases) {
    TempDir d;
    if (c.mode >= 0) write_file(d / "key", c.content, c.mode);
    if (c.mode == -2) {
      ASSERT_EQ(mkfifo((d / "key").c_str(), 0600), 0);
    }
    if (c.mode == -3) std::filesystem::create_directory(d / "key");
    auto r = run_program({RIDORI_SERVER_BIN, "--listen", "127.0.0.1:0", "--db",
                          (d / "t.db").string(), "--access-key-file", (d / "key").string()});
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find("access key file"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << c.what;
    EXPECT_FALSE(std::filesystem::exists(d / "t.db")) << c.what;
  }
}

// While a key is replaced the file holds the new and the old key: both open every exchange,
// anything else is still refused with nothing stored.
TEST(ServerStart, AcceptsBothKeysOfAFileThatHoldsTwo) {
  const std::string next = "fedcba9876543210fedcba9876543210";
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"LF", next + "\n" + kKey + "\n"},
      {"CRLF, no final line end", next + "\r\n" + kKey},
  };
  for (const auto& c : cases) {
    TempDir d;
    write_file(d / "key", c.file, 0600);
    ServerProcess server(d / "t.db", d / "key");
    ASSERT_GT(server.port(), 0) << c.what;
    for (const std::string& k : {next, std::string(kKey)}) {
      auto r = post(server.port(), kCount, "category_id=135&key=" + k);
      EXPECT_EQ(r.status, 200) << c.what;
      EXPECT_EQ(r.body, kMarker + "0") << c.what;
    }
    const std::string before = dump_database(d / "t.db");
    for (const std::string& k : {std::string("0123456789abcdef0123456789abcdee"), next + kKey, std::string("")}) {
      auto r = post(server.port(), std::string(trivia_wire::kRegisterPath),
                    "device_id=d&device_type=android&game=g&category_id=135&level=1&key=" + k);
      EXPECT_EQ(r.status, 403) << c.what << " " << k;
    }
    EXPECT_EQ(dump_database(d / "t.db"), before) << c.what;
    EXPECT_TRUE(server.wait_for_log("two access keys accepted")) << c.what;
    EXPECT_EQ(server.log().find(next), std::string::npos) << c.what;
  }
}

// The site is served from plain files inside its directory only: a root that is not a directory,
// has no page, or holds a symbolic link (to anything) stops the start with one line.
TEST(ServerStart, RefusesAWebRootThatIsNotPlainFiles) {
  struct Case {
    const char* what;
    std::function<std::string(const std::filesystem::path&)> make;  // returns the --web-root
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path& d) { return (d / "none").string(); }},
      {"a file", [](const std::filesystem::path& d) { write_file(d / "f", "x", 0644); return (d / "f").string(); }},
      {"no page", [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "site");
         write_file(d / "site" / "ridori.js", "x", 0644);
         return (d / "site").string();
       }},
      {"a link out", [](const std::filesystem::path& d) {
         std::filesystem::create_directories(d / "site" / "sub");
         write_file(d / "site" / "index.html", "<p>", 0644);
         std::filesystem::create_symlink(d / "key", d / "site" / "sub" / "key.txt");
         return (d / "site").string();
       }},
      {"the root a link", [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "real");
         write_file(d / "real" / "index.html", "<p>", 0644);
         std::filesystem::create_directory_symlink(d / "real", d / "site");
         return (d / "site").string();
       }},
  };
  for (const auto& c : cases) {
    TempDir d;
    write_file(d / "key", std::string(kKey) + "\n", 0600);
    const std::string root = c.make(d.path());
    auto r = run_program({RIDORI_SERVER_BIN, "--listen", "127.0.0.1:0", "--db", (d / "t.db").string(),
                          "--access-key-file", (d / "key").string(), "--web-root", root});
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("--web-root"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(d / "t.db")) << c.what;
  }
}

TEST(ServerStart, RefusesBadArguments) {
  TempDir d;
  write_file(d / "key", kKey, 0600);
  const std::string db = (d / "t.db").string(), key = (d / "key").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--db", db},                                              // no key file
      {"--access-key-file", key},                                // no database
      {"--db", db, "--access-key-file", key, "--threads", "0"},
      {"--db", db, "--access-key-file", key, "--listen", "127.0.0.1"},
      {"--db", db, "--access-key-file", key, "--listen", "nohost:80"},
      {"--db", db, "--access-key-file", key, "--listen", "127.0.0.1:70000"},
      {"--db", db, "--access-key-file", key, "--bogus"},
      {"--db", db, "--access-key-file", key, "--drain-idle-ms", "-1"},
      {"--db", db, "--access-key-file", key, "--trusted-proxy", "10.0.0.0/33"},
      {"--db", db, "--access-key-file", key, "--trusted-proxy", "nginx.internal"},
      {"--db", db, "--access-key-file", key, "--body-min-rate", "fast"},
      {"--db", (d / "missing-dir/t.db").string(), "--access-key-file", key},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{RIDORI_SERVER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  auto help = run_program({RIDORI_SERVER_BIN, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--access-key-file"), std::string::npos);
}

class RunningServer : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
    write_file(dir_ / "key", kKey, 0600);
    ASSERT_EQ(admin(db(), {"import", (dir_ / "pack").string()}).status, 2);  // no init yet
    ASSERT_EQ(admin(db(), {"init"}).status, 0);
    ASSERT_EQ(admin(db(), {"import", (dir_ / "pack").string()}).status, 0);
  }
  std::filesystem::path db() const { return dir_ / "t.db"; }
  std::string count() {
    return post(server_->port(), kCount, std::string("category_id=135&key=") + kKey).body;
  }
  void start(const std::vector<std::string>& extra) {
    server_ = std::make_unique<ServerProcess>(db(), dir_ / "key", extra);
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(RunningServer, HeaderTimeoutClosesTheConnection) {
  start({"--header-timeout-ms", "300"});
  HttpConnection partial(server_->port());
  partial.send_raw("POST " + kQuestion + " HTTP/1.1\r\nHost: x\r\n");
  HttpConnection idle(server_->port());
  EXPECT_TRUE(partial.closed_within(std::chrono::seconds(3)));
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(3)));
  // A connection that keeps its requests coming stays usable meanwhile.
  HttpConnection busy(server_->port());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(busy.request("GET", "/healthz").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST_F(RunningServer, PicksUpAdminChangesWhileRunning) {
  start({"--refresh-ms", "50"});
  EXPECT_EQ(count(), kMarker + "2");
  ASSERT_EQ(admin(db(), {"deactivate", "1"}).status, 0);
  write_file(dir_ / "more/questions.csv", std::string(kPackHeader) + "3,Three?,A,B,C,D,,CC0\n4,Four?,A,B,C,D,,CC0\n");
  ASSERT_EQ(admin(db(), {"import", (dir_ / "more").string()}).status, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count() != kMarker + "3" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(count(), kMarker + "3");
  // The deactivated question is neither handed out again nor served, even when it is the open one.
  auto r = post(server_->port(), kQuestion,
                std::string("android=android&category=135&completed_trivia_id=&current_id=1&key=") + kKey);
  EXPECT_EQ(r.body.substr(0, kMarker.size() + 2), kMarker + "2^");
}

// Pictures live in the server's picture file, mapped from its state directory: a refresh reads
// from the store only the pictures whose digest changed, and writes nothing when none did.
TEST_F(RunningServer, ARefreshReadsAndWritesOnlyThePicturesThatChanged) {
  const auto state = dir_ / "state";
  write_file(state / "pictures-99999999.bin", "left by a server that no longer runs");
  auto pack = [&](const std::string& second) {
    write_file(dir_ / "pics/p3.png", make_png(10, 10));
    write_file(dir_ / "pics/p4.png", second);
    write_file(dir_ / "pics/p5.png", make_png(12, 12));
    write_file(dir_ / "pics/questions.csv", std::string(kPackHeader) + "3,Three?,A,B,C,D,p3.png,CC0\n" +
                                                 "4,Four?,A,B,C,D,p4.png,CC0\n5,Five?,A,B,C,D,p5.png,CC0\n");
    ASSERT_EQ(admin(db(), {"import", (dir_ / "pics").string()}).status, 0);
  };
  auto served = [&](int id) {
    return get(server_->port(), "/trivia/trivia_images/0/0/" + std::to_string(id) + ".png").body;
  };
  auto stored = [&](int id) { return stored_picture(db(), id); };
  auto loads = [&](std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string log;
    while (std::count(log.begin(), log.end(), '\n') < static_cast<long>(n) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      log.clear();
      std::istringstream lines(server_->log());
      for (std::string line; std::getline(lines, line);) {
        if (line.find(" catalogue: generation") != std::string::npos) log += line + "\n";
      }
    }
    return log;
  };
  pack(make_png(11, 11));
  start({"--refresh-ms", "50", "--state-dir", state.string()});
  ASSERT_GT(server_->port(), 0);
  EXPECT_FALSE(std::filesystem::exists(state / "pictures-99999999.bin"));
  const auto file = state / ("pictures-" + std::to_string(server_->pid()) + ".bin");
  EXPECT_NE(read_file("/proc/" + std::to_string(server_->pid()) + "/maps").find(file.string()),
            std::string::npos);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  for (int id : {3, 4, 5}) EXPECT_EQ(served(id), stored(id)) << id;

  pack(make_png(11, 11));  // the same pictures again: a new generation, nothing to read
  std::string log = loads(1);
  EXPECT_NE(log.find(", 0 pictures read (picture file unchanged)"), std::string::npos) << log;
  struct stat same {};
  ASSERT_EQ(stat(file.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);
  EXPECT_EQ(same.st_size, before.st_size);
  EXPECT_EQ(same.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  const std::string old3 = served(3), old5 = served(5);
  pack(make_png(13, 13));  // one picture changed: read and added, the others kept
  log = loads(2);
  EXPECT_NE(log.find(", 1 pictures read (picture file written)"), std::string::npos) << log;
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size + static_cast<off_t>(stored(4).size()));
  EXPECT_EQ(served(4), stored(4));
  EXPECT_EQ(served(3), old3);
  EXPECT_EQ(served(5), old5);
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(file));  // a server takes its file with it
}

// Once most of the picture file is pictures no catalogue shows, a refresh writes a fresh file and
// renames it into place; every picture is then served from the new file.
TEST_F(RunningServer, ARefreshThatReplacesMostPicturesWritesAFreshFile) {
  const auto state = dir_ / "state";
  auto pack = [&](unsigned seed) {
    std::string csv = kPackHeader;
    for (int i = 0; i < 4; ++i) {  // 4 x ~350 KB: more than the 1 MiB of dead pictures tolerated
      write_file(dir_ / "big" / ("p" + std::to_string(i) + ".png"), make_noise_png(460, 260, seed + i));
      csv += std::to_string(10 + i) + ",Q?,A,B,C,D,p" + std::to_string(i) + ".png,CC0\n";
    }
    write_file(dir_ / "big/questions.csv", csv);
    ASSERT_EQ(admin(db(), {"import", (dir_ / "big").string()}).status, 0);
  };
  auto stored = [&](int id) { return stored_picture(db(), id); };
  pack(1);
  start({"--refresh-ms", "50", "--state-dir", state.string()});
  ASSERT_GT(server_->port(), 0);
  const auto file = state / ("pictures-" + std::to_string(server_->pid()) + ".bin");
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  HttpConnection reader(server_->port());  // keeps reading while the refresh runs
  ASSERT_EQ(reader.request("GET", "/trivia/trivia_images/0/0/3.png").body, stored(3));

  pack(100);
  ASSERT_TRUE(server_->wait_for_log(", 4 pictures read (picture file written)")) << server_->log();
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  std::uintmax_t pictures = 0;
  for (int id = 3; id <= 6; ++id) {
    const std::string png = stored(id);
    pictures += png.size();
    EXPECT_EQ(reader.request("GET", "/trivia/trivia_images/0/0/" + std::to_string(id) + ".png").body, png)
        << id;
  }
  EXPECT_EQ(static_cast<std::uintmax_t>(after.st_size), pictures);
}

TEST_F(RunningServer, SigtermAnswersTheRequestInFlightThenExits) {
  start({});
  const std::string body =
      std::string("android=android&category=135&completed_trivia_id=,1&current_id=0&key=") + kKey;
  HttpConnection in_flight(server_->port());
  HttpConnection idle(server_->port());
  ASSERT_EQ(idle.request("GET", "/healthz").status, 200);
  in_flight.send_raw("POST " + kQuestion + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_->signal(SIGTERM);
  // Idle connections are closed and no new ones are taken.
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(3)));
  // Each worker closes its own acceptor, so give them a moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (can_connect(server_->port()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(can_connect(server_->port()));
  in_flight.send_raw(body.substr(10));
  auto r = in_flight.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.substr(0, kMarker.size() + 2), kMarker + "2^");
  EXPECT_EQ(server_->wait(), 0) << server_->log();
}

// Behind a proxy: idle connections outlive the stop by --drain-idle-ms, so the proxy closes them
// (or sends one last request, answered and then closed) instead of writing into a closed one.
TEST_F(RunningServer, SigtermWithDrainIdleAnswersOneMoreRequestPerIdleConnection) {
  start({"--drain-idle-ms", "1500"});
  HttpConnection used(server_->port());
  HttpConnection idle(server_->port());
  ASSERT_EQ(used.request("GET", "/healthz").status, 200);
  ASSERT_EQ(idle.request("GET", "/healthz").status, 200);
  server_->signal(SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (can_connect(server_->port()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(can_connect(server_->port()));
  EXPECT_FALSE(used.closed_within(std::chrono::milliseconds(200)));
  EXPECT_EQ(count(), "");  // no new connection is taken
  auto r = used.request("POST", kCount, std::string("category_id=135&key=") + kKey);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kMarker + "2");
  EXPECT_TRUE(used.closed_within(std::chrono::milliseconds(500)));
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(3)));
  EXPECT_EQ(server_->wait(), 0) << server_->log();
}

// Clients that keep connecting while the server stops: each connection is either refused or
// answered; none that got through is reset or closed unanswered (a proxy would turn that into a
// 502, as it does not send a POST again). New attempts are held off before the listening socket
// closes, and a connection that has not sent its request yet counts as in flight.
TEST_F(RunningServer, ClientsConnectingDuringTheStopAreRefusedOrAnswered) {
  for (const char* drain_idle : {"0", "1000"}) {
    start({"--drain-idle-ms", drain_idle, "--log-requests", "off", "--threads", "4"});
    const int port = server_->port();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, refused{0}, failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i) {
      clients.emplace_back([&] {
        while (!done) {
          HttpConnection c(port);
          if (!c.connected()) {
            ++refused;
            continue;
          }
          auto r = c.request("GET", "/healthz");
          ++(r.received && r.status == 200 ? answered : failed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait(), 0) << server_->log();
    done = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(failed.load(), 0) << "drain-idle " << drain_idle;
    EXPECT_GT(answered.load(), 100) << "drain-idle " << drain_idle;
    EXPECT_GT(refused.load(), 0) << "drain-idle " << drain_idle;
  }
}

}  // namespace
}  // namespace server_test
