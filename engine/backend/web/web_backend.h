// The browser backend: the game in a page's canvas. Frames run in the browser's animation-frame
// callback only while something changed, moves, or a timer is due; at rest nothing runs until an
// event (a touch, a resize, an HTTP completion, the page coming back) asks for a frame. The canvas
// size in points and the pixel ratio are given once at start (the page measures itself: the whole
// portrait page, or the tallest 2:3 portrait canvas on a landscape one); later resizes show the same
// frame scaled with bars, and touches are mapped back through the same scaling. Mouse and touch
// become single touches. Sound effects play through SDL_mixer once the page has had its first touch
// (browsers start audio only after one); links open in a new tab.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/types.h"
#include "engine/platform/platform.h"

namespace engine {

struct WebConfig {
  Size window{360, 640};   // points: the canvas's CSS size
  float pixel_ratio = 1;   // the page's device pixel ratio
  std::string title;
  bool draw_every_frame = false;  // draw each animation frame, changed or not (the idle reference)
};

class WebBackend {
 public:
  explicit WebBackend(const WebConfig& config);
  ~WebBackend();
  WebBackend(const WebBackend&) = delete;
  WebBackend& operator=(const WebBackend&) = delete;

  // What this backend gives the engine (EngineSetup::platform): the system's clock, the canvas's
  // view (once launched), the Fetch API client, the message box over the scene, the wake-up of a
  // resting page, links in a new tab, effects after the first touch, the store's saves to
  // IndexedDB (`after_flush`) and its memory journal. Valid while the backend lives.
  Platform platform(std::function<void()> after_flush);
  // Opens the canvas, installs the view, launches the application and asks for the first frame
  // (after start_engine with platform()). False with a reason in *error.
  [[nodiscard]] bool launch(std::string* error);
  // The page was hidden (true) or shown again (false): the application's background/foreground.
  void set_hidden(bool hidden);
  // Frames run so far (for the idle measurements).
  std::uint64_t frames_run() const;
  // Milliseconds from the page's navigation to the first drawn frame (0: none yet).
  double first_frame_ms() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
