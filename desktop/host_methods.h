// The host program's own methods that the game reaches over the engine's host bridge.
#pragma once

namespace desktop {

// The activity class path the game's advertisement bridge calls into.
inline constexpr char kHostActivityClass[] = "org/ridori/game/AppActivity";

// Registers the desktop's stand-ins for the advertising service (each logs one line).
void register_host_methods();

}  // namespace desktop
