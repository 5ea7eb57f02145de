#include "engine/store/key_value_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "engine/platform/clock.h"
#include "engine/platform/log.h"
#include "engine/platform/platform.h"

namespace engine {

struct KeyValueStore::Impl {
  sqlite3* db = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* all = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit_stmt = nullptr;
  sqlite3_stmt* rollback = nullptr;
  sqlite3_stmt* echo = nullptr;  // "SELECT ?1": converts a held value exactly as a stored one reads
  // Writes since the last flush that succeeded; they reach the file only inside flush().
  std::map<std::string, Value> unflushed;
  bool reported_failure = false;

  // Writes `values` in one transaction; false (rolled back, the reason in *error) when it cannot.
  bool commit(const std::map<std::string, Value>& values, std::string* error);
  void close() {
    for (sqlite3_stmt** s : {&get, &put, &all, &begin, &commit_stmt, &rollback, &echo}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
  ~Impl() { close(); }
};

namespace {

std::unique_ptr<KeyValueStore>& shared_slot() {
  static std::unique_ptr<KeyValueStore> store;
  return store;
}

bool exec(sqlite3* db, const char* sql, std::string* error, int* code) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errstr(rc);
    if (code) *code = sqlite3_extended_errcode(db);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

// Damage (as opposed to a disk that is full, read-only or failing): only then is a file moved aside.
bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Runs a prepared statement that returns no rows, and makes it ready to run again.
bool run_step(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

// A full or failing disk (as opposed to one that is read-only, or a file that cannot be opened at
// all): it may have room again later in the run.
bool may_heal(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_FULL || primary == SQLITE_IOERR;
}

// True when the kv table is the one this store makes: (key TEXT PRIMARY KEY NOT NULL, value),
// WITHOUT ROWID. Another shape (no primary key, other columns) would give wrong answers.
bool kv_shape_ok(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_xinfo('kv') ORDER BY cid",
                               -1, &s, nullptr) == SQLITE_OK;
  int columns = 0;
  while (ok && sqlite3_step(s) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    const bool key = columns == 0;
    ok = name && type && std::strcmp(name, key ? "key" : "value") == 0 &&
         (key ? sqlite3_stricmp(type, "TEXT") == 0 && sqlite3_column_int(s, 2) == 1 && sqlite3_column_int(s, 3) == 1
              : sqlite3_column_int(s, 3) == 0);
    ++columns;
  }
  sqlite3_finalize(s);
  if (!ok || columns != 2) return false;
  ok = sqlite3_prepare_v2(db, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = 'kv'", -1, &s,
                          nullptr) == SQLITE_OK &&
       sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 1;
  sqlite3_finalize(s);
  return ok;
}

// A path as an SQLite URI: every byte but letters, digits and "/._~-" percent-encoded, so that a
// '?', '#' or '%' in a directory name stays part of the name.
std::string file_uri(const std::string& path) {
  std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::strchr("/._~-", c))) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

void bind_value(sqlite3_stmt* s, int index, const KeyValueStore::Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(s, index, *i);
  } else {
    const std::string& text = std::get<std::string>(value);
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

std::string column_string(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

}  // namespace

KeyValueStore* KeyValueStore::shared() { return shared_slot().get(); }

KeyValueStore* KeyValueStore::open_shared(const std::string& path) {
  shared_slot() = std::make_unique<KeyValueStore>(path);
  return shared_slot().get();
}

void KeyValueStore::close_shared() { shared_slot().reset(); }

KeyValueStore::KeyValueStore(const std::string& path) : path_(path), impl_(std::make_unique<Impl>()) {
  std::string error;
  int code = SQLITE_OK;
  if (open_file(path_, *impl_, true, &error, &code) == OpenResult::ok) return;
  // Damaged and moved aside: start a fresh one in its place.
  if (!moved_aside_.empty() && open_file(path_, *impl_, false, &error, &code) == OpenResult::ok) return;
  // Cannot be written here (a full or read-only disk, a directory that cannot be made): play on in
  // memory, starting from what the file holds if it can still be read.
  const std::string file = path_;
  path_ = ":memory:";
  std::string ignored;
  if (open_file(path_, *impl_, false, &ignored, nullptr) != OpenResult::ok) {
    ENGINE_LOG_ERROR("store", "cannot open '%s' (%s) nor an in-memory store; nothing is kept", file.c_str(),
                     error.c_str());
    return;
  }
  const ReadOnlyLoad loaded = load_read_only(file);
  // A disk that is full or failing may have room again: every later flush tries the file, and
  // once it opens, writes all this store holds into it. Only when the file's own values were
  // read (or it has none yet), so that a fresh profile never overwrites a stored one; a read-only
  // file stays read-only for the run.
  if (may_heal(code) && loaded.whole) {
    retry_file_ = file;
    ENGINE_LOG_ERROR("store", "cannot write '%s' (%s); playing on with %s in memory, saved there once it can be written",
                     file.c_str(), error.c_str(), loaded.values > 0 ? "its values" : "a fresh profile");
    return;
  }
  ENGINE_LOG_ERROR("store", "cannot write '%s' (%s); playing on with %s in memory, nothing is saved this run",
                   file.c_str(), error.c_str(), loaded.values > 0 ? "its values" : "a fresh profile");
}

KeyValueStore::~KeyValueStore() {
  if (!impl_->unflushed.empty() || !retry_file_.empty()) flush();
}

KeyValueStore::OpenResult KeyValueStore::open_file(const std::string& path, Impl& impl, bool may_move_aside,
                                                      std::string* error, int* failed_code) {
  impl.close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (failed_code) *failed_code = db ? sqlite3_extended_errcode(db) : rc;
    if (db) sqlite3_close_v2(db);
    return OpenResult::failed;
  }
  impl.db = db;
  sqlite3_busy_timeout(db, 2000);
  int code = SQLITE_OK;
  // A table made by hand or by another program is treated as damage, before anything changes the
  // file (a schema that cannot be read here fails in the steps below with its own code).
  sqlite3_stmt* has_kv = nullptr;
  const bool other_shape =
      sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'kv'", -1, &has_kv, nullptr) == SQLITE_OK &&
      sqlite3_step(has_kv) == SQLITE_ROW && !kv_shape_ok(db);
  sqlite3_finalize(has_kv);
  if (other_shape) {
    *error = "its kv table is not (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID";
    if (failed_code) *failed_code = SQLITE_CORRUPT;
    impl.close();
    if (may_move_aside && path != ":memory:" && moved_aside_.empty()) move_aside(*error);
    return OpenResult::damaged;
  }
  // WAL with a sync at every commit: the power-cut test shows this pair loses no flushed write.
  const std::string journal = "PRAGMA journal_mode=" + platform().store_journal_mode;
  bool ok = exec(db, journal.c_str(), error, &code) && exec(db, "PRAGMA synchronous=FULL", error, &code) &&
            exec(db, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID", error,
                 &code);
  bool damaged = !ok && is_damage(code);
  if (ok) {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
      const auto* result = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      if (!result || std::strcmp(result, "ok") != 0) {
        ok = false;
        damaged = true;
        *error = result ? result : "integrity check failed";
      }
    } else {
      ok = false;
      damaged = is_damage(sqlite3_extended_errcode(db));
      *error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(check);
  }
  if (ok) {
    ok = sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &impl.get, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", -1, &impl.put,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "SELECT key, value FROM kv ORDER BY key", -1, &impl.all, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &impl.begin, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "COMMIT", -1, &impl.commit_stmt, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "ROLLBACK", -1, &impl.rollback, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "SELECT ?1", -1, &impl.echo, nullptr) == SQLITE_OK;
    if (!ok) {
      damaged = is_damage(sqlite3_extended_errcode(db));
      *error = sqlite3_errmsg(db);
    }
  }
  if (ok) return OpenResult::ok;
  if (failed_code) *failed_code = code != SQLITE_OK ? code : sqlite3_extended_errcode(db);
  impl.close();
  if (damaged && may_move_aside && path != ":memory:" && moved_aside_.empty()) move_aside(*error);
  return damaged ? OpenResult::damaged : OpenResult::failed;
}

KeyValueStore::ReadOnlyLoad KeyValueStore::load_read_only(const std::string& file) {
  namespace fs = std::filesystem;
  ReadOnlyLoad result;
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found || (fs::is_regular_file(status) && fs::file_size(file, ec) == 0 && !ec)) {
    result.whole = true;  // nothing stored yet (a file made but never written holds nothing either)
    return result;
  }
  if (!fs::is_regular_file(status)) return result;
  // A WAL file in a read-only directory may lack its index; `immutable` reads the main file alone,
  // which is all of it only when no log is left beside it.
  std::error_code wal_ec;
  const bool log_left = fs::exists(file + "-wal", wal_ec) && fs::file_size(file + "-wal", wal_ec) > 0 && !wal_ec;
  const std::string uri = file_uri(file);
  const struct {
    std::string uri;
    bool whole;
  } attempts[] = {{uri + "?mode=ro", true}, {uri + "?immutable=1", !log_left}};
  std::map<std::string, Value> values;
  bool read = false;
  for (const auto& attempt : attempts) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    values.clear();
    if (sqlite3_open_v2(attempt.uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'kv'", -1, &s, nullptr) ==
            SQLITE_OK) {
      const int has_table = sqlite3_step(s);
      sqlite3_finalize(s);
      s = nullptr;
      if (has_table == SQLITE_DONE) {
        read = true;  // a database without the table holds nothing of ours
      } else if (has_table == SQLITE_ROW && kv_shape_ok(db) &&
                 sqlite3_prepare_v2(db, "SELECT key, value FROM kv", -1, &s, nullptr) == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
          std::string key = column_string(s, 0);
          if (sqlite3_column_type(s, 1) == SQLITE_INTEGER)
            values[key] = static_cast<std::int64_t>(sqlite3_column_int64(s, 1));
          else
            values[key] = column_string(s, 1);
        }
        read = rc == SQLITE_DONE;
      }
    }
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    if (read) {
      result.whole = attempt.whole;
      break;
    }
  }
  if (!read) values.clear();
  for (auto& [key, value] : values) impl_->unflushed[key] = value;
  if (!values.empty()) flush();  // into the in-memory database
  result.values = values.size();
  return result;
}

void KeyValueStore::move_aside(const std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path_, ec)) return;
  char stamp[32];
  const std::time_t now = static_cast<std::time_t>(wall_clock_seconds());  // the platform's clock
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

