// Power loss at any moment: every value whose flush() returned is there afterwards, the file is a
// sound database, and the last flush that had not returned is there entirely or not at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/log.h"
#include "engine/store/key_value_store.h"
#include "game/profile/profile.h"
#include "tests/faults/power_cut_vfs.h"
#include "tests/support/engine_harness.h"

namespace {

using Value = engine::KeyValueStore::Value;
using Profile = std::map<std::string, Value>;

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}
int cuts_per_mode() { return env_count("RIDORI_POWER_CUTS", 300); }
// Events per game session; past ~1,000 the log reaches its automatic checkpoint and restarts.
int events_per_session() { return env_count("RIDORI_POWER_CUT_EVENTS", 40); }

// A store made of raw SQLite with chosen settings and the store's commit pattern (all held writes
// in one BEGIN IMMEDIATE ... COMMIT): the settings the store uses are compared against others.
class RawStore {
 public:
  RawStore(const std::string& path, const char* journal, const char* sync) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      failed_ = true;
      return;
    }
    const std::string setup = std::string("PRAGMA journal_mode=") + journal + "; PRAGMA synchronous=" + sync +
                              "; CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID";
    failed_ = sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK;
  }
  ~RawStore() { sqlite3_close_v2(db_); }
  void write_int(const std::string& k, std::int64_t v) { held_[k] = v; }
  void write_string(const std::string& k, const std::string& v) { held_[k] = v; }
  bool usable() const { return !failed_; }
  bool flush() {
    if (failed_) return false;
    bool ok = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* put = nullptr;
    ok = ok && sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv VALUES (?1, ?2)", -1, &put, nullptr) == SQLITE_OK;
    for (auto it = held_.begin(); ok && it != held_.end(); ++it) {
      sqlite3_bind_text(put, 1, it->first.c_str(), -1, SQLITE_TRANSIENT);
      if (const auto* i = std::get_if<std::int64_t>(&it->second))
        sqlite3_bind_int64(put, 2, *i);
      else
        sqlite3_bind_text(put, 2, std::get<std::string>(it->second).c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(put) == SQLITE_DONE;
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    ok = ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) held_.clear();
    else if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
  bool failed_ = false;
  Profile held_;
};

struct Settings {
  const char* journal;
  const char* sync;
};

// What a run leaves to check: the profile at the last flush that returned true, and the one at the
// flush the cut interrupted (if any).
struct Acks {
  Profile acked;
  std::optional<Profile> interrupted;
};

// The game's pattern: at each start the first-start defaults and one flush; then events that each
// write a few profile keys and flush; the game closes and starts again.
template <typename Store, typename Open>
Acks play(faults::PowerCutVfs& vfs, const Open& open, std::uint64_t seed, int sessions, int events) {
  std::mt19937_64 rng(seed);
  Acks acks;
  Profile model;
  std::int64_t clock = 1700000000, trivia = 0;
  std::string completed;
  const auto flushed = [&](bool ok, bool in_memory) {
    if (ok && !in_memory && !vfs.dead()) {
      acks.acked = model;
      acks.interrupted.reset();
    } else if (!acks.interrupted) {
      acks.interrupted = model;
    }
  };
  for (int session = 0; session < sessions && !vfs.dead(); ++session) {
    auto store = open();
    const auto put_int = [&](const char* k, std::int64_t v) {
      store->write_int(k, v);
      model[k] = v;
    };
    const auto put_string = [&](const char* k, const std::string& v) {
      store->write_string(k, v);
      model[k] = v;
    };
    if (vfs.dead()) break;
    bool in_memory = false;
    if constexpr (std::is_same_v<Store, engine::KeyValueStore>) {
      in_memory = store->path() == ":memory:";
      ridori::apply_first_start_defaults(*store, clock, nullptr);
      for (const auto& [k, v] : store->entries()) model[k] = v;
      flushed(store->flush(), in_memory);
    } else {
      if (session == 0) {
        put_string(ridori::keys::device_id, std::string(30, 'D'));
        put_int(ridori::keys::level, 1);
        put_int(ridori::keys::points, 81);
        put_int(ridori::keys::energy, 6);
        put_int(ridori::keys::max_energy, 5);
        put_int(ridori::keys::next_energy_added, clock);
        put_int(ridori::keys::sound_on, 1);
      }
      flushed(store->flush(), false);
    }
    for (int e = 0; e < events && !vfs.dead(); ++e) {
      clock += static_cast<std::int64_t>(rng() % 400);
      switch (rng() % 4) {
        case 0:  // a question arrived
          put_int(ridori::keys::current_trivia_id, static_cast<std::int64_t>(++trivia));
          break;
        case 1:  // answered right
          completed += "," + std::to_string(trivia + 1);
          put_string(ridori::keys::completed_trivia_id, completed);
          put_int(ridori::keys::points, static_cast<std::int64_t>(80 + e));
          put_int(ridori::keys::level, static_cast<std::int64_t>(2 + e / 4));
          break;
        case 2:  // an energy point spent
          put_int(ridori::keys::energy, static_cast<std::int64_t>(1 + rng() % 6));
          put_int(ridori::keys::next_energy_added, clock);
          break;
        default:  // the trivia count changed
          put_int(ridori::keys::trivia_count, static_cast<std::int64_t>(100 + e));
          break;
      }
      flushed(store->flush(), in_memory);
    }
  }
  return acks;
}

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return result;
}

Profile read_back(const std::string& path) {
  Profile p;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT key, value FROM kv", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (sqlite3_column_type(s, 1) == SQLITE_INTEGER)
          p[key] = static_cast<std::int64_t>(sqlite3_column_int64(s, 1));
        else
          p[key] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return p;
}

