// A text response as the link reads it: the envelope, then the integer payload. The integer reader
// is checked against the C library's strtoll on the same text.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game/net/trivia_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto payload = ridori::net::strip_marker(body);
  const std::size_t marker = body.find(trivia_wire::kResultMarker);
  if (payload.has_value() != (marker != std::string_view::npos)) std::abort();
  const std::string text = payload ? *payload : std::string(body);
  if (payload && text.size() + trivia_wire::kResultMarker.size() != size) std::abort();
  if (payload && body.substr(0, marker) != std::string_view(text).substr(0, marker)) std::abort();

  const auto value = ridori::net::read_integer(text);
  errno = 0;
  const long long reference = std::strtoll(text.c_str(), nullptr, 10);
  const bool in_range = errno != ERANGE && reference >= INT32_MIN && reference <= INT32_MAX;
  if (value.has_value() != in_range) std::abort();
  if (value && *value != reference) std::abort();
  return 0;
}
