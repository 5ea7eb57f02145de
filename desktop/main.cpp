// The desktop host: reads the command line, starts the engine, hands control to the game's entry
// point and runs the chosen backend. The backend is chosen here and nowhere else.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/host_methods.h"
#include "desktop/options.h"
#include "engine/backend/headless/headless_backend.h"
#include "engine/backend/sdl/sdl_backend.h"
#include "engine/platform/application.h"
#include "engine/platform/engine_setup.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "game/app/game_app.h"
#include "game/app/settings.h"

namespace {

// The window's icon, a picture of the game's content.
constexpr char kWindowIcon[] = "app_icon.png";

std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf);
  return path.substr(0, path.find_last_of('/'));
}

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "ridori: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  desktop::Options options;
  std::string error;
  if (!desktop::parse_options(argc, argv, &options, &error)) return fail(error, 2);
  if (options.help) {
    std::fputs(desktop::usage(), stdout);
    return 0;
  }
  if (const char* level = std::getenv("RIDORI_LOG")) {
    if (const auto parsed = engine::log::parse_level(level)) engine::log::set_threshold(*parsed);
  }
  if (options.verbose) engine::log::set_threshold(engine::log::Level::debug);

  engine::Script script;
  if (!options.script.empty() && !engine::load_script(options.script, &script, &error)) return fail(error, 2);
  // Without a display there is no window to open: say so before anything starts.
  if (!options.headless && !engine::SdlBackend::open_display(&error)) return fail(error, 2);

  ridori::Settings settings;
  std::string warning;
  const std::string settings_file =
      !options.settings.empty() ? options.settings
                                : engine::FileUtils::default_config_dir(ridori::kAppName) + "/" + ridori::kSettingsFileName;
  if (!ridori::load_settings(settings_file, &settings, &error, &warning)) return fail(error, 2);
  if (!warning.empty()) ENGINE_LOG_WARN("settings", "%s", warning.c_str());

  engine::EngineSetup setup;
  // Absolute, so that paths made from it (font pages, the font aliases) stay valid wherever they are used.
  std::error_code ec;
  const std::string resources = !options.resources.empty() ? options.resources : program_dir() + "/../content";
  const std::filesystem::path absolute = std::filesystem::absolute(resources, ec);
  setup.resource_roots.push_back(ec ? resources : absolute.lexically_normal().string());
  setup.writable_dir = !options.data_dir.empty() ? options.data_dir : engine::FileUtils::default_writable_dir(ridori::kAppName);
  setup.seed = options.seed;

  // The backend, chosen here and nowhere else, hands the engine its platform at set-up.
  const engine::Size window{static_cast<float>(options.window_width), static_cast<float>(options.window_height)};
  std::unique_ptr<engine::HeadlessBackend> headless;
  std::unique_ptr<engine::SdlBackend> sdl;
  if (options.headless) {
    engine::HeadlessConfig config;
    config.window = window;
    config.pixel_ratio = options.pixel_ratio;
    config.clock_start = options.clock;
    config.draw_every_frame = options.draw_every_frame;
    config.title = ridori::kWindowTitle;
    headless = std::make_unique<engine::HeadlessBackend>(config);
    setup.platform = headless->platform();
  } else {
    engine::SdlConfig config;
    config.window = window;
    config.pixel_ratio = options.pixel_ratio;
    config.title = ridori::kWindowTitle;
    config.draw_every_frame = options.draw_every_frame;
    config.icon = kWindowIcon;
    sdl = std::make_unique<engine::SdlBackend>(config);
    setup.platform = sdl->platform();
  }
  if (!engine::start_engine(setup, &error)) return fail(error, 1);
  desktop::register_host_methods();

  ridori::ridori_main();
  ridori::GameApp::instance()->set_settings(std::move(settings));

  int status = 0;
  if (headless) {
    status = headless->run(script);
  } else if (!sdl->launch(&error)) {
    std::fprintf(stderr, "ridori: %s\n", error.c_str());
    status = 1;
  } else {
    status = sdl->run(script);
  }
  // The engine stops before the backend whose platform it runs on.
  engine::stop_engine();
  headless.reset();
  sdl.reset();
  engine::Application::destroy_instance();
  return status;
}
