// Sound effects through SDL_mixer. Without an audio device the sink stays silent (one log line).
#pragma once

#include <memory>

#include "engine/media/sound_player.h"

namespace engine {

// Opens the audio device and returns a sink for the SoundPlayer; it closes the device when destroyed.
std::unique_ptr<AudioSink> make_sdl_audio_sink();

}  // namespace engine
