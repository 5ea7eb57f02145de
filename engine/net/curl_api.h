// libcurl's functions, loaded at their first use instead of at process start (the library and
// its dependencies are a large part of what a start would otherwise load). Engine-internal.
#pragma once

#include <curl/curl.h>

#include <string>

#include "engine/net/curl_http_client.h"  // kCurlLibrary
#include "engine/platform/shared_library.h"

namespace engine {

#define ENGINE_CURL_FUNCTIONS(X)                                                                       \
  X(global_init, curl_global_init) X(global_cleanup, curl_global_cleanup) X(easy_init, curl_easy_init) \
  X(easy_cleanup, curl_easy_cleanup) X(easy_setopt, curl_easy_setopt) X(easy_getinfo, curl_easy_getinfo) \
  X(easy_strerror, curl_easy_strerror) X(multi_init, curl_multi_init) X(multi_cleanup, curl_multi_cleanup) \
  X(multi_add_handle, curl_multi_add_handle) X(multi_remove_handle, curl_multi_remove_handle)           \
  X(multi_perform, curl_multi_perform) X(multi_poll, curl_multi_poll) X(multi_wakeup, curl_multi_wakeup) \
  X(multi_info_read, curl_multi_info_read) X(slist_append, curl_slist_append)                          \
  X(slist_free_all, curl_slist_free_all) X(url, curl_url) X(url_cleanup, curl_url_cleanup)             \
  X(url_get, curl_url_get) X(url_set, curl_url_set) X(free, curl_free)

ENGINE_LIBRARY_TABLE(CurlApi, ENGINE_CURL_FUNCTIONS);

// The loaded functions, or null with a one-line reason in *error when libcurl cannot be loaded
// (each call tries again). The table stays valid until the process ends. Any thread.
const CurlApi* curl_api(std::string* error);

}  // namespace engine
