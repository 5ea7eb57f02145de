// Sound effects: play a file by name with the global effect volume. Every play is recorded (the
// state dump lists them); a backend sink makes them audible.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

struct SoundRecord {
  std::string file;
  float pitch = 1, pan = 0, gain = 1;
  bool loop = false;
  float volume = 1;  // the effect volume at the moment of playing
};

// Where the sound player sends effects to be heard.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Plays a file at volume in [0, 1].
  virtual void play(const std::string& path, float volume, bool loop) = 0;
  // Applies a new effect volume to effects still playing.
  virtual void set_volume(float volume) = 0;
};

class SoundPlayer {
 public:
  static SoundPlayer& instance();
  // Plays a content sound ("sound/button.mp3"); returns its sequence number (1, 2, ...).
  unsigned play_effect(const std::string& name, bool loop = false, float pitch = 1.0f, float pan = 0.0f,
                       float gain = 1.0f);
  // 1.0 until someone changes it; clamped to [0, 1].
  float effect_volume() const { return volume_; }
  void set_effect_volume(float volume);
  const std::vector<SoundRecord>& played() const { return played_; }
  // Forgets the record and returns the volume to 1.0 (a new run in the same process).
  void reset();
  // Installs the backend's sink (null: record only).
  void set_sink(std::unique_ptr<AudioSink> sink);

 private:
  float volume_ = 1.0f;
  std::vector<SoundRecord> played_;
  std::unique_ptr<AudioSink> sink_;
};

}  // namespace engine
