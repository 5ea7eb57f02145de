// parse_url in the browser: the page's own URL parser (WHATWG), in place of libcurl's.
#include <emscripten.h>

#include <cstdlib>
#include <string>

#include "engine/net/url.h"

namespace engine {
namespace {

// (No backslashes in EM_JS code: the macro loses them.)
// The parts of `text` as "scheme\nhost\nport\npath\nquery\nfragment\nuser" (malloc'ed), or null
// when it is not an absolute URL with a host.
EM_JS(char*, web_parse_url, (const char* text), {
  let u;
  try {
    const s = UTF8ToString(text);
    if (s.split("").some((c) => c.charCodeAt(0) <= 32)) return 0;
    u = new URL(s);
  } catch (e) {
    return 0;
  }
  if (!u.hostname) return 0;
  const parts = [u.protocol.slice(0, -1).toLowerCase(), u.hostname, u.port, u.pathname || "/",
                 u.search.slice(1), u.hash.slice(1), (u.username || u.password) ? "1" : "0"];
  return stringToNewUTF8(parts.join(String.fromCharCode(10)));
});

}  // namespace

bool parse_url(const std::string& text, UrlParts* out) {
  char* joined = web_parse_url(text.c_str());
  if (!joined) return false;
  std::string parts[7];
  int n = 0;
  for (const char* p = joined; *p && n < 7; ++p) {
    if (*p == '\n')
      ++n;
    else
      parts[n] += *p;
  }
  std::free(joined);
  UrlParts u;
  u.scheme = parts[0];
  u.host = parts[1];
  u.port = parts[2];
  u.path = parts[3].empty() ? "/" : parts[3];
  u.query = parts[4];
  u.fragment = parts[5];
  u.has_user = parts[6] == "1";
  if (out) *out = u;
  return true;
}

}  // namespace engine
