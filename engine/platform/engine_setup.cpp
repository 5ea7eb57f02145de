#include "engine/platform/engine_setup.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "engine/media/fonts.h"
#include "engine/media/image.h"
#include "engine/media/sound_player.h"
#include "engine/net/http_client.h"
#include "engine/net/http_log.h"
#include "engine/platform/host_bridge.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/random.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/store/key_value_store.h"

namespace engine {
namespace {

// The run's platform and the HTTP client it made: installed by start_engine, dropped by stop_engine.
Platform& installed() {
  static Platform p;
  return p;
}

std::unique_ptr<HttpClient>& http_slot() {
  static std::unique_ptr<HttpClient> client;
  return client;
}

void install(const Platform& p) {
  installed() = p;
  http_log_set_capacity(p.http.log_capacity);
  http_slot() = p.make_http_client ? p.make_http_client() : nullptr;
  if (!http_slot()) http_slot() = make_unreachable_http_client("no HTTP on this platform");
  Director& director = Director::instance();
  director.set_wake_handler(p.wake);
  director.event_dispatcher().set_modal_filter(p.overlay_touch);
  PlatformServices::instance().set_open_url_handler(p.open_url);
  SoundPlayer::instance().set_sink(p.make_audio_sink ? p.make_audio_sink() : nullptr);
}

}  // namespace

const Platform& platform() { return installed(); }

// Outside a run (before start_engine, after stop_engine) every request fails.
HttpClient* HttpClient::instance() {
  if (!http_slot()) http_slot() = make_unreachable_http_client("the engine is not running");
  return http_slot().get();
}

bool start_engine(const EngineSetup& setup, std::string* error) {
  if (error) error->clear();
  install(setup.platform);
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
  HttpClient::instance()->shutdown();
  http_slot().reset();
  Director::instance().end();
  KeyValueStore::close_shared();
  SoundPlayer::instance().set_sink(nullptr);
  SoundPlayer::instance().reset();
  PlatformServices::instance().clear_records();
  HostBridge::instance().clear();
  http_log_clear();
  Director& director = Director::instance();
  director.set_wake_handler({});
  director.event_dispatcher().set_modal_filter({});
  PlatformServices::instance().set_open_url_handler({});
  installed() = Platform{};
}

}  // namespace engine
