// Shared libraries loaded at their first use, so that a start that does not need a service (the
// HTTP library, the sound mixer, the font matcher) does not pay for loading it. A library, once
// loaded, stays loaded until the process ends. Any thread.
//
// A service declares its table once and loads it through LazyLibrary:
//   #define MY_FUNCTIONS(X) X(init, Lib_Init) X(quit, Lib_Quit)
//   ENGINE_LIBRARY_TABLE(MyApi, MY_FUNCTIONS);     // struct MyApi { decltype(&::Lib_Init) init; ... }
//   LazyLibrary<MyApi> lib;  const MyApi* api = lib.get("libmy.so.1", &error);
// A build that links the libraries in defines ENGINE_STATIC_LIBRARIES: the same tables are then
// filled from the linked functions, with no dynamic loader.
#pragma once

#include <mutex>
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

#define ENGINE_LIBRARY_FIELD(field, function) decltype(&::function) field = nullptr;
#define ENGINE_LIBRARY_NAME(field, function) #function,
#define ENGINE_LIBRARY_FILL(field, function) field = reinterpret_cast<decltype(field)>(pointers[i++]);
#define ENGINE_LIBRARY_LINKED(field, function) field = &::function;

#ifdef ENGINE_STATIC_LIBRARIES
#define ENGINE_LIBRARY_LOAD_BODY(LIST) \
  (void)soname;                        \
  (void)error;                         \
  LIST(ENGINE_LIBRARY_LINKED)          \
  return true;
#else
#define ENGINE_LIBRARY_LOAD_BODY(LIST)                                                     \
  static const char* const names[] = {LIST(ENGINE_LIBRARY_NAME)};                          \
  constexpr int count = static_cast<int>(sizeof names / sizeof names[0]);                  \
  void* pointers[count] = {};                                                              \
  if (!::engine::load_library_functions(soname, names, pointers, count, error)) return false; \
  int i = 0;                                                                               \
  LIST(ENGINE_LIBRARY_FILL)                                                                \
  return true;
#endif

// A table of function pointers named by LIST (X(field, function) entries) with a load(soname, error)
// that fills it; false with a reason leaves it partly empty (use LazyLibrary, which keeps no such table).
#define ENGINE_LIBRARY_TABLE(Name, LIST)                                     \
  struct Name {                                                              \
    LIST(ENGINE_LIBRARY_FIELD)                                               \
    [[nodiscard]] bool load(const std::string& soname, std::string* error) { \
      ENGINE_LIBRARY_LOAD_BODY(LIST)                                         \
    }                                                                        \
  }

// A table loaded at its first get(): the same table from then on, until an override changes the
// library (tests), when the next get() loads again. After a failure each get() tries again.
template <class Table>
class LazyLibrary {
 public:
  // The loaded table, or null with a one-line reason in *error. Valid until the next get() that
  // loads again (only after an override). Any thread.
  const Table* get(const std::string& soname, std::string* error) {
    std::lock_guard lock(mutex_);
    const unsigned generation = library_generation();
    if (loaded_ != 0 && loaded_ == generation) return &table_;
    Table fresh;
    if (!fresh.load(soname, error)) {
      loaded_ = 0;
      return nullptr;
    }
    table_ = fresh;
    loaded_ = generation;
    return &table_;
  }
  // True when the table was loaded and no override has changed since.
  bool loaded() {
    std::lock_guard lock(mutex_);
    return loaded_ != 0 && loaded_ == library_generation();
  }

 private:
  std::mutex mutex_;
  Table table_;
  unsigned loaded_ = 0;  // library_generation() at the load; 0: not loaded
};

}  // namespace engine
