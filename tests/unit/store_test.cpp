/*
 * Exercises the key-value store against real files: what is written, read back, committed, and
 * kept after reopening. The fixture gives each test its own directory, and most tests open a
 * second store on the same path, so that values come from the file and not from the first object's
 * memory. Commits are observed from outside, through the size of the write-ahead log or the
 * platform's after_flush callback. The damage cases build a bad file first and then check both the
 * file moved aside and the fresh store. The last test reaches the store through a started engine
 * instead of constructing it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/engine_setup.h"
#include "engine/platform/log.h"
#include "engine/store/key_value_store.h"
#include "tests/support/engine_harness.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::make_temp_dir(); }
  void TearDown() override {
    // A test's sink may hold references to locals of its body, so it is cleared here too in case
    // the body ended before doing so itself.
    engine::log::set_sink({});
    testing_support::remove_tree(dir_);
  }
  std::string path() const { return dir_ + "/profile.db"; }
  std::string dir_;
};

TEST_F(StoreFile, MissingKeysReadZeroAndEmptyAndWritesSurviveReopening) {
  {
    // The inner scope destroys this store before the second one opens, so the later reads depend
    // on the file.
    engine::KeyValueStore store(path());
    EXPECT_EQ(store.read_int("level"), 0);
    EXPECT_EQ(store.read_string("device_id"), "");
    store.write_int("level", 7);
    store.write_int("sound_on", -1);
    store.write_string("completed_trivia_id", ",57,1022");
    // The explicit length of 3 keeps the embedded NUL; built from the bare literal, the string
    // would end after "a".
    store.write_string("text", std::string("a\0b", 3));
    EXPECT_EQ(store.read_int("level"), 7) << "a write is visible before the flush";
    ASSERT_TRUE(store.flush());
  }
  engine::KeyValueStore store(path());
  EXPECT_EQ(store.read_int("level"), 7);
  EXPECT_EQ(store.read_int("sound_on"), -1);
  EXPECT_EQ(store.read_string("completed_trivia_id"), ",57,1022");
  EXPECT_EQ(store.read_string("text"), std::string("a\0b", 3));
  // Four keys were written. device_id was only read, so a fifth entry would mean that reading a
  // missing key creates it.
  EXPECT_EQ(store.entries().size(), 4u);
}

// Writing back what the file holds commits nothing (a start that changed nothing does not sync the
// disk); a different value or a different type is a change.
TEST_F(StoreFile, WritingBackTheStoredValuesCommitsNothing) {
  {
    engine::KeyValueStore store(path());
    store.write_int("level", 7);
    store.write_string("device_id", "abc");
    store.write_string("count", "5");
    ASSERT_TRUE(store.flush());
  }
  engine::KeyValueStore store(path());
  // fs::file_size throws when the file is missing, so the log has to exist as soon as the store is
  // open.
  const auto wal_size = [&] { return fs::file_size(path() + "-wal"); };
  // A commit in write-ahead mode appends to the log, so an unchanged size stands for no commit.
  const auto before = wal_size();
  store.write_int("level", 7);
  store.write_string("device_id", "abc");
  store.write_string("count", "5");
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(wal_size(), before) << "the same values were committed again";
  store.write_int("count", 5);  // the same digits as an integer: another value
  store.write_int("level", 8);
  store.write_int("level", 7);  // and back: held, committed as written
  ASSERT_TRUE(store.flush());
  // The change of type of "count" is enough to make the log grow, whatever became of "level".
  EXPECT_GT(wal_size(), before);
  // Opened while the first store is still open, so these values are visible through the commit and
  // not through a close.
  engine::KeyValueStore reread(path());
  EXPECT_EQ(reread.read_int("level"), 7);
  EXPECT_EQ(reread.read_int("count"), 5);
  EXPECT_EQ(reread.read_string("device_id"), "abc");
}

TEST_F(StoreFile, IntegersAreSixtyFourBitAndThirtyTwoBitValuesReadAsBefore) {
  // The cast comes before the + 1, since adding to a plain INT32_MAX would overflow int. The date
  // value also exceeds 32 signed bits: cut to them, 4102444800 would read as -192522496.
  const std::int64_t values[] = {0, 1, -1, INT32_MAX, INT32_MIN, std::int64_t{INT32_MAX} + 1,
                                 4102444800 /* 2100-01-01 */, INT64_MAX, INT64_MIN};
  {
    engine::KeyValueStore store(path());
    // Each value gets a key of its own, such as "k-1", so no write replaces another.
    for (std::int64_t v : values) store.write_int("k" + std::to_string(v), v);
    ASSERT_TRUE(store.flush());
  }
  engine::KeyValueStore store(path());
  for (std::int64_t v : values) EXPECT_EQ(store.read_int("k" + std::to_string(v)), v);
}

using testing_support::read_file;

// The name is both the test's suffix and the switch that selects how the bytes are used: as the
// whole file, or as a patch over a real store.
struct DamageCase {
  const char* name;
  std::string bytes;
};

