// The server and the admin tool beside what an operator's machine does to their files: another
// process holding the write lock at start, standard descriptors closed, a store that is missing,
// or deleted or replaced while the server runs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support.h"
#include "tests/support/pg_cluster.h"

namespace server_test {
namespace {

// The values are pasted in without form encoding, so a device name with & or = in it would split
// the body. Only the device differs from call to call, so the same name repeats the same request
// exactly.
std::string registration(const std::string& device) {
  return "device_id=" + device + "&device_type=t&game=g&category_id=135&level=1&key=" + kKey;
}
const std::string kCountBody = "category_id=135&key=" + std::string(kKey);

// The search resumes one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa". With "\n" as the text sought, the result is the number of finished
// lines.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The fixture prepares a key file and a two-question pack but no database, because some tests need
// it missing or without the server's tables. Those that want a filled store call make_store.
class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "key", kKey, 0600);
    // The empty field before CC0 is the picture column, so neither question has a picture.
    write_file(dir_ / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
  }
  std::filesystem::path db() const { return dir_ / "t.db"; }
  // Leaves category 135 with two active questions, which is where the expected count of 2 in these
  // tests comes from.
  void make_store(const std::filesystem::path& at) {
    ASSERT_EQ(admin(at, {"init"}).status, 0);
    ASSERT_EQ(admin(at, {"import", (dir_ / "pack").string()}).status, 0);
  }

  TempDir dir_;
};

TEST_F(StoreFiles, AServerStartsBesideAHeldWriteLockAndReadingCommandsNeedNone) {
  make_store(db());
  WriteLockHolder lock(db());
  // The short write deadline bounds how long the registration below can wait for the held lock
  // before its 503.
  ServerProcess server(db(), dir_ / "key", {"--write-deadline-ms", "300"});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(post(server.port(), kCount, kCountBody).body, kMarker + "2");
  // A count only reads and is answered under the foreign lock, while a registration has to write
  // and is refused. The same device gets id 1 after the release, so the refused attempt left no
  // row and used no id.
  EXPECT_EQ(post(server.port(), kRegister, registration("d1")).status, 503);
  struct Case {
    const char* command;
    const char* out;
  };
  // The players listing is expected to be empty because the refused registration stored nothing.
  const Case reads[] = {
      {"count", "category 135: 2 active, 0 inactive\n"},
      {"list", "1\t135\t1\tactive\t-\tOne?\n2\t135\t2\tactive\t-\tTwo?\n"},
      {"players", ""},
  };
  for (const auto& c : reads) {
    auto r = admin(db(), {c.command});
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.command;
  }
  lock.release();
  EXPECT_EQ(post(server.port(), kRegister, registration("d1")).body, kMarker + "1");
}

