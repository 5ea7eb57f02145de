// The settings file: any text either parses or is refused with one "NAME:LINE: ..." line, leaving
// the settings as they were; an accepted access key is 32 lowercase hex characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game/app/settings.h"

namespace {
bool same(const ridori::Settings& a, const ridori::Settings& b) {
  return a.server_base_url == b.server_base_url && a.access_key == b.access_key && a.game_code == b.game_code &&
         a.more_games_url == b.more_games_url && a.social_page_url == b.social_page_url &&
         a.review_url == b.review_url && a.contact_email == b.contact_email;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ridori::Settings s;
  s.access_key = "0123456789abcdef0123456789abcdef";
  const ridori::Settings before = s;
  std::string error;
  if (!ridori::parse_settings(text, "settings.conf", &s, &error)) {
    if (!same(s, before)) std::abort();
    if (error.rfind("settings.conf:", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (!s.access_key.empty()) {
    if (s.access_key.size() != 32) std::abort();
    for (char c : s.access_key)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
  }
  // Parsing is a function of the text: the same text over the result changes nothing further.
  ridori::Settings again = s;
  std::string ignored;
  if (!ridori::parse_settings(text, "settings.conf", &again, &ignored) || !same(again, s)) std::abort();
  return 0;
}
