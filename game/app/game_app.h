// The game's application object: starts the game when the host has launched, stops and restarts the
// frame loop around the background, and holds the screen metrics every screen reads.
#pragma once

#include <utility>

#include "engine/platform/application.h"
#include "engine/store/key_value_store.h"
#include "game/app/screen_metrics.h"
#include "game/app/settings.h"

namespace ridori {

// The game's names for its host: the application name (its XDG directories), the window title and
// the settings file inside the configuration directory.
inline constexpr char kAppName[] = "ridori";
inline constexpr char kWindowTitle[] = "Ridori";
inline constexpr char kSettingsFileName[] = "settings.conf";

class GameApp : public engine::Application {
 public:
  GameApp();
  ~GameApp() override;
  bool application_did_finish_launching() override;
  void application_did_enter_background() override;
  void application_will_enter_foreground() override;
  void init_gl_context_attrs() override;
  // Measures the window once and fills `metrics`.
  virtual void device_scaling();

  // The running GameApp (the engine's application instance).
  static GameApp* instance();
  // The persistent key-value store every screen keeps as its `profile`.
  static engine::KeyValueStore* profile();
  const ScreenMetrics& screen_metrics() const { return metrics_; }
  // The settings the host read at start (the defaults, without an access key, until it sets them).
  static const Settings& settings();
  void set_settings(Settings settings) { settings_ = std::move(settings); }

 private:
  ScreenMetrics metrics_;
  Settings settings_;
};

// The game's entry point, called once by the host before the engine needs its application object:
// writes one debug line under the tag "main" and creates the single GameApp.
void ridori_main();

}  // namespace ridori
