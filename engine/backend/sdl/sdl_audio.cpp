/*
 * Plays sound files through SDL_mixer functions reached by a table that is loaded at run time. A
 * play request first goes through the one attempt to open the audio device, then takes its decoded
 * chunk from a cache keyed by path, and starts it on a free channel. The flags record how far
 * opening got, and the destructor undoes just those steps.
 */
#include "engine/backend/sdl/sdl_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <map>
#include <string>

#include "engine/platform/log.h"
#include "engine/platform/shared_library.h"

namespace engine {
namespace {

#define ENGINE_MIX_FUNCTIONS(X)                                                                  \
  X(init, Mix_Init) X(quit, Mix_Quit) X(open_audio, Mix_OpenAudio) X(close_audio, Mix_CloseAudio) \
  X(allocate_channels, Mix_AllocateChannels) X(load_wav, Mix_LoadWAV) X(free_chunk, Mix_FreeChunk) \
  X(play_channel, Mix_PlayChannel) X(halt_channel, Mix_HaltChannel) X(volume, Mix_Volume)

ENGINE_LIBRARY_TABLE(MixApi, ENGINE_MIX_FUNCTIONS);

class SdlAudioSink : public AudioSink {
 public:
  ~SdlAudioSink() override {
    if (open_) {
      // Channels stop before their chunks are freed, and the chunks go while the device is still
      // open.
      mix_.halt_channel(-1);
      for (auto& [path, chunk] : chunks_)
        if (chunk) mix_.free_chunk(chunk);
      mix_.close_audio();
    }
    if (mixer_started_) mix_.quit();
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void play(const std::string& path, float volume, bool loop) override {
    if (!open_if_needed()) return;
    Mix_Chunk* chunk = load(path);
    if (!chunk) return;
    // Channel -1 asks for a free one; with all 16 busy the result is -1 and the effect is dropped.
    // A loop count of -1 repeats without end, 0 plays once.
    const int channel = mix_.play_channel(-1, chunk, loop ? -1 : 0);
    if (channel >= 0) mix_.volume(channel, to_mixer(volume));
  }

  void set_volume(float volume) override {
    // Channel -1 means every channel; before the device opens the value is not kept.
    if (open_) mix_.volume(-1, to_mixer(volume));
  }

 private:
  // Scales 0 to 1 onto 0 to 128, rounding to nearest: 0.3 gives 38.4, so 38.
  static int to_mixer(float v) { return static_cast<int>(v * MIX_MAX_VOLUME + 0.5f); }

  // Opens the device at the first effect; a failure is said once and the sink stays silent.
  bool open_if_needed() {
    if (open_ || tried_) return open_;
    // Set before the first step, so a failure at any later one is not retried.
    tried_ = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      ENGINE_LOG_WARN("audio", "no audio (%s): sound effects are silent", SDL_GetError());
      return false;
    }
    subsystem_ = true;
    // Opening the default device of a machine without one makes ALSA print a page of errors: ask first.
    if (SDL_GetNumAudioDevices(0) <= 0) {
      ENGINE_LOG_WARN("audio", "no audio output device (%s driver): sound effects are silent",
                      SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "no");
      return false;
    }
    std::string error;
    if (!mix_.load(kMixerLibrary, &error)) {
      ENGINE_LOG_WARN("audio", "%s: sound effects are silent", error.c_str());
      return false;
    }
    // Set before the device opens, so the destructor still calls quit when opening fails.
    mixer_started_ = true;
    mix_.init(MIX_INIT_MP3);
    if (mix_.open_audio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
      ENGINE_LOG_WARN("audio", "no audio device opens (%s): sound effects are silent", Mix_GetError());
      return false;
    }
    open_ = true;
    mix_.allocate_channels(16);
    return true;
  }

  Mix_Chunk* load(const std::string& path) {
    auto it = chunks_.find(path);
    if (it != chunks_.end()) return it->second;
    Mix_Chunk* chunk = mix_.load_wav(path.c_str());
    if (!chunk) ENGINE_LOG_ERROR("audio", "cannot load sound '%s': %s", path.c_str(), Mix_GetError());
    // The stored null makes later plays of this path return early, and the destructor skips it.
    chunks_[path] = chunk;  // a failure is remembered, so it is logged once
    return chunk;
  }

  MixApi mix_;
  bool tried_ = false;
  bool subsystem_ = false;
  bool mixer_started_ = false;
  bool open_ = false;
  std::map<std::string, Mix_Chunk*> chunks_;
};

}  // namespace

std::unique_ptr<AudioSink> make_sdl_audio_sink() { return std::make_unique<SdlAudioSink>(); }

}  // namespace engine
