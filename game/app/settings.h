// The game's settings: where the trivia server is, the access key, the game's code on the server and
// the outside links. Read once at start from a file of `name = value` lines ('#' starts a comment
// line, blank lines are skipped). The access key is never logged or shown.
#pragma once

#include <string>
#include <string_view>

namespace ridori {

struct Settings {
  std::string server_base_url = "http://127.0.0.1:8135";
  std::string access_key;  // 32 lowercase hex characters; "" when none: requests are not sent
  std::string game_code = "RIDORI";
  std::string more_games_url = "market://search?q=pub:Ridori";
  std::string social_page_url = "fb://page/135000000000000";
  std::string review_url = "market://details?id=org.ridori.game";
  std::string contact_email = "support@ridori.example";

  bool has_access_key() const { return !access_key.empty(); }
};

// Parses settings text over *out. False with "NAME:LINE: what is wrong" in *error (never quoting a
// value); *out is unchanged then. `name` is the file name for messages.
[[nodiscard]] bool parse_settings(std::string_view text, const std::string& name, Settings* out, std::string* error);

// Reads the settings file at `path` over the defaults. False with a one-line error when the file is
// malformed or unreadable (*out unchanged). True otherwise; when the file is missing or holds no
// access_key, *warning says so in one line (and the game then plays without the server).
[[nodiscard]] bool load_settings(const std::string& path, Settings* out, std::string* error, std::string* warning);

}  // namespace ridori
