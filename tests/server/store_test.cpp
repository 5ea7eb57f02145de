// The storage interface, one table of behaviours run against both stores: a SQLite file and a
// database in a throwaway PostgreSQL cluster.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "store/store.h"
#include "support.h"
#include "tests/support/pg_cluster.h"

namespace server_test {
namespace {

using trivia_store::PackQuestion;
using trivia_store::Store;

// A picture's bytes need not be text: NUL, high bytes, the separator's first byte.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\x01\xff^^^", 16);

// Where the imports of these tests keep their pictures.
trivia_store::MemoryPictures pictures;

// The picture goes into the shared pictures object, which the imports then receive beside the
// questions. An empty png makes a question without a picture.
PackQuestion pack_question(std::int64_t position, const std::string& text,
                           const std::string& png = "") {
  // In field order: position, question text, the correct answer A, the three wrong ones B, C and
  // D, and the licence.
  PackQuestion q{position, text, "A", "B", "C", "D", "CC0"};
  pictures.attach(q, png);
  return q;
}

enum class Kind { sqlite, postgresql };
// The names end up in the names of the generated tests, where GoogleTest allows only letters,
// digits and underscores.
std::string kind_name(Kind k) { return k == Kind::sqlite ? "sqlite" : "postgresql"; }

// A fresh, empty database of one kind: its --db string and a way to run raw SQL on it.
class Database {
 public:
  explicit Database(Kind kind) : kind_(kind) {
    // The counter is shared by all objects of the class, so SQLite files get different names
    // within one run: t0.db, t1.db and so on.
    static std::atomic<int> serial{0};
    if (kind == Kind::sqlite) {
      db_ = (dir_ / ("t" + std::to_string(serial++) + ".db")).string();
      return;
    }
    std::string error;
    const testing_support::PgDatabase db = testing_support::fresh_pg_database("store", error);
    if (!db.cluster) {
      // A constructor cannot use the ASSERT macros, because they return from the function on
      // failure. The failure is recorded instead, and the database string stays empty.
      ADD_FAILURE() << "PostgreSQL cluster: " << error;
      return;
    }
    cluster_ = db.cluster, name_ = db.name, db_ = db.conninfo;
  }
  const std::string& db() const { return db_; }
  // Create mode makes the tables where they are missing, so a second open of the same database
  // finds them and works on the same data.
  std::unique_ptr<Store> open() const { return trivia_store::open_store(db_, trivia_store::OpenMode::create); }
  // The statement runs on a connection of its own, beside any store that is open. That lets a test
  // build or alter tables in ways the storage interface does not offer.
  void sql(const std::string& statement) const {
    if (kind_ == Kind::postgresql) {
      bool ok = false;
      cluster_->query(name_, statement, &ok);
      ASSERT_TRUE(ok) << statement;
      return;
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    // An EXPECT, so that a failing statement is reported and the handle is still closed below.
    EXPECT_EQ(sqlite3_exec(h, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(h);
    sqlite3_close(h);
  }
  // The first column of the first row of `query`, as text.
  std::string value(const std::string& query) const {
    // Used to look at tables directly where the interface hides the detail, such as how many rows
    // picture_bytes holds.
    if (kind_ == Kind::postgresql) return cluster_->query(name_, query);
    return server_test::query_one(db_, query);
  }

 private:
  Kind kind_;
  TempDir dir_;
  // Stays null for SQLite, so the kind must be checked before it is used. The cluster belongs to
  // the test support code and is not freed here.
  testing_support::PgCluster* cluster_ = nullptr;
  std::string name_;
  std::string db_;
};

// Everything a store holds, as text, for "nothing changed" and "copied whole" checks.
std::string contents(Store& s) {
  // The generation has the first line to itself, so the copy tests can cut it off at the first
  // newline and compare the rows alone. A generation that cannot be read shows as -1.
  std::string out = "generation " + std::to_string(s.generation().value_or(-1)) + "\n";
  for (const auto& q : s.all_questions().value_or(std::vector<trivia_store::Question>{})) {
    out += std::to_string(q.id) + "|" + q.category + "|" + std::to_string(q.position) + "|" +
           q.question + "|" + q.correct + "|" + q.wrong1 + "|" + q.wrong2 + "|" + q.wrong3 + "|" +
           q.licence + "|" + (q.has_picture ? "picture" : "-") + "|" + (q.active ? "on" : "off");
    // Bytes are asked for only while the question is active, because picture() gives nothing for a
    // deactivated one. An inactive question still shows whether it has a picture through its flag.
    if (q.active && q.has_picture) out += "|png " + s.picture(q.id).value_or("(none)");
    out += "\n";
  }
  for (const auto& p : s.players().value_or(std::vector<trivia_store::Player>{})) {
    out += "player " + std::to_string(p.id) + "|" + p.device_id + "|" + p.device_type + "|" +
           p.game + "|" + p.category + "|" + std::to_string(p.level) + "\n";
  }
  return out;
}

// Every test of this fixture runs once per kind of store, so an expectation written here must hold
// for SQLite and PostgreSQL alike.
class StoreCases : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    store_ = db_.open();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may use
    // the store without checking it again.
    ASSERT_TRUE(store_);
  }
  Store& store() { return *store_; }

  // Declared before the store, so it is destroyed after it: the connection closes before the
  // temporary directory with the SQLite file goes.
  Database db_{GetParam()};
  std::unique_ptr<Store> store_;
};

TEST_P(StoreCases, FreshDatabaseIsEmptyAndOpensAgain) {
  // The generation is an optional, and an empty one does not equal 0. The check therefore also
  // fails when the read itself fails.
  EXPECT_EQ(store().generation(), 0);
  EXPECT_EQ(store().active_questions()->size(), 0u);
  EXPECT_EQ(store().players()->size(), 0u);
  EXPECT_EQ(store().counts()->size(), 0u);
  EXPECT_EQ(store().picture(1), std::nullopt);
  // Asking for a picture that does not exist gives an empty result, and that must not count as a
  // failure of the store.
  EXPECT_FALSE(store().unavailable());
  // A second connection (a worker, another replica) finds the tables and creates nothing.
  auto again = db_.open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->generation(), 0);
}

// A question is recognised by its category and position. The first pack gets ids 1 to 3, so
// position 20 is id 2 throughout.
TEST_P(StoreCases, ImportInsertsThenUpdatesInPlaceKeepingIds) {
  auto first = store().import_pack(
      "135", {pack_question(10, "Ten?"), pack_question(20, "Twenty?", kPng),
              pack_question(30, "\xC3\x9Cn\xC3\xAF\x63\xC3\xB8" "d\xC3\xA9 \xE2\x9C\x93?")}, pictures);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->inserted, 3u);
  // One import moves the generation by one, however many questions it brings.
  EXPECT_EQ(store().generation(), 1);
  // Categories sort by their bytes ("135" < "B" < "b"), questions by position.
  ASSERT_TRUE(store().import_pack("b", {pack_question(2, "b2"), pack_question(1, "b1")}, pictures));
  ASSERT_TRUE(store().import_pack("B", {pack_question(1, "B1")}, pictures));
  std::vector<std::string> order;
  const auto active = store().active_questions();
  ASSERT_TRUE(active);
  for (const auto& q : *active) order.push_back(q.category + ":" + q.question);
  EXPECT_EQ(order, (std::vector<std::string>{"135:Ten?", "135:Twenty?",
                                             "135:\xC3\x9Cn\xC3\xAF\x63\xC3\xB8" "d\xC3\xA9 \xE2\x9C\x93?",
                                             "B:B1", "b:b1", "b:b2"}));
  EXPECT_EQ(store().picture(2), kPng);

