/*
 * Brings a real engine up for a test, takes it down again, and reads back what the game has saved.
 * The constructor builds the headless backend, hands its platform to start_engine() and prepares
 * the Director; launch_game() then starts the game and frames() moves it on. The saved_ functions
 * take their path from the store that is open as the shared one, so they throw while no profile is
 * open.
 */
#include "tests/support/engine_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/backend/headless/headless_view.h"
#include "engine/media/sound_player.h"
#include "engine/net/http_client.h"
#include "engine/net/http_log.h"
#include "engine/platform/application.h"
#include "engine/platform/engine_setup.h"
#include "engine/platform/host_bridge.h"
#include "engine/platform/services.h"
#include "engine/scene/director.h"
#include "engine/store/key_value_store.h"
#include "game/app/game_app.h"

namespace testing_support {

std::string make_temp_dir() {
  // mkdtemp replaces the six X's in place, so the string returned is the name of the directory it
  // made.
  std::string pattern = (std::filesystem::temp_directory_path() / "ridori-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {
std::string shared_store_path() {
  engine::KeyValueStore* store = engine::KeyValueStore::shared();
  if (!store) throw std::runtime_error("no profile is open");
  return store->path();
}
}  // namespace

std::int64_t saved_int(const std::string& key) { return engine::KeyValueStore(shared_store_path()).read_int(key); }

std::string saved_string(const std::string& key) {
  return engine::KeyValueStore(shared_store_path()).read_string(key);
}

int saved_commits() {
  // The log: a 32-byte header (page size at 8, salts at 16), then frames of a 24-byte header and a
  // page; a frame whose "pages after commit" (at 4) is not zero ends a transaction. Frames whose
  // salts differ from the header's are left from before the last reset.
  std::ifstream in(shared_store_path() + "-wal", std::ios::binary);
  // A log that does not exist reads as an empty string and counts as zero commits.
  const std::string wal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Numbers in the log are big-endian; the cast keeps a byte above 127 from being sign-extended
    // into the higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(wal[at + i]);
    return v;
  };
  if (wal.size() < 32) return 0;
  // With a page size of 4096 a frame takes 4120 bytes, so frames start at 32, 4152 and so on. A
  // last frame that is cut short is not counted.
  const std::size_t frame = 24 + u32(8);
  int commits = 0;
  for (std::size_t at = 32; at + frame <= wal.size(); at += frame) {
    if (u32(at + 8) != u32(16) || u32(at + 12) != u32(20)) break;
    if (u32(at + 4) != 0) ++commits;
  }
  return commits;
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

EngineHarness::EngineHarness(const HarnessOptions& options) {
  data_dir_ = options.data_dir;
  if (data_dir_.empty()) {
    data_dir_ = make_temp_dir();
    owns_dir_ = true;
  }
  // The platform comes from the backend, as in the game's own host.
  engine::HeadlessConfig config;
  config.window = options.window;
  config.pixel_ratio = options.pixel_ratio;
  config.clock_start = options.clock;
  backend_ = std::make_unique<engine::HeadlessBackend>(config);
  engine::EngineSetup setup;
  setup.resource_roots = {RIDORI_TEST_CONTENT_DIR};
  setup.writable_dir = data_dir_;
  setup.seed = options.seed;
  setup.platform = backend_->platform();
  std::string error;
  if (!engine::start_engine(setup, &error)) throw std::runtime_error(error);
  engine::Director& director = engine::Director::instance();
  director.start_animation();
  // Tests use frames as a clock at this rate: 30 frames are half a second.
  director.set_animation_interval(1.0 / 60.0);
  director.set_gl_view(engine::HeadlessView::create("Ridori", options.window, options.pixel_ratio));
}

EngineHarness::~EngineHarness() {
  engine::stop_engine();  // forgets what the run recorded, with the platform
  // The engine was started on the backend's platform, so the backend goes only after the engine
  // has stopped.
  backend_.reset();
  engine::Application::destroy_instance();
  if (owns_dir_) remove_tree(data_dir_);
}

void EngineHarness::launch_game(const std::string& server_base_url, const std::string& access_key) {
  ridori::ridori_main();
  // The settings go in between ridori_main(), which creates the GameApp, and launch(). Without a
  // server address the access key is ignored as well.
  if (!server_base_url.empty()) {
    ridori::Settings settings;
    settings.server_base_url = server_base_url;
    settings.access_key = access_key;
    ridori::GameApp::instance()->set_settings(settings);
  }
  if (!backend_->launch()) throw std::runtime_error("the game did not launch");
}

void EngineHarness::frames(int n) {
  for (int i = 0; i < n; ++i) backend_->step_frame();
}

}  // namespace testing_support
