// The HTTP client on libcurl: transfers on one worker thread (the multi interface), finished ones
// handed to the main thread. libcurl is loaded at the first request; without it every request
// ends as "no response: the HTTP client did not start" and that is logged once.
#pragma once

#include <memory>

#include "engine/net/http_client.h"

namespace engine {

// The HTTP library (libcurl), loaded at the first request or URL check.
inline constexpr char kCurlLibrary[] = "libcurl.so.4";

// A new client; its worker starts with the first request and stops when the client is destroyed.
std::unique_ptr<HttpClient> make_curl_http_client();

}  // namespace engine
