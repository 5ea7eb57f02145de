// Seeding of the C library's 48-bit generator (lrand48), done once by the host at start-up.
#pragma once

#include <optional>

namespace engine {

// Seeds lrand48 with `seed` (srand48), or with 48 bits from the system's entropy when none is given.
void seed_random(std::optional<long> seed);

}  // namespace engine