  // Again: one text changed, the picture dropped, one position new.
  auto second = store().import_pack(
      "135", {pack_question(20, "Twenty, changed?"), pack_question(10, "Ten?"),
              pack_question(40, "Forty?", kPng)}, pictures);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->inserted, 1u);
  // Position 10 comes again with the same text and still counts as updated, together with position
  // 20.
  EXPECT_EQ(second->updated, 2u);
  // Four successful imports so far, two into 135 and one each into b and B.
  EXPECT_EQ(store().generation(), 4);
  auto all = *store().all_questions();
  // Three from the first pack, two of b, one of B and the new position 40. Position 30 is missing
  // from the second pack and stays, since an import does not remove what it leaves out.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].id, 1);
  EXPECT_EQ(all[1].id, 2);
  EXPECT_EQ(all[1].question, "Twenty, changed?");
  EXPECT_FALSE(all[1].has_picture);
  EXPECT_EQ(store().picture(2), std::nullopt);
  // Index 3, because category 135 sorts first and its positions are now 10, 20, 30 and 40.
  EXPECT_EQ(all[3].position, 40);
  EXPECT_EQ(all[3].id, 7);  // after the three of b and B
  EXPECT_EQ(store().picture(7), kPng);
}

TEST_P(StoreCases, DeactivatedQuestionsLeaveCirculationAndStayOut) {
  ASSERT_TRUE(store().import_pack("135", {pack_question(1, "One?"), pack_question(2, "Two?", kPng)}, pictures));
  EXPECT_EQ(store().set_active(2, false), trivia_store::ActiveResult::changed);
  // One step for the import and one for the deactivation.
  EXPECT_EQ(store().generation(), 2);
  EXPECT_EQ(store().active_questions()->size(), 1u);
  EXPECT_EQ(store().picture(2), std::nullopt);
  const std::string before = contents(store());
  // An unknown id has a result of its own. It must neither mark the store as unavailable nor
  // change anything, the generation included.
  EXPECT_EQ(store().set_active(99, false), trivia_store::ActiveResult::no_question);
  EXPECT_FALSE(store().unavailable());
  EXPECT_EQ(contents(store()), before);
  // The import updates question 2 but does not switch it on again, so the counts below stay at one
  // active and one inactive.
  ASSERT_TRUE(store().import_pack("135", {pack_question(2, "Two again?", kPng)}, pictures));
  auto counts = *store().counts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].active, 1);
  EXPECT_EQ(counts[0].inactive, 1);
}

