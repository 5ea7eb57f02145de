/*
 * Builds random device ids and fills the gaps in a stored profile at start. The defaults step
 * reads each key before it writes, so values from earlier runs survive, and a new id is made there
 * when none is stored.
 */
#include "game/profile/profile.h"

#include <cstdlib>

#include "engine/store/key_value_store.h"

namespace ridori {

std::string make_device_id() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string id;
  id.reserve(kDeviceIdLength);
  for (int i = 0; i < kDeviceIdLength; ++i) {
    const auto r = static_cast<unsigned long>(lrand48());
    // lrand48 gives a non-negative value, so the remainder is an index from 0 to 61 and the
    // alphabet's closing zero byte at 62 is not picked; 75 gives 13, which is 'D'.
    id.push_back(kAlphabet[r % 62u]);
  }
  return id;
}

void apply_first_start_defaults(engine::KeyValueStore& profile, std::int64_t now, const std::function<void()>& mute) {
  const auto string_default = [&](const char* key, const auto& make) {
    if (profile.read_string(key).empty()) profile.write_string(key, make());
  };
  const auto int_default = [&](const char* key, std::int64_t value) {
    if (profile.read_int(key) == 0) profile.write_int(key, value);
  };

  string_default(keys::device_id, [] { return make_device_id(); });
  string_default(keys::device_type, [] { return std::string("Android"); });
  string_default(keys::completed_trivia_id, [] { return std::string(); });
  int_default(keys::reviewed, 0);
  int_default(keys::current_trivia_id, 0);
  int_default(keys::level, 1);
  // Stored one above the shown value: 81 is 80 gems, and the energy of 6 below is 5, a full bar
  // for the maximum of 5.
  int_default(keys::points, 81);
  int_default(keys::energy, 6);
  int_default(keys::max_energy, 5);
  int_default(keys::video_worth, 1);
  int_default(keys::trivia_count, 0);
  int_default(keys::next_energy_added, now);
  int_default(keys::video_view_day, now / kVideoPeriodSeconds);
  int_default(keys::video_viewed, 0);
  int_default(keys::show_ads, 1);
  const std::int64_t sound = profile.read_int(keys::sound_on);
  if (sound == 0)
    profile.write_int(keys::sound_on, 1);
  else if (sound == -1 && mute)
    mute();
  int_default(keys::notification_on, 0);
  profile.flush();
}

}  // namespace ridori
