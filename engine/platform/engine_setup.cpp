#include "engine/platform/engine_setup.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "engine/media/fonts.h"
#include "engine/media/image.h"
#include "engine/net/http_client.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/random.h"
#include "engine/scene/director.h"
#include "engine/store/key_value_store.h"

namespace engine {

bool start_engine(const EngineSetup& setup, std::string* error) {
  if (error) error->clear();
#ifdef __GLIBC__
  // Large blocks (a refused 16 MiB body, a decoded picture) are mapped and handed back on free.
  // glibc otherwise raises this threshold after the first such free, and later large buffers then
  // fragment the heap: resident memory crept up over a long session although nothing leaked.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  seed_random(setup.seed);
  FileUtils& files = FileUtils::instance();
  files.set_resource_roots(setup.resource_roots);
  std::string why;
  if (files.set_writable_path(setup.writable_dir, &why)) {
    KeyValueStore::open_shared(files.writable_path() + setup.store_file);
  } else {
    // The game is still worth playing: the profile lives in memory and pictures are not kept.
    ENGINE_LOG_ERROR("files", "cannot create the data directory '%s' (%s); playing without saving this run",
                     setup.writable_dir.c_str(), why.c_str());
    KeyValueStore::open_shared(":memory:");
  }
  for (const auto& root : setup.resource_roots) {
    const std::string conf = root + "/fonts/fonts.conf";
    if (FILE* f = std::fopen(conf.c_str(), "r")) {
      std::fclose(f);
      (void)FontLibrary::instance().load_aliases(conf);
      break;
    }
  }
  init_image_codecs();
  return true;
}

void stop_engine() {
  // Transfers stop first: their completions would reach nodes the Director is about to release.
  HttpClient::shutdown();
  Director::instance().end();
  KeyValueStore::close_shared();
}

}  // namespace engine
