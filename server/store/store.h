// The trivia server's storage: questions, their pictures and the players.
// One Store object is one connection; it is used by one thread at a time. The server opens one per
// worker thread plus one for the catalogue refresh; the admin tool opens one.
#pragma once

#include <cstdint>
#include <optional>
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
  // Registers a device, or finds it again; the stored level only rises. Returns the user id.
  [[nodiscard]] virtual std::optional<std::int64_t> register_player(const Registration& r) = 0;
  // Raises a player's stored level to `level` when that is higher.
  [[nodiscard]] virtual ReportResult report_progress(std::int64_t user_id, std::int64_t level) = 0;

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

}  // namespace trivia_store
