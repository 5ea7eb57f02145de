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
};

// One question of a pack, ready to store: text plus the picture already re-encoded as PNG (empty
// when the question has none).
struct PackQuestion {
  std::int64_t position = 0;
  std::string question;
  std::string correct;
  std::string wrong1;
  std::string wrong2;
  std::string wrong3;
  std::string licence;
  std::string picture_png;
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
  busy,       // the write lock stayed taken until the deadline: nothing written
  failed,     // a database error (logged): nothing written
};

struct CategoryCount {
  std::string category;
  std::int64_t active = 0;
  std::int64_t inactive = 0;
};

// Every failing call logs one line naming the database and returns an empty optional / false;
// a failed write leaves the stored data unchanged.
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
  [[nodiscard]] virtual std::optional<ImportResult> import_pack(
      const std::string& category, const std::vector<PackQuestion>& questions) = 0;
  // Takes a question out of circulation; false when it does not exist or on failure.
  [[nodiscard]] virtual bool deactivate(std::int64_t question_id) = 0;
  [[nodiscard]] virtual std::optional<std::vector<CategoryCount>> counts() = 0;
  // Every question, active or not, ordered by category and position.
  [[nodiscard]] virtual std::optional<std::vector<Question>> all_questions() = 0;
  [[nodiscard]] virtual std::optional<std::vector<Player>> players() = 0;
};

// Opens a new connection to the store that `db` names: the value of --db (a file path is a SQLite
// database, created when missing). Every call gives a connection of its own, for one thread.
// Logs one line and returns nullptr on failure.
[[nodiscard]] std::unique_ptr<Store> open_store(const std::string& db);

}  // namespace trivia_store