std::int64_t KeyValueStore::read_int(const std::string& key) {
  if (!impl_->db) return 0;
  const auto held = impl_->unflushed.find(key);
  sqlite3_stmt* s = held != impl_->unflushed.end() ? impl_->echo : impl_->get;
  sqlite3_reset(s);
  if (held != impl_->unflushed.end())
    bind_value(s, 1, held->second);
  else
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::int64_t result = 0;
  if (sqlite3_step(s) == SQLITE_ROW) result = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return result;
}

std::string KeyValueStore::read_string(const std::string& key) {
  if (!impl_->db) return {};
  const auto held = impl_->unflushed.find(key);
  sqlite3_stmt* s = held != impl_->unflushed.end() ? impl_->echo : impl_->get;
  sqlite3_reset(s);
  if (held != impl_->unflushed.end())
    bind_value(s, 1, held->second);
  else
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::string result;
  if (sqlite3_step(s) == SQLITE_ROW) result = column_string(s, 0);
  sqlite3_reset(s);
  return result;
}

bool KeyValueStore::stored_as(const std::string& key, const Value& value) {
  sqlite3_stmt* s = impl_->get;
  sqlite3_reset(s);
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  bool same = false;
  if (sqlite3_step(s) == SQLITE_ROW) {
    const int type = sqlite3_column_type(s, 0);
    if (const auto* i = std::get_if<std::int64_t>(&value))
      same = type == SQLITE_INTEGER && sqlite3_column_int64(s, 0) == *i;
    else
      same = type == SQLITE_TEXT && column_string(s, 0) == std::get<std::string>(value);
  }
  sqlite3_reset(s);
  return same;
}