// StoreFile already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DamagedStore : public StoreFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStore, IsMovedAsideUntouchedAndAFreshOneStarts) {
  const std::string& damage = GetParam().bytes;
  if (GetParam().name == std::string("garbled_database")) {
    // A real store whose pages were overwritten in the middle.
    {
      engine::KeyValueStore store(path());
      // 200 values of 200 bytes make at least 40,000 bytes, so the 3,000-byte patch falls well
      // inside the file.
      for (int i = 0; i < 200; ++i) store.write_string("key" + std::to_string(i), std::string(200, 'x'));
      ASSERT_TRUE(store.flush());
    }
    // A leftover log could supply intact copies of the pages overwritten below. fs::remove simply
    // returns false when there is no such file.
    fs::remove(path() + "-wal");
    fs::remove(path() + "-shm");
    // Opening for both in and out keeps the existing contents; out alone would truncate the file.
    std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite's file header takes the first 100 bytes. Leaving it intact means the file still looks
    // like a database and the damage starts at its first page's content.
    f.seekp(100);
    f.write(damage.data(), static_cast<std::streamsize>(damage.size()));
  } else {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // they are read back below.
    std::ofstream(path(), std::ios::binary) << damage;
  }
  const std::string original = read_file(path());
  std::vector<std::string> errors;
  engine::log::set_sink([&](engine::log::Level level, const std::string&, const std::string& text) {
    if (level == engine::log::Level::error) errors.push_back(text);
  });
  engine::KeyValueStore store(path());
  // Cleared before the later writes and the reopening, so that only messages from opening the
  // damaged file are counted.
  engine::log::set_sink({});

  ASSERT_FALSE(store.moved_aside_to().empty());
  EXPECT_EQ(read_file(store.moved_aside_to()), original) << "the damaged file is kept as it was";
  EXPECT_EQ(errors.size(), 1u) << "one error line";
  // The conditional avoids indexing an empty vector when the count check above has failed without
  // stopping the test.
  EXPECT_NE(errors.empty() ? std::string() : errors[0], std::string()) ;
  EXPECT_EQ(store.read_int("level"), 0);
  store.write_int("level", 3);
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(engine::KeyValueStore(path()).read_int("level"), 3);
}

// The truncated header needs its explicit length because it contains NULs: 16 bytes of SQLite
// signature plus 2 more make 18, far short of the full 100-byte header.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStore,
    ::testing::Values(DamageCase{"not_a_database", "this is a text file, not a store\n"},
                      DamageCase{"truncated_header", std::string("SQLite format 3\0\x10\x00", 18)},
                      DamageCase{"garbled_database", std::string(3000, '\xa5')}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

TEST_F(StoreFile, AnUnwritableDirectoryFallsBackToMemory) {
  // SQLite creates a missing file but not missing parent directories, so this path cannot be
  // opened.
  engine::KeyValueStore store(dir_ + "/missing/dir/profile.db");
  store.write_int("level", 2);
  EXPECT_EQ(store.read_int("level"), 2);
  EXPECT_EQ(store.path(), ":memory:");
}

}  // namespace

namespace {

// A platform whose files live without shared memory (the browser's IndexedDB folder): the store
// journals in memory, leaves no write-ahead log, still commits whole, and the platform is told of
// each flush that wrote, so it can save the file.
TEST_F(StoreFile, APlatformWithoutSharedMemoryJournalsInMemoryAndHearsOfEachSave) {
  engine::EngineSetup setup;
  setup.writable_dir = dir_;
  setup.platform.store_journal_mode = "MEMORY";
  std::vector<std::string> saved;
  setup.platform.after_flush = [&saved](const std::string& file) { saved.push_back(file); };
  std::string error;
  ASSERT_TRUE(engine::start_engine(setup, &error)) << error;
  engine::KeyValueStore* store = engine::KeyValueStore::shared();
  ASSERT_NE(store, nullptr);
  store->write_int("level", 4);
  EXPECT_TRUE(store->flush());
  store->write_int("level", 4);  // nothing new: no commit, no save
  EXPECT_TRUE(store->flush());
  EXPECT_EQ(testing_support::saved_int("level"), 4);
  // Two flushes but exactly one entry: the second had nothing to write. The entry also shows that
  // the engine puts its store at profile.db in the writable directory.
  EXPECT_EQ(saved, std::vector<std::string>{path()});
  EXPECT_FALSE(fs::exists(path() + "-wal"));
  std::ifstream file(path(), std::ios::binary);
  char header[20] = {};
  file.read(header, sizeof header);
  // Byte 18 of an SQLite header is the write version, 1 for a rollback journal and 2 for WAL. The
  // buffer starts zeroed, so an unreadable file fails here as well.
  EXPECT_EQ(header[18], 1) << "a rollback-journal file, not a WAL one";
  engine::stop_engine();
}

}  // namespace
