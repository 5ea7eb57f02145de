/*
 * Keeps questions, pictures and players in one SQLite database file, through one connection and
 * statements prepared when it opens. Opening sets up the connection, brings the tables to the
 * current schema and only then builds the store; a store opened for reading takes older tables as
 * they are. A change to the questions adds one to a stored generation in the same transaction, so
 * a reader can tell from that number that its catalogue is stale. Picture bytes are stored once
 * under their digest and linked from questions. The methods share statements and state without
 * locking, so calls must not overlap.
 */
#include "store/sqlite_store.h"

#include "store/copy_load.h"
#include "store/sqlite_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

namespace trivia_store {
namespace {

// The limit for a lock wait that has no deadline of its own; on_busy applies it, counted from the
// start of that wait.
constexpr auto kBusyTimeout = std::chrono::seconds(5);
// While a start waits for the write lock (to create the tables), one line after the first
// second, then one this often.
constexpr auto kLockWaitReport = std::chrono::seconds(5);

// A question is identified by its category and position, which is how an import finds the row to
// update. AUTOINCREMENT keeps the id of a deleted row from being given out again. A picture row
// needs both its question and its bytes to exist first, since the connection turns foreign keys
// on.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
INSERT OR IGNORE INTO meta(key, value) VALUES('schema_version', 2), ('generation', 0);
CREATE TABLE IF NOT EXISTS questions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category TEXT NOT NULL,
  position INTEGER NOT NULL,
  question TEXT NOT NULL,
  correct TEXT NOT NULL,
  wrong1 TEXT NOT NULL,
  wrong2 TEXT NOT NULL,
  wrong3 TEXT NOT NULL,
  licence TEXT NOT NULL,
  has_picture INTEGER NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  UNIQUE(category, position)
);
CREATE TABLE IF NOT EXISTS picture_bytes(
  digest BLOB PRIMARY KEY,
  png BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS pictures(
  question_id INTEGER PRIMARY KEY REFERENCES questions(id),
  digest BLOB NOT NULL REFERENCES picture_bytes(digest)
);
CREATE INDEX IF NOT EXISTS pictures_by_digest ON pictures(digest);
CREATE TABLE IF NOT EXISTS players(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL UNIQUE,
  device_type TEXT NOT NULL,
  game TEXT NOT NULL,
  category TEXT NOT NULL,
  level INTEGER NOT NULL
);
)sql";

// Version 1 to 2: a picture's bytes move to picture_bytes, under their digest (ridori_sha256 is
// registered for this); pictures keeps which question shows which.
constexpr const char* kUpgradeFrom1 = R"sql(
CREATE TABLE picture_bytes(
  digest BLOB PRIMARY KEY,
  png BLOB NOT NULL
);
INSERT OR IGNORE INTO picture_bytes(digest, png) SELECT ridori_sha256(png), png FROM pictures;
CREATE TABLE pictures_2(
  question_id INTEGER PRIMARY KEY REFERENCES questions(id),
  digest BLOB NOT NULL REFERENCES picture_bytes(digest)
);
INSERT INTO pictures_2(question_id, digest) SELECT question_id, ridori_sha256(png) FROM pictures;
DROP TABLE pictures;
ALTER TABLE pictures_2 RENAME TO pictures;
CREATE INDEX pictures_by_digest ON pictures(digest);
UPDATE meta SET value = 2 WHERE key = 'schema_version';
)sql";
// An import writes its new pictures' bytes in transactions of about this much before its one
// transaction that makes the questions use them, pausing between them for the server's writers.
constexpr std::size_t kStagedBytesPerTransaction = 16 << 20;
// Without a gap, the next BEGIN IMMEDIATE could take the lock again before a waiting writer wakes
// from its sleep in on_busy, which lasts at most 2 ms.
constexpr auto kPauseBetweenStaging = std::chrono::milliseconds(5);

// The _v2 form accepts a connection that still has unfinalized statements and frees it once the
// last of them is gone.
struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// The text is fetched before its length, because the fetch may convert the value and
// sqlite3_column_bytes must count the converted form. Taking the length from SQLite keeps text
// with a zero byte inside whole. NULL becomes an empty string.
std::string column_text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// NULL and a zero-length blob both come back as an empty string. Callers use this for digests,
// where empty means that the question has no picture.
std::string column_blob(sqlite3_stmt* s, int i) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so `v` must stay alive and
// unchanged until the statement is reset or bound again. Never pass a temporary here.
void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// Resets a statement when it leaves scope, so every early return leaves it reusable.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  // The reset also ends the statement's hold on its read snapshot. Clearing the bindings drops
  // pointers to the caller's strings, which were bound without a copy and may be gone by the next
  // use.
  ~Use() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // A copy would reset the same statement twice, the second time perhaps in the middle of another
  // use.
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// Each public write follows one pattern: refuse if read-only, take the write lock, change rows,
// commit, and roll back on any failure so that the connection is never left inside a transaction.
// Deleting a player is the exception: one statement, which SQLite commits by itself.
class SqliteStore final : public Store {
 public:
  SqliteStore(std::string path, Db db, bool read_only, std::int64_t version)
      : path_(std::move(path)), db_(std::move(db)), read_only_(read_only), version_(version) {}