void KeyValueStore::write(const std::string& key, Value value) {
  if (!impl_->db) return;
  // Writing back what the file already holds changes nothing: no flush has to commit (and sync) it.
  if (!impl_->unflushed.count(key) && stored_as(key, value)) return;
  impl_->unflushed[key] = std::move(value);
}

void KeyValueStore::write_int(const std::string& key, std::int64_t value) { write(key, value); }

void KeyValueStore::write_string(const std::string& key, const std::string& value) { write(key, value); }

bool KeyValueStore::Impl::commit(const std::map<std::string, Value>& values, std::string* error) {
  bool ok = run_step(begin);
  for (auto it = values.begin(); ok && it != values.end(); ++it) {
    sqlite3_bind_text(put, 1, it->first.data(), static_cast<int>(it->first.size()), SQLITE_TRANSIENT);
    bind_value(put, 2, it->second);
    ok = run_step(put);
    sqlite3_clear_bindings(put);
  }
  if (ok) ok = run_step(commit_stmt);
  if (ok) return true;
  if (error) *error = sqlite3_errmsg(db);
  // Nothing of a failed attempt stays in the file.
  if (!sqlite3_get_autocommit(db)) run_step(rollback);
  return false;
}

bool KeyValueStore::flush() {
  if (!impl_->db) return false;
  if (!impl_->unflushed.empty()) {
    std::string error;
    if (!impl_->commit(impl_->unflushed, &error)) {
      if (!impl_->reported_failure)
        ENGINE_LOG_ERROR("store", "cannot save to '%s': %s; the values stay in memory and the next save retries",
                         path_.c_str(), error.c_str());
      impl_->reported_failure = true;
      return false;  // the writes stay held for the next flush
    }
    if (!retry_file_.empty())
      for (const auto& [key, value] : impl_->unflushed) unsaved_.insert(key);
    impl_->unflushed.clear();
    if (const auto& saved = platform().after_flush; saved && path_ != ":memory:") saved(path_);
    if (impl_->reported_failure) ENGINE_LOG_INFO("store", "'%s' is written again", path_.c_str());
    impl_->reported_failure = false;
  }
  return retry_file_.empty() || save_to_file();
}

