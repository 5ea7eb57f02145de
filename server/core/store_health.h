// Whether the store can take writes, shared by the writers, the catalogue refresh and the
// handlers; it listens to every store connection of the server (trivia_store::StoreObserver).
//
//   ok           every connection reaches the database
//   unreachable  one or more connections cannot reach it (PostgreSQL down, restarting, or out of
//                reach): writes are tried and answered 503 when they fail; recovers on its own
//   unusable     the store's files moved (deleted or replaced under the server), or the database
//                can never be used by this program: writes are answered 503; stays so
//
// /healthz answers 503 with problem() unless the state is ok. Each change of state is one log
// line, with its time, when it happens.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "store/store.h"

namespace trivia_server {

class StoreHealth final : public trivia_store::StoreObserver {
 public:
  enum class State : int { ok = 0, unreachable = 1, unusable = 2 };

  // `store_name` names the store in the log lines (a path, or a database without its password).
  explicit StoreHealth(std::string store_name);

  // The store's files are no longer those at their paths (`reason`, without the path: it is shown
  // on /healthz). The first report logs one line; later ones change nothing. Any thread.
  void report_moved(const std::string& reason);
  // trivia_store::StoreObserver: one connection's reachability; any thread.
  void unreachable(const std::string& why) override;
  void reachable() override;
  // Logs one line, makes the state unusable and calls the hook set by on_unusable (once).
  void unusable(const std::string& why) override;
  // Called once when a connection finds the database unusable (the server then stops and exits
  // 2); set before any store uses this health.
  void on_unusable(std::function<void()> hook) { on_unusable_ = std::move(hook); }

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  // True while writes may be tried (ok or unreachable). Cheap; any thread.
  bool usable() const { return state() != State::unusable; }
  bool healthy() const { return state() == State::ok; }
  // Empty while ok; else "store unreachable since <UTC time>" or
  // "store unusable since <UTC time>: <reason>".
  std::string problem() const;
  // When the state last changed (the start, before any change), as seconds since the epoch.
  double since() const;

 private:
  void set_locked(State state, const std::string& problem);

  const std::string store_name_;
  std::atomic<int> state_{0};
  mutable std::mutex mutex_;
  int failing_ = 0;  // connections that cannot reach the database
  std::string problem_;
  std::chrono::system_clock::time_point since_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point since_steady_ = std::chrono::steady_clock::now();
  std::function<void()> on_unusable_;
};

}  // namespace trivia_server
