#include "engine/platform/random.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "engine/platform/log.h"

namespace engine {

void seed_random(std::optional<long> seed) {
  if (seed) {
    srand48(*seed);
    return;
  }
  unsigned short state[3] = {};
  // getentropy: the system's entropy on Linux and in the browser (crypto.getRandomValues) alike.
  if (getentropy(state, sizeof state) != 0) {
    // Practically unreachable; fall back to something that still differs per start.
    ENGINE_LOG_WARN("platform", "getentropy failed; seeding the generator from the time and pid");
    srand48(static_cast<long>(std::time(nullptr)) ^ (static_cast<long>(getpid()) << 16));
    return;
  }
  seed48(state);
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  // Early in boot the pool may not be ready: still different for every call and process.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return now * 0x9e3779b97f4a7c15ull ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter;
}

}  // namespace engine
