#include "engine/platform/random.h"

#include <sys/random.h>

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
  const ssize_t got = getrandom(state, sizeof state, 0);
  if (got != static_cast<ssize_t>(sizeof state)) {
    // Practically unreachable on Linux; fall back to something that still differs per start.
    ENGINE_LOG_WARN("platform", "getrandom failed; seeding the generator from the time and pid");
    srand48(static_cast<long>(std::time(nullptr)) ^ (static_cast<long>(getpid()) << 16));
    return;
  }
  seed48(state);
}

}  // namespace engine
