/*
 * Splits a URL with libcurl's parser and accepts it only with a scheme and a host. parse_url()
 * fills a local UrlParts and writes *out at the end, so a failure leaves it untouched; without
 * libcurl it returns false and logs that once.
 */
#include "engine/net/url.h"

#include <memory>

#include "engine/net/curl_api.h"
#include "engine/platform/log.h"

namespace engine {
namespace {

struct UrlDeleter {
  const CurlApi* api;
  void operator()(CURLU* u) const { api->url_cleanup(u); }
};

std::string part(const CurlApi* api, CURLU* u, CURLUPart which) {
  char* value = nullptr;
  // A part the URL lacks is reported as an error and becomes an empty string here.
  if (api->url_get(u, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string s(value);
  // The string was allocated by libcurl, so it goes back through libcurl's own free.
  api->free(value);
  return s;
}

}  // namespace

bool parse_url(const std::string& text, UrlParts* out) {
  std::string error;
  const CurlApi* api = curl_api(&error);
  if (!api) {
    static bool logged = false;
    if (!logged) ENGINE_LOG_ERROR("url", "%s: links cannot be checked", error.c_str());
    logged = true;
    return false;
  }
  std::unique_ptr<CURLU, UrlDeleter> u(api->url(), UrlDeleter{api});
  if (!u || text.empty()) return false;
  // The flag admits schemes libcurl cannot transfer, such as "market".
  if (api->url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  UrlParts p;
  p.scheme = part(api, u.get(), CURLUPART_SCHEME);
  p.host = part(api, u.get(), CURLUPART_HOST);
  if (p.scheme.empty() || p.host.empty()) return false;
  p.port = part(api, u.get(), CURLUPART_PORT);
  p.path = part(api, u.get(), CURLUPART_PATH);
  p.query = part(api, u.get(), CURLUPART_QUERY);
  p.fragment = part(api, u.get(), CURLUPART_FRAGMENT);
  p.has_user = !part(api, u.get(), CURLUPART_USER).empty() || !part(api, u.get(), CURLUPART_PASSWORD).empty();
  *out = std::move(p);
  return true;
}

}  // namespace engine
