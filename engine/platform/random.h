// Seeding of the C library's 48-bit generator (lrand48), done once by the host at start-up.
#pragma once

#include <cstdint>
#include <optional>

namespace engine {

// Seeds lrand48 with `seed` (srand48), or with 48 bits from the system's entropy when none is given.
void seed_random(std::optional<long> seed);
// 64 bits from the system's entropy, for names others must not guess (temporary files). Never
// drawn from lrand48, so a seeded run's shuffles stay as they are.
std::uint64_t random_bits();

}  // namespace engine
