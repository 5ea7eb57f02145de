// The store and the engine's start on a disk that is full, failing or read-only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "engine/platform/engine_setup.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/store/key_value_store.h"
#include "tests/faults/power_cut_vfs.h"
#include "tests/support/engine_harness.h"

namespace {

using Entries = std::vector<std::pair<std::string, engine::KeyValueStore::Value>>;

// What another reader of the file sees (the last committed state), bypassing the store.
Entries file_entries(const std::string& path) {
  // Stays empty when the file cannot be opened or has no kv table, so a missing profile compares
  // as no entries. The read-only open never creates the file.
  Entries out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key, value FROM kv ORDER BY key", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The stored type is kept, so comparing entries also checks it: an integer 4 is not equal
        // to the text "4".
        if (sqlite3_column_type(s, 1) == SQLITE_INTEGER)
          out.emplace_back(key, static_cast<std::int64_t>(sqlite3_column_int64(s, 1)));
        else
          out.emplace_back(key, std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
      }
    }
    sqlite3_finalize(s);
  }
  // Outside the if because a failed open can still hand back a handle that has to be closed;
  // closing null does nothing.
  sqlite3_close_v2(db);
  return out;
}

// Gives each test its own temporary directory and collects log lines of level warn and above in
// errors_, so that a test can count them. Tests that loop over cases share one path and one list,
// and so clear both between cases.
class DiskFault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_temp_dir();
    engine::log::set_sink([this](engine::log::Level level, const std::string& tag, const std::string& text) {
      if (level >= engine::log::Level::warn) errors_.push_back(tag + ": " + text);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it is taken out before the fixture goes away.
    engine::log::set_sink({});
    testing_support::remove_tree(dir_);
  }
  std::string path() const { return dir_ + "/profile.db"; }
  std::string dir_;
  std::vector<std::string> errors_;
  faults::PowerCutVfs vfs_;
};

// Each case runs through a good flush, two failing ones with a new value written between them, and
// a good one again. Memory has to move on while the file stands still, and then the file has to
// catch up in one flush.
TEST_F(DiskFault, AFailingFlushKeepsTheFileAndTheValuesAndTheNextGoodFlushWritesThemAll) {
  const struct {
    const char* name;
    int code;
  } cases[] = {{"disk_full", SQLITE_FULL}, {"write_error", SQLITE_IOERR_WRITE}};
  for (const auto& c : cases) {
    std::filesystem::remove(path());
    errors_.clear();
    engine::KeyValueStore store(path());
    store.write_int("level", 3);
    store.write_string("completed_trivia_id", ",57");
    ASSERT_TRUE(store.flush()) << c.name;
    // The state to hold on to during the fault: completed_trivia_id ",57" and level 3. Neither
    // level 4 nor points may show up in the file until the fault is lifted.
    const Entries flushed = file_entries(path());

    vfs_.set_write_error(c.code);
    store.write_int("level", 4);
    store.write_string("completed_trivia_id", ",57,58");
    EXPECT_FALSE(store.flush()) << c.name;
    // Written after the first failure, so the last flush has to save both what was pending then
    // and what came later.
    store.write_int("points", 90);
    EXPECT_FALSE(store.flush()) << c.name;
    EXPECT_EQ(errors_.size(), 1u) << c.name << ": one line for a run of failing flushes";
    EXPECT_EQ(store.read_int("level"), 4) << c.name << ": the game goes on with the values in memory";
    EXPECT_EQ(store.read_string("completed_trivia_id"), ",57,58") << c.name;
    EXPECT_EQ(store.read_string("level"), "4") << c.name << ": a held value reads as a stored one";
    // level, completed_trivia_id and points: a held value replaces the stored one under its key
    // and adds no second entry.
    EXPECT_EQ(store.entries().size(), 3u) << c.name;
    EXPECT_EQ(file_entries(path()), flushed) << c.name << ": the file keeps the last flushed state";

    vfs_.set_write_error(0);
    EXPECT_TRUE(store.flush()) << c.name;
    // Listed in key order, as file_entries() sorts them.
    const Entries all = {{"completed_trivia_id", std::string(",57,58")},
                         {"level", std::int64_t{4}},
                         {"points", std::int64_t{90}}};
    EXPECT_EQ(file_entries(path()), all) << c.name << ": the next flush writes everything";
    // Still the one line from the first failure: recovering logs nothing at warn or above.
    EXPECT_EQ(errors_.size(), 1u) << c.name;
  }
}

