// The SQLite store (WAL journal, busy timeout, every statement prepared once per connection).
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace trivia_store {

// Opens the database at `path` as `mode` says (a missing file is created only with
// OpenMode::create) and makes sure the schema exists. Logs one line and returns nullptr on
// failure. The store owns its connection.
[[nodiscard]] std::unique_ptr<Store> open_sqlite_store(const std::string& path,
                                                       OpenMode mode = OpenMode::existing);

}  // namespace trivia_store
