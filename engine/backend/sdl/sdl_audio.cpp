#include "engine/backend/sdl/sdl_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <map>
#include <string>

#include "engine/platform/log.h"

namespace engine {
namespace {

class SdlAudioSink : public AudioSink {
 public:
  SdlAudioSink() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      ENGINE_LOG_WARN("audio", "no audio (%s): sound effects are silent", SDL_GetError());
      return;
    }
    subsystem_ = true;
    // Opening the default device of a machine without one makes ALSA print a page of errors: ask first.
    if (SDL_GetNumAudioDevices(0) <= 0) {
      ENGINE_LOG_WARN("audio", "no audio output device (%s driver): sound effects are silent",
                      SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "no");
      return;
    }
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
      ENGINE_LOG_WARN("audio", "no audio device opens (%s): sound effects are silent", Mix_GetError());
      return;
    }
    open_ = true;
    Mix_AllocateChannels(16);
  }

  ~SdlAudioSink() override {
    if (open_) {
      Mix_HaltChannel(-1);
      for (auto& [path, chunk] : chunks_)
        if (chunk) Mix_FreeChunk(chunk);
      Mix_CloseAudio();
    }
    if (subsystem_) {
      Mix_Quit();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  }

  void play(const std::string& path, float volume, bool loop) override {
    if (!open_) return;
    Mix_Chunk* chunk = load(path);
    if (!chunk) return;
    const int channel = Mix_PlayChannel(-1, chunk, loop ? -1 : 0);
    if (channel >= 0) Mix_Volume(channel, to_mixer(volume));
  }

  void set_volume(float volume) override {
    if (open_) Mix_Volume(-1, to_mixer(volume));
  }

 private:
  static int to_mixer(float v) { return static_cast<int>(v * MIX_MAX_VOLUME + 0.5f); }

  Mix_Chunk* load(const std::string& path) {
    auto it = chunks_.find(path);
    if (it != chunks_.end()) return it->second;
    Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
    if (!chunk) ENGINE_LOG_ERROR("audio", "cannot load sound '%s': %s", path.c_str(), Mix_GetError());
    chunks_[path] = chunk;  // a failure is remembered, so it is logged once
    return chunk;
  }

  bool subsystem_ = false;
  bool open_ = false;
  std::map<std::string, Mix_Chunk*> chunks_;
};

}  // namespace

std::unique_ptr<AudioSink> make_sdl_audio_sink() { return std::make_unique<SdlAudioSink>(); }

}  // namespace engine
