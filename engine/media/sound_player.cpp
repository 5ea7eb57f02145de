/*
 * Keeps a record of every effect asked for and passes those whose file is found to the sink, if
 * one is installed.
 */
#include "engine/media/sound_player.h"

#include <algorithm>

#include "engine/platform/paths.h"

namespace engine {

SoundPlayer& SoundPlayer::instance() {
  static SoundPlayer player;
  return player;
}

unsigned SoundPlayer::play_effect(const std::string& name, bool loop, float pitch, float pan, float gain) {
  played_.push_back({name, pitch, pan, gain, loop, volume_});
  if (sink_) {
    const std::string path = FileUtils::instance().full_path_for(name);
    // Volume 0.5 with gain 3 is limited to 1.
    if (!path.empty()) sink_->play(path, std::clamp(volume_ * gain, 0.0f, 1.0f), loop);
  }
  return static_cast<unsigned>(played_.size());
}

void SoundPlayer::set_effect_volume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  if (sink_) sink_->set_volume(volume_);
}

void SoundPlayer::reset() {
  played_.clear();
  // Goes through the setter so that the sink gets the new volume too.
  set_effect_volume(1.0f);
}

void SoundPlayer::set_sink(std::unique_ptr<AudioSink> sink) { sink_ = std::move(sink); }

}  // namespace engine
