/*
 * Holds one shared libcurl function table, created at first call.
 */
#include "engine/net/curl_api.h"

namespace engine {

const CurlApi* curl_api(std::string* error) {
  static LazyLibrary<CurlApi> library;
  return library.get(kCurlLibrary, error);
}

}  // namespace engine
