// The state dump: one JSON object describing the running game (keys listed in ARCHITECTURE.md).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// The dump as JSON text.
std::string state_dump_json(std::int64_t wall_clock);
// Writes the dump to `path`; false with a reason.
[[nodiscard]] bool write_state_dump(const std::string& path, std::int64_t wall_clock, std::string* error);

}  // namespace engine
