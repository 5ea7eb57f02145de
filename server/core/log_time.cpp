/*
 * Writes a UTC time as a fixed-width stamp with milliseconds and no terminating null, keeping the
 * text of the last second so that calls within it skip the calendar conversion. That cache is
 * changed without a lock, so threads must not share a LogClock unguarded.
 */
#include "core/log_time.h"

#include <cstring>
#include <ctime>

namespace trivia_server {

void LogClock::now(char* out) {
  timespec t{};
  clock_gettime(coarse_ ? CLOCK_REALTIME_COARSE : CLOCK_REALTIME, &t);
  format(t, out);
}

void LogClock::format(const timespec& t, char* out) {
  if (t.tv_sec != second_) {
    second_ = t.tv_sec;
    std::tm parts{};
    const std::time_t seconds = t.tv_sec;
    gmtime_r(&seconds, &parts);
    std::strftime(seconds_, sizeof seconds_, "%Y-%m-%dT%H:%M:%S", &parts);
  }
  std::memcpy(out, seconds_, 19);
  // Cut, not rounded: 45,999,999 ns gives 45, written as "045".
  const int milli = static_cast<int>(t.tv_nsec / 1000000);
  out[19] = '.';
  out[20] = static_cast<char>('0' + milli / 100);
  out[21] = static_cast<char>('0' + milli / 10 % 10);
  out[22] = static_cast<char>('0' + milli % 10);
  out[23] = 'Z';
}

std::string log_time_now() {
  char stamp[LogClock::kLength];
  LogClock().now(stamp);
  return std::string(stamp, sizeof stamp);
}

}  // namespace trivia_server