  // A read-only store prepares only the reading statements, for the tables' own version.
  bool prepare_all() {
    // Version 1 keeps the PNG in the pictures table itself. The two picture queries differ for
    // that, but return the same columns, so the code that steps them needs no cases.
    const bool v1 = version_ < 2;
    // The chain stops at the first statement that fails to compile, and prepare has logged it by
    // then.
    const bool reads =
        prepare(generation_, "SELECT value FROM meta WHERE key = 'generation'") &&
        prepare(active_questions_,
                "SELECT id, category, position, question, correct, wrong1, wrong2, wrong3, "
                "has_picture, active, licence FROM questions WHERE active = 1 "
                "ORDER BY category, position") &&
        prepare(all_questions_,
                "SELECT id, category, position, question, correct, wrong1, wrong2, wrong3, "
                "has_picture, active, licence FROM questions ORDER BY category, position") &&
        prepare(picture_,
                v1 ? "SELECT p.png FROM pictures p JOIN questions q ON q.id = p.question_id "
                     "WHERE q.id = ? AND q.active = 1"
                   : "SELECT b.png FROM pictures p JOIN questions q ON q.id = p.question_id "
                     "JOIN picture_bytes b ON b.digest = p.digest WHERE q.id = ? AND q.active = 1") &&
        prepare(counts_,
                "SELECT category, sum(active), sum(1 - active) FROM questions "
                "GROUP BY category ORDER BY category") &&
        prepare(players_,
                "SELECT id, device_id, device_type, game, category, level FROM players "
                "ORDER BY id") &&
        prepare(all_pictures_,
                v1 ? "SELECT question_id, png FROM pictures ORDER BY question_id"
                   : "SELECT p.question_id, b.png FROM pictures p JOIN picture_bytes b "
                     "ON b.digest = p.digest ORDER BY p.question_id") &&
        prepare(id_marks_,
                "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'players'), 0), "
                "coalesce((SELECT max(id) FROM players), 0)), "
                "max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'questions'), 0), "
                "coalesce((SELECT max(id) FROM questions), 0))") &&
        prepare(begin_read_, "BEGIN") && prepare(commit_, "COMMIT") &&
        prepare(rollback_, "ROLLBACK");
    // The writing statements name tables and columns that version 1 lacks, so preparing them for a
    // read-only store on old tables would fail the whole opening.
    if (!reads || read_only_) return reads;
    return prepare(bump_generation_, "UPDATE meta SET value = value + 1 WHERE key = 'generation'") &&
           // A known device is found by an update first, so that a repeated registration
           // takes no new id from the AUTOINCREMENT sequence (an upsert would use one up).
           prepare(find_device_,
                   "UPDATE players SET level = max(level, ?) WHERE device_id = ? RETURNING id") &&
           prepare(insert_player_,
                   "INSERT INTO players(device_id, device_type, game, category, level) "
                   "VALUES(?, ?, ?, ?, ?) RETURNING id") &&
           prepare(report_, "UPDATE players SET level = max(level, ?) WHERE id = ?") &&
           prepare(catalogue_questions_,
                   "SELECT q.id, q.category, q.position, q.question, q.correct, q.wrong1, "
                   "q.wrong2, q.wrong3, q.has_picture, q.active, q.licence, p.digest "
                   "FROM questions q LEFT JOIN pictures p ON p.question_id = q.id "
                   "WHERE q.active = 1 ORDER BY q.category, q.position") &&
           prepare(find_question_,
                   "SELECT q.id, p.digest FROM questions q LEFT JOIN pictures p "
                   "ON p.question_id = q.id WHERE q.category = ? AND q.position = ?") &&
           prepare(insert_question_,
                   "INSERT INTO questions(category, position, question, correct, wrong1, wrong2, "
                   "wrong3, licence, has_picture) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)") &&
           prepare(update_question_,
                   "UPDATE questions SET question = ?, correct = ?, wrong1 = ?, wrong2 = ?, "
                   "wrong3 = ?, licence = ?, has_picture = ? WHERE id = ?") &&
           prepare(has_bytes_, "SELECT 1 FROM picture_bytes WHERE digest = ?") &&
           prepare(put_bytes_, "INSERT OR IGNORE INTO picture_bytes(digest, png) VALUES(?, ?)") &&
           prepare(put_picture_, "INSERT OR REPLACE INTO pictures(question_id, digest) VALUES(?, ?)") &&
           prepare(drop_unused_bytes_,
                   "DELETE FROM picture_bytes WHERE digest = ?1 AND NOT EXISTS "
                   "(SELECT 1 FROM pictures WHERE digest = ?1)") &&
           prepare(drop_picture_, "DELETE FROM pictures WHERE question_id = ?") &&
           prepare(set_active_, "UPDATE questions SET active = ?1 WHERE id = ?2 AND active <> ?1") &&
           prepare(question_exists_, "SELECT 1 FROM questions WHERE id = ?") &&
           prepare(delete_player_, "DELETE FROM players WHERE id = ?") &&
           // AUTOINCREMENT keeps each table's high-water mark here; a load moves it past a floor.
           prepare(raise_sequence_, "UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1") &&
           prepare(add_sequence_,
                   "INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 "
                   "WHERE ?2 > 0 AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)") &&
           prepare(row_count_,
                   "SELECT (SELECT count(*) FROM questions) + (SELECT count(*) FROM players)") &&
           prepare(copy_question_,
                   "INSERT INTO questions(id, category, position, question, correct, wrong1, "
                   "wrong2, wrong3, has_picture, active, licence) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") &&
           prepare(copy_player_,
                   "INSERT INTO players(id, device_id, device_type, game, category, level) "
                   "VALUES(?, ?, ?, ?, ?, ?)") &&
           prepare(begin_, "BEGIN IMMEDIATE");
  }

  // Any change to what players can be asked raises this number: an import, a question switched on
  // or off, a finished load. Player writes and the staging of picture bytes leave it alone.
  std::optional<std::int64_t> generation() override {
    Use u(generation_.get());
    if (sqlite3_step(u.get()) != SQLITE_ROW) return fail("read generation");
    return sqlite3_column_int64(u.get(), 0);
  }

  std::optional<std::vector<Question>> active_questions() override {
    return read_questions(active_questions_.get());
  }
  std::optional<std::vector<Question>> all_questions() override {
    return read_questions(all_questions_.get());
  }

  bool read_catalogue(CatalogueReader& reader) override {
    if (refuse_write("read the catalogue")) return false;  // needs the current tables
    // One read transaction: the generation, the questions and the pictures of one moment.
    if (!run(begin_read_.get())) {
      log_error("begin catalogue read");
      return false;
    }
    // The transaction only read, so nothing depends on how the commit goes; it ends the snapshot,
    // without which the next BEGIN on this connection would fail.
    const bool ok = catalogue_rows(reader);
    run(commit_.get());
    return ok;
  }