TEST_F(StoreFiles, AStartThatMustCreateTheTablesWaitsForTheLockSayingSo) {
  // A database file without the server's tables, locked by another process.
  exec_sql(db(), "PRAGMA journal_mode = WAL; CREATE TABLE operator_notes(x)");
  WriteLockHolder lock(db());
  // The lock has to be released from a second thread: the start being tested cannot finish
  // creating its tables until the lock is gone.
  std::thread releaser([&] {
    // The limit lets this thread end, and the join below return, even if the message never
    // appears. The count of messages then fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // The log is read by its path because the server object is still being constructed while this
    // loop runs.
    while (read_file(db().string() + ".server.log").find("waiting for the write lock") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lock.release();
  });
  ServerProcess server(db(), dir_ / "key");
  releaser.join();
  ASSERT_GT(server.port(), 0);
  // Exactly one message: the server announces the wait once and does not repeat it while it goes
  // on trying.
  EXPECT_EQ(occurrences(server.log(), "waiting for the write lock"), 1u) << server.log();
  EXPECT_EQ(post(server.port(), kRegister, registration("d1")).body, kMarker + "1");
}

TEST_F(StoreFiles, AServerRefusesToStartOnAMissingStore) {
  auto r = run_program({RIDORI_SERVER_BIN, "--listen", "127.0.0.1:0", "--db", db().string(),
                        "--access-key-file", (dir_ / "key").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // One newline means that the whole complaint is a single line, and the next check wants the
  // command that creates the store in it.
  EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
  EXPECT_NE(r.err.find("ridori-admin --db " + db().string() + " init"), std::string::npos) << r.err;
  // Opening a SQLite database can create the file and its companions, so a refused start must be
  // seen to leave none of the three behind.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(std::filesystem::exists(db().string() + suffix)) << suffix;
  }
}

// Every write after the file went is refused, /healthz says so, one line in the log says why,
// and what the server still knows is served.
TEST_F(StoreFiles, WritesStopWhenTheStoreFileIsDeletedOrReplaced) {
  // The reason is looked for twice, in the body of /healthz and in the server's log.
  struct Case {
    const char* what;
    const char* reason;
    std::function<void(const std::filesystem::path& db, const std::filesystem::path& other)> act;
  };
  // A rename puts a different file under the same path while the server's open descriptors still
  // lead to the old one. The third case leaves the database file in place and takes away its
  // write-ahead log.
  const Case cases[] = {
      {"database deleted", "the database file was deleted or replaced",
       [](const auto& db, const auto&) { std::filesystem::remove(db); }},
      {"database replaced", "the database file was deleted or replaced",
       [](const auto& db, const auto& other) { std::filesystem::rename(other, db); }},
      {"log deleted", "write-ahead log (-wal) was deleted or replaced",
       [](const auto& db, const auto&) { std::filesystem::remove(db.string() + "-wal"); }},
  };
  for (const auto& c : cases) {
    // A new directory for each case, because the act ruins the store. The key file still comes
    // from the fixture.
    TempDir d;
    const auto here = d / "t.db", other = d / "other.db";
    make_store(here);
    // The replacement is a complete store built the same way, so a write that went to it by
    // mistake could succeed and would show in the query at the end of the loop.
    make_store(other);
    ServerProcess server(here, dir_ / "key", {"--refresh-ms", "100"});
    ASSERT_GT(server.port(), 0) << c.what;
    // A write that succeeds first shows that the refusals below come from the act and not from the
    // setup.
    EXPECT_EQ(post(server.port(), kRegister, registration("before")).body, kMarker + "1") << c.what;
    EXPECT_EQ(get(server.port(), "/healthz").body, "ok") << c.what;

    c.act(here, other);
    // Several attempts in a row show that the refusal lasts and that a later write does not slip
    // through.
    for (int i = 0; i < 5; ++i) {
      auto r = post(server.port(), kRegister, registration("after" + std::to_string(i)));
      EXPECT_EQ(r.status, 503) << c.what << " " << i << ": " << r.body;
      EXPECT_FALSE(r.retry_after.empty()) << c.what;
    }
    // User 1 was registered before the act, so this 503 cannot be about an unknown user.
    EXPECT_EQ(post(server.port(), kReport, "user_id=1&level=9&key=" + std::string(kKey)).status, 503)
        << c.what;
    auto health = get(server.port(), "/healthz");
    EXPECT_EQ(health.status, 503) << c.what;
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(health.body.rfind("store unusable since ", 0), 0u) << c.what << ": " << health.body;
    EXPECT_NE(health.body.find(c.reason), std::string::npos) << c.what << ": " << health.body;
    EXPECT_EQ(post(server.port(), kCount, kCountBody).body, kMarker + "2") << c.what;
    ASSERT_TRUE(server.wait_for_log(c.reason)) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the refresh looked again
    EXPECT_EQ(occurrences(server.log(), c.reason), 1u) << c.what << ": " << server.log();
    // The path now leads to the replacement, so this looks for stray registrations in the file
    // that took the store's place.
    if (c.what == std::string("database replaced")) {
      EXPECT_EQ(query_one(here, "SELECT count(*) FROM players WHERE device_id LIKE 'after%'"), "0");
    }
  }
}

// The import re-encodes its pictures before its one transaction: player writes meanwhile are
// answered as usual.
TEST_F(StoreFiles, PlayerWritesAreAnsweredWhileAnImportRuns) {
  make_store(db());
  std::string csv = kPackHeader;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    // The pair of arguments differs for every i, so no two pictures are made alike: i = 0 gives
    // 200 and 150, i = 299 gives 219 and 157.
    write_file(dir_ / "big" / name, make_png(200 + i % 40, 150 + i / 40));
    // Positions run from 10 to 309 and stay clear of the two questions already stored, so the
    // import adds 300 and the final count is 302.
    csv += std::to_string(10 + i) + ",Q" + std::to_string(i) + "?,A,B,C,D," + name + ",CC0\n";
  }
  write_file(dir_ / "big/questions.csv", csv);
  ServerProcess server(db(), dir_ / "key");
  ASSERT_GT(server.port(), 0);
  // The flag is atomic because both threads use it. The result itself is written by the import
  // thread and read after the join.
  std::atomic<bool> importing{true};
  RunResult imported;
  std::thread import([&] {
    imported = admin(db(), {"import", (dir_ / "big").string(), "--threads", "4"});
    importing = false;
  });
  int answered = 0;
  std::vector<std::string> refused;
  // The first pass runs even if the import has already ended, so at least one registration is
  // tried.
  for (int i = 0; importing || i == 0; ++i) {
    auto r = post(server.port(), kRegister, registration("during" + std::to_string(i)));
    if (r.status == 200) ++answered;
    else refused.push_back(std::to_string(r.status) + " " + r.body);
  }
  import.join();
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_GT(answered, 0);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, first: " << refused.front();
  EXPECT_EQ(admin(db(), {"count"}).out, "category 135: 302 active, 0 inactive\n");
  EXPECT_EQ(query_one(db(), "SELECT count(*) FROM pictures"), "300");
}

// Descriptors 0-2 closed at start: nothing a program writes to stdout or stderr may land in a
// database connection or a client's socket.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one;
  // getsockname then reads back which it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The argument array is built before the fork, so the child has nothing to do but close
// descriptors and exec. Its pointers lead into argv, which must stay unchanged until then.
pid_t spawn_without_stdio(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // This closes 0 to 2 and whatever else was inherited. New descriptors take the lowest free
    // number, so the first files or sockets the program opens could otherwise become its stdout or
    // stderr.
    for (int fd = 0; fd < 1024; ++fd) ::close(fd);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers it
    // shares with the test process.
    _exit(127);
  }
  return pid;
}

