#include "engine/net/url.h"

#include <curl/curl.h>

#include <memory>

namespace engine {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string s(value);
  curl_free(value);
  return s;
}

}  // namespace

bool parse_url(const std::string& text, UrlParts* out) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || text.empty()) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  UrlParts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME);
  p.host = part(u.get(), CURLUPART_HOST);
  if (p.scheme.empty() || p.host.empty()) return false;
  p.port = part(u.get(), CURLUPART_PORT);
  p.path = part(u.get(), CURLUPART_PATH);
  p.query = part(u.get(), CURLUPART_QUERY);
  p.fragment = part(u.get(), CURLUPART_FRAGMENT);
  p.has_user = !part(u.get(), CURLUPART_USER).empty() || !part(u.get(), CURLUPART_PASSWORD).empty();
  *out = std::move(p);
  return true;
}

}  // namespace engine
