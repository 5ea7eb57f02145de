#include "store/store.h"

#include <cstdio>

#include "store/sqlite_store.h"

namespace trivia_store {

namespace {

constexpr auto kSingleWriteWait = std::chrono::seconds(5);

bool names_postgresql(const std::string& db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

}  // namespace

std::optional<std::int64_t> Store::register_player(const Registration& r) {
  PlayerWrite w;
  w.kind = PlayerWrite::Kind::registration;
  w.registration = r;
  if (apply_writes({&w, 1}, std::chrono::steady_clock::now() + kSingleWriteWait) !=
      BatchResult::committed) {
    return std::nullopt;
  }
  return w.player_id;
}

ReportResult Store::report_progress(std::int64_t user_id, std::int64_t level) {
  PlayerWrite w;
  w.kind = PlayerWrite::Kind::report;
  w.user_id = user_id;
  w.level = level;
  if (apply_writes({&w, 1}, std::chrono::steady_clock::now() + kSingleWriteWait) !=
      BatchResult::committed) {
    return ReportResult::failed;
  }
  return w.report;
}

std::unique_ptr<Store> open_store(const std::string& db) {
  if (names_postgresql(db)) {
    // The connection string may carry a password: it is not repeated here.
    std::fprintf(stderr, "store: PostgreSQL databases are not supported by this build\n");
    return nullptr;
  }
  return open_sqlite_store(db);
}

}  // namespace trivia_store
