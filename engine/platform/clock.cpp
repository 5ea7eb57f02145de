#include "engine/platform/clock.h"

#include <sys/time.h>

namespace engine {
namespace {
std::function<std::int64_t()>& source() {
  static std::function<std::int64_t()> s;
  return s;
}
}  // namespace

std::int64_t wall_clock_seconds() {
  if (source()) return source()();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

void set_wall_clock_source(std::function<std::int64_t()> s) { source() = std::move(s); }

}  // namespace engine
