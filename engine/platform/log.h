// The engine's log: one line per message on stderr, "<level>/<tag>: <text>".
// Lines below the threshold (default info; set_threshold) are dropped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine::log {

enum class Level { debug = 0, info = 1, warn = 2, error = 3 };

// Writes one line; the text is formatted printf-style and never needs its own newline.
void write(Level level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "debug", "info", "warn" or "error"; nullopt for anything else.
std::optional<Level> parse_level(std::string_view name);
void set_threshold(Level level);
Level threshold();
// Replaces stderr as the destination (tests); an empty function restores stderr.
void set_sink(std::function<void(Level, const std::string& tag, const std::string& text)> sink);

}  // namespace engine::log

#define ENGINE_LOG_DEBUG(tag, ...) ::engine::log::write(::engine::log::Level::debug, tag, __VA_ARGS__)
#define ENGINE_LOG_INFO(tag, ...) ::engine::log::write(::engine::log::Level::info, tag, __VA_ARGS__)
#define ENGINE_LOG_WARN(tag, ...) ::engine::log::write(::engine::log::Level::warn, tag, __VA_ARGS__)
#define ENGINE_LOG_ERROR(tag, ...) ::engine::log::write(::engine::log::Level::error, tag, __VA_ARGS__)