TEST_P(StoreCases, OneIdPerDeviceAndLevelsOnlyRise) {
  trivia_store::Registration reg{"devA", "Android", "RIDORI", "135", 5};
  auto first = store().register_player(reg);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  // A repeated registration finds the same id whether its level is lower or higher. After levels
  // 5, 3 and 9 the stored level is 9.
  reg.level = 3;
  EXPECT_EQ(store().register_player(reg), first);
  reg.level = 9;
  EXPECT_EQ(store().register_player(reg), first);
  EXPECT_EQ(store().players()->at(0).level, 9);
  auto second = store().register_player({"devB", "Android", "RIDORI", "135", 0});
  EXPECT_EQ(second, 2);  // the repeats used up no id

  struct Case {
    std::int64_t user, level;
    trivia_store::ReportResult want;
    std::int64_t stored;  // devA's level afterwards
  };
  // The cases run in order and build on each other. Level 12 raises the stored 9, and the later
  // reports of 4 and 12 leave it at 12 but still count as recorded. The unknown user creates no
  // player and leaves devA alone.
  const Case cases[] = {
      {*first, 12, trivia_store::ReportResult::recorded, 12},
      {*first, 4, trivia_store::ReportResult::recorded, 12},
      {*first, 12, trivia_store::ReportResult::recorded, 12},
      {987654, 50, trivia_store::ReportResult::unknown_user, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store().report_progress(c.user, c.level), c.want) << c.user << " " << c.level;
    EXPECT_EQ(store().players()->at(0).level, c.stored);
  }
  EXPECT_EQ(store().players()->size(), 2u);
}

