// The wall clock: whole seconds since the Unix epoch. The backend decides where it comes from
// (the system's time of day, or the headless backend's virtual clock).
#pragma once

#include <cstdint>
#include <functional>

namespace engine {

// Whole seconds since the epoch, as the current backend tells it.
std::int64_t wall_clock_seconds();
// Installs the source of the wall clock; an empty function restores the system clock.
void set_wall_clock_source(std::function<std::int64_t()> source);

}  // namespace engine
