#include "engine/platform/engine_setup.h"

#include "engine/media/fonts.h"
#include "engine/media/image.h"
#include "engine/net/http_client.h"
#include "engine/platform/paths.h"
#include "engine/platform/random.h"
#include "engine/scene/director.h"
#include "engine/store/key_value_store.h"

namespace engine {

bool start_engine(const EngineSetup& setup, std::string* error) {
  seed_random(setup.seed);
  FileUtils& files = FileUtils::instance();
  files.set_resource_roots(setup.resource_roots);
  if (!files.set_writable_path(setup.writable_dir)) {
    if (error) *error = "cannot create the data directory '" + setup.writable_dir + "'";
    return false;
  }
  KeyValueStore::open_shared(files.writable_path() + setup.store_file);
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
