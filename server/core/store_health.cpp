/*
 * Tracks whether the store can be written, from reports by its connections. Changes are decided
 * under the mutex and logged after it is released, so a slow stderr does not block other threads.
 * state() reads the atomic without the lock, while problem() and since() take it. Unusable is
 * final: no method leaves it.
 */
#include "core/store_health.h"

#include <cstdio>
#include <utility>

#include "core/log_time.h"

namespace trivia_server {

StoreHealth::StoreHealth(std::string store_name) : store_name_(std::move(store_name)) {}

// The caller holds mutex_, so checking the old state and setting the new one is a single step.
void StoreHealth::set_locked(State state, const std::string& problem) {
  problem_ = problem;
  since_ = std::chrono::system_clock::now();
  since_steady_ = std::chrono::steady_clock::now();
  state_.store(static_cast<int>(state), std::memory_order_release);
}

void StoreHealth::report_moved(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (state() == State::unusable) return;
    set_locked(State::unusable, "store unusable since " + log_time_now() + ": " + reason);
  }
  std::fprintf(stderr,
               "store: %s: %s; every player write is answered 503 from now on and /healthz says "
               "so (put the file back or restore a backup, then restart)\n",
               store_name_.c_str(), reason.c_str());
}

void StoreHealth::unreachable(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    // Counts before looking at the state, so each failure is matched by a later reachable(). With
    // two connections down the count is 2; the first recovery makes it 1, and only the second
    // restores ok.
    if (++failing_ != 1 || state() != State::ok) return;
    set_locked(State::unreachable, "store unreachable since " + log_time_now());
  }
  std::fprintf(stderr,
               "store: %s: unreachable (%s); player writes are answered 503 and /healthz 503 "
               "until it is back, retrying\n",
               store_name_.c_str(), why.c_str());
}

void StoreHealth::reachable() {
  double seconds = 0;
  {
    std::lock_guard lock(mutex_);
    if (failing_ > 0) --failing_;
    if (failing_ != 0 || state() != State::unreachable) return;
    // Must come before set_locked(), which resets since_steady_.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_steady_).count();
    set_locked(State::ok, {});
  }
  std::fprintf(stderr, "store: %s: reachable again after %.1f s; /healthz answers 200\n",
               store_name_.c_str(), seconds);
}

void StoreHealth::unusable(const std::string& why) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (state() == State::unusable) return;
    set_locked(State::unusable, "store unusable since " + log_time_now() + ": " + why);
    // Moved out under the lock but called after it, so the hook may call problem() without a
    // deadlock.
    hook = std::move(on_unusable_);
  }
  std::fprintf(stderr, "store: %s: %s; the server stops (exit status 2)\n", store_name_.c_str(),
               why.c_str());
  if (hook) hook();
}

std::string StoreHealth::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

double StoreHealth::since() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(since_.time_since_epoch()).count();
}

}  // namespace trivia_server