// Gives the exit status of a child that ended by itself, and -1 for one killed by a signal or
// still running at the limit.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int ws = 0;
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The killed child is still collected, so that it does not stay behind as a zombie.
      waitpid(pid, &ws, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST_F(StoreFiles, ClosedStandardDescriptorsChangeNothingWithEitherStore) {
  // A pack long enough for the import's progress lines on stderr.
  std::string csv = kPackHeader;
  for (int i = 1; i <= 600; ++i) csv += std::to_string(i) + ",Q" + std::to_string(i) + "?,A,B,C,D,,CC0\n";
  write_file(dir_ / "long/questions.csv", csv);
  std::string error;
  auto* cluster = testing_support::shared_pg_cluster(error);
  ASSERT_TRUE(cluster) << error;
  const std::string pg = cluster->create_database(testing_support::PgCluster::unique_name("stdio"));
  ASSERT_EQ(admin(db(), {"init"}).status, 0);

  for (const std::string& store : {db().string(), pg}) {
    const pid_t import = spawn_without_stdio(
        {RIDORI_ADMIN_BIN, "--db", store, "import", (dir_ / "long").string()});
    ASSERT_EQ(wait_exit(import, std::chrono::seconds(60)), 0) << store;
    EXPECT_EQ(admin(store, {"count"}).out, "category 135: 600 active, 0 inactive\n") << store;

    // The port is chosen beforehand because a server without stdout has no way to announce one.
    const int port = free_port();
    const pid_t server = spawn_without_stdio(
        {RIDORI_SERVER_BIN, "--listen", "127.0.0.1:" + std::to_string(port), "--threads", "2",
         "--db", store, "--access-key-file", (dir_ / "key").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!can_connect(port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Request lines reach the log sink about once a second: writes on both sides of that.
    for (int round = 0; round < 2; ++round) {
      // The first round expects ids 1 to 10 and the second 11 to 20. The bodies are compared
      // whole, so a log line that strayed into a client's socket would fail the check.
      for (int i = 1; i <= 10; ++i) {
        const int id = round * 10 + i;
        EXPECT_EQ(post(port, kRegister, registration("d" + std::to_string(id))).body,
                  kMarker + std::to_string(id))
            << store;
      }
      EXPECT_EQ(post(port, kCount, kCountBody).body, kMarker + "600") << store;
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    ::kill(server, SIGTERM);
    EXPECT_EQ(wait_exit(server, std::chrono::seconds(10)), 0) << store;
    const std::string players = admin(store, {"players"}).out;
    // One line per player: two rounds of ten registrations must all be in the store after the
    // server has stopped.
    EXPECT_EQ(occurrences(players, "\n"), 20u) << store << ": " << players;
  }
}

}  // namespace
}  // namespace server_test
