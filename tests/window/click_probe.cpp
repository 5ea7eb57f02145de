// A window with one full-screen picture and a touch listener, for the smoke test under a real X
// server: it prints how many frames it drew in a second at rest, each touch it receives in points and
// whether the touch was drawn, and exits 0 after the first touch ends, or 1 when none arrived in time. Usage: click_probe CONTENT_DIR DATA_DIR WxH RATIO TIMEOUT_S
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/backend/sdl/sdl_backend.h"
#include "engine/input/event_dispatcher.h"
#include "engine/media/sound_player.h"
#include "engine/platform/application.h"
#include "engine/platform/engine_setup.h"
#include "engine/scene/director.h"
#include "engine/scene/sprite.h"

namespace {

bool g_done = false;
std::uint64_t g_drawn_before_touch = 0;

class ProbeApp : public engine::Application {
 public:
  bool application_did_finish_launching() override {
    engine::Director& director = engine::Director::instance();
    engine::Scene* scene = engine::Scene::create();
    engine::Layer* layer = engine::Layer::create();
    scene->add_child(layer);
    const engine::Size win = director.win_size();
    engine::Sprite* background = engine::Sprite::create("background.png");
    background->set_position(win.width / 2, win.height / 2);
    layer->add_child(background);
    engine::TouchListener* listener = engine::TouchListener::create();
    listener->on_touch_began = [](engine::Touch* t, engine::Event*) {
      std::printf("began %.1f %.1f\n", t->location.x, t->location.y);
      g_drawn_before_touch = engine::Director::instance().frames_drawn();
      engine::SoundPlayer::instance().play_effect("sound/button.mp3");
      return true;
    };
    listener->on_touch_ended = [](engine::Touch* t, engine::Event*) {
      std::printf("ended %.1f %.1f\n", t->location.x, t->location.y);
      g_done = true;
    };
    director.event_dispatcher().add_listener_with_fixed_priority(listener, 10, layer);
    director.run_with_scene(scene);
    return true;
  }
  void application_did_enter_background() override {}
  void application_will_enter_foreground() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: click_probe CONTENT_DIR DATA_DIR WxH RATIO TIMEOUT_S\n");
    return 2;
  }
  int w = 0, h = 0;
  if (std::sscanf(argv[3], "%dx%d", &w, &h) != 2) return 2;
  std::string error;
  if (!engine::SdlBackend::open_display(&error)) {
    std::fprintf(stderr, "click_probe: %s\n", error.c_str());
    return 2;
  }
  int status = 1;
  {
    engine::SdlConfig config;
    config.window = {static_cast<float>(w), static_cast<float>(h)};
    config.pixel_ratio = static_cast<float>(std::atof(argv[4]));
    config.title = "Ridori";
    engine::SdlBackend backend(config);
    engine::EngineSetup setup;
    setup.resource_roots = {argv[1]};
    setup.writable_dir = argv[2];
    setup.platform = backend.platform();
    if (!engine::start_engine(setup, &error)) return 2;
    engine::Application::adopt(std::make_unique<ProbeApp>());
    if (!backend.launch(&error)) {
      std::fprintf(stderr, "click_probe: %s\n", error.c_str());
      return 2;
    }
    std::printf("window %dx%d points, %.0fx%.0f pixels\n", w, h, engine::Director::instance().win_size_in_pixels().width,
                engine::Director::instance().win_size_in_pixels().height);
    std::fflush(stdout);
    // At rest the window draws nothing: the picture is drawn in the first frames, then not again.
    backend.run_for(0.5);
    const std::uint64_t settled = engine::Director::instance().frames_drawn();
    backend.run_for(1.0);
    std::printf("at rest: %llu frames drawn in 1 s\n",
                static_cast<unsigned long long>(engine::Director::instance().frames_drawn() - settled));
    std::fflush(stdout);
    const double timeout = std::atof(argv[5]);
    for (double waited = 0; waited < timeout && !g_done && !backend.quit_requested(); waited += 0.05)
      backend.run_for(0.05);
    status = g_done ? 0 : 1;
    if (g_done) std::printf("touch drawn: %s\n", engine::Director::instance().frames_drawn() > g_drawn_before_touch ? "yes" : "no");
    std::fflush(stdout);
    engine::stop_engine();
  }
  engine::Application::destroy_instance();
  return status;
}
