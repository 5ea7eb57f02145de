/*
 * Picks the storage backend from the text of the database setting and supplies the parts of a
 * store that need no backend. A single registration or report becomes a batch of one for
 * apply_writes(), and its outcome fields are read only after a commit. is_postgres() decides for
 * open_store() and printable_db() alike, so a log line reads the setting the same way the open
 * does. The in-memory picture source keeps all bytes in one string and finds each picture again by
 * offset and size.
 */
#include "store/store.h"

#include <libpq-fe.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace trivia_store {

namespace {

constexpr auto kSingleWriteWait = std::chrono::seconds(5);

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// Whether `word` is one of libpq's connection keywords (host, dbname, ...).
bool libpq_keyword(const std::string& word) {
  // Null when memory runs out; the loop is then skipped, no word counts as a keyword, and a
  // key=value string is taken for a file path.
  Options defaults(PQconndefaults());
  for (const PQconninfoOption* o = defaults.get(); o && o->keyword; ++o) {
    if (word == o->keyword) return true;
  }
  return false;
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

std::string picture_digest(std::string_view png) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(png.data(), png.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(md), n);
}

void MemoryPictures::attach(PackQuestion& q, std::string_view png) {
  // Empty input is not hashed: SHA-256 of nothing is still 32 bytes, and a digest that is not
  // empty means there is a picture.
  q.picture_digest = png.empty() ? std::string() : picture_digest(png);
  q.picture_offset = bytes_.size();
  q.picture_size = static_cast<std::uint32_t>(png.size());
  bytes_.append(png);
}

bool MemoryPictures::read(std::uint64_t offset, std::uint32_t size, std::string& png) {
  // Subtracting avoids the wrap that offset + size could have. With 10 bytes held, offset 8 and
  // size 3 fail because only 2 remain.
  if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
  png.assign(bytes_, static_cast<std::size_t>(offset), size);
  return true;
}

bool is_postgres(const std::string& db) {
  if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0) return true;
  // "key=value ..." whose first key is a libpq keyword; a file may still be called "x=y.db".
  std::size_t i = 0;
  while (i < db.size() && std::isspace(static_cast<unsigned char>(db[i]))) ++i;
  std::size_t start = i;
  while (i < db.size() && (std::islower(static_cast<unsigned char>(db[i])) || db[i] == '_')) ++i;
  // "host=db1" gives the key host and selects PostgreSQL; "x=y.db" gives x, which is no keyword,
  // so it stays a file path.
  std::string key = db.substr(start, i - start);
  while (i < db.size() && std::isspace(static_cast<unsigned char>(db[i]))) ++i;
  return !key.empty() && i < db.size() && db[i] == '=' && libpq_keyword(key);
}

std::string printable_db(const std::string& db) {
  if (!is_postgres(db)) return db;
  char* error = nullptr;
  Options parsed(PQconninfoParse(db.c_str(), &error));
  PQfreemem(error);
  if (!parsed) return "postgresql (connection string does not parse)";
  std::string user, host, port, dbname;
  for (const PQconninfoOption* o = parsed.get(); o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    std::string k = o->keyword;
    // host wins over hostaddr in either order: it overwrites what is there, while hostaddr only
    // fills an empty value.
    if (k == "user") user = o->val;
    else if (k == "host" || (k == "hostaddr" && host.empty())) host = o->val;
    else if (k == "port") port = o->val;
    else if (k == "dbname") dbname = o->val;
  }
  std::string out = "postgresql://";
  if (!user.empty()) out += user + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  out += "/" + dbname;
  return out;
}

std::unique_ptr<Store> open_store(const std::string& db, OpenMode mode) {
  OpenOptions options;
  options.mode = mode;
  return open_store(db, options);
}

std::unique_ptr<Store> open_store(const std::string& db, const OpenOptions& options) {
  if (is_postgres(db)) return open_postgres_store(db, options);
  return open_sqlite_store(db, options.mode);
}

}  // namespace trivia_store
