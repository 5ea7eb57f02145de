// The host program's own methods that the game reaches over the engine's host bridge.
#pragma once

namespace desktop {

// Registers the desktop's stand-ins for the advertising service under the game's activity class
// path (each logs one line).
void register_host_methods();

}  // namespace desktop
