// The browser's HTTP transport: the Fetch API, with the engine's limits (engine/net/http_client.h).
#pragma once

#include <memory>

#include "engine/net/http_client.h"

namespace engine {

// A new client for the platform (Platform::make_http_client); main thread only, as the page is.
std::unique_ptr<HttpClient> make_fetch_http_client();

}  // namespace engine
