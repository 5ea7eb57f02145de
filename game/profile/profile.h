// The player profile: every persisted key, its first-start default and the value conventions.
//
// Conventions: gems (`points`) and `energy` are stored as the shown value plus one, so a stored 0
// always means "never written"; `level` and `max_energy` are stored as shown and only rise; the
// switches `show_ads` and `sound_on` hold 1 or -1; `next_energy_added` is seconds since the epoch and
// `video_view_day` those seconds divided by 1440; `completed_trivia_id` (",57,1022") only grows.
#pragma once

#include <cstdint>
#include <climits>
#include <functional>
#include <string>

namespace engine {
class KeyValueStore;
}

namespace ridori::keys {

inline constexpr char device_id[] = "device_id";
inline constexpr char device_type[] = "device_type";
inline constexpr char completed_trivia_id[] = "completed_trivia_id";
inline constexpr char reviewed[] = "reviewed";
inline constexpr char current_trivia_id[] = "current_trivia_id";
inline constexpr char level[] = "level";
inline constexpr char points[] = "points";
inline constexpr char energy[] = "energy";
inline constexpr char max_energy[] = "max_energy";
inline constexpr char video_worth[] = "video_worth";
inline constexpr char trivia_count[] = "trivia_count";
inline constexpr char next_energy_added[] = "next_energy_added";
inline constexpr char video_view_day[] = "video_view_day";
inline constexpr char video_viewed[] = "video_viewed";
inline constexpr char show_ads[] = "show_ads";
inline constexpr char sound_on[] = "sound_on";
inline constexpr char notification_on[] = "notification_on";
inline constexpr char user_id[] = "user_id";

}  // namespace ridori::keys

namespace ridori {

// Profile integers are 64-bit: wall-clock seconds and everything computed from them stay exact past
// 2038. A hand-edited store can hold any 64-bit value, so arithmetic on profile values saturates at
// the ends of the range instead of overflowing.
inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}
inline std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

// Seconds in one video period (not a calendar day).
inline constexpr std::int64_t kVideoPeriodSeconds = 1440;
// Length of a device id.
inline constexpr int kDeviceIdLength = 30;

// A fresh device id: 30 characters, each the alphabet "0-9A-Za-z" at index lrand48() mod 62.
std::string make_device_id();

// The first-start rule, run at every start: every string key that reads "" and every integer key
// that reads 0 gets its default, key by key in table order, then one flush. At the place of
// `sound_on`, a 0 is written as 1 and a -1 calls `mute` (the engine's effect volume goes to 0).
// `now` is the wall clock in seconds.
void apply_first_start_defaults(engine::KeyValueStore& profile, std::int64_t now, const std::function<void()>& mute);

}  // namespace ridori