  // An empty result has two meanings: no picture for an active question of that id, or a read
  // error. Only the error is logged.
  std::optional<std::string> picture(std::int64_t question_id) override {
    Use u(picture_.get());
    sqlite3_bind_int64(u.get(), 1, question_id);
    int rc = sqlite3_step(u.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return fail("read picture");
    // SQLite gives a null pointer for a zero-length blob, and a std::string must not be built from
    // null.
    const auto* p = static_cast<const char*>(sqlite3_column_blob(u.get(), 0));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(u.get(), 0)));
  }

  // The whole batch is one transaction, so it costs one sync however many writes it holds, and it
  // stands or falls together. Only on `committed` may the player ids and report results filled
  // into `writes` be passed on: after a failure some are filled in although their rows were rolled
  // back.
  BatchResult apply_writes(std::span<PlayerWrite> writes,
                           std::chrono::steady_clock::time_point lock_deadline) override {
    if (writes.empty()) return BatchResult::committed;
    if (refuse_write("player writes")) return BatchResult::failed;
    // Nothing goes into a file that is no longer the one at the path, and nothing is answered as
    // written unless it is in the file at the path after the commit.
    if (!moved().empty()) return BatchResult::moved;
    // The deadline covers only the wait for the write lock. Once BEGIN IMMEDIATE has succeeded
    // this connection is the sole writer, and waits elsewhere go back to kBusyTimeout.
    lock_deadline_ = lock_deadline;
    const int begun = step(begin_.get());
    lock_deadline_.reset();
    // Nothing has been written at this point, so the caller can offer the same batch again.
    if (begun == SQLITE_BUSY) return BatchResult::busy;
    if (begun != SQLITE_DONE) {
      log_error("begin player writes");
      return BatchResult::failed;
    }
    for (PlayerWrite& w : writes) {
      // Order matters within the batch: each write sees the effects of those before it, so two
      // registrations of one new device get the same id, the first by the insert and the second by
      // the update.
      const bool ok = w.kind == PlayerWrite::Kind::registration ? register_one(w) : report_one(w);
      if (!ok) {
        log_error(w.kind == PlayerWrite::Kind::registration ? "register player" : "report progress");
        run(rollback_.get());
        return BatchResult::failed;
      }
    }
    if (!run(commit_.get())) {
      log_error("commit player writes");
      // A failed COMMIT can leave the transaction open, and then every later BEGIN on this
      // connection would fail.
      run(rollback_.get());
      return BatchResult::failed;
    }
    // The files may have been replaced between the first check and the commit. The rows then went
    // into a file nobody else will open, so the batch must not be reported as written.
    return moved().empty() ? BatchResult::committed : BatchResult::moved;
  }

  // Returns the reason, or an empty string while the files are in place. The first reason found is
  // kept for good: a file put back at the path later is still not the one this connection holds
  // open.
  std::string moved() override {
    if (!moved_.empty()) return moved_;
    int gone = 0;
    if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &gone) == SQLITE_OK && gone) {
      moved_ = "the database file was deleted or replaced";
      return moved_;
    }
    // The write-ahead log holds the commits not yet copied into the database file: deleted on
    // its own, they are lost to every other connection.
    sqlite3_file* wal = nullptr;
    // In WAL mode the journal pointer names the -wal file. Its pMethods is null while that file is
    // not open, and then there is nothing to ask.
    if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK &&
        wal && wal->pMethods) {
      gone = 0;
      if (wal->pMethods->xFileControl(wal, SQLITE_FCNTL_HAS_MOVED, &gone) == SQLITE_OK && gone) {
        moved_ = "the database's write-ahead log (-wal) was deleted or replaced";
      }
    }
    return moved_;
  }

  // Questions are matched by category and position: a match is updated and keeps its id, anything
  // else is inserted. Stored questions that the pack does not mention are left as they are.
  std::optional<ImportResult> import_pack(const std::string& category,
                                          const std::vector<PackQuestion>& questions,
                                          PictureSource& pictures) override {
    if (refuse_write("import")) return std::nullopt;
    // First the bytes of the pictures not stored yet, in short transactions of their own that
    // nothing refers to yet (a failed import leaves them for the next try); then one short
    // transaction for everything the server sees.
    if (!stage_pictures(questions, pictures)) return std::nullopt;
    if (!run(begin_.get())) return fail("begin import");
    ImportResult result;
    std::vector<std::string> replaced;  // digests no longer shown by the questions updated
    for (const PackQuestion& q : questions) {
      if (!store_question(category, q, result, replaced)) {
        log_error("import question");
        run(rollback_.get());
        return std::nullopt;
      }
    }
    // This waits until all questions are stored, because a digest dropped by one question may have
    // been taken up by another. If questions 1 and 2 swap pictures A and B, both digests land in
    // `replaced`, yet both are still linked, so the statement's NOT EXISTS keeps both.
    for (const std::string& digest : replaced) {
      Use u(drop_unused_bytes_.get());
      sqlite3_bind_blob(u.get(), 1, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
      if (sqlite3_step(u.get()) != SQLITE_DONE) {
        log_error("import: drop pictures no longer used");
        run(rollback_.get());
        return std::nullopt;
      }
    }
    // The generation goes up in the same transaction as the questions. Nobody can then see new
    // questions under the old number, or a new number with the old questions.
    if (!run(bump_generation_.get()) || !run(commit_.get())) {
      log_error("commit import");
      run(rollback_.get());
      return std::nullopt;
    }
    return result;
  }

  // The update matches only a row whose flag differs, so a changed row count of zero means either
  // that the flag was already right or that there is no such question. The second lookup tells
  // these apart while the write lock still keeps other writers out.
  ActiveResult set_active(std::int64_t question_id, bool active) override {
    if (refuse_write(active ? "activate" : "deactivate")) return ActiveResult::failed;
    if (!run(begin_.get())) {
      log_error("begin changing a question");
      return ActiveResult::failed;
    }
    {
      Use u(set_active_.get());
      sqlite3_bind_int(u.get(), 1, active ? 1 : 0);
      sqlite3_bind_int64(u.get(), 2, question_id);
      if (sqlite3_step(u.get()) != SQLITE_DONE) {
        log_error(active ? "activate" : "deactivate");
        run(rollback_.get());
        return ActiveResult::failed;
      }
    }
    // Read the count before running another data change: sqlite3_changes reports the latest one,
    // and the generation update below would replace it.
    if (sqlite3_changes(db_.get()) == 0) {
      Use u(question_exists_.get());
      sqlite3_bind_int64(u.get(), 1, question_id);
      const int rc = sqlite3_step(u.get());
      // No row was changed, so rolling back only releases the lock, and the generation stays as it
      // was.
      run(rollback_.get());
      if (rc == SQLITE_ROW) return ActiveResult::unchanged;
      if (rc == SQLITE_DONE) return ActiveResult::no_question;
      log_error("find question");
      return ActiveResult::failed;
    }
    if (!run(bump_generation_.get()) || !run(commit_.get())) {
      log_error("commit changing a question");
      run(rollback_.get());
      return ActiveResult::failed;
    }
    return ActiveResult::changed;
  }

  // Needs no BEGIN: a single statement outside a transaction commits on its own. The id is not
  // handed out again, since the AUTOINCREMENT mark stays where it was.
  DeleteResult delete_player(std::int64_t player_id) override {
    if (refuse_write("delete player")) return DeleteResult::failed;
    Use u(delete_player_.get());
    sqlite3_bind_int64(u.get(), 1, player_id);
    if (sqlite3_step(u.get()) != SQLITE_DONE) {
      log_error("delete player");
      return DeleteResult::failed;
    }
    return sqlite3_changes(db_.get()) > 0 ? DeleteResult::deleted : DeleteResult::no_player;
  }

  // For each table the mark is the higher of the AUTOINCREMENT sequence and the largest id
  // present. With ids up to 12 handed out and 10 to 12 since deleted, the largest id is 9 but the
  // mark is 12.
  std::optional<IdMarks> id_marks() override {
    Use u(id_marks_.get());
    if (sqlite3_step(u.get()) != SQLITE_ROW) return fail("read the highest ids");
    return IdMarks{sqlite3_column_int64(u.get(), 0), sqlite3_column_int64(u.get(), 1)};
  }

  // The flag is 0 or 1, so summing it counts the active questions and summing 1 - active counts
  // the others: flags 1, 1, 0 give 2 and 1.
  std::optional<std::vector<CategoryCount>> counts() override {
    Use u(counts_.get());
    std::vector<CategoryCount> out;
    int rc;
    while ((rc = sqlite3_step(u.get())) == SQLITE_ROW) {
      out.push_back({column_text(u.get(), 0), sqlite3_column_int64(u.get(), 1),
                     sqlite3_column_int64(u.get(), 2)});
    }
    if (rc != SQLITE_DONE) return fail("count questions");
    return out;
  }

  std::optional<std::vector<Player>> players() override {
    Use u(players_.get());
    std::vector<Player> out;
    int rc;
    while ((rc = sqlite3_step(u.get())) == SQLITE_ROW) {
      out.push_back({sqlite3_column_int64(u.get(), 0), column_text(u.get(), 1),
                     column_text(u.get(), 2), column_text(u.get(), 3), column_text(u.get(), 4),
                     sqlite3_column_int64(u.get(), 5)});
    }
    if (rc != SQLITE_DONE) return fail("list players");
    return out;
  }

  // Works on a read-only store with version 1 tables too, which makes it the way to copy out of an
  // older file without upgrading it.
  bool copy_out(CopySink& sink) override {
    // One read transaction: every row comes from the same snapshot.
    if (!run(begin_read_.get())) {
      log_error("begin copy");
      return false;
    }
    bool ok = copy_rows(sink);
    run(ok ? commit_.get() : rollback_.get());
    return ok;
  }

  std::unique_ptr<CopyLoad> begin_load(bool replace, IdMarks floor) override;

  // --- used by the copy load ---
  bool start_load(bool replace, IdMarks floor) {
    if (refuse_write(replace ? "restore" : "copy")) return false;
    // The write lock first: from here on no other writer runs until the load ends.
    if (!run(begin_.get())) {
      log_error(replace ? "begin restore" : "begin copy");
      return false;
    }
    // Read before the tables are cleared, while the present rows still count. finish_load raises
    // the sequences to these marks, so a restore from an older copy cannot give a new player an id
    // that someone already held.
    auto marks = id_marks();
    if (!marks) return abort();
    load_floor_ = highest(*marks, floor);
    if (replace) {
      char* err = nullptr;
      // Pictures go first because they refer to both picture_bytes and questions; with foreign
      // keys on, deleting either of those earlier would fail.
      if (sqlite3_exec(db_.get(),
                       "DELETE FROM pictures; DELETE FROM picture_bytes; DELETE FROM players; "
                       "DELETE FROM questions;",
                       nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "store: %s: restore: clear the tables: %s\n", path_.c_str(), err ? err : "?");
        sqlite3_free(err);
        return abort();
      }
      return true;
    }
    Use u(row_count_.get());
    if (sqlite3_step(u.get()) != SQLITE_ROW) {
      log_error("check target");
      return abort();
    }
    // The count adds questions and players, so a single row of either kind is enough to refuse.
    if (sqlite3_column_int64(u.get(), 0) != 0) {
      std::fprintf(stderr,
                   "store: %s: refusing to copy into a database that holds questions or players\n",
                   path_.c_str());
      return abort();
    }
    return true;
  }
  // Keeps the source's id and its active flag, unlike an import, so pictures and players' devices
  // go on referring to the same numbers.
  bool load_question(const Question& q) {
    Use u(copy_question_.get());
    sqlite3_bind_int64(u.get(), 1, q.id);
    bind_text(u.get(), 2, q.category);
    sqlite3_bind_int64(u.get(), 3, q.position);
    bind_text(u.get(), 4, q.question);
    bind_text(u.get(), 5, q.correct);
    bind_text(u.get(), 6, q.wrong1);
    bind_text(u.get(), 7, q.wrong2);
    bind_text(u.get(), 8, q.wrong3);
    sqlite3_bind_int(u.get(), 9, q.has_picture ? 1 : 0);
    sqlite3_bind_int(u.get(), 10, q.active ? 1 : 0);
    bind_text(u.get(), 11, q.licence);
    return step_done(u.get(), "copy question");
  }
  // The digest is computed here from the bytes, so the source need not have one. The bytes go in
  // before the link, as the foreign key demands, and a picture shared by several questions is
  // stored once, since the insert ignores a digest already there.
  bool load_picture(std::int64_t id, const std::string& png) {
    const std::string digest = picture_digest(png);
    return put_bytes(digest, png) && link_picture(id, digest, "copy picture");
  }
  bool load_player(const Player& p) {
    Use u(copy_player_.get());
    sqlite3_bind_int64(u.get(), 1, p.id);
    bind_text(u.get(), 2, p.device_id);
    bind_text(u.get(), 3, p.device_type);
    bind_text(u.get(), 4, p.game);
    bind_text(u.get(), 5, p.category);
    sqlite3_bind_int64(u.get(), 6, p.level);
    return step_done(u.get(), "copy player");
  }
  // Consumes the transaction either way: it is committed on true and rolled back on false, so the
  // load must not call abort afterwards.
  bool finish_load() {
    // Rows loaded with their ids raised the marks to them already; the floor may be higher.
    for (const auto& [table, mark] : {std::pair<const char*, std::int64_t>{"players", load_floor_.players},
                                      {"questions", load_floor_.questions}}) {
      // Both statements are needed, because SQLite gives a table its sequence row only at its
      // first insert. With a floor of 40 and no player ever inserted, the update matches nothing
      // and the insert adds 40, so the next id is 41. If the row exists, max() never lowers it and
      // the insert does nothing.
      for (sqlite3_stmt* stmt : {raise_sequence_.get(), add_sequence_.get()}) {
        Use u(stmt);
        sqlite3_bind_text(u.get(), 1, table, -1, SQLITE_STATIC);
        sqlite3_bind_int64(u.get(), 2, mark);
        if (sqlite3_step(u.get()) != SQLITE_DONE) {
          log_error("move the id sequences");
          return abort();
        }
      }
    }
    if (!run(bump_generation_.get()) || !run(commit_.get())) {
      log_error("commit copy");
      return abort();
    }
    return true;
  }
  // Always returns false, so that a failing path can log and `return abort()`. The rollback's own
  // result is ignored: after some errors SQLite has already rolled back, and there is nothing left
  // to undo.
  bool abort() {
    run(rollback_.get());
    return false;
  }

 private:
  bool step_done(sqlite3_stmt* s, const char* what) {
    if (sqlite3_step(s) == SQLITE_DONE) return true;
    log_error(what);
    return false;
  }

  // Questions come before pictures so that a receiver with foreign keys can link each picture as
  // it arrives. Inactive questions are copied too. A sink that returns false stops the copy at
  // once.
  bool copy_rows(CopySink& sink) {
    auto questions = all_questions();
    if (!questions) return false;
    for (const Question& q : *questions) {
      if (!sink.question(q)) return false;
    }
    {
      // Pictures are read one row at a time, so only one is held in memory here, whereas the
      // questions are loaded as a whole.
      Use u(all_pictures_.get());
      int rc;
      while ((rc = sqlite3_step(u.get())) == SQLITE_ROW) {
        const auto* b = static_cast<const char*>(sqlite3_column_blob(u.get(), 1));
        std::string png(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(u.get(), 1)));
        if (!sink.picture(sqlite3_column_int64(u.get(), 0), png)) return false;
      }
      if (rc != SQLITE_DONE) {
      log_error("read pictures");
      return false;
    }
    }
    Use u(players_.get());
    int rc;
    while ((rc = sqlite3_step(u.get())) == SQLITE_ROW) {
      Player p{sqlite3_column_int64(u.get(), 0), column_text(u.get(), 1), column_text(u.get(), 2),
               column_text(u.get(), 3), column_text(u.get(), 4), sqlite3_column_int64(u.get(), 5)};
      if (!sink.player(p)) return false;
    }
    if (rc != SQLITE_DONE) {
      log_error("read players");
      return false;
    }
    return true;
  }

  // PERSISTENT tells SQLite that the statement will be kept and reused for long. `out` is set only
  // on success.
  bool prepare(Stmt& out, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      log_error("prepare statement");
      return false;
    }
    out.reset(s);
    return true;
  }

  // For statements without parameters or rows of interest. The statement is reset before the
  // result is returned, so BEGIN and COMMIT are ready for the next transaction.
  bool run(sqlite3_stmt* s) { return step(s) == SQLITE_DONE; }
  int step(sqlite3_stmt* s) {
    Use u(s);
    return sqlite3_step(s);
  }

  // Inside a player-write transaction.
  bool register_one(PlayerWrite& w) {
    const Registration& r = w.registration;
    {
      Use u(find_device_.get());
      sqlite3_bind_int64(u.get(), 1, r.level);
      bind_text(u.get(), 2, r.device_id);
      int rc = sqlite3_step(u.get());
      if (rc == SQLITE_ROW) {
        w.player_id = sqlite3_column_int64(u.get(), 0);
        // RETURNING yields its row before the statement is finished; stepping on to SQLITE_DONE
        // completes it and brings out any late error.
        return sqlite3_step(u.get()) == SQLITE_DONE;
      }
      if (rc != SQLITE_DONE) return false;
    }
    Use u(insert_player_.get());
    bind_text(u.get(), 1, r.device_id);
    bind_text(u.get(), 2, r.device_type);
    bind_text(u.get(), 3, r.game);
    bind_text(u.get(), 4, r.category);
    sqlite3_bind_int64(u.get(), 5, r.level);
    if (sqlite3_step(u.get()) != SQLITE_ROW) return false;
    w.player_id = sqlite3_column_int64(u.get(), 0);
    return sqlite3_step(u.get()) == SQLITE_DONE;
  }

  // A report can only raise the level: 5 reported against a stored 7 leaves 7. The row still
  // counts as changed, so a count of zero means that no player has this id, which is a result for
  // that one write and not a failure of the batch.
  bool report_one(PlayerWrite& w) {
    Use u(report_.get());
    sqlite3_bind_int64(u.get(), 1, w.level);
    sqlite3_bind_int64(u.get(), 2, w.user_id);
    if (sqlite3_step(u.get()) != SQLITE_DONE) return false;
    w.report = sqlite3_changes(db_.get()) > 0 ? ReportResult::recorded : ReportResult::unknown_user;
    return true;
  }

 public:
  // Called by SQLite while another connection holds the lock; `count` is the number of earlier
  // calls for this wait. Gives up at the batch's deadline, or after kBusyTimeout otherwise.
  static int on_busy(void* self, int count) {
    auto& store = *static_cast<SqliteStore*>(self);
    const auto now = std::chrono::steady_clock::now();
    // SQLite passes 0 on the first call of each new wait, which restarts the clock here; otherwise
    // the time of an earlier wait would be used.
    if (count == 0) store.busy_since_ = now;
    const auto limit = store.lock_deadline_ ? *store.lock_deadline_ : store.busy_since_ + kBusyTimeout;
    // Returning 0 makes the blocked call fail with SQLITE_BUSY; returning 1 makes SQLite try the
    // lock again. A deadline already past gives up without any sleep.
    if (now >= limit) return 0;
    // Short sleeps first, so that a lock held for a moment costs a moment.
    auto pause = std::chrono::microseconds(count < 10 ? 200 : 2000);
    // The sleep is cut to the time left, so the wait does not overrun its limit: with 1 ms to go,
    // the 2 ms pause becomes 1 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, limit - now));
    return 1;
  }

 private:

  bool put_bytes(const std::string& digest, std::string_view png) {
    Use u(put_bytes_.get());
    sqlite3_bind_blob(u.get(), 1, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
    sqlite3_bind_blob(u.get(), 2, png.data(), static_cast<int>(png.size()), SQLITE_STATIC);
    return step_done(u.get(), "store picture");
  }
  // Replaces whatever picture the question had. The foreign keys require that the question and the
  // bytes under `digest` are both stored already.
  bool link_picture(std::int64_t id, const std::string& digest, const char* what) {
    Use u(put_picture_.get());
    sqlite3_bind_int64(u.get(), 1, id);
    sqlite3_bind_blob(u.get(), 2, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
    return step_done(u.get(), what);
  }

  // The bytes of every picture of `questions` that is not stored yet, each once.
  bool stage_pictures(const std::vector<PackQuestion>& questions, PictureSource& pictures) {
    // The views point into the digests held by `questions`, which is not modified while this runs.
    std::unordered_set<std::string_view> seen;
    std::size_t i = 0;
    while (i < questions.size()) {
      if (!run(begin_.get())) {
        log_error("begin storing pictures");
        return false;
      }
      // The size is checked before each picture, so a transaction can pass the limit by one
      // picture: with 15 MiB staged, a picture of 3 MiB still goes in, and the commit follows at
      // 18 MiB. Pictures skipped as already stored add nothing. `i` carries on across
      // transactions.
      for (std::size_t staged = 0; i < questions.size() && staged < kStagedBytesPerTransaction; ++i) {
        const std::string& digest = questions[i].picture_digest;
        if (digest.empty() || !seen.insert(digest).second) continue;
        {
          Use u(has_bytes_.get());
          sqlite3_bind_blob(u.get(), 1, digest.data(), static_cast<int>(digest.size()), SQLITE_STATIC);
          const int rc = sqlite3_step(u.get());
          if (rc == SQLITE_ROW) continue;  // stored already: not read, not written
          if (rc != SQLITE_DONE) return abort_staging("store picture");
        }
        // The source's bytes are read into one reused buffer, with the write lock held. Its
        // contents are bound without a copy, so they must stay untouched until put_bytes returns.
        if (!pictures.read(questions[i].picture_offset, questions[i].picture_size, picture_bytes_)) {
          run(rollback_.get());
          return false;  // the source said why
        }
        if (!put_bytes(digest, picture_bytes_)) return abort_staging(nullptr);
        staged += picture_bytes_.size();
      }
      if (!run(commit_.get())) return abort_staging("commit stored pictures");
      if (i < questions.size()) std::this_thread::sleep_for(kPauseBetweenStaging);
    }
    return true;
  }
  // A null `what` means that the failing call has logged already.
  bool abort_staging(const char* what) {
    if (what) log_error(what);
    run(rollback_.get());
    return false;
  }

  // Inside the import transaction; the picture's bytes are stored already (stage_pictures).
  bool store_question(const std::string& category, const PackQuestion& q, ImportResult& result,
                      std::vector<std::string>& replaced) {
    // Zero stands for not found; AUTOINCREMENT ids start at 1, so no row made by an insert here
    // has it.
    std::int64_t id = 0;
    std::string stored_digest;
    {
      Use u(find_question_.get());
      bind_text(u.get(), 1, category);
      sqlite3_bind_int64(u.get(), 2, q.position);
      int rc = sqlite3_step(u.get());
      if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(u.get(), 0);
        // The join is a LEFT JOIN, so a question without a picture gives NULL, which becomes an
        // empty digest here.
        stored_digest = column_blob(u.get(), 1);
      } else if (rc != SQLITE_DONE) {
        return false;
      }
    }
    const int has_picture = q.picture_digest.empty() ? 0 : 1;
    if (id == 0) {
      Use u(insert_question_.get());
      bind_text(u.get(), 1, category);
      sqlite3_bind_int64(u.get(), 2, q.position);
      bind_text(u.get(), 3, q.question);
      bind_text(u.get(), 4, q.correct);
      bind_text(u.get(), 5, q.wrong1);
      bind_text(u.get(), 6, q.wrong2);
      bind_text(u.get(), 7, q.wrong3);
      bind_text(u.get(), 8, q.licence);
      sqlite3_bind_int(u.get(), 9, has_picture);
      if (sqlite3_step(u.get()) != SQLITE_DONE) return false;
      id = sqlite3_last_insert_rowid(db_.get());
      ++result.inserted;
    } else {
      // The active flag is not among the updated columns, so a question that was switched off
      // stays off when its pack is imported again. A new question starts active by the column's
      // default.
      Use u(update_question_.get());
      bind_text(u.get(), 1, q.question);
      bind_text(u.get(), 2, q.correct);
      bind_text(u.get(), 3, q.wrong1);
      bind_text(u.get(), 4, q.wrong2);
      bind_text(u.get(), 5, q.wrong3);
      bind_text(u.get(), 6, q.licence);
      sqlite3_bind_int(u.get(), 7, has_picture);
      sqlite3_bind_int64(u.get(), 8, id);
      if (sqlite3_step(u.get()) != SQLITE_DONE) return false;
      ++result.updated;
    }
    // Equal covers both cases that need no work: the same picture, and no picture before or now,
    // when both digests are empty.
    if (q.picture_digest == stored_digest) return true;  // the same picture already
    // Only noted here. Whether the old bytes can go is known once every question of the pack has
    // its new link.
    if (!stored_digest.empty()) replaced.push_back(stored_digest);
    if (!has_picture) {
      Use u(drop_picture_.get());
      sqlite3_bind_int64(u.get(), 1, id);
      return sqlite3_step(u.get()) == SQLITE_DONE;
    }
    Use u(put_picture_.get());
    sqlite3_bind_int64(u.get(), 1, id);
    sqlite3_bind_blob(u.get(), 2, q.picture_digest.data(), static_cast<int>(q.picture_digest.size()),
                      SQLITE_STATIC);
    return sqlite3_step(u.get()) == SQLITE_DONE;
  }

  bool catalogue_rows(CatalogueReader& reader) {
    // BEGIN alone takes no snapshot; this first read fixes it. All later reads in the transaction
    // see the same moment, so the questions and pictures belong to exactly this generation.
    auto generation = this->generation();
    if (!generation) return false;
    auto questions = read_questions(catalogue_questions_.get());
    if (!questions) return false;
    // The reader gets the whole catalogue first and answers with the ids whose pictures it wants,
    // so the others are never read from the file.
    const std::vector<std::int64_t> wanted = reader.contents(*generation, std::move(*questions));
    for (std::int64_t id : wanted) {
      Use u(picture_.get());
      sqlite3_bind_int64(u.get(), 1, id);
      const int rc = sqlite3_step(u.get());
      // An id without a picture is passed over in silence, so the reader may be given fewer
      // pictures than it asked for.
      if (rc == SQLITE_DONE) continue;
      if (rc != SQLITE_ROW) {
        log_error("read picture");
        return false;
      }
      // The view handed to the reader points into SQLite's own memory and ends with this round of
      // the loop; a reader that keeps the picture must copy it.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(u.get(), 0));
      if (!reader.picture(id, std::string_view(p ? p : "", static_cast<std::size_t>(
                                                                sqlite3_column_bytes(u.get(), 0))))) {
        return false;
      }
    }
    return true;
  }

  // The statements passed in must share the order of their first 11 columns.
  std::optional<std::vector<Question>> read_questions(sqlite3_stmt* s) {
    Use u(s);
    std::vector<Question> out;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      Question q;
      q.id = sqlite3_column_int64(s, 0);
      q.category = column_text(s, 1);
      q.position = sqlite3_column_int64(s, 2);
      q.question = column_text(s, 3);
      q.correct = column_text(s, 4);
      q.wrong1 = column_text(s, 5);
      q.wrong2 = column_text(s, 6);
      q.wrong3 = column_text(s, 7);
      q.has_picture = sqlite3_column_int(s, 8) != 0;
      q.active = sqlite3_column_int(s, 9) != 0;
      q.licence = column_text(s, 10);
      // Only the catalogue query has a twelfth column, the digest. For the other queries the
      // digest stays empty even where has_picture is true.
      if (sqlite3_column_count(s) > 11) q.picture_digest = column_blob(s, 11);
      out.push_back(std::move(q));
    }
    if (rc != SQLITE_DONE) return fail("read questions");
    return out;
  }

  // sqlite3_errmsg describes the latest call on the connection, so another call made between the
  // failure and this one changes the message.
  void log_error(const char* what) {
    std::fprintf(stderr, "store: %s: %s: %s\n", path_.c_str(), what, sqlite3_errmsg(db_.get()));
  }
  // A read-only store has no writing statements: a write is a mistake of the caller.
  bool refuse_write(const char* what) {
    // A writing method must ask this before it touches a statement: in a read-only store those
    // Stmt members are null.
    if (!read_only_) return false;
    std::fprintf(stderr, "store: %s: %s: the database was opened for reading only\n", path_.c_str(), what);
    return true;
  }
  // nullopt_t converts to any optional, so every reading method can log and return in one
  // statement.
  std::nullopt_t fail(const char* what) {
    log_error(what);
    return std::nullopt;
  }

  std::string path_;
  // Declared before the statements, so it is destroyed after them and each is finalized while the
  // connection is open.
  Db db_;
  bool read_only_;
  std::int64_t version_;  // of the tables when opened
  std::string moved_;  // once the files moved, why
  // Set only while a batch of player writes waits for its lock; empty means that kBusyTimeout
  // applies.
  std::optional<std::chrono::steady_clock::time_point> lock_deadline_;
  std::chrono::steady_clock::time_point busy_since_;
  std::string picture_bytes_;  // one picture of an import at a time
  // All prepared by prepare_all and only ever used through Use. None may be used again while an
  // earlier use of it is still in scope.
  Stmt generation_, bump_generation_, active_questions_, catalogue_questions_, all_questions_,
      picture_, has_bytes_, put_bytes_, drop_unused_bytes_, find_device_,
      insert_player_, report_, find_question_, insert_question_, update_question_, put_picture_, drop_picture_,
      set_active_, question_exists_, delete_player_, raise_sequence_, add_sequence_, id_marks_,
      counts_, players_, all_pictures_, row_count_, copy_question_, copy_player_,
      begin_read_, begin_, commit_, rollback_;
  IdMarks load_floor_;  // of the copy or restore in progress
};

