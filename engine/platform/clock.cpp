/*
 * Reads the platform's clock source when one is set, otherwise the system's time of day.
 */
#include "engine/platform/clock.h"

#include <sys/time.h>

#include "engine/platform/platform.h"

namespace engine {

std::int64_t wall_clock_seconds() {
  if (const auto& source = platform().wall_clock) return source();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

}  // namespace engine
