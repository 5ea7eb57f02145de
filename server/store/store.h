// The trivia server's storage: questions, their pictures and the players.
// One Store object is one connection; it is used by one thread at a time. The server opens one per
// writer thread plus one for the catalogue refresh (open_store below); the admin tool opens one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trivia_store {

// One question as the server hands it out.
struct Question {
  std::int64_t id = 0;
  std::string category;
  std::int64_t position = 0;
  std::string question;
  std::string correct;
  std::string wrong1;
  std::string wrong2;
  std::string wrong3;
  bool has_picture = false;
  bool active = true;
  std::string licence;
  // The stored picture's digest (see picture_digest); filled by read_catalogue() only, and empty
  // there when the question has no picture or it was stored before digests were kept.
  std::string picture_digest;
};

// A picture's digest as the stores keep it: the SHA-256 of its PNG bytes, 32 raw bytes.
std::string picture_digest(std::string_view png);

// One question of a pack, ready to store: text plus, when it has one, the picture already
// re-encoded as PNG: its digest and where the import's PictureSource holds the bytes.
struct PackQuestion {
  std::int64_t position = 0;
  std::string question;
  std::string correct;
  std::string wrong1;
  std::string wrong2;
  std::string wrong3;
  std::string licence;
  std::string picture_digest;  // empty: no picture
  std::uint64_t picture_offset = 0;
  std::uint32_t picture_size = 0;
};

// Where an import reads its pictures' bytes while its transaction runs (a temporary file the
// pictures were re-encoded into), one picture at a time.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // The `size` bytes at `offset` into `png`; false (logged) when they cannot be read.
  [[nodiscard]] virtual bool read(std::uint64_t offset, std::uint32_t size, std::string& png) = 0;
};

// Pictures held in memory, for a small import made in code (tests, fixtures).
class MemoryPictures final : public PictureSource {
 public:
  // Sets q's picture fields to `png` (empty: no picture), which this object keeps.
  void attach(PackQuestion& q, std::string_view png);
  bool read(std::uint64_t offset, std::uint32_t size, std::string& png) override;

 private:
  std::string bytes_;
};

// What a catalogue is built from, handed over by Store::read_catalogue() from one snapshot.
class CatalogueReader {
 public:
  virtual ~CatalogueReader() = default;
  // The generation and the active questions (by category, then position, each with its
  // picture's digest); returns the ids of the questions whose picture bytes are wanted.
  virtual std::vector<std::int64_t> contents(std::int64_t generation,
                                             std::vector<Question> questions) = 0;
  // The bytes of one wanted picture, valid during the call (a picture gone meanwhile is not
  // handed over). False stops the read.
  [[nodiscard]] virtual bool picture(std::int64_t question_id, std::string_view png) = 0;
};

struct ImportResult {
  std::size_t inserted = 0;
  std::size_t updated = 0;
};

struct Player {
  std::int64_t id = 0;
  std::string device_id;
  std::string device_type;
  std::string game;
  std::string category;
  std::int64_t level = 0;
};

struct Registration {
  std::string device_id;
  std::string device_type;
  std::string game;
  std::string category;
  std::int64_t level = 0;
};

enum class ReportResult { recorded, unknown_user, failed };

// Of set_active(): the question changed, was so already, does not exist, or the call failed
// (logged; nothing changed).
enum class ActiveResult { changed, unchanged, no_question, failed };
// Of delete_player(): the player's row is gone, there was none, or the call failed (logged;
// nothing changed).
enum class DeleteResult { deleted, no_player, failed };

// The highest ids a store has handed out. A store never gives an id twice: its sequences keep
// the high-water mark when rows are deleted, and a copy or restore moves them past the marks of
// what it replaces.
struct IdMarks {
  std::int64_t players = 0;
  std::int64_t questions = 0;
};
inline IdMarks highest(IdMarks a, IdMarks b) {
  return {std::max(a.players, b.players), std::max(a.questions, b.questions)};
}

// One player write of a batch (see Store::apply_writes). The writer fills in the request part;
// apply_writes fills in the outcome when the batch commits.
struct PlayerWrite {
  enum class Kind { registration, report };
  Kind kind = Kind::registration;
  Registration registration;  // kind == registration
  std::int64_t user_id = 0;   // kind == report
  std::int64_t level = 0;     // kind == report
  // Outcome: the device's player id (registration), or whether a player had that id (report).
  std::int64_t player_id = 0;
  ReportResult report = ReportResult::failed;
};

