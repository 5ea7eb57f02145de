// The persistent key-value store: one SQLite file in the writable directory (WAL, synchronous=FULL,
// prepared statements). Writes are held in memory until flush() commits them all in one transaction:
// a flushed write survives a crash of the process or a power loss at any later moment. A flush that
// fails (full or failing disk) logs once, leaves the file as it was and keeps the writes for the next
// flush. A file that is corrupt or not a database is moved aside with one error line and a fresh
// store is started; a file or directory that cannot be written gives one error line and a store in
// memory, seeded with the file's values when it can still be read. When the cause is a full or
// failing disk, every later flush tries the file again and, once it can be written, saves what the
// run wrote into it and goes on with the file (one line); a read-only file stays read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class KeyValueStore {
 public:
  using Value = std::variant<std::int64_t, std::string>;

  // The process's store, opened by open_shared(); null before.
  static KeyValueStore* shared();
  // Opens the shared store at `path` (replacing any earlier one). Never fails: a damaged file is
  // moved aside, and if the file cannot be written at all the store lives in memory (logged).
  static KeyValueStore* open_shared(const std::string& path);
  // Commits and closes the shared store.
  static void close_shared();

  // Opens (or creates) a store file; see open_shared for the failure rules.
  explicit KeyValueStore(const std::string& path);
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // Integers are 64-bit; a missing key reads 0 (a text value reads as SQLite converts it).
  std::int64_t read_int(const std::string& key);
  void write_int(const std::string& key, std::int64_t value);
  // A missing key reads "".
  std::string read_string(const std::string& key);
  void write_string(const std::string& key, const std::string& value);
  // Makes every write so far permanent, all or none. False when the commit failed: logged once per
  // run of failures, the file keeps its last flushed state and the writes stay for the next flush.
  // In memory for a full disk, false until the file could be written again.
  bool flush();

  // Every key with its value, sorted by key (for the state dump).
  std::vector<std::pair<std::string, Value>> entries();
  const std::string& path() const { return path_; }
  // The file an unusable store was moved to at open, or "".
  const std::string& moved_aside_to() const { return moved_aside_; }

 private:
  struct Impl;
  enum class OpenResult { ok, damaged, failed };
  // Opens `path` into `impl`; a damaged file is moved aside when allowed. On failure the SQLite
  // result code is put in *failed_code.
  OpenResult open_file(const std::string& path, Impl& impl, bool may_move_aside, std::string* error, int* failed_code);
  struct ReadOnlyLoad {
    std::size_t values = 0;
    bool whole = false;  // the values are the file's whole committed state (or it holds none)
  };
  // Copies the values of a file that can be read but not written into the in-memory store.
  ReadOnlyLoad load_read_only(const std::string& file);
  // In memory for a full or failing disk: opens the file and writes what this run wrote into it,
  // then uses the file. False while it still cannot be written.
  bool save_to_file();
  void move_aside(const std::string& reason);
  // True when the file holds exactly `value` (same type) under `key`.
  bool stored_as(const std::string& key, const Value& value);
  void write(const std::string& key, Value value);

  std::string path_;
  std::string moved_aside_;
  std::string retry_file_;         // in memory for a disk that may heal: the file to try at each flush
  std::set<std::string> unsaved_;  // keys written in memory since, not yet in that file
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
