// The persistent key-value store: one SQLite file in the writable directory (WAL, synchronous=FULL,
// prepared statements). Writes are collected in a transaction that flush() commits: a flushed write
// survives a crash of the process at any later moment. A file that is corrupt or not a database is
// moved aside with one error line and a fresh store is started.
#pragma once

#include <cstdint>
#include <memory>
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
  // Opens the shared store at `path` (replacing any earlier one). Never fails: an unusable file is
  // moved aside, and if no file can be made at all the store lives in memory (logged).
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
  // Makes every write so far permanent. False (logged once) when the commit failed.
  bool flush();

  // Every key with its value, sorted by key (for the state dump).
  std::vector<std::pair<std::string, Value>> entries();
  const std::string& path() const { return path_; }
  // The file an unusable store was moved to at open, or "".
  const std::string& moved_aside_to() const { return moved_aside_; }

 private:
  struct Impl;
  bool open_file();
  void move_aside(const std::string& reason);
  bool begin_if_needed();

  std::string path_;
  std::string moved_aside_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
