// The store and the engine's start on a disk that is full, failing or read-only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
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
  Entries out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key, value FROM kv ORDER BY key", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (sqlite3_column_type(s, 1) == SQLITE_INTEGER)
          out.emplace_back(key, static_cast<std::int64_t>(sqlite3_column_int64(s, 1)));
        else
          out.emplace_back(key, std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return out;
}

class DiskFault : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_temp_dir();
    engine::log::set_sink([this](engine::log::Level level, const std::string& tag, const std::string& text) {
      if (level >= engine::log::Level::warn) errors_.push_back(tag + ": " + text);
    });
  }
  void TearDown() override {
    engine::log::set_sink({});
    testing_support::remove_tree(dir_);
  }
  std::string path() const { return dir_ + "/profile.db"; }
  std::string dir_;
  std::vector<std::string> errors_;
  faults::PowerCutVfs vfs_;
};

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
    const Entries flushed = file_entries(path());

    vfs_.set_write_error(c.code);
    store.write_int("level", 4);
    store.write_string("completed_trivia_id", ",57,58");
    EXPECT_FALSE(store.flush()) << c.name;
    store.write_int("points", 90);
    EXPECT_FALSE(store.flush()) << c.name;
    EXPECT_EQ(errors_.size(), 1u) << c.name << ": one line for a run of failing flushes";
    EXPECT_EQ(store.read_int("level"), 4) << c.name << ": the game goes on with the values in memory";
    EXPECT_EQ(store.read_string("completed_trivia_id"), ",57,58") << c.name;
    EXPECT_EQ(store.read_string("level"), "4") << c.name << ": a held value reads as a stored one";
    EXPECT_EQ(store.entries().size(), 3u) << c.name;
    EXPECT_EQ(file_entries(path()), flushed) << c.name << ": the file keeps the last flushed state";

    vfs_.set_write_error(0);
    EXPECT_TRUE(store.flush()) << c.name;
    const Entries all = {{"completed_trivia_id", std::string(",57,58")},
                         {"level", std::int64_t{4}},
                         {"points", std::int64_t{90}}};
    EXPECT_EQ(file_entries(path()), all) << c.name << ": the next flush writes everything";
    EXPECT_EQ(errors_.size(), 1u) << c.name;
  }
}

TEST_F(DiskFault, AStoreThatCannotBeWrittenAtStartPlaysOnInMemoryFromTheFilesValues) {
  {
    engine::KeyValueStore store(path());
    store.write_int("level", 7);
    store.write_string("device_id", "abc");
    ASSERT_TRUE(store.flush());
  }
  const Entries before = file_entries(path());
  vfs_.set_read_only(true);
  {
    engine::KeyValueStore store(path());
    ASSERT_EQ(errors_.size(), 1u) << "one clear line";
    EXPECT_NE(errors_[0].find("nothing is saved"), std::string::npos) << errors_[0];
    EXPECT_EQ(store.moved_aside_to(), "") << "a sound file is never moved aside for a read-only disk";
    EXPECT_EQ(store.read_int("level"), 7) << "the player's values, not a fresh profile";
    EXPECT_EQ(store.read_string("device_id"), "abc");
    store.write_int("level", 8);
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(store.read_int("level"), 8);
  }
  vfs_.set_read_only(false);
  EXPECT_EQ(file_entries(path()), before) << "the file is left as it was";
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(DiskFault, ADataDirectoryThatCannotBeMadeGivesOneLineAndAGameWithoutSaving) {
  std::ofstream(dir_ + "/file") << "a file where the directory would go";
  engine::EngineSetup setup;
  setup.writable_dir = dir_ + "/file/ridori";
  setup.store_file = "profile.db";
  std::string error;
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
  EXPECT_FALSE(std::filesystem::exists("profile.db")) << "nothing lands in the working directory";
  engine::stop_engine();
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(DiskFault, WhatAnInterruptedWriteLeftIsClearedAtStartAndNothingElse) {
  const std::string data = dir_ + "/data";
  std::filesystem::create_directories(data + "/sub.tmp-12");
  const std::string running = std::to_string(::getpid());
  const std::vector<std::pair<std::string, bool>> files = {
      {"57.png.tmp-99999999", false},     {"57.png", true}, {"notes.tmp-", true}, {".tmp-77", true},
      {"58.png.tmp-9x", true},            {"profile.db", true},
      {"59.png.tmp-" + running, true}};  // a running process's write in progress
  for (const auto& [name, kept] : files) std::ofstream(data + "/" + name) << "x";
  std::string error;
  ASSERT_TRUE(engine::FileUtils::instance().set_writable_path(data, &error)) << error;
  for (const auto& [name, kept] : files)
    EXPECT_EQ(std::filesystem::exists(data + "/" + name), kept) << name;
  EXPECT_TRUE(std::filesystem::is_directory(data + "/sub.tmp-12")) << "only regular files are removed";
}

}  // namespace