// One batch of registrations (new devices and known ones, whose names need quoting in a list)
// and reports commits whole, each write given its own outcome in its own place.
TEST_P(StoreCases, OneBatchAppliesEveryWriteInItsPlace) {
  // These are awkward in a PostgreSQL array literal: without quotes the word NULL would be read as
  // a null, outer spaces would be dropped, and commas and braces would split the list.
  const std::vector<std::string> devices = {"a\"b", "c\\d", "e,f", "{g}", "NULL", " h "};
  // The kind is left at its default, which stands for a registration; the report helper below sets
  // it explicitly.
  auto reg = [](const std::string& device, std::int64_t level) {
    trivia_store::PlayerWrite w;
    w.registration = {device, "Android", "RIDORI", "135", level};
    return w;
  };
  auto report = [](std::int64_t user, std::int64_t level) {
    trivia_store::PlayerWrite w;
    w.kind = trivia_store::PlayerWrite::Kind::report;
    w.user_id = user, w.level = level;
    return w;
  };
  ASSERT_TRUE(store().register_player({devices[0], "Android", "RIDORI", "135", 1}));  // id 1
  ASSERT_TRUE(store().register_player({devices[1], "Android", "RIDORI", "135", 1}));  // id 2
  // New and known devices and reports are mixed on purpose, so that an outcome written to the
  // wrong place shows up in the index checks below.
  std::vector<trivia_store::PlayerWrite> writes = {
      report(2, 7),        reg(devices[5], 3), reg(devices[0], 4), report(99, 5),
      reg(devices[2], 1),  reg(devices[3], 2), report(1, 6),       reg(devices[4], 8),
      reg(devices[1], 0)};
  // An absolute point in time, which covers the whole batch and not each write separately.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The outcomes are written back into the same vector, each in the entry of its own write. The
  // report for user 99 finds nobody, yet the batch still commits.
  ASSERT_EQ(store().apply_writes(writes, deadline), trivia_store::BatchResult::committed);
  using R = trivia_store::ReportResult;
  EXPECT_EQ(writes[0].report, R::recorded);
  EXPECT_EQ(writes[2].player_id, 1);
  EXPECT_EQ(writes[3].report, R::unknown_user);
  EXPECT_EQ(writes[6].report, R::recorded);
  EXPECT_EQ(writes[8].player_id, 2);
  // The ids are compared as a set, so the test does not fix which new device gets which. They must
  // be 3 to 6 without a gap: the repeats of known devices used up none.
  std::set<std::int64_t> fresh = {writes[1].player_id, writes[4].player_id, writes[5].player_id,
                                  writes[7].player_id};
  EXPECT_EQ(fresh, (std::set<std::int64_t>{3, 4, 5, 6}));
  std::map<std::string, std::int64_t> levels;
  const auto players = store().players();
  ASSERT_TRUE(players);
  for (const auto& p : *players) levels[p.device_id] = p.level;
  // The highest level wins whatever its source. The first device has 1, then 4 from its
  // registration and 6 from its report; the second has 7 from its report, and the later
  // registration at 0 does not lower it.
  EXPECT_EQ(levels, (std::map<std::string, std::int64_t>{{devices[0], 6}, {devices[1], 7},
                                                          {devices[2], 1}, {devices[3], 2},
                                                          {devices[4], 8}, {devices[5], 3}}));
}

