/*
 * Loads a shared library at run time and resolves a list of its functions, under a replacement
 * name if one was set for it. The overrides are guarded by a mutex, and a generation counter tells
 * callers that the names have changed since they last loaded.
 */
#include "engine/platform/shared_library.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace engine {
namespace {
std::mutex g_mutex;
std::map<std::string, std::string> g_overrides;
std::atomic<unsigned> g_generation{1};
}  // namespace

bool load_library_functions(const std::string& soname, const char* const* names, void** pointers, int count,
                            std::string* error) {
  std::string name = soname;
  {
    std::lock_guard lock(g_mutex);
    if (auto it = g_overrides.find(soname); it != g_overrides.end()) name = it->second;
  }
  // Never closed: the functions resolved from it are kept for the life of the process.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    if (error) *error = "cannot load " + name + " (" + (reason ? reason : "not found") + ")";
    return false;
  }
  // Collected here first, so that a missing function leaves the caller's pointers untouched
  // instead of half filled.
  std::vector<void*> found(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    found[i] = dlsym(handle, names[i]);
    if (!found[i]) {
      if (error) *error = name + " has no " + names[i];
      return false;
    }
  }
  for (int i = 0; i < count; ++i) pointers[i] = found[i];
  return true;
}

void override_library_name(const std::string& soname, const std::string& replacement) {
  {
    std::lock_guard lock(g_mutex);
    if (replacement.empty())
      g_overrides.erase(soname);
    else
      g_overrides[soname] = replacement;
  }
  // Raised after the map is updated, so whoever sees the new number also finds the new name.
  // Setting or removing an override both count.
  ++g_generation;
}

unsigned library_generation() { return g_generation.load(); }

}  // namespace engine
