#include "core/write_queue.h"

#include <algorithm>

namespace trivia_server {

using trivia_store::BatchResult;
using trivia_store::PlayerWrite;

namespace {
constexpr auto kGiveUpEarly = std::chrono::milliseconds(20);
// An idle writer looks at its connection this often (a round trip only once a second; see
// Store::check), so a database that went away is known within a moment, not at the next write.
constexpr auto kIdleCheck = std::chrono::milliseconds(250);
}  // namespace

WriteStatus write_status(trivia_store::BatchResult result) {
  switch (result) {
    case BatchResult::committed: return WriteStatus::committed;
    case BatchResult::busy: return WriteStatus::busy;
    case BatchResult::unavailable: return WriteStatus::unavailable;
    case BatchResult::moved: return WriteStatus::unusable;
    case BatchResult::failed: break;
  }
  return WriteStatus::failed;
}

WriteQueue::WriteQueue(std::vector<std::unique_ptr<trivia_store::Store>> writers,
                       std::size_t capacity, std::size_t max_batch, StoreHealth* health)
    : stores_(std::move(writers)), health_(health), capacity_(capacity),
      max_batch_(std::max<std::size_t>(1, max_batch)) {
  for (auto& s : stores_) threads_.emplace_back([this, store = s.get()] { writer_loop(*store); });
}

WriteQueue::~WriteQueue() { stop(); }

bool WriteQueue::submit(std::shared_ptr<WriteTicket> ticket) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_ || stores_.empty()) {
      ++totals_.busy;
      return false;
    }
    queue_.push_back(std::move(ticket));
  }
  wake_.notify_one();
  return true;
}

void WriteQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

WriteTotals WriteQueue::totals() const {
  std::lock_guard lock(mutex_);
  WriteTotals t = totals_;
  t.queued = queue_.size();
  return t;
}

void WriteQueue::writer_loop(trivia_store::Store& store) {
  std::vector<std::shared_ptr<WriteTicket>> batch;
  std::vector<PlayerWrite> writes;
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, kIdleCheck, [this] { return stopping_ || !queue_.empty(); })) {
        lock.unlock();
        store.check();
        continue;
      }
      if (queue_.empty()) return;  // stopping, and everything queued is done
      const std::size_t n = std::min(max_batch_, queue_.size());
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    // Writes whose requester gave up are not started, nor any while the store is unusable.
    const auto now = std::chrono::steady_clock::now();
    const bool writable = !health_ || health_->usable();
    auto late = std::stable_partition(batch.begin(), batch.end(), [&](const auto& t) {
      return writable && !t->abandoned.load(std::memory_order_acquire) && t->deadline > now;
    });
    std::uint64_t skipped = static_cast<std::uint64_t>(batch.end() - late);
    {
      std::lock_guard lock(mutex_);  // counted before they are answered, as below
      (writable ? totals_.busy : totals_.unavailable) += skipped;
    }
    for (auto it = late; it != batch.end(); ++it) {
      (*it)->done(writable ? WriteStatus::busy : WriteStatus::unusable);
    }
    batch.erase(late, batch.end());
    if (batch.empty()) continue;

    writes.clear();
    auto earliest = batch.front()->deadline;
    for (const auto& t : batch) {
      writes.push_back(t->write);
      earliest = std::min(earliest, t->deadline);
    }
    // The writer gives up on the lock a little before the first requester would answer busy,
    // so a write answered busy is, but for rare races, a write not applied.
    const auto lock_deadline = earliest - kGiveUpEarly;
    const BatchResult result = store.apply_writes(writes, lock_deadline);
    // A batch that went into a file no longer at its path is never answered as recorded.
    if (result == BatchResult::moved && health_) health_->report_moved(store.moved());
    const WriteStatus status = write_status(result);
    {
      // Counted before anyone is answered: a client that reads the metrics after its answer
      // finds its write there.
      std::lock_guard lock(mutex_);
      if (status == WriteStatus::committed) {
        totals_.writes += batch.size();
        ++totals_.batches;
        totals_.largest = std::max<std::uint64_t>(totals_.largest, batch.size());
      } else if (status == WriteStatus::busy) {
        totals_.busy += batch.size();
      } else if (status == WriteStatus::unavailable || status == WriteStatus::unusable) {
        totals_.unavailable += batch.size();
      } else {
        totals_.failed += batch.size();
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i]->write.player_id = writes[i].player_id;
      batch[i]->write.report = writes[i].report;
      batch[i]->done(status);
    }
  }
}

}  // namespace trivia_server
