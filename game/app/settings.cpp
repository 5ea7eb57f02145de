/*
 * Reads settings text line by line, checks each value with a small predicate for its kind, and
 * builds the result in a copy that replaces the caller's object only after the last line has
 * passed. load_settings adds the file handling around parse_settings: a missing file or a missing
 * access key is a warning, while an unreadable or malformed file is an error. Messages give the
 * place and the rule broken but not the value.
 */
#include "game/app/settings.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/base/line_reader.h"
#include "engine/net/url.h"
#include "engine/platform/paths.h"

namespace ridori {
namespace {

using engine::trim_blanks;

bool is_access_key(std::string_view v) {
  if (v.size() != 32) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One upper-case word: it goes into a request body as it is.
bool is_game_code(std::string_view v) {
  // The empty test must come first, because front() needs at least one character.
  if (v.empty() || v.size() > 64 || v.front() < 'A' || v.front() > 'Z') return false;
  for (char c : v)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// http or https, a host, optionally a port and a path prefix; nothing after, no trailing slash.
bool is_server_root(const std::string& v) {
  engine::UrlParts u;
  if (!engine::parse_url(v, &u)) return false;
  if (u.scheme != "http" && u.scheme != "https") return false;
  if (u.has_user || !u.query.empty() || !u.fragment.empty() || v.back() == '/') return false;
  // A bare '?' or '#' at the end leaves the query or fragment empty, so the test on the parts does
  // not catch it; the raw text is searched as well.
  return v.find_first_of("?#") == std::string::npos;
}

bool is_link(const std::string& v) {
  engine::UrlParts u;
  return engine::parse_url(v, &u);
}

bool is_email(std::string_view v) {
  const std::size_t at = v.find('@');
  // Exactly one '@', with text on both sides; this also makes the domain below non-empty, as
  // front() and back() require.
  if (at == std::string_view::npos || at == 0 || at + 1 >= v.size() || v.find('@', at + 1) != std::string_view::npos)
    return false;
  if (v.size() > 254) return false;
  // Unsigned, so bytes from 0x80 up pass; as negative chars they would count as below the space
  // and be refused.
  for (unsigned char c : v)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';') return false;
  const std::string_view domain = v.substr(at + 1);
  return domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
}

// A byte below space or DEL: a NUL would cut the value where it is used, a line end split it.
bool has_control_character(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A name that is safe to repeat in a message: letters and underscores only.
bool quotable(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

}  // namespace

bool parse_settings(std::string_view text, const std::string& name, Settings* out, std::string* error) {
  Settings s = *out;
  std::vector<std::string> seen;
  engine::LineReader lines(text, name);
  for (std::string_view raw; lines.next(&raw);) {
    const std::string_view line = trim_blanks(raw);
    if (line.empty() || line.front() == '#') continue;
    // Made anew for each line, so that lines.where reports the line being read.
    const auto fail = [&](const std::string& what) {
      if (error) *error = lines.where(what);
      return false;
    };
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected 'name = value'");
    const std::string key(trim_blanks(line.substr(0, eq)));
    const std::string value(trim_blanks(line.substr(eq + 1)));
    // A repeated name is an error instead of the last one winning. Only accepted names are in the
    // list, so the message can repeat the key.
    for (const auto& k : seen)
      if (k == key) return fail(key + " is given twice");
    static const char* const known[] = {"server_base_url", "access_key",      "game_code",    "more_games_url",
                                        "social_page_url", "review_url",      "contact_email"};
    const bool is_known = std::find(std::begin(known), std::end(known), key) != std::end(known);
    // Limited to known names because the message repeats the key; an unknown one goes on to the
    // quotable test at the end of the chain.
    if (is_known && has_control_character(value)) return fail(key + " holds a control character");
    if (key == "server_base_url") {
      if (!is_server_root(value))
        return fail("server_base_url must be an http or https URL of the server root, without a trailing slash");
      s.server_base_url = value;
    } else if (key == "access_key") {
      if (!is_access_key(value)) return fail("access_key must be 32 lowercase hexadecimal characters");
      s.access_key = value;
    } else if (key == "game_code") {
      if (!is_game_code(value)) return fail("game_code must be one upper-case word (A-Z, 0-9)");
      s.game_code = value;
    } else if (key == "more_games_url" || key == "social_page_url" || key == "review_url") {
      if (!is_link(value)) return fail(key + " is not a URL of the form scheme://host...");
      (key == "more_games_url" ? s.more_games_url : key == "social_page_url" ? s.social_page_url : s.review_url) = value;
    } else if (key == "contact_email") {
      if (!is_email(value)) return fail("contact_email is not an e-mail address");
      s.contact_email = value;
    } else {
      // A name with a digit or other odd character is left out of the message, since it may be a
      // value typed on the wrong side of the '='.
      return fail(quotable(key) ? "unknown setting '" + key + "'" : std::string("unknown setting name"));
    }
    seen.push_back(key);
  }
  *out = std::move(s);
  return true;
}

bool load_settings(const std::string& path, Settings* out, std::string* error, std::string* warning) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a file that is truly absent counts as playing without settings; another status failure
  // falls through to the read, which reports it as an error.
  if (status.type() == std::filesystem::file_type::not_found) {
    if (warning) *warning = "no settings file at " + path + "; playing without the trivia server";
    return true;
  }
  std::string text, why;
  if (!engine::read_regular_file(path, &text, &why)) {
    if (error) *error = path + ": cannot read the settings file (" + why + ")";
    return false;
  }
  Settings s = *out;
  if (!parse_settings(text, path, &s, error)) return false;
  // Tests the merged result, so a key already present in *out also prevents the warning.
  if (!s.has_access_key() && warning)
    *warning = path + " has no access_key; playing without the trivia server";
  *out = std::move(s);
  return true;
}

}  // namespace ridori