TEST_F(DiskFault, AStoreThatCannotBeWrittenAtStartPlaysOnInMemoryFromTheFilesValues) {
  // The directory's name goes into a URI to open the file read-only: '?', '#' and '%' must stay
  // part of the name.
  for (const char* dir : {"plain", "what?mode=rwc", "100%25", "a#b", "sp ace"}) {
    // Put into a URI unescaped, "100%25" would decode to "100%", "a#b" would end at "a", and
    // everything after the '?' in "what?mode=rwc" would be read as a parameter. Each would open
    // some other path than the one the profile was written to.
    const std::string file = dir_ + "/" + dir + "/profile.db";
    std::filesystem::create_directories(dir_ + "/" + dir);
    {
      engine::KeyValueStore store(file);
      store.write_int("level", 7);
      store.write_string("device_id", "abc");
      ASSERT_TRUE(store.flush()) << dir;
    }
    // Taken once the first store has been destroyed at the end of its block, so nothing else has
    // the file open.
    const Entries before = file_entries(file);
    errors_.clear();
    // Set before the store is constructed, because the choice to run in memory is made at opening.
    vfs_.set_read_only(true);
    {
      engine::KeyValueStore store(file);
      ASSERT_EQ(errors_.size(), 1u) << dir << ": one clear line";
      EXPECT_NE(errors_[0].find("nothing is saved"), std::string::npos) << errors_[0];
      EXPECT_NE(errors_[0].find("its values"), std::string::npos) << errors_[0];
      EXPECT_EQ(store.moved_aside_to(), "") << "a sound file is never moved aside for a read-only disk";
      EXPECT_EQ(store.read_int("level"), 7) << dir << ": the player's values, not a fresh profile";
      EXPECT_EQ(store.read_string("device_id"), "abc") << dir;
      store.write_int("level", 8);
      // True although nothing reaches the file: here the memory database is the store's final
      // place. A store opened on a full disk answers false instead, since it still means to save.
      EXPECT_TRUE(store.flush());
      EXPECT_EQ(store.read_int("level"), 8);
      // Lifted in the middle of the run to show that the store does not go back to the file, and
      // needed by the next directory, whose first store has to write.
      vfs_.set_read_only(false);
      store.write_int("level", 9);
      EXPECT_TRUE(store.flush());
      EXPECT_EQ(store.path(), ":memory:") << "a read-only file stays read-only for the run";
    }
    // Still level 7, though 8 and 9 were written and flushed during the run.
    EXPECT_EQ(file_entries(file), before) << dir << ": the file is left as it was";
    EXPECT_EQ(errors_.size(), 1u) << dir;
  }
}

