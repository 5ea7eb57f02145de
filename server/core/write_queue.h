// Player writes (registrations, progress reports) handed from the network workers to writer
// threads, each with a store connection of its own. A writer commits every write that is waiting
// in one transaction, so a burst costs a few syncs, not one each. A worker never waits on the
// database: it queues the write and answers when the writer calls back, or at the deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/store_health.h"
#include "store/store.h"

namespace trivia_server {

enum class WriteStatus {
  committed,    // the write is durable; `write` holds its outcome
  busy,         // not written: the deadline passed first (lock held elsewhere, queue behind)
  unavailable,  // not written: the database cannot be reached (see StoreHealth)
  failed,       // not written: the store failed (logged by the store)
  unusable,   // not recorded: the store's file moved (see StoreHealth); the write may be in the
              // moved file, which nobody reads again
};

// How a batch's result is answered.
WriteStatus write_status(trivia_store::BatchResult result);

// One write in flight. The requester fills `write`, `deadline` and `done`; the writer fills the
// outcome part of `write` and calls `done` exactly once, on its own thread.
struct WriteTicket {
  trivia_store::PlayerWrite write;
  std::chrono::steady_clock::time_point deadline;
  std::function<void(WriteStatus)> done;
  // Set by the requester once it has answered without waiting further; the writer then skips the
  // write if it has not started it. A write that was started may still commit (the writer stops
  // waiting for the lock shortly before the first deadline of its batch, so this is rare): both
  // kinds of write can be applied again without harm, and nothing answered as recorded is lost.
  std::atomic<bool> abandoned{false};
};

struct WriteTotals {
  std::uint64_t writes = 0;     // writes committed
  std::uint64_t batches = 0;    // transactions committed
  std::uint64_t largest = 0;    // most writes in one transaction
  std::uint64_t busy = 0;       // writes answered busy (deadline passed, lock or queue)
  std::uint64_t unavailable = 0;  // writes refused while the database could not be reached,
                                  // or once the store was unusable
  std::uint64_t failed = 0;     // writes in batches the store failed
  std::uint64_t queued = 0;     // writes waiting now
};

class WriteQueue {
 public:
  // One writer thread per store in `writers`; at most `capacity` writes wait at any time, and a
  // transaction takes at most `max_batch` of them. A store found moved is reported to `health`
  // (not owned; may be null), and while it is unusable no write is started. A writer with
  // nothing to do checks its store's connection about every quarter second (Store::check).
  WriteQueue(std::vector<std::unique_ptr<trivia_store::Store>> writers, std::size_t capacity,
             std::size_t max_batch = 1024, StoreHealth* health = nullptr);
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues a write from any thread. False (and nothing queued) when `capacity` writes are waiting
  // already or the queue is stopping: answer at once that the server is busy.
  [[nodiscard]] bool submit(std::shared_ptr<WriteTicket> ticket);
  // Commits what is queued, then ends the writer threads. Later submits are refused.
  void stop();
  // So far (any thread, any time).
  WriteTotals totals() const;

 private:
  void writer_loop(trivia_store::Store& store);

  std::vector<std::unique_ptr<trivia_store::Store>> stores_;
  StoreHealth* health_;
  const std::size_t capacity_;
  const std::size_t max_batch_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<WriteTicket>> queue_;
  bool stopping_ = false;
  WriteTotals totals_;  // under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace trivia_server
