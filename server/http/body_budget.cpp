/*
 * Charges bytes against one atomic total first, then against the client's count in a locked shard,
 * and undoes the first step when the second refuses. A charge remembers what one request holds and
 * turns a new size into a take or a give of the difference.
 */
#include "http/body_budget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace trivia_server {

BodyBudget::BodyBudget(std::size_t total, std::size_t per_client)
    : total_(total), per_client_(per_client), shards_(std::make_unique<Shard[]>(kShards)) {}

std::size_t BodyBudget::AddressHash::operator()(const IpAddress& a) const noexcept {
  std::uint64_t hi, lo;
  std::memcpy(&hi, a.data(), 8);
  std::memcpy(&lo, a.data() + 8, 8);
  return std::hash<std::uint64_t>{}(hi * 0x9e3779b97f4a7c15ULL ^ lo);
}

BodyBudget::Refusal BodyBudget::take(const IpAddress& client, std::size_t n) {
  std::size_t have = used_.load(std::memory_order_relaxed);
  // A failed exchange reloads have, so each retry checks the limit against the current count.
  do {
    if (have + n > total_) return Refusal::total;
  } while (!used_.compare_exchange_weak(have, have + n, std::memory_order_relaxed));
  Shard& shard = shards_[AddressHash{}(client) % kShards];
  std::lock_guard<std::mutex> lock(shard.mutex);
  std::size_t& mine = shard.held[client];
  if (mine + n > per_client_) {
    // The lookup made an entry at zero for a new client; dropping it keeps refused addresses from
    // piling up in the map.
    if (mine == 0) shard.held.erase(client);
    used_.fetch_sub(n, std::memory_order_relaxed);
    return Refusal::client;
  }
  mine += n;
  return Refusal::none;
}

void BodyBudget::give(const IpAddress& client, std::size_t n) {
  used_.fetch_sub(n, std::memory_order_relaxed);
  Shard& shard = shards_[AddressHash{}(client) % kShards];
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.held.find(client);
  if (it == shard.held.end()) return;
  it->second -= std::min(it->second, n);
  if (it->second == 0) shard.held.erase(it);  // the map holds only addresses that hold bytes
}

void BodyBudget::Charge::set_client(const IpAddress& client) {
  // give() finds the shard and entry by client_, so changing it while bytes are held would credit
  // the wrong client.
  client_ = client;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(client.data(), kMapped, sizeof kMapped) != 0) {
    std::memset(client_.data() + 8, 0, 8);  // IPv6: the /64
  }
}

bool BodyBudget::Charge::hold(std::size_t bytes) {
  if (bytes == held_) return true;
  if (bytes < held_) {
    budget_->give(client_, held_ - bytes);
    held_ = bytes;
    return true;
  }
  // Only the growth is charged: going from 4096 to 10000 takes 5904.
  const Refusal r = budget_->take(client_, bytes - held_);
  if (r != Refusal::none) {
    refusal_ = r;
    return false;
  }
  held_ = bytes;
  return true;
}

}  // namespace trivia_server