// A disk that is full (or failing) when the store opens: the run plays on in memory, every flush
// tries the file again, and the first one that can write it saves everything the run wrote. A
// platform that saves its files elsewhere (the browser's) hears of each write of the file, that
// first one included, and of nothing while the values live in memory.
TEST_F(DiskFault, AStoreOpenedOnAFullDiskSavesTheRunOnceThereIsRoom) {
  // The after_flush hook is handed over through the engine's setup, so this test starts the engine
  // even though it makes its stores itself.
  engine::EngineSetup setup;
  setup.writable_dir = dir_ + "/engine";
  std::vector<std::string> saved;
  setup.platform.after_flush = [&saved](const std::string& file) { saved.push_back(file); };
  std::string error;
  ASSERT_TRUE(engine::start_engine(setup, &error)) << error;
  // Stops the engine on every way out, a failed ASSERT included. Declared after saved, it is
  // destroyed first, so the hook's reference to saved is valid until the engine has stopped.
  struct Stop {
    ~Stop() { engine::stop_engine(); }
  } stop;
  const struct {
    const char* name;
    bool stored_before;  // a profile at level 2 on disk, or a first start
    int code;
  } cases[] = {{"full_with_a_profile", true, SQLITE_FULL},
               {"failing_with_a_profile", true, SQLITE_IOERR_WRITE},
               {"full_at_the_first_start", false, SQLITE_FULL}};
  for (const auto& c : cases) {
    // The log and shared-memory files go too: a write-ahead log left by the case before belongs to
    // a database that no longer exists.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
    if (c.stored_before) {
      engine::KeyValueStore store(path());
      store.write_int("level", 2);
      store.write_string("device_id", "abc");
      ASSERT_TRUE(store.flush()) << c.name;
    }
    // Compares raw bytes, not rows, so any change to the file shows. A missing file reads as an
    // empty string, which is what the first-start case begins with.
    const auto bytes = [&] {
      std::ifstream in(path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    errors_.clear();
    std::vector<std::string> infos;
    engine::log::set_sink([&](engine::log::Level level, const std::string& tag, const std::string& text) {
      (level >= engine::log::Level::warn ? errors_ : infos).push_back(tag + ": " + text);
    });
    vfs_.set_write_error(c.code);
    // Drops what the flush that prepared the profile reported; from here the list holds only this
    // run's saves.
    saved.clear();
    {
      engine::KeyValueStore store(path());
      ASSERT_EQ(errors_.size(), 1u) << c.name;
      EXPECT_NE(errors_[0].find("saved there once it can be written"), std::string::npos) << errors_[0];
      // The old profile can still be read while writes fail, so level 2 is carried into memory;
      // without a file the level reads as 0.
      EXPECT_EQ(store.read_int("level"), c.stored_before ? 2 : 0) << c.name;
      store.write_int("level", 3);
      EXPECT_FALSE(store.flush()) << c.name << ": not saved yet";
      store.write_int("level", 4);
      store.write_string("completed_trivia_id", ",57");
      EXPECT_FALSE(store.flush()) << c.name;
      EXPECT_EQ(bytes(), before) << c.name << ": the file as it was while the disk is full";
      EXPECT_EQ(saved, std::vector<std::string>{}) << c.name << ": nothing to save while in memory";

      vfs_.set_write_error(0);
      store.write_int("points", 90);
      EXPECT_TRUE(store.flush()) << c.name << ": room again";
      // Exactly one call for the flush that got through, and none for the two that failed before
      // it.
      EXPECT_EQ(saved, std::vector<std::string>{path()}) << c.name << ": the platform hears of the save";
      Entries want = {{"completed_trivia_id", std::string(",57")}, {"level", std::int64_t{4}},
                      {"points", std::int64_t{90}}};
      // Position 1 keeps key order: completed_trivia_id, device_id, level, points. The run never
      // wrote device_id, so finding it shows that the file's own values survive the save.
      if (c.stored_before) want.insert(want.begin() + 1, {"device_id", std::string("abc")});
      EXPECT_EQ(file_entries(path()), want) << c.name << ": everything the run wrote, and the file's own values";
      EXPECT_EQ(store.path(), path()) << c.name << ": the store uses the file from now on";
      store.write_int("level", 5);
      EXPECT_TRUE(store.flush()) << c.name;
      EXPECT_EQ(saved, (std::vector<std::string>{path(), path()})) << c.name;
    }
    vfs_.set_write_error(0);
    // A second store on the same path reads 5 from the file, which shows that the value did not
    // live only in the first store's memory.
    EXPECT_EQ(engine::KeyValueStore(path()).read_int("level"), 5) << c.name;
    EXPECT_EQ(errors_.size(), 1u) << c.name << ": one error line for the whole stretch";
    // The recovery line is logged below warn, so it lands in infos and leaves the count in errors_
    // at one.
    ASSERT_EQ(infos.size(), 1u) << c.name << ": and one line when the file is written again";
    EXPECT_NE(infos[0].find("can be written again"), std::string::npos) << infos[0];
  }
}

TEST_F(DiskFault, ADataDirectoryThatCannotBeMadeGivesOneLineAndAGameWithoutSaving) {
  // With a regular file as its parent, the directory ridori cannot be created, whatever rights the
  // test runs with.
  std::ofstream(dir_ + "/file") << "a file where the directory would go";
  engine::EngineSetup setup;
  setup.writable_dir = dir_ + "/file/ridori";
  setup.store_file = "profile.db";
  std::string error;
  // The start succeeds all the same: a missing data directory costs the saves, not the game.
  ASSERT_TRUE(engine::start_engine(setup, &error)) << error;
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find(setup.writable_dir), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("without saving"), std::string::npos) << errors_[0];
  EXPECT_EQ(engine::FileUtils::instance().writable_path(), "");
  engine::KeyValueStore* store = engine::KeyValueStore::shared();
  ASSERT_NE(store, nullptr);
  store->write_int("level", 2);
  EXPECT_TRUE(store->flush());
  EXPECT_EQ(store->read_int("level"), 2);
  // With an empty writable path, joining it to store_file would give the bare relative name
  // "profile.db", which would land wherever the test was started.
  EXPECT_FALSE(std::filesystem::exists("profile.db")) << "nothing lands in the working directory";
  engine::stop_engine();
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(DiskFault, WhatAnInterruptedWriteLeftIsClearedAtStartAndNothingElse) {
  const std::string data = dir_ + "/data";
  // A directory whose name fits the pattern of a leftover; the sweep has to leave it alone.
  std::filesystem::create_directories(data + "/sub.tmp-12");
  const std::string running = std::to_string(::getpid());
  // A leftover is a name, ".tmp-", a decimal process id and optionally a dash with 1 to 16
  // lowercase hex digits. The kept names each break one part of that: no id, nothing before
  // ".tmp-", a letter in the id, a dash with nothing after it, XYZ as hex, or 17 digits. Names
  // with this process's own id fit the pattern but belong to a live process.
  const std::vector<std::pair<std::string, bool>> files = {
      {"57.png.tmp-99999999", false},  // as earlier versions named them
      {"57.png.tmp-99999999-0123456789abcdef", false},
      {"57.png.tmp-99999999-00ff", false},
      {"57.png", true}, {"notes.tmp-", true}, {".tmp-77", true}, {"58.png.tmp-9x", true}, {"profile.db", true},
      {"58.png.tmp-99999999-", true}, {"58.png.tmp-99999999-XYZ", true},
      {"58.png.tmp-99999999-0123456789abcdef0", true},
      {"59.png.tmp-" + running, true},  // a running process's write in progress
      {"59.png.tmp-" + running + "-00000000000000ff", true}};
  for (const auto& [name, kept] : files) std::ofstream(data + "/" + name) << "x";
  std::string error;
  // Setting the path is what runs the sweep, so the files have to be in place before this call.
  ASSERT_TRUE(engine::FileUtils::instance().set_writable_path(data, &error)) << error;
  for (const auto& [name, kept] : files)
    EXPECT_EQ(std::filesystem::exists(data + "/" + name), kept) << name;
  EXPECT_TRUE(std::filesystem::is_directory(data + "/sub.tmp-12")) << "only regular files are removed";
}

// The temporary file of a whole-or-nothing write is named so that nobody can plant a link or a file
// there beforehand: the process id (for the sweep above) and a random part, new for every write.
TEST_F(DiskFault, TemporaryFilesHaveNamesNobodyCanPlantALinkAt) {
  const std::string target = dir_ + "/precious.txt", file = dir_ + "/57.png";
  std::ofstream(target) << "precious";
  // Where earlier versions wrote: a link there is left alone, and so is what it points to.
  const std::string old_name = file + ".tmp-" + std::to_string(::getpid());
  // The link sits at the name made of the target and process id alone. A write going through that
  // name would follow the link and overwrite precious.txt.
  ASSERT_EQ(::symlink(target.c_str(), old_name.c_str()), 0);
  std::string error;
  ASSERT_TRUE(engine::write_file_atomically(file, "picture", &error)) << error;
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(old_name));

  std::vector<std::string> names;
  // Makes each write step fail with EIO, since the temporary name is otherwise gone by the time
  // the call returns; the error text still carries it.
  engine::set_file_fault([](engine::FileStep step, std::size_t) { return step == engine::FileStep::write ? EIO : 0; });
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(engine::write_file_atomically(file, "picture", &error));
    // The temporary file's path is the text between the first pair of single quotes in the error.
    const std::size_t open = error.find('\''), close = error.find('\'', open + 1);
    names.push_back(error.substr(open + 1, close - open - 1));
  }
  // The fault is set for the whole process, so it is removed before anything else writes a file.
  engine::set_file_fault({});
  // Dots in the path become "[.]" so that they match only a dot: "57.png" turns into "57[.]png".
  const std::regex form(std::regex_replace(file, std::regex("[.]"), "[.]") + "[.]tmp-" + std::to_string(::getpid()) +
                        "-[0-9a-f]{16}");
  for (const std::string& n : names) EXPECT_TRUE(std::regex_match(n, form)) << n;
  // Same target and same process both times, so only the random part can make the names differ.
  EXPECT_NE(names[0], names[1]);
  for (const std::string& n : names) EXPECT_FALSE(std::filesystem::exists(n)) << "a failed write leaves nothing";
}

}  // namespace

