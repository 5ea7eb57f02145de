#include "core/store_health.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace trivia_server {

StoreHealth::StoreHealth(std::string store_name) : store_name_(std::move(store_name)) {}

void StoreHealth::report_moved(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (!problem_.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    problem_ = std::string("store unusable since ") + stamp + ": " + reason;
    writable_.store(false, std::memory_order_release);
  }
  std::fprintf(stderr,
               "store: %s: %s; every player write is answered 503 from now on and /healthz says "
               "so (put the file back or restore a backup, then restart)\n",
               store_name_.c_str(), reason.c_str());
}

std::string StoreHealth::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

}  // namespace trivia_server
