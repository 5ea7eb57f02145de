// Starting and stopping the engine's process-wide services, in the order they depend on each other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/platform/platform.h"

namespace engine {

struct EngineSetup {
  std::vector<std::string> resource_roots;  // content directories, searched in order
  std::string writable_dir;                 // created when missing
  std::optional<long> seed;                 // lrand48 seed; none: from the system's entropy
  std::string store_file = "profile.db";    // the key-value store, inside writable_dir
  Platform platform;                        // what the backend gives the engine (its platform())
};

// Installs the platform (clock, views, HTTP client and policy, overlay, wake-up, links, sound,
// store saves), seeds the generator, sets the paths, opens the key-value store, loads the font aliases shipped in
// "fonts/fonts.conf" if present and starts the picture codecs. A data directory that cannot be made
// is logged in one line and the run goes on without saving (store in memory, no writable path).
// False with a reason in *error when the engine cannot start at all.
[[nodiscard]] bool start_engine(const EngineSetup& setup, std::string* error);
// Stops the HTTP client (pending completions dropped), ends the Director (scenes, view), flushes and
// closes the store, forgets what the run recorded (links, message boxes, sounds, requests, host
// methods) and takes the platform down: a later start_engine() begins afresh.
void stop_engine();

}  // namespace engine