// Tables of version 1 (pictures without digests): read as they are by a reading store, upgraded
// by a writing one, which gives every stored picture its digest.
TEST_P(StoreCases, OlderTablesAreReadAsTheyAreAndUpgradedByAWriter) {
  // A database of its own is needed, because SetUp has already created the current tables in the
  // fixture's one.
  Database old(GetParam());
  const bool pg = GetParam() == Kind::postgresql;
  // The older tables are made with raw SQL in each database's own dialect. Both variants hold the
  // same data: generation 3 and one question whose picture is the bytes 89 50 4e 47.
  old.sql(std::string(pg ? "CREATE TABLE meta(key text PRIMARY KEY, value bigint NOT NULL)"
                         : "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)") +
          "; INSERT INTO meta VALUES('schema_version', 1), ('generation', 3);" +
          (pg ? "CREATE TABLE questions(id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                "category text NOT NULL, position bigint NOT NULL, question text NOT NULL, "
                "correct text NOT NULL, wrong1 text NOT NULL, wrong2 text NOT NULL, "
                "wrong3 text NOT NULL, licence text NOT NULL, has_picture boolean NOT NULL, "
                "active boolean NOT NULL DEFAULT true, UNIQUE(category, position));"
                "CREATE TABLE pictures(question_id bigint PRIMARY KEY REFERENCES questions(id), "
                "png bytea NOT NULL);"
                "CREATE TABLE players(id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                "device_id text NOT NULL UNIQUE, device_type text NOT NULL, game text NOT NULL, "
                "category text NOT NULL, level bigint NOT NULL);"
                "INSERT INTO questions(category, position, question, correct, wrong1, wrong2, "
                "wrong3, licence, has_picture) VALUES('135', 1, 'One?', 'A', 'B', 'C', 'D', 'CC0', true);"
                "INSERT INTO pictures VALUES(1, '\\x89504e47');"
              : "CREATE TABLE questions(id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL, "
                "position INTEGER NOT NULL, question TEXT NOT NULL, correct TEXT NOT NULL, "
                "wrong1 TEXT NOT NULL, wrong2 TEXT NOT NULL, wrong3 TEXT NOT NULL, "
                "licence TEXT NOT NULL, has_picture INTEGER NOT NULL, active INTEGER NOT NULL "
                "DEFAULT 1, UNIQUE(category, position));"
                "CREATE TABLE pictures(question_id INTEGER PRIMARY KEY REFERENCES questions(id), "
                "png BLOB NOT NULL);"
                "CREATE TABLE players(id INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT NOT NULL "
                "UNIQUE, device_type TEXT NOT NULL, game TEXT NOT NULL, category TEXT NOT NULL, "
                "level INTEGER NOT NULL);"
                "INSERT INTO questions(category, position, question, correct, wrong1, wrong2, "
                "wrong3, licence, has_picture) VALUES('135', 1, 'One?', 'A', 'B', 'C', 'D', 'CC0', 1);"
                "INSERT INTO pictures VALUES(1, x'89504e47');"));
  // The same four bytes that the SQL above stores as hexadecimal.
  const std::string png("\x89PNG", 4);
  // The reading store must come before the writer, because the writer upgrades the tables and
  // there would be no old ones left to read.
  auto reader = trivia_store::open_store(old.db(), trivia_store::OpenMode::read_only);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->counts()->at(0).active, 1);
  EXPECT_EQ(reader->picture(1), png);
  EXPECT_EQ(reader->generation(), 3);
  EXPECT_FALSE(reader->import_pack("135", {}, pictures));  // reading only
  // The reader is closed before the writer opens and changes the tables.
  reader.reset();

  // Opened without a mode, the store is writable and brings the older tables up to date.
  auto writer = trivia_store::open_store(old.db());
  ASSERT_TRUE(writer);
  // The picture must read back the same after the upgrade.
  EXPECT_EQ(writer->picture(1), png);
  // Collects the digest of each question that read_catalogue hands over, so that the stored values
  // can be compared with ones computed here.
  struct Digests final : trivia_store::CatalogueReader {
    std::vector<std::int64_t> contents(std::int64_t, std::vector<trivia_store::Question> qs) override {
      for (const auto& q : qs) digests.push_back(q.picture_digest);
      return {};
    }
    bool picture(std::int64_t, std::string_view) override { return true; }
    std::vector<std::string> digests;
  } read;
  ASSERT_TRUE(writer->read_catalogue(read));
  // The stored digest must equal the one computed from the bytes. There is one question, so the
  // list has one entry.
  EXPECT_EQ(read.digests, std::vector<std::string>{trivia_store::picture_digest(png)});
  // The upgrade changes how pictures are kept and not what the catalogue holds, so the generation
  // does not move.
  EXPECT_EQ(writer->generation(), 3);
  // A re-import with the same picture keeps it; another one replaces it.
  ASSERT_TRUE(writer->import_pack("135", {pack_question(1, "One?", png)}, pictures));
  EXPECT_EQ(writer->picture(1), png);
  ASSERT_TRUE(writer->import_pack("135", {pack_question(1, "One?", kPng)}, pictures));
  EXPECT_EQ(writer->picture(1), kPng);
}

