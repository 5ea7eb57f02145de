#include "engine/store/key_value_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/platform/clock.h"
#include "engine/platform/log.h"

namespace engine {

struct KeyValueStore::Impl {
  sqlite3* db = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* all = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  bool in_transaction = false;
  bool reported_failure = false;

  void close() {
    for (sqlite3_stmt** s : {&get, &put, &all, &begin, &commit}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    in_transaction = false;
  }
  ~Impl() { close(); }
};

namespace {

std::unique_ptr<KeyValueStore>& shared_slot() {
  static std::unique_ptr<KeyValueStore> store;
  return store;
}

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

}  // namespace

KeyValueStore* KeyValueStore::shared() { return shared_slot().get(); }

KeyValueStore* KeyValueStore::open_shared(const std::string& path) {
  shared_slot() = std::make_unique<KeyValueStore>(path);
  return shared_slot().get();
}

void KeyValueStore::close_shared() { shared_slot().reset(); }

KeyValueStore::KeyValueStore(const std::string& path) : path_(path), impl_(std::make_unique<Impl>()) {
  if (open_file()) return;
  // Not usable: keep it for inspection and start a fresh one.
  if (!moved_aside_.empty() && open_file()) return;
  ENGINE_LOG_ERROR("store", "cannot open '%s'; keeping the profile in memory for this run", path_.c_str());
  path_ = ":memory:";
  if (!open_file()) ENGINE_LOG_ERROR("store", "cannot open an in-memory store either");
}

KeyValueStore::~KeyValueStore() {
  if (impl_->in_transaction) flush();
}

bool KeyValueStore::open_file() {
  impl_->close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    ENGINE_LOG_ERROR("store", "cannot open '%s': %s", path_.c_str(), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return false;
  }
  impl_->db = db;
  sqlite3_busy_timeout(db, 2000);
  std::string error;
  // Any of these fails on a file that is not a database or is damaged.
  const bool ok = exec(db, "PRAGMA journal_mode=WAL", &error) && exec(db, "PRAGMA synchronous=FULL", &error) &&
                  exec(db,
                       "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID",
                       &error);
  bool healthy = ok;
  if (ok) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
      const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      if (!result || std::strcmp(result, "ok") != 0) {
        healthy = false;
        error = result ? result : "integrity check failed";
      }
    } else {
      healthy = false;
      error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(check);
  }
  if (healthy) {
    healthy = sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &impl_->get, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", -1, &impl_->put,
                                 nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT key, value FROM kv ORDER BY key", -1, &impl_->all, nullptr) ==
                  SQLITE_OK &&
              sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &impl_->begin, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "COMMIT", -1, &impl_->commit, nullptr) == SQLITE_OK;
    if (!healthy) error = sqlite3_errmsg(db);
  }
  if (healthy) return true;
  impl_->close();
  if (path_ != ":memory:" && moved_aside_.empty()) move_aside(error);
  return false;
}

void KeyValueStore::move_aside(const std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  char stamp[32];
  const std::time_t now = static_cast<std::time_t>(wall_clock_seconds());  // virtual in headless runs
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string target = path_ + ".corrupt-" + stamp;
  for (int n = 2; fs::exists(target, ec); ++n) target = path_ + ".corrupt-" + stamp + "-" + std::to_string(n);
  fs::rename(path_, target, ec);
  if (ec) {
    ENGINE_LOG_ERROR("store", "'%s' is not a usable store (%s) and cannot be moved aside: %s", path_.c_str(),
                     reason.c_str(), ec.message().c_str());
    return;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ignore;
    if (fs::exists(path_ + suffix, ignore)) fs::rename(path_ + suffix, target + suffix, ignore);
  }
  moved_aside_ = target;
  ENGINE_LOG_ERROR("store", "'%s' is not a usable store (%s); moved aside to '%s', starting a fresh one",
                   path_.c_str(), reason.c_str(), target.c_str());
}

bool KeyValueStore::begin_if_needed() {
  if (!impl_->db) return false;
  if (impl_->in_transaction) return true;
  sqlite3_reset(impl_->begin);
  if (sqlite3_step(impl_->begin) != SQLITE_DONE) {
    ENGINE_LOG_ERROR("store", "cannot begin a write on '%s': %s", path_.c_str(), sqlite3_errmsg(impl_->db));
    sqlite3_reset(impl_->begin);
    return false;
  }
  sqlite3_reset(impl_->begin);
  impl_->in_transaction = true;
  return true;
}

std::int64_t KeyValueStore::read_int(const std::string& key) {
  if (!impl_->db) return 0;
  sqlite3_stmt* s = impl_->get;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::int64_t result = 0;
  if (sqlite3_step(s) == SQLITE_ROW) result = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return result;
}

std::string KeyValueStore::read_string(const std::string& key) {
  if (!impl_->db) return {};
  sqlite3_stmt* s = impl_->get;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::string result;
  if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    result.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
  }
  sqlite3_reset(s);
  return result;
}

void KeyValueStore::write_int(const std::string& key, std::int64_t value) {
  if (!begin_if_needed()) return;
  sqlite3_stmt* s = impl_->put;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, value);
  if (sqlite3_step(s) != SQLITE_DONE)
    ENGINE_LOG_ERROR("store", "cannot write '%s' to '%s': %s", key.c_str(), path_.c_str(), sqlite3_errmsg(impl_->db));
  sqlite3_reset(s);
}

void KeyValueStore::write_string(const std::string& key, const std::string& value) {
  if (!begin_if_needed()) return;
  sqlite3_stmt* s = impl_->put;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(s) != SQLITE_DONE)
    ENGINE_LOG_ERROR("store", "cannot write '%s' to '%s': %s", key.c_str(), path_.c_str(), sqlite3_errmsg(impl_->db));
  sqlite3_reset(s);
}

bool KeyValueStore::flush() {
  if (!impl_->db || !impl_->in_transaction) return impl_->db != nullptr;
  sqlite3_reset(impl_->commit);
  const int rc = sqlite3_step(impl_->commit);
  sqlite3_reset(impl_->commit);
  if (rc != SQLITE_DONE) {
    if (!impl_->reported_failure)
      ENGINE_LOG_ERROR("store", "cannot commit to '%s': %s", path_.c_str(), sqlite3_errmsg(impl_->db));
    impl_->reported_failure = true;
    // Leave the transaction open: the writes stay visible and the next flush tries again.
    return false;
  }
  impl_->in_transaction = false;
  impl_->reported_failure = false;
  return true;
}

std::vector<std::pair<std::string, KeyValueStore::Value>> KeyValueStore::entries() {
  std::vector<std::pair<std::string, Value>> out;
  if (!impl_->db) return out;
  sqlite3_stmt* s = impl_->all;
  sqlite3_reset(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    std::string key(k ? k : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    if (sqlite3_column_type(s, 1) == SQLITE_INTEGER) {
      out.emplace_back(std::move(key), static_cast<std::int64_t>(sqlite3_column_int64(s, 1)));
    } else {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      out.emplace_back(std::move(key), std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 1))));
    }
  }
  sqlite3_reset(s);
  return out;
}

}  // namespace engine