struct Tally {
  int cuts = 0, corrupt = 0, lost = 0, torn = 0, interrupted_kept = 0;
  std::uint64_t operations = 0;  // writes, truncates, syncs and deletes of the whole pattern
  std::string first_fault;  // where the first corrupt, lost or torn cut fell, and what it found
};

// Runs `cuts` power cuts of one mode at random points of the pattern and checks each.
template <typename Store, typename Open>
Tally run_cuts(faults::CutMode mode, int cuts, const Open& open_at, int sessions, int events) {
  faults::PowerCutVfs vfs;
  const std::string dir = testing_support::make_temp_dir();
  const std::string path = dir + "/profile.db";
  constexpr std::uint64_t kPatternSeed = 2026;
  // A run without a cut counts the operations a cut can fall before.
  vfs.arm(0, mode, 0);
  play<Store>(vfs, [&] { return open_at(path); }, kPatternSeed, sessions, events);
  const std::uint64_t total = vfs.operations();
  vfs.cut();
  std::mt19937_64 rng(mode == faults::CutMode::drop_all ? 11 : 12);
  Tally t;
  t.operations = total;
  for (int i = 0; i < cuts; ++i) {
    testing_support::remove_tree(dir);
    std::filesystem::create_directories(dir);
    const std::uint64_t at = 1 + rng() % (total + 1);
    vfs.arm(at, mode, rng());
    const Acks acks = play<Store>(vfs, [&] { return open_at(path); }, kPatternSeed, sessions, events);
    vfs.cut();
    ++t.cuts;
    const std::string check = integrity(path);
    if (check != "ok") {
      ++t.corrupt;
      if (t.first_fault.empty())
        t.first_fault = "cut " + std::to_string(at) + "/" + std::to_string(total) + ": integrity_check says " + check;
      continue;
    }
    const Profile after = read_back(path);
    if (after == acks.acked) continue;
    if (acks.interrupted && after == *acks.interrupted) {
      ++t.interrupted_kept;
      continue;
    }
    // Neither: a flushed value the interrupted flush did not touch is gone (lost), or the
    // interrupted flush landed in part (torn).
    bool lost = false;
    for (const auto& [k, v] : acks.acked) {
      const auto it = after.find(k);
      const bool touched = acks.interrupted && acks.interrupted->count(k) && acks.interrupted->at(k) != v;
      if (!touched && (it == after.end() || it->second != v)) lost = true;
    }
    ++(lost ? t.lost : t.torn);
    if (t.first_fault.empty())
      t.first_fault = "cut " + std::to_string(at) + "/" + std::to_string(total) + (lost ? ": lost" : ": torn");
  }
  testing_support::remove_tree(dir);
  return t;
}

std::unique_ptr<engine::KeyValueStore> open_store(const std::string& path) {
  return std::make_unique<engine::KeyValueStore>(path);
}

class PowerCut : public ::testing::TestWithParam<faults::CutMode> {
 protected:
  void SetUp() override {
    engine::log::set_sink([](engine::log::Level, const std::string&, const std::string&) {});
  }
  void TearDown() override { engine::log::set_sink({}); }
};

TEST_P(PowerCut, TheStoreKeepsEveryFlushedValueAndStaysSound) {
  const int cuts = cuts_per_mode();
  const int events = events_per_session();
  const Tally t = run_cuts<engine::KeyValueStore>(GetParam(), cuts, open_store, 3, events);
  std::printf(
      "power cut (%s): 3 sessions x %d events, %llu operations; %d cuts, %d corrupt, %d lost flushed writes, %d torn, "
      "%d kept the interrupted flush\n",
      GetParam() == faults::CutMode::drop_all ? "drop all unsynced" : "random unsynced sectors", events,
      static_cast<unsigned long long>(t.operations), t.cuts, t.corrupt, t.lost, t.torn, t.interrupted_kept);
  EXPECT_EQ(t.corrupt, 0) << t.first_fault;
  EXPECT_EQ(t.lost, 0) << t.first_fault;
  EXPECT_EQ(t.torn, 0) << "a flush lands whole or not at all";
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCut, ::testing::Values(faults::CutMode::drop_all, faults::CutMode::random_subset),
                         [](const ::testing::TestParamInfo<faults::CutMode>& p) {
                           return std::string(p.param == faults::CutMode::drop_all ? "DropAll" : "RandomSubset");
                         });

// The store's journal and sync settings against the others: only reported, so that the choice in
// the store can be read off (RIDORI_POWER_CUT_SETTINGS=1 runs it).
TEST(PowerCutSettings, CompareJournalAndSyncSettings) {
  if (!std::getenv("RIDORI_POWER_CUT_SETTINGS")) GTEST_SKIP() << "set RIDORI_POWER_CUT_SETTINGS=1 to compare";
  engine::log::set_sink([](engine::log::Level, const std::string&, const std::string&) {});
  const Settings table[] = {{"WAL", "FULL"}, {"WAL", "NORMAL"}, {"WAL", "OFF"},
                            {"DELETE", "FULL"}, {"DELETE", "NORMAL"}, {"DELETE", "OFF"}};
  for (const Settings& s : table) {
    for (const faults::CutMode mode : {faults::CutMode::drop_all, faults::CutMode::random_subset}) {
      const Tally t = run_cuts<RawStore>(
          mode, cuts_per_mode(), [&](const std::string& p) { return std::make_unique<RawStore>(p, s.journal, s.sync); },
          3, events_per_session());
      std::printf("journal_mode=%-6s synchronous=%-6s %-6s: %d cuts, %d corrupt, %d lost flushed writes, %d torn\n",
                  s.journal, s.sync, mode == faults::CutMode::drop_all ? "drop" : "subset", t.cuts, t.corrupt, t.lost,
                  t.torn);
    }
  }
  engine::log::set_sink({});
}

}  // namespace
