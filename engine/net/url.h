// Splitting absolute URLs into their parts (libcurl's URL parser), for checking configured links.
#pragma once

#include <string>

namespace engine {

struct UrlParts {
  std::string scheme;  // lower case, "http", "market", ...
  std::string host;
  std::string port;    // as written; "" when none was given
  std::string path;    // "/" when none was given
  std::string query;   // without '?'
  std::string fragment;
  bool has_user = false;  // user name or password present
};

// Parses `text` as an absolute URL of any scheme that has a host ("scheme://host..."). False when it
// does not parse (spaces, no scheme, no host, a port out of range, ...); *out is unchanged then.
[[nodiscard]] bool parse_url(const std::string& text, UrlParts* out);

}  // namespace engine
