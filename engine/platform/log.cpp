/*
 * Formats printf-style messages into single lines and hands them to a sink or, without one, to
 * stderr. Threshold, sink and mutex sit in one shared state; the writer and the setters hold that
 * mutex, so a setting changes between messages and not during one.
 */
#include "engine/platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace engine::log {
namespace {

struct State {
  std::mutex mutex;
  Level threshold = Level::info;
  std::function<void(Level, const std::string&, const std::string&)> sink;
};

State& state() {
  static State s;
  return s;
}

const char* level_letter(Level level) {
  switch (level) {
    case Level::debug: return "D";
    case Level::info: return "I";
    case Level::warn: return "W";
    case Level::error: return "E";
  }
  return "?";
}

}  // namespace

void write(Level level, const char* tag, const char* format, ...) {
  State& s = state();
  std::lock_guard lock(s.mutex);  // the HTTP worker logs too
  if (level < s.threshold) return;
  char buf[2048];
  va_list args;
  va_start(args, format);
  // Text beyond 2047 bytes is cut off; vsnprintf still ends the buffer with a zero, which the loop
  // below needs to stop.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // One message is one line, whatever the text holds.
  for (char* p = buf; *p; ++p)
    if (*p == '\n' || *p == '\r') *p = ' ';
  // The sink runs with the mutex held, so it must not log or call the setters: a std::mutex cannot
  // be locked twice by one thread.
  if (s.sink) {
    s.sink(level, tag, buf);
    return;
  }
  std::fprintf(stderr, "%s/%s: %s\n", level_letter(level), tag, buf);
}

std::optional<Level> parse_level(std::string_view name) {
  if (name == "debug") return Level::debug;
  if (name == "info") return Level::info;
  if (name == "warn") return Level::warn;
  if (name == "error") return Level::error;
  return std::nullopt;
}

void set_threshold(Level level) {
  std::lock_guard lock(state().mutex);
  state().threshold = level;
}

Level threshold() {
  std::lock_guard lock(state().mutex);
  return state().threshold;
}

void set_sink(std::function<void(Level, const std::string&, const std::string&)> sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

}  // namespace engine::log
