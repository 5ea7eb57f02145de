// The memory that request bodies may hold at once, shared by all workers: charged as a body's
// bytes arrive (never by the length it declares), with a share per client so that one client
// cannot hold all of it. A client is an IPv4 address or an IPv6 /64 (one subscriber's network:
// its addresses are the client's to pick).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/client_address.h"

namespace trivia_server {

class BodyBudget {
 public:
  // `total` bytes over all clients, at most `per_client` of them for one address.
  BodyBudget(std::size_t total, std::size_t per_client);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  enum class Refusal { none, total, client };

  // What one request holds of the budget. Owned by its connection, which must not outlive the
  // budget; gives back what it holds when destroyed.
  class Charge {
   public:
    explicit Charge(BodyBudget& budget) : budget_(&budget) {}
    ~Charge() { release(); }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    // The client the next bytes are charged to; only while nothing is held.
    void set_client(const IpAddress& client);
    // Makes the request hold `bytes` in all (less than now gives the difference back). False,
    // with refusal() saying which limit, when the budget or the client's share has no room; the
    // hold is then unchanged.
    [[nodiscard]] bool hold(std::size_t bytes);
    // Gives back all it holds.
    void release() { (void)hold(0); }
    std::size_t held() const { return held_; }
    Refusal refusal() const { return refusal_; }
    void clear_refusal() { refusal_ = Refusal::none; }

   private:
    BodyBudget* budget_;
    IpAddress client_{};
    std::size_t held_ = 0;
    Refusal refusal_ = Refusal::none;
  };

  std::size_t total() const { return total_; }
  std::size_t per_client() const { return per_client_; }
  std::size_t in_use() const { return used_.load(std::memory_order_relaxed); }

 private:
  struct AddressHash {
    std::size_t operator()(const IpAddress& a) const noexcept;
  };
  // Per-address holdings, split over a few locks so that workers rarely meet on one.
  struct Shard {
    std::mutex mutex;
    std::unordered_map<IpAddress, std::size_t, AddressHash> held;
  };
  static constexpr std::size_t kShards = 16;

  Refusal take(const IpAddress& client, std::size_t n);
  void give(const IpAddress& client, std::size_t n);

  const std::size_t total_;
  const std::size_t per_client_;
  std::atomic<std::size_t> used_{0};
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace trivia_server