enum class BatchResult {
  committed,    // every write applied and durable
  busy,         // the write lock (or a row lock) stayed taken until the deadline: nothing
                // written, worth trying again shortly
  unavailable,  // the database cannot be reached right now (also after connecting again at
                // once): nothing written, worth trying again shortly
  failed,       // a database error (logged): nothing written
  moved,      // the database file (or its log) is no longer the file at its path (deleted,
              // replaced): whatever this store writes is lost to everyone else; see moved()
};

// Version of the tables both stores create; a store refuses a database whose version is newer.
// 2: pictures carry their digest.
inline constexpr std::int64_t kSchemaVersion = 2;

struct CategoryCount {
  std::string category;
  std::int64_t active = 0;
  std::int64_t inactive = 0;
};

// Every failing call logs one line naming the database and returns an empty optional / false;
// a failed write leaves the stored data unchanged.
// Rows of a whole-database copy, in the order copy_out() hands them over: every question (active or
// not), then every picture, then every player.
class CopySink {
 public:
  virtual ~CopySink() = default;
  [[nodiscard]] virtual bool question(const Question& q) = 0;
  [[nodiscard]] virtual bool picture(std::int64_t question_id, const std::string& png) = 0;
  [[nodiscard]] virtual bool player(const Player& p) = 0;
};

// A copy being written into a store in one transaction: rows keep their ids. commit() makes all of
// it visible (and bumps the generation) and moves the id sequences past the load's floor (see
// begin_copy_in, begin_restore); destroying it uncommitted leaves the store unchanged.
class CopyLoad : public CopySink {
 public:
  [[nodiscard]] virtual bool commit() = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // --- server side ---
  // Counter bumped by every admin transaction that changes questions; empty on failure.
  [[nodiscard]] virtual std::optional<std::int64_t> generation() = 0;
  // All active questions ordered by category, then position (pack order).
  [[nodiscard]] virtual std::optional<std::vector<Question>> active_questions() = 0;
  // The stored PNG of an active question; empty when there is none (or on failure).
  [[nodiscard]] virtual std::optional<std::string> picture(std::int64_t question_id) = 0;
  // Hands `reader` the generation and the active questions, then the pictures it asks for, all
  // from one consistent snapshot, one picture at a time. False (logged) on failure.
  [[nodiscard]] virtual bool read_catalogue(CatalogueReader& reader) = 0;
  // Applies `writes` in order in one transaction with one commit: all or nothing. A registration
  // registers a device or finds it again (one device, one id, and no id used up by a repeat); a
  // report raises a player's stored level when higher. Either way the stored level only rises.
  // Waits for the database's write lock until `lock_deadline` at most, then answers busy.
  [[nodiscard]] virtual BatchResult apply_writes(
      std::span<PlayerWrite> writes, std::chrono::steady_clock::time_point lock_deadline) = 0;

  // One registration or report through apply_writes, waiting up to 5 s for the write lock.
  // Returns the user id / the report's outcome; empty / failed when the batch did not commit.
  [[nodiscard]] std::optional<std::int64_t> register_player(const Registration& r);
  [[nodiscard]] ReportResult report_progress(std::int64_t user_id, std::int64_t level);

  // --- admin side ---
  // Inserts or updates (by category + position) every question in one transaction, all or nothing.
  // A picture whose digest matches the stored one is not written again; the others are read from
  // `pictures` one at a time.
  [[nodiscard]] virtual std::optional<ImportResult> import_pack(
      const std::string& category, const std::vector<PackQuestion>& questions,
      PictureSource& pictures) = 0;
  // Takes a question out of circulation (`active` false) or puts it back; bumps the generation
  // when it changed.
  [[nodiscard]] virtual ActiveResult set_active(std::int64_t question_id, bool active) = 0;
  // Deletes a player's row (nothing else refers to it); the id is never given again.
  [[nodiscard]] virtual DeleteResult delete_player(std::int64_t player_id) = 0;
  // The highest ids this store has handed out (the sequences' marks, or the highest id held when
  // higher); empty (logged) on failure. A read-only store answers too.
  [[nodiscard]] virtual std::optional<IdMarks> id_marks() = 0;
  [[nodiscard]] virtual std::optional<std::vector<CategoryCount>> counts() = 0;
  // Every question, active or not, ordered by category and position.
  [[nodiscard]] virtual std::optional<std::vector<Question>> all_questions() = 0;
  [[nodiscard]] virtual std::optional<std::vector<Player>> players() = 0;

