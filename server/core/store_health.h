// Whether the store can take writes, shared by the writers, the catalogue refresh and the
// handlers. While it cannot, every player write is answered 503 with Retry-After and /healthz
// answers 503 with one line saying since when and why. A store whose file moved (deleted or
// replaced under the server) stays unusable until the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace trivia_server {

class StoreHealth {
 public:
  // `store_name` names the store in the log line (a path, or a database without its password).
  explicit StoreHealth(std::string store_name);

  // The store's files are no longer those at their paths (`reason`, without the path: it is shown
  // on /healthz). The first report logs one line; later ones change nothing. Any thread.
  void report_moved(const std::string& reason);
  // True while writes may go to the store. Cheap; any thread.
  bool writable() const { return writable_.load(std::memory_order_acquire); }
  // Empty while writable; else "store unusable since <UTC time>: <reason>".
  std::string problem() const;

 private:
  const std::string store_name_;
  std::atomic<bool> writable_{true};
  mutable std::mutex mutex_;
  std::string problem_;
};

}  // namespace trivia_server