namespace {

// A kv table the store did not make gives wrong answers (no primary key: writes add rows, reads
// return the first); it is treated like a damaged file: moved aside untouched, one line, a fresh start.
using StoreShape = DiskFault;

// Runs on the DiskFault fixture under a second suite name. Every table starts with level 7, so
// reading 7 means the file was taken over and reading 0 means a fresh one was started.
TEST_F(StoreShape, AKvTableOfAnotherShapeIsMovedAsideAndAFreshOneStarts) {
  const struct {
    const char* name;
    const char* sql;
    bool kept;
  } cases[] = {
      {"the_stores_own", "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID", true},
      {"no_primary_key", "CREATE TABLE kv (key, value)", false},
      {"key_of_any_type", "CREATE TABLE kv (key PRIMARY KEY NOT NULL, value) WITHOUT ROWID", false},
      {"with_rowid", "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value)", false},
      {"a_third_column", "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value, note) WITHOUT ROWID", false},
      {"columns_swapped", "CREATE TABLE kv (value, key TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID", false},
      {"a_view", "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID; "
                 "CREATE VIEW kv AS SELECT key, value FROM t", false},
  };
  for (const auto& c : cases) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
      // SQLite refuses inserts into a plain view, so that case puts its row into the table behind
      // it.
      const std::string insert = std::string(c.name) == "a_view" ? "t" : "kv";
      const std::string sql = std::string(c.sql) + "; INSERT INTO " + insert + " (key, value) VALUES ('level', 7)";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
      // Closed before the bytes are read below, so the copy is of a finished file.
      sqlite3_close(db);
    }
    std::ifstream in(path(), std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), {});
    errors_.clear();
    {
      engine::KeyValueStore store(path());
      EXPECT_EQ(store.moved_aside_to().empty(), c.kept) << c.name;
      EXPECT_EQ(errors_.size(), c.kept ? 0u : 1u) << c.name;
      EXPECT_EQ(store.read_int("level"), c.kept ? 7 : 0) << c.name;
      if (!c.kept) {
        std::ifstream aside(store.moved_aside_to(), std::ios::binary);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files into the
        // test log.
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(aside), {}) == original) << c.name << ": kept as it was";
      }
      // Two writes to one key before the flush: the final check expects a single row holding 9, in
      // the kept table as well as in a fresh one.
      store.write_int("level", 8);
      store.write_int("level", 9);
      ASSERT_TRUE(store.flush()) << c.name;
    }
    const Entries want = {{"level", std::int64_t{9}}};
    EXPECT_EQ(file_entries(path()), want) << c.name << ": one row per key";
  }
}

}  // namespace
