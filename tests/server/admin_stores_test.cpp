// ridori-admin on a PostgreSQL database, and `copy` between the two kinds of store.
#include <gtest/gtest.h>

#include <thread>

#include "support.h"
#include "tests/support/pg_cluster.h"

namespace server_test {
namespace {

class AdminStores : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const testing_support::PgDatabase db = testing_support::fresh_pg_database("admin", error);
    ASSERT_TRUE(db.cluster) << error;
    cluster_ = db.cluster, name_ = db.name, pg_ = db.conninfo;
    write_file(dir_ / "pack/questions.csv",
               std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,p.png,CC0\n");
    write_file(dir_ / "pack/p.png", make_png(4, 4));
  }
  std::string pack() const { return (dir_ / "pack").string(); }
  std::string sqlite() const { return (dir_ / "t.db").string(); }

  testing_support::PgCluster* cluster_ = nullptr;
  std::string name_, pg_;
  TempDir dir_;
};

TEST_F(AdminStores, CommandsWorkOnPostgreSQL) {
  EXPECT_EQ(admin(pg_, {"init"}).status, 0);
  auto imported = admin(pg_, {"import", pack()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 2 questions into category 135 (2 new, 0 updated)\n");
  EXPECT_EQ(admin(pg_, {"list"}).out, "1\t135\t1\tactive\t-\tOne?\n2\t135\t2\tactive\tpicture\tTwo?\n");
  EXPECT_EQ(admin(pg_, {"deactivate", "2"}).status, 0);
  EXPECT_EQ(admin(pg_, {"count"}).out, "category 135: 1 active, 1 inactive\n");
  EXPECT_EQ(admin(pg_, {"players"}).out, "");
  // The same tool on a connection URI reaches the same database.
  EXPECT_EQ(admin(cluster_->uri(name_), {"count"}).out, "category 135: 1 active, 1 inactive\n");
}

TEST_F(AdminStores, CopyMovesADatabaseBothWaysAllOrNothing) {
  ASSERT_EQ(admin(sqlite(), {"init"}).status, 0);
  ASSERT_EQ(admin(sqlite(), {"import", pack()}).status, 0);
  ASSERT_EQ(admin(sqlite(), {"deactivate", "1"}).status, 0);
  const std::string listing = admin(sqlite(), {"list"}).out;

  auto copy = run_program({RIDORI_ADMIN_BIN, "copy", "--from", sqlite(), "--to", pg_});
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(copy.out, "copied 2 questions, 1 pictures, 0 players\nnew players get ids from 1, new questions from 3\n");
  EXPECT_EQ(admin(pg_, {"list"}).out, listing);

  // Back into a fresh SQLite file: byte-identical pictures and the same rows; only the generation
  // counter is the new file's own.
  const std::string back = (dir_ / "back.db").string();
  ASSERT_EQ(run_program({RIDORI_ADMIN_BIN, "copy", "--from", pg_, "--to", back}).status, 0);
  auto rows = [](std::string dump) { return dump.erase(dump.find("generation|"), dump.find("== pictures") - dump.find("generation|")); };
  EXPECT_EQ(rows(dump_database(back)), rows(dump_database(sqlite())));

  // Into a database that holds rows: refused, nothing changed, no password repeated.
  const std::string before = admin(pg_, {"list"}).out;
  auto refused = run_program({RIDORI_ADMIN_BIN, "copy", "--from", sqlite(), "--to",
                              pg_ + " password=hunter2secret"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("nothing changed"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("hunter2secret"), std::string::npos) << refused.err;
  EXPECT_EQ(admin(pg_, {"list"}).out, before);
}

TEST_F(AdminStores, CopyAndRestoreArgumentsAreChecked) {
  const std::vector<std::vector<std::string>> cases = {
      {"copy", "--from", sqlite()},
      {"copy", "--to", pg_},
      {"copy", "--from", pg_, "--to", pg_},
      {"--db", pg_, "copy", "--from", sqlite(), "--to", pg_},
      {"--db", pg_, "count", "--from", sqlite()},
      {"restore", "--from", sqlite()},
      {"restore", "--from", sqlite(), "--to", pg_, "--id-margin", "0"},
      {"restore", "--from", sqlite(), "--to", pg_, "--id-margin", "x"},
      {"copy", "--from", sqlite(), "--to", pg_, "--id-margin", "5"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{RIDORI_ADMIN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A source file that does not exist is named, and nothing is created.
  auto missing = run_program({RIDORI_ADMIN_BIN, "copy", "--from", (dir_ / "none.db").string(), "--to", pg_});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.db"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.db"));
}

// restore puts a backup in place of a database a server is using, in one step: the server goes on
// without a restart, serves the backup's questions, and gives new devices ids past every id the
// replaced data handed out (also after a second restore, and for a device registered after the
// backup was made). A database that cannot tell which ids it gave needs --id-margin.
class AdminRestore : public ::testing::TestWithParam<bool /* PostgreSQL */> {
 protected:
  void SetUp() override {
    write_file(dir_ / "key", kKey, 0600);
    write_file(dir_ / "pack/questions.csv", std::string(kPackHeader) + "1,One?,A,B,C,D,,CC0\n2,Two?,A,B,C,D,,CC0\n");
    write_file(dir_ / "more/questions.csv", std::string(kPackHeader) + "3,Three?,A,B,C,D,,CC0\n");
  }
  // A fresh database's --db string.
  std::string fresh(const std::string& name) {
    if (!GetParam()) return (dir_ / (name + ".db")).string();
    std::string error;
    const auto db = testing_support::fresh_pg_database(name, error);
    EXPECT_TRUE(db.cluster) << error;
    return db.conninfo;
  }
  RunResult restore(const std::string& from, const std::string& to, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{RIDORI_ADMIN_BIN, "restore", "--from", from, "--to", to};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_program(argv);
  }
  TempDir dir_;
};

TEST_P(AdminRestore, MovesTheIdsPastWhatTheReplacedDatabaseHandedOut) {
  const std::string db = fresh("live"), backup = fresh("backup");
  if (!GetParam()) {
    ASSERT_EQ(admin(db, {"init"}).status, 0);
  }
  ASSERT_EQ(admin(db, {"import", (dir_ / "pack").string()}).status, 0);
  ServerProcess server(db, dir_ / "key", {"--refresh-ms", "50"});
  ASSERT_GT(server.port(), 0);
  auto id_of = [&](const std::string& device) {
    return marker_value(post(server.port(), kRegister, register_body(device, 1)));
  };
  for (const char* device : {"a", "b", "c"}) ASSERT_GT(id_of(device), 0);
  if (GetParam()) {
    ASSERT_EQ(run_program({RIDORI_ADMIN_BIN, "copy", "--from", db, "--to", backup}).status, 0);
  } else {
    exec_sql(db, "VACUUM INTO '" + backup + "'");
  }
  EXPECT_EQ(id_of("d"), 4);
  EXPECT_EQ(id_of("e"), 5);
  EXPECT_EQ(admin(db, {"delete-player", "5"}).status, 0);
  ASSERT_EQ(admin(db, {"import", (dir_ / "more").string()}).status, 0);

  auto r = restore(backup, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "restored 2 questions, 0 pictures, 3 players\nnew players get ids from 6, new questions from 4\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (marker_value(post(server.port(), kCount, count_body())) != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(marker_value(post(server.port(), kCount, count_body())), 2);
  EXPECT_EQ(id_of("f"), 6);
  EXPECT_EQ(id_of("d"), 7);  // registered after the backup: a new id, never 4 again
  EXPECT_EQ(id_of("a"), 1);  // from the backup
  // Again from the same backup: the marks of the first restore hold.
  ASSERT_EQ(restore(backup, db).status, 0);
  EXPECT_EQ(id_of("g"), 8);
  EXPECT_EQ(admin(db, {"players"}).out,
            "1\ta\tAndroid\tRIDORI\t135\t1\n2\tb\tAndroid\tRIDORI\t135\t1\n3\tc\tAndroid\tRIDORI\t135\t1\n"
            "8\tg\tAndroid\tRIDORI\t135\t1\n");

  // A database that lost its data tells no marks: refused, nothing made, unless a margin is given.
  const std::string lost = fresh("lost");
  auto refused = restore(backup, lost);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--id-margin"), std::string::npos) << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  if (!GetParam()) {
    EXPECT_FALSE(std::filesystem::exists(lost));
  }
  auto margin = restore(backup, lost, {"--id-margin", "100"});
  ASSERT_EQ(margin.status, 0) << margin.err;
  EXPECT_NE(margin.out.find("new players get ids from 104, new questions from 103\n"), std::string::npos) << margin.out;
}

INSTANTIATE_TEST_SUITE_P(Stores, AdminRestore, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "postgresql" : "sqlite"; });

}  // namespace
}  // namespace server_test
