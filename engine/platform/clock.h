// The wall clock: whole seconds since the Unix epoch, as the platform tells it (Platform::wall_clock;
// the system's time of day when it gives none).
#pragma once

#include <cstdint>

namespace engine {

// Whole seconds since the epoch.
std::int64_t wall_clock_seconds();

}  // namespace engine