  // --- whole-database copy ---
  // Hands every row to `sink` from one consistent snapshot; false when reading or the sink fails.
  [[nodiscard]] virtual bool copy_out(CopySink& sink) = 0;
  // Starts loading a copy; null (with one line logged) unless the store holds no questions and no
  // players. At commit the sequences move past `floor` (the source's id_marks()) and every id
  // loaded. The load must end before this store is used for anything else.
  [[nodiscard]] std::unique_ptr<CopyLoad> begin_copy_in(IdMarks floor = {}) {
    return begin_load(/*replace=*/false, floor);
  }
  // Starts putting a backup in place of everything this store holds, in one transaction that
  // first takes the tables' write lock (every other writer waits until it ends, so no write goes
  // to the replaced data meanwhile), then reads this store's own id_marks() and deletes every
  // question, picture and player. At commit the sequences move past those marks, past `floor`
  // and past every id loaded: no id the replaced data handed out is given again.
  [[nodiscard]] std::unique_ptr<CopyLoad> begin_restore(IdMarks floor) {
    return begin_load(/*replace=*/true, floor);
  }

  // True when the last failed call failed because the database could not be reached (it is down,
  // or the connection is being re-established); callers answer 503 then instead of 500.
  virtual bool unavailable() const { return false; }
  // False while a store opened with OpenOptions::wait_for_database has not reached its database
  // yet (its tables are set up at the first connection); every call then fails as unavailable.
  virtual bool ready() const { return true; }
  // For a connection left idle (the server's writers call it about every second): a connection
  // the database closed is noticed and made again at once, and one that is missing is tried
  // again when its backoff allows, so that an outage and its end are known when they happen.
  virtual void check() {}
  // Empty while the files this connection reads and writes are the files at their paths; else
  // what happened to them ("the database file was deleted or replaced"). apply_writes() checks
  // before and after each commit. A store that moved stays moved.
  virtual std::string moved() { return {}; }

 protected:
  // begin_copy_in (an empty store only) or begin_restore (`replace`).
  [[nodiscard]] virtual std::unique_ptr<CopyLoad> begin_load(bool replace, IdMarks floor) = 0;
};

// How a store is opened.
enum class OpenMode {
  // ridori-admin init (and a copy's target): a missing SQLite file is created.
  create,
  // The server and the admin's writing commands: a missing SQLite file is refused (with one line
  // naming ridori-admin init). Tables that are missing or of an older version are created or
  // upgraded; that waits for the write lock as long as another process holds it, with one line
  // every few seconds.
  existing,
  // Reading only (count, list, players, a copy's source): nothing is written and no write lock
  // is taken; tables of an older version are read as they are. Only the reading calls work.
  read_only,
};

// Told by a store, on the store's own thread, how its connection fares; the server's health
// (StoreHealth) listens to all of its stores' connections.
class StoreObserver {
 public:
  virtual ~StoreObserver() = default;
  // This connection cannot reach the database: connecting failed (after a broken connection:
  // connecting again at once failed). Told once, until reachable(). `why` holds no password.
  virtual void unreachable(const std::string& why) = 0;
  // This connection reaches the database again.
  virtual void reachable() = 0;
  // The database can never be used by this program (found at a first connection made after
  // the start: tables of a newer version). The store fails every call from then on.
  virtual void unusable(const std::string& why) = 0;
};

struct OpenOptions {
  OpenMode mode = OpenMode::existing;
  // PostgreSQL: a database that cannot be reached now is no failure: the store is returned
  // unconnected (ready() false), told to `observer`, and connects and sets up its tables at its
  // first use once it can. A setting that cannot work (a connection string that does not parse,
  // tables of a newer version found now) still fails the open. SQLite ignores it.
  bool wait_for_database = false;
  // Told of this connection's reachability (not owned; outlives the store). Without one, the
  // store logs a lost connection and its return itself.
  StoreObserver* observer = nullptr;
};

// Opens a new connection to the store that `db` names: the value of --db. A PostgreSQL connection
// URI (postgresql://, postgres://) or libpq "key=value" string selects PostgreSQL; anything else is
// a SQLite file path. `mode` says what may be created or written (see OpenMode). Every call gives
// a connection of its own, for one thread. Logs one line and returns nullptr on failure.
[[nodiscard]] std::unique_ptr<Store> open_store(const std::string& db,
                                                OpenMode mode = OpenMode::existing);
[[nodiscard]] std::unique_ptr<Store> open_store(const std::string& db, const OpenOptions& options);
// Whether open_store() takes `db` as a PostgreSQL connection string.
bool is_postgres(const std::string& db);
// `db` fit for a log line: a PostgreSQL password is left out.
std::string printable_db(const std::string& db);

}  // namespace trivia_store
