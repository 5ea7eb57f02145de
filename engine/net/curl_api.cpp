#include "engine/net/curl_api.h"

#include <mutex>

#include "engine/platform/shared_library.h"

namespace engine {

const CurlApi* curl_api(std::string* error) {
  static std::mutex mutex;
  static CurlApi api;
  static unsigned loaded_generation = 0;  // 0: not loaded
  std::lock_guard lock(mutex);
  if (loaded_generation != 0 && loaded_generation == library_generation()) return &api;
  static const char* const names[] = {
#define ENGINE_CURL_NAME(field, function) #function,
      ENGINE_CURL_FUNCTIONS(ENGINE_CURL_NAME)
#undef ENGINE_CURL_NAME
  };
  void* pointers[sizeof names / sizeof names[0]] = {};
  const unsigned generation = library_generation();
  if (!load_library_functions(kCurlLibrary, names, pointers, static_cast<int>(sizeof names / sizeof names[0]), error)) {
    loaded_generation = 0;
    return nullptr;
  }
  int i = 0;
#define ENGINE_CURL_FILL(field, function) api.field = reinterpret_cast<decltype(api.field)>(pointers[i++]);
  ENGINE_CURL_FUNCTIONS(ENGINE_CURL_FILL)
#undef ENGINE_CURL_FILL
  loaded_generation = generation;
  return &api;
}

}  // namespace engine
