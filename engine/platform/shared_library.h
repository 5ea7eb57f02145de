// Shared libraries loaded at their first use, so that a start that does not need a service (the
// HTTP library, the sound mixer, the font matcher) does not pay for loading it. A library, once
// loaded, stays loaded until the process ends. Any thread.
#pragma once

#include <string>

namespace engine {

// Resolves the library `soname` ("libcurl.so.4"), or the name given to override_library_name, and
// fills each of `count` function pointers from `names`. False with a one-line reason in *error
// (library or symbol missing); the pointers are left unchanged then.
[[nodiscard]] bool load_library_functions(const std::string& soname, const char* const* names, void** pointers,
                                          int count, std::string* error);

// Makes later loads of `soname` open `replacement` instead ("" restores the real name); tests point
// it at a name that does not exist. Bumps library_generation().
void override_library_name(const std::string& soname, const std::string& replacement);
// Changes whenever an override changes, so that services that cached a loaded table look again.
unsigned library_generation();

}  // namespace engine