// Pictures are kept once per content: a question that takes another picture leaves the bytes
// another question still shows, and bytes no question shows any more go.
TEST_P(StoreCases, PictureBytesAreSharedAndDroppedWhenNoQuestionShowsThem) {
  const std::string other("\x89PNG other", 10);
  ASSERT_TRUE(store().import_pack("135", {pack_question(1, "One?", kPng), pack_question(2, "Two?", kPng)},
                                  pictures));
  // Two questions show the same bytes, which are stored in one row. The count comes from raw SQL
  // because the interface does not reveal the sharing.
  EXPECT_EQ(db_.value("SELECT count(*) FROM picture_bytes"), "1");
  ASSERT_TRUE(store().import_pack("135", {pack_question(1, "One?", other)}, pictures));
  EXPECT_EQ(store().picture(1), other);
  EXPECT_EQ(store().picture(2), kPng);
  // Question 1 now shows the other picture, while question 2 still needs the first one, so both
  // contents are kept.
  EXPECT_EQ(db_.value("SELECT count(*) FROM picture_bytes"), "2");
  // Importing the question without a picture takes away the last use of kPng. The row count falls
  // from two to one, and the row that stays is the picture of question 1.
  ASSERT_TRUE(store().import_pack("135", {pack_question(2, "Two?")}, pictures));
  EXPECT_EQ(store().picture(2), std::nullopt);
  EXPECT_EQ(db_.value("SELECT count(*) FROM picture_bytes"), "1");
}

TEST_P(StoreCases, NewerSchemaIsRefused) {
  // The version is raised by raw SQL behind the open store; the open that follows meets a database
  // one step newer than this code knows.
  db_.sql("UPDATE meta SET value = " + std::to_string(trivia_store::kSchemaVersion + 1) +
          " WHERE key = 'schema_version'");
  // Even create mode, which Database::open uses, gives null here.
  EXPECT_EQ(db_.open(), nullptr);
}

// No id is given twice: a deleted player's id stays used, and the marks say what was handed out.
// A question goes out of circulation and back, and only a change moves the generation.
TEST_P(StoreCases, DeletedPlayersKeepTheirIdsUsedAndQuestionsComeBack) {
  ASSERT_TRUE(store().import_pack("135", {pack_question(1, "One?"), pack_question(2, "Two?")}, pictures));
  for (const char* device : {"a", "b", "c"}) ASSERT_TRUE(store().register_player({device, "Android", "RIDORI", "135", 1}));
  EXPECT_EQ(store().delete_player(3), trivia_store::DeleteResult::deleted);
  // Deleting the same player again gives the same answer as an id that was never handed out.
  EXPECT_EQ(store().delete_player(3), trivia_store::DeleteResult::no_player);
  EXPECT_EQ(store().delete_player(99), trivia_store::DeleteResult::no_player);
  auto marks = store().id_marks();
  ASSERT_TRUE(marks);
  // The mark stays at 3 although two players remain, because it records the highest id given out
  // and not the number of rows.
  EXPECT_EQ(marks->players, 3);
  EXPECT_EQ(marks->questions, 2);
  // The deleted device registers again as a new player: a, b and c had ids 1 to 3, so the next one
  // is 4.
  EXPECT_EQ(store().register_player({"c", "Android", "RIDORI", "135", 1}), 4);  // not 3 again
  EXPECT_EQ(store().players()->size(), 3u);

  const auto generation = store().generation();
  // The question is already active, so the call reports no change, and the generation check below
  // confirms that nothing moved.
  EXPECT_EQ(store().set_active(1, true), trivia_store::ActiveResult::unchanged);
  EXPECT_EQ(store().generation(), generation);
  EXPECT_EQ(store().set_active(1, false), trivia_store::ActiveResult::changed);
  EXPECT_EQ(store().set_active(1, false), trivia_store::ActiveResult::unchanged);
  EXPECT_EQ(store().active_questions()->size(), 1u);
  EXPECT_EQ(store().set_active(1, true), trivia_store::ActiveResult::changed);
  EXPECT_EQ(store().active_questions()->size(), 2u);
  // Four calls were made for question 1, and two of them changed it, off and on again. The
  // generation moves by those two.
  EXPECT_EQ(store().generation(), *generation + 2);
  EXPECT_EQ(store().set_active(99, true), trivia_store::ActiveResult::no_question);
}

// The last argument turns the parameter into the end of the test's name, so a failure shows which
// store it happened on.
INSTANTIATE_TEST_SUITE_P(Stores, StoreCases, ::testing::Values(Kind::sqlite, Kind::postgresql),
                         [](const auto& p) { return kind_name(p.param); });

// Whole-database copy, each direction.
class CopyCases : public ::testing::TestWithParam<std::pair<Kind, Kind>> {};

