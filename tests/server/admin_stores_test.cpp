// ridori-admin on a PostgreSQL database, and `copy` between the two kinds of store.
#include <gtest/gtest.h>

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
  EXPECT_EQ(copy.out, "copied 2 questions, 1 pictures, 0 players\n");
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

TEST_F(AdminStores, CopyArgumentsAreChecked) {
  const std::vector<std::vector<std::string>> cases = {
      {"copy", "--from", sqlite()},
      {"copy", "--to", pg_},
      {"copy", "--from", pg_, "--to", pg_},
      {"--db", pg_, "copy", "--from", sqlite(), "--to", pg_},
      {"--db", pg_, "count", "--from", sqlite()},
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

}  // namespace
}  // namespace server_test