bool KeyValueStore::save_to_file() {
  auto file = std::make_unique<Impl>();
  std::string error;
  int code = SQLITE_OK;
  if (open_file(retry_file_, *file, false, &error, &code) != OpenResult::ok) {
    if (may_heal(code)) return false;  // still full or failing: the next flush tries again
    ENGINE_LOG_ERROR("store", "'%s' cannot be used (%s); nothing is saved this run", retry_file_.c_str(),
                     error.c_str());
    retry_file_.clear();
    unsaved_.clear();
    return false;
  }
  // What the run wrote goes in; what was read from the file at the start is there already.
  std::map<std::string, Value> values;
  for (auto& [key, value] : entries())
    if (unsaved_.count(key)) values.emplace(key, std::move(value));
  if (!file->commit(values, nullptr)) return false;
  ENGINE_LOG_INFO("store", "'%s' can be written again; %zu values saved from memory", retry_file_.c_str(),
                  values.size());
  impl_ = std::move(file);
  path_ = std::exchange(retry_file_, {});
  unsaved_.clear();
  // The file was written: a platform that saves its files elsewhere hears of it like any flush.
  if (const auto& saved = platform().after_flush) saved(path_);
  return true;
}

std::vector<std::pair<std::string, KeyValueStore::Value>> KeyValueStore::entries() {
  std::map<std::string, Value> merged;
  if (!impl_->db) return {};
  sqlite3_stmt* s = impl_->all;
  sqlite3_reset(s);
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string key = column_string(s, 0);
    if (sqlite3_column_type(s, 1) == SQLITE_INTEGER)
      merged[key] = static_cast<std::int64_t>(sqlite3_column_int64(s, 1));
    else
      merged[key] = column_string(s, 1);
  }
  sqlite3_reset(s);
  for (const auto& [key, value] : impl_->unflushed) merged[key] = value;
  return {merged.begin(), merged.end()};
}

}  // namespace engine
