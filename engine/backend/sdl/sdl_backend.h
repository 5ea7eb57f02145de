// The window backend: an SDL2 window of a size in points (high-DPI aware), real time, mouse and
// finger input as single touches, minimise/restore as background/foreground, SDL_mixer for sound
// effects and the system's URL opener. Scripts run in the window too, with `wait` in real time.
// A frame that would look like the last one is not drawn; while nothing moves in view the loop sleeps
// until the next event, due timer or seen step of an action instead of running frames. The window
// is shown once its first frame is drawn. The window can be resized and
// maximised: the frame keeps the layout of the start size, scaled to fit with bars (letterboxing),
// and clicks are mapped back through the same scaling. Presents wait for vertical sync where the
// display offers it; elsewhere frames are paced with a delay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/backend/runner/script.h"
#include "engine/base/types.h"
#include "engine/platform/platform.h"

namespace engine {

class Renderer;

struct SdlConfig {
  Size window{640, 960};   // points
  float pixel_ratio = 1;   // pixels per point wanted where the display does not scale by itself
  std::string title;        // the window's title
  bool draw_every_frame = false;  // draw and present every frame, changed or not
  std::string icon;         // the window's icon: a picture name (content root) or path; "" for none
  bool vsync = true;        // ask for presents synced to the display (falls back to paced delays)
};

// A point in window coordinates (SDL's, y down, in window units) as points from the bottom-left of a
// window of `points` that is `window_units` large in SDL's units.
Vec2 window_to_points(float x, float y, Size window_units, Size points);

class SdlBackend : public ScriptDriver {
 public:
  // True when a display can be reached; false with a one-line reason (no DISPLAY, SDL refuses).
  // Starts SDL's video subsystem on success (it stays up for the rest of the process).
  [[nodiscard]] static bool open_display(std::string* error);

  explicit SdlBackend(const SdlConfig& config);
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  // What this backend gives the engine (EngineSetup::platform): the system's clock, the window's
  // view (once launch() has opened it), the libcurl client, the message-box overlay, the wake-up of
  // a sleeping loop, the desktop's URL opener and SDL_mixer for effects. Refers to this backend,
  // which must outlive the engine's run.
  Platform platform();

  // Applies the application's GL attributes, opens the window, installs the view, the audio sink and
  // the URL opener and launches the application. False with a reason in *error.
  [[nodiscard]] bool launch(std::string* error);
  // Runs frames at the Director's animation interval until the window is closed; returns the exit status.
  int run();
  // Plays `script` in the window (the run ends with it, or when the window is closed); exit status.
  int run(const Script& script);
  // Runs one frame now: events, then the Director's frame with the real time since the last one.
  void step_frame();
  // True once the window was closed (or SDL was asked to quit).
  bool quit_requested() const { return quit_; }
  // True when presents wait for the display's vertical sync.
  bool vsync() const;
  // The renderer the window draws with (its figures and last frame's text), null before launch.
  Renderer* renderer() const;
  // Resizes the window to w x h window units (as a user dragging its border would).
  void resize_window(int w, int h);

  // ScriptDriver
  void run_for(double seconds) override;
  void touch(TouchPhase phase, Vec2 point) override;
  void tap(Vec2 point) override;
  bool set_clock(std::int64_t seconds, bool relative, std::string* error) override;
  bool set_http_hold(bool hold, std::string* error) override;
  void enter_background() override;
  void enter_foreground() override;
  bool screenshot(const std::string& path, std::string* error) override;
  std::int64_t wall_clock() const override;
  bool stopped() const override { return quit_; }

 private:
  struct Impl;
  void pump_events();
  void pace();
  // After a frame: paces to the animation interval while the Director has a frame due within one
  // interval, else sleeps until an event arrives, the next due timer or seen action step, or
  // `until` (seconds on the performance clock).
  void wait_for_next_frame(double until);
  // Maps the window, once the first frame is ready, and shows that frame.
  void show_window();
  SdlConfig config_;
  std::unique_ptr<Impl> impl_;
  bool quit_ = false;
};

}  // namespace engine
