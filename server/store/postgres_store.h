// The PostgreSQL store: one libpq connection per Store object, every statement prepared once per
// connection, each call bounded by a deadline, and a lost connection re-established with backoff.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace trivia_store {

// Connects with `conninfo` (a postgresql:// URI or a libpq key=value string) and creates the
// tables when missing (see OpenOptions for a database not reachable yet). Logs one line
// (without any password) and returns null on failure.
[[nodiscard]] std::unique_ptr<Store> open_postgres_store(const std::string& conninfo,
                                                          const OpenOptions& options);

}  // namespace trivia_store
