// The trivia server's storage: questions, their pictures and the players.
// One Store object is one connection; it is used by one thread at a time. The server opens one per
// writer thread plus one for the catalogue refresh (open_store below); the admin tool opens one.
#pragma once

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

enum class DeactivateResult { deactivated, no_question, failed /* logged; nothing changed */ };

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
  committed,  // every write applied and durable
  busy,       // the write lock stayed taken until the deadline, or the database cannot be
              // reached right now: nothing written, worth trying again shortly
  failed,     // a database error (logged): nothing written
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
// it visible (and bumps the generation); destroying it uncommitted leaves the store unchanged.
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
  // Takes a question out of circulation.
  [[nodiscard]] virtual DeactivateResult deactivate(std::int64_t question_id) = 0;
  [[nodiscard]] virtual std::optional<std::vector<CategoryCount>> counts() = 0;
  // Every question, active or not, ordered by category and position.
  [[nodiscard]] virtual std::optional<std::vector<Question>> all_questions() = 0;
  [[nodiscard]] virtual std::optional<std::vector<Player>> players() = 0;

  // --- whole-database copy ---
  // Hands every row to `sink` from one consistent snapshot; false when reading or the sink fails.
  [[nodiscard]] virtual bool copy_out(CopySink& sink) = 0;
  // Starts loading a copy; null (with one line logged) unless the store holds no questions and no
  // players. The load must end before this store is used for anything else.
  [[nodiscard]] virtual std::unique_ptr<CopyLoad> begin_copy_in() = 0;

  // True when the last failed call failed because the database could not be reached (it is down,
  // or the connection is being re-established); callers answer 503 then instead of 500.
  virtual bool unavailable() const { return false; }
  // Empty while the files this connection reads and writes are the files at their paths; else
  // what happened to them ("the database file was deleted or replaced"). apply_writes() checks
  // before and after each commit. A store that moved stays moved.
  virtual std::string moved() { return {}; }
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

// Opens a new connection to the store that `db` names: the value of --db. A PostgreSQL connection
// URI (postgresql://, postgres://) or libpq "key=value" string selects PostgreSQL; anything else is
// a SQLite file path. `mode` says what may be created or written (see OpenMode). Every call gives
// a connection of its own, for one thread. Logs one line and returns nullptr on failure.
[[nodiscard]] std::unique_ptr<Store> open_store(const std::string& db,
                                                OpenMode mode = OpenMode::existing);
// Whether open_store() takes `db` as a PostgreSQL connection string.
bool is_postgres(const std::string& db);
// `db` fit for a log line: a PostgreSQL password is left out.
std::string printable_db(const std::string& db);

}  // namespace trivia_store