// From here until the load commits or is destroyed, the connection is inside a write transaction.
// Any other method of this store that begins one would fail, since SQLite does not nest BEGIN.
std::unique_ptr<CopyLoad> SqliteStore::begin_load(bool replace, IdMarks floor) {
  if (!start_load(replace, floor)) return nullptr;
  return std::make_unique<TransactionCopyLoad<SqliteStore>>(*this);
}

// The schema version a database already carries; 0 when it has none yet, -1 on failure.
std::int64_t stored_schema_version(sqlite3* db) {
  // Yields 0 when the query gives no row and -1 on an error, which matches what the outer function
  // returns, so both results can be passed straight on.
  auto one_value = [db](const char* sql) -> std::int64_t {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return -1;
    Stmt s(raw);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return 0;
    return rc == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : -1;
  };
  // Two statements: the second does not compile while the table is missing.
  const std::int64_t tables =
      one_value("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
  // Covers both the error (-1) and a database without the meta table (0).
  if (tables <= 0) return tables;
  return one_value("SELECT value FROM meta WHERE key = 'schema_version'");
}

// Takes over `err` and frees it; a null one is fine, and the connection's own message is printed
// instead. Always false, so callers can return it.
bool setup_failed(const std::string& path, sqlite3* db, const char* what, char* err = nullptr) {
  std::fprintf(stderr, "store: %s: %s: %s\n", path.c_str(), what, err ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  return false;
}

// Runs `step` (which returns an SQLite result code) again while another connection holds the
// lock it needs, saying so in one line every few seconds; true once it succeeded.
template <class Step>
bool wait_for_lock(const std::string& path, sqlite3* db, const char* what, Step&& step) {
  const auto started = std::chrono::steady_clock::now();
  auto next_report = started + std::chrono::seconds(1);
  for (;;) {
    const int rc = step();
    if (rc == SQLITE_OK || rc == SQLITE_DONE) return true;
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return setup_failed(path, db, what);
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_report) {
      std::fprintf(stderr, "store: %s: %s: waiting for the write lock, which another process holds (%lld s so far)\n",
                   path.c_str(), what,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - started).count()));
      next_report = now + kLockWaitReport;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// SHA-256 of a blob, for the upgrade that gives stored pictures their digests.
void sha256_function(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* p = static_cast<const char*>(sqlite3_value_blob(args[0]));
  const std::string digest = picture_digest(
      std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(args[0]))));
  // TRANSIENT makes SQLite copy the digest, which is a local string and gone when this returns.
  sqlite3_result_blob(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

// Creates the tables, or upgrades older ones, in one transaction, waiting for the write lock as
// long as it takes.
bool create_schema(const std::string& path, sqlite3* db) {
  // IMMEDIATE takes the write lock at the start. A plain BEGIN would get it only at the first
  // write, after the version had been read, and two processes could then both decide to upgrade.
  if (!wait_for_lock(path, db, "set up the tables",
                     [&] { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); })) {
    return false;
  }
  // Another process may have done it while this one waited.
  const std::int64_t version = stored_schema_version(db);
  char* err = nullptr;
  bool ok = version >= 0;
  // Version 0 builds everything and version 1 is upgraded. If another process has meanwhile
  // brought the tables to version 2, neither branch runs and the commit closes an empty
  // transaction.
  if (ok && version == 0) {
    ok = sqlite3_exec(db, kSchema, nullptr, nullptr, &err) == SQLITE_OK;
  } else if (ok && version == 1) {
    ok = sqlite3_create_function(db, "ridori_sha256", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, sha256_function, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, kUpgradeFrom1, nullptr, nullptr, &err) == SQLITE_OK;
    if (ok) std::fprintf(stderr, "store: %s: tables upgraded to version %lld\n", path.c_str(),
                         static_cast<long long>(kSchemaVersion));
  }
  // After a failure the `||` skips the COMMIT, so a half-done setup is never made permanent. `err`
  // holds the message of whichever script failed, if it left one, and setup_failed frees it.
  if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
    setup_failed(path, db, "cannot set up the database", err);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

// An empty result means that the mode could not be read. The caller then tries the switch to WAL,
// which reports the real error.
std::string journal_mode(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr) != SQLITE_OK) return {};
  Stmt s(raw);
  return sqlite3_step(s.get()) == SQLITE_ROW ? column_text(s.get(), 0) : std::string();
}

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path, OpenMode mode) {
  // NOMUTEX leaves out SQLite's own locking, so only one thread at a time may use the connection.
  // Reading mode also opens the file read-write; what stops it from changing rows is refuse_write
  // and the missing statements.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                    (mode == OpenMode::create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, tracking_vfs_name());
  // Owned before the result is checked: sqlite3_open_v2 usually hands out a handle even when it
  // fails, and that handle must be closed too.
  Db db(raw);
  if (rc != SQLITE_OK) {
    struct stat st {};
    // A missing file gets its own message with the command that helps. In create mode a missing
    // file is not the reason for the failure, so the general message is used.
    if (mode != OpenMode::create && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      std::fprintf(stderr, "store: %s: no database there (ridori-admin --db %s init creates one)\n",
                   path.c_str(), path.c_str());
    } else {
      std::fprintf(stderr, "store: %s: cannot open: %s\n", path.c_str(),
                   raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    return nullptr;
  }
  // Short waits while setting up (the loops below say when they wait longer); the store's own
  // busy handler replaces this afterwards.
  sqlite3_busy_timeout(db.get(), 250);
  // Every commit is synced (FULL): a write answered as recorded survives a power loss too.
  // Player writes are committed in groups, so a burst pays a few syncs rather than one each.
  char* err = nullptr;
  // Both settings belong to the connection and are not stored in the file, so every opening has to
  // make them again.
  if (sqlite3_exec(db.get(), "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", nullptr,
                   nullptr, &err) != SQLITE_OK) {
    setup_failed(path, db.get(), "cannot set up the database", err);
    return nullptr;
  }
  // A database already in WAL mode (every one this program made) needs no lock to open, so a
  // start beside another process's write transaction goes on.
  const bool read_only = mode == OpenMode::read_only;
  if (!read_only && journal_mode(db.get()) != "wal" &&
      !wait_for_lock(path, db.get(), "switch to WAL mode", [&] {
        return sqlite3_exec(db.get(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
      })) {
    return nullptr;
  }
  const std::int64_t version = stored_schema_version(db.get());
  if (version < 0) {
    setup_failed(path, db.get(), "cannot read the database");
    return nullptr;
  }
  if (version > kSchemaVersion) {
    std::fprintf(stderr, "store: %s: database schema version %lld is newer than this program's (%lld)\n",
                 path.c_str(), static_cast<long long>(version), static_cast<long long>(kSchemaVersion));
    return nullptr;
  }
  // A reader may not create tables, so an empty file is refused here; older tables are accepted
  // and read with the queries for their version.
  if (read_only && version == 0) {
    std::fprintf(stderr, "store: %s: no tables yet (ridori-admin --db %s init creates them)\n",
                 path.c_str(), path.c_str());
    return nullptr;
  }
  // The version read above was taken without the write lock, so create_schema reads it again once
  // it holds the lock.
  if (!read_only && version < kSchemaVersion && !create_schema(path, db.get())) return nullptr;
  // Kept because `db` is moved into the store on the next line, while the busy handler still has
  // to be set on the raw connection.
  sqlite3* handle = db.get();
  // For a writing store the tables are current by now, whatever `version` said before the upgrade.
  auto store = std::make_unique<SqliteStore>(path, std::move(db), read_only,
                                             read_only ? version : kSchemaVersion);
  // The handler holds a bare pointer to the store. That is sound because the store sits at a fixed
  // heap address and owns the connection, so both end together.
  sqlite3_busy_handler(handle, &SqliteStore::on_busy, store.get());
  if (!store->prepare_all()) return nullptr;
  return store;
}

}  // namespace trivia_store
