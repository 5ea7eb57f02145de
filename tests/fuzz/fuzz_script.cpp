// The runner's script parser: any text parses into commands whose lines exist in the text, or is
// refused with one "NAME:LINE: ..." line naming a line of the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/backend/runner/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  engine::Script script;
  std::string error;
  if (!engine::parse_script(text, "s.txt", &script, &error)) {
    if (error.rfind("s.txt:", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    const long line = std::strtol(error.c_str() + 6, nullptr, 10);
    if (line < 1 || static_cast<std::size_t>(line) > lines) std::abort();
    return 0;
  }
  if (script.commands.size() > lines) std::abort();
  int previous = 0;
  for (const engine::ScriptCommand& c : script.commands) {
    if (c.line <= previous || static_cast<std::size_t>(c.line) > lines) std::abort();
    previous = c.line;
    if (c.kind == engine::CommandKind::wait && !(c.seconds >= 0)) std::abort();
    if (c.kind == engine::CommandKind::tap_picture && c.index < 1) std::abort();
  }
  return 0;
}