TEST_P(CopyCases, CopiesEverythingWithIdsOrNothing) {
  Database from(GetParam().first), to(GetParam().second);
  auto source = from.open();
  ASSERT_TRUE(source);
  // The questions get ids 1 to 3 here, and the one of category 7 gets id 4. The copy must carry
  // these ids over unchanged.
  ASSERT_TRUE(source->import_pack("135", {pack_question(1, "One?", kPng), pack_question(2, "Two?"),
                                          pack_question(3, "Three?", kPng)}, pictures));
  ASSERT_TRUE(source->import_pack("7", {pack_question(1, "Seven?")}, pictures));
  ASSERT_EQ(source->set_active(3, false), trivia_store::ActiveResult::changed);
  ASSERT_TRUE(source->register_player({"devA", "Android", "RIDORI", "135", 4}));
  ASSERT_TRUE(source->register_player({"devB", "Android", "RIDORI", "135", 8}));
  // Taken after all changes to the source, as the one text that both copies are compared with.
  const std::string source_rows = contents(*source);

  auto target = to.open();
  ASSERT_TRUE(target);
  {
    // A load that is dropped before its commit leaves nothing behind.
    auto abandoned = target->begin_copy_in();
    ASSERT_TRUE(abandoned);
    // All the rows go into the load, but the block ends without a commit, and the destruction of
    // the load must discard them.
    ASSERT_TRUE(source->copy_out(*abandoned));
  }
  // The target must be empty again for another reason too: begin_copy_in refuses one that holds
  // data, so the real copy below depends on it.
  EXPECT_EQ(target->all_questions()->size(), 0u);
  EXPECT_EQ(target->players()->size(), 0u);

  auto load = target->begin_copy_in();
  ASSERT_TRUE(load);
  ASSERT_TRUE(source->copy_out(*load));
  ASSERT_TRUE(load->commit());
  load.reset();
  const std::string target_rows = contents(*target);
  // Same rows and ids; only the target's generation differs (moved so servers reload).
  EXPECT_EQ(target_rows.substr(target_rows.find('\n')), source_rows.substr(source_rows.find('\n')));
  // The one committed load moved the generation from 0 to 1, and the dropped one did not. The
  // source stands at 3 after two imports and a deactivation.
  EXPECT_EQ(target->generation(), 1);
  // Inactive questions travel with their pictures: a copy of the copy is the same again.
  Database back(GetParam().first);
  // The third database is of the source's kind, so a pair of different kinds also makes the round
  // trip and any loss in either direction shows.
  auto again = back.open();
  auto reload = again->begin_copy_in();
  ASSERT_TRUE(reload);
  ASSERT_TRUE(target->copy_out(*reload));
  ASSERT_TRUE(reload->commit());
  reload.reset();
  auto third = contents(*again);
  EXPECT_EQ(third.substr(third.find('\n')), source_rows.substr(source_rows.find('\n')));

  // New rows in the target continue after the copied ids.
  EXPECT_EQ(target->register_player({"devC", "Android", "RIDORI", "135", 0}), 3);
  ASSERT_TRUE(target->import_pack("135", {pack_question(9, "Nine?")}, pictures));
  // Category 135 now has positions 1, 2, 3 and 9 and sorts before 7, which puts the new question
  // at index 3. Its id is 5 because the copied questions hold 1 to 4.
  EXPECT_EQ(target->all_questions()->at(3).question, "Nine?");
  EXPECT_EQ(target->all_questions()->at(3).id, 5);

  // A second copy into the now non-empty target is refused and changes nothing.
  const std::string before = contents(*target);
  EXPECT_EQ(target->begin_copy_in(), nullptr);
  // The text includes the generation, so a refused copy must not move that either.
  EXPECT_EQ(contents(*target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CopyCases,
    ::testing::Values(std::pair{Kind::sqlite, Kind::postgresql},
                      std::pair{Kind::postgresql, Kind::sqlite},
                      std::pair{Kind::postgresql, Kind::postgresql}),
    [](const auto& p) {
      // Gives names such as sqlite_to_postgresql, joined with underscores because GoogleTest does
      // not accept other punctuation in them.
      return kind_name(p.param.first) + "_to_" + kind_name(p.param.second);
    });

}  // namespace
}  // namespace server_test
