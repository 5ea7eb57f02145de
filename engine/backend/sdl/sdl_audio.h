// Sound effects through SDL_mixer. The audio device is opened, and SDL_mixer loaded, when the first
// effect plays; without a device or the library the sink stays silent (one log line).
#pragma once

#include <memory>

#include "engine/media/sound_player.h"

namespace engine {

// The SDL_mixer library the sink loads at its first effect.
inline constexpr char kMixerLibrary[] = "libSDL2_mixer-2.0.so.0";

// A sink for the SoundPlayer; it opens the audio device at the first effect and closes it when destroyed.
std::unique_ptr<AudioSink> make_sdl_audio_sink();

}  // namespace engine
