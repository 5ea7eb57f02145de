// Timestamps that start every log line: RFC 3339 in UTC with milliseconds,
// "2026-01-02T03:04:05.678Z".
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace trivia_server {

class LogClock {
 public:
  static constexpr std::size_t kLength = 24;  // bytes of one timestamp

  // `coarse`: the kernel's cheap clock (a few milliseconds of resolution), for lines written
  // often. One LogClock per thread: the date and time of day are formatted once per second.
  explicit LogClock(bool coarse = false) : coarse_(coarse) {}

  // Writes the current time into `out` (kLength bytes, no terminator).
  void now(char* out);
  // The same for a given moment.
  void format(const timespec& t, char* out);

 private:
  bool coarse_;
  std::int64_t second_ = -1;
  char seconds_[20] = {};  // "2026-01-02T03:04:05"
};

// The current time as a timestamp, for lines written rarely.
std::string log_time_now();

}  // namespace trivia_server
