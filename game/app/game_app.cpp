/*
 * Connects the engine's application callbacks to the game: launching measures the window, makes
 * sure a view exists, sets the frame interval and runs the intro scene, while the background
 * callbacks stop and restart animation. ridori_main has to run first, since instance() and what is
 * reached through it depend on the object adopted there.
 */
#include "game/app/game_app.h"

#include <memory>

#include "engine/platform/log.h"
#include "engine/scene/director.h"
#include "game/screens/intro/intro_layer.h"

namespace ridori {

GameApp::GameApp() = default;
GameApp::~GameApp() = default;

// The cast is unchecked and holds because ridori_main adopts a GameApp; before that, a null stays
// null.
GameApp* GameApp::instance() { return static_cast<GameApp*>(engine::Application::instance()); }

const Settings& GameApp::settings() {
  // Serves callers that come before the application exists; afterwards the reference is to the
  // live member, so set_settings changes what it shows.
  static const Settings defaults;
  const GameApp* app = instance();
  return app ? app->settings_ : defaults;
}

engine::KeyValueStore* GameApp::profile() { return engine::KeyValueStore::shared(); }

void GameApp::init_gl_context_attrs() {
  engine::GLContextAttrs attrs;
  attrs.red_bits = 8;
  attrs.green_bits = 8;
  attrs.blue_bits = 8;
  attrs.alpha_bits = 8;
  attrs.depth_bits = 24;
  attrs.stencil_bits = 8;
  engine::GLView::set_gl_context_attrs(attrs);
}

bool GameApp::application_did_finish_launching() {
  device_scaling();
  engine::Director& director = engine::Director::instance();
  if (!director.gl_view()) director.set_gl_view(engine::GLView::create("My Game"));
  // 1/60 of a second.
  director.set_animation_interval(0.016666666666666666);
  director.run_with_scene(IntroLayer::scene());
  return true;
}

void GameApp::application_did_enter_background() { engine::Director::instance().stop_animation(); }

void GameApp::application_will_enter_foreground() { engine::Director::instance().start_animation(); }

void GameApp::device_scaling() {
  const engine::Director& director = engine::Director::instance();
  const engine::Size points = director.win_size();
  const engine::Size pixels = director.win_size_in_pixels();
  metrics_ = compute_screen_metrics(points.width, points.height, pixels.width);
}

void ridori_main() {
  ENGINE_LOG_DEBUG("main", "ridori_main: creating the game application");
  engine::Application::adopt(std::make_unique<GameApp>());
}

}  // namespace ridori
